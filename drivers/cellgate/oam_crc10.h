/* CRC-10 of the OAM cell payload (generator x^10 + x^9 + x^5 + x^4 + x + 1),
 * the check every OAM cell carries in its last 10 payload bits. */
#ifndef OAM_CRC10_H
#define OAM_CRC10_H

#include "atm_cell.h"

extern const u16 byte_crc10_table[256];

/* Runs n bytes through the register, one table lookup a byte; n <= 0 leaves
 * crc as it is. */
u16 update_crc10_by_bytes(u16 crc, const u8 *bytes, int n);
/* 0 when the payload (cell bytes 4 to 51, CRC field included) checks. */
u16 check_cell_crc10(const u8 *cell);
/* Writes the payload's CRC-10 into the low 2 bits of cell byte 50 and all
 * of byte 51; the upper 6 bits of byte 50 are kept. */
void fill_cell_crc10(u8 *cell);

#endif
