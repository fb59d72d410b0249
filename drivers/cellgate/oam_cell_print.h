/* Decoded picture of one cell in the kernel log: a column of the bytes
 * shown, then what they mean. */
#ifndef OAM_CELL_PRINT_H
#define OAM_CELL_PRINT_H

#include "atm_cell.h"

#define BINCOLWIDTH 36

void print_atm_cell(const char *label, const u8 *cell);
void def_fsfdecode(const u8 *cell);
void lb_fsfdecode(const u8 *cell);
/* Pads text with fill up to width characters and ends it there; a longer
 * text is cut at width. */
int alligntext(char *text, int width, char fill);
/* n bytes as characters, unprintable ones as '.'; ends the text and
 * returns its end. */
char *bin2text(const u8 *bytes, int n, char *out);

#endif
