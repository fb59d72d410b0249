/*
 * Prints one 52-byte ATM cell to the kernel log, a row of hex bytes beside the meaning of each
 * field. print_atm_cell decodes the header and then either dumps the payload or hands the cell to
 * print_oam_fields. That function looks up the two halves of byte 4 in nested tables, and the
 * entry found supplies the body decoder, with def_fsfdecode as the fallback. The field rows all
 * pass through print_row, which keeps the columns aligned. The tables are constant and the text
 * buffers are local, so nothing is kept between calls.
 */
#include "oam_cell_print.h"

/* The widest column: a row of 16 bytes after its offset. */
#define ROW_ROOM (3 + 16 * 3 + 1)
#define TEXT_ROOM 96

/* A range of VCIs, both ends included. user selects "U." or "N.U." in the printout; oam sends the
   cell to the OAM decoder whatever its PTI is. */
struct vci_txt {
	u16 first;
	u16 last;
	char name[64];
	u32 user;
	u32 oam;
};

/* The ranges must go on covering 0 to 65535 without a gap, because print_atm_cell uses the row it
   gets from vci_row without a null check. */
static const struct vci_txt VCI_TXT[] = {
	{ 0, 0, "Unassigned(VPI=0)/Unused cell", 0, 0 },
	{ 1, 1, "Meta-signalling cell (UNI)", 1, 0 },
	{ 2, 2, "Gen. broadcast signal. cell(UNI)", 1, 0 },
	{ 3, 3, "Segment OAM F4 flow cell", 0, 1 },
	{ 4, 4, "End-to-end OAM F4 flow cell", 0, 1 },
	{ 5, 5, "Point-to-point signalling cell", 1, 0 },
	{ 6, 6, "Resource management cell", 0, 0 },
	{ 7, 15, "Reserved for future std. funct.", 0, 0 },
	{ 16, 31, "Reserved for future std. funct.", 1, 0 },
	{ 32, 65535, "Available for user data tx", 1, 0 },
};

/* Indexed directly by the 3-bit PTI, so the order and the eight entries matter. */
static const char PTI[8][48] = {
	"User data cell, congestion not experienced",
	"User data cell, congestion not experienced",
	"User data cell congestion experienced",
	"User data cell congestion experienced",
	"Segment OAM F5 flow cell",
	"End-to-end AM F5 flow cell",
	"Resource management cell",
	"Reserved",
};

/* A null decode means the body has no layout of its own here and is printed by def_fsfdecode. */
struct functype {
	u8 type;
	const char *name;
	void (*decode)(const u8 *cell);
};

static const struct functype functype0x1[] = {
	{ 0, "AIS", NULL },
	{ 1, "RDI", NULL },
	{ 4, "CC(Continuity Check)", NULL },
	{ 8, "LB(Loopback)", lb_fsfdecode },
};

static const struct functype functype0x2[] = {
	{ 0, "FPM(Forward Perf. Monitoring)", NULL },
	{ 1, "BR(Backward Reporting)", NULL },
};

static const struct functype functype0x5[] = {
	{ 0, "Group protection", NULL },
	{ 1, "Individual protection", NULL },
};

static const struct functype functype0x8[] = {
	{ 0, "FPM and associated BR", NULL },
	{ 1, "CC(Continuity Check)", NULL },
	{ 2, "FPM(Forward Perf. Monitoring)", NULL },
};

struct typefunc_row {
	u8 type;
	const char *name;
	const struct functype *funcs;
	int count;
};

/* Expands to two initialisers, the pointer and its element count. The argument must be a real
   array, since sizeof on a pointer would give a wrong count. */
#define FUNCS(t) t, (int)(sizeof(t) / sizeof(t[0]))

static const struct typefunc_row typefunc[] = {
	{ 1, "Fault management ", FUNCS(functype0x1) },
	{ 2, "Performance man. ", FUNCS(functype0x2) },
	{ 5, "APS Coordin.prot.", FUNCS(functype0x5) },
	{ 8, "Activation/deact.", FUNCS(functype0x8) },
};

/* The buffer needs width + 1 bytes. The fill overwrites the old terminator, so the one written at
   text[width] is what ends a padded text as well as a cut one. */
int alligntext(char *text, int width, char fill)
{
	int len = (int)strlen(text);

	if (len < width)
		memset(text + len, fill, (size_t)(width - len));
	text[width] = '\0';
	return width;
}

/* out needs n + 1 bytes. The returned pointer is at the terminator, so a caller can go on writing
   there to extend the text. */
char *bin2text(const u8 *bytes, int n, char *out)
{
	int i;

	for (i = 0; i < n; i++)
		*out++ = bytes[i] >= 0x20 && bytes[i] <= 0x74 ? (char)bytes[i] : '.';
	*out = '\0';
	return out;
}

/* One line: the column shows n bytes of the cell from offset (none when n
 * is 0). A row wider than the column keeps all its bytes and pushes the
 * text right, so that no byte is ever cut off the picture. */
static void print_row(const u8 *cell, int offset, int n, const char *text)
{
	/* Room for the larger of the two cases: a 16-byte row needs 3 + 48 + 1 = 52 characters, a
	   padded column 36 + 1. */
	char column[ROW_ROOM > BINCOLWIDTH + 1 ? ROW_ROOM : BINCOLWIDTH + 1];
	int used = 0;
	int i;

	column[0] = '\0';
	if (n > 0) {
		used = snprintf(column, sizeof(column), "%.2X:", offset);
		for (i = 0; i < n; i++)
			used += snprintf(column + used, sizeof(column) - (size_t)used, "%.2X ", cell[offset + i]);
	}
	/* Eight bytes use 3 + 8 * 3 = 27 characters and get 9 dots. Sixteen use 51, so the width
	   becomes 51 and only the terminator is rewritten, in the last element of column. */
	alligntext(column, used > BINCOLWIDTH ? used : BINCOLWIDTH, '.');
	/* No newline is added here; text has to bring its own. */
	printk("%s%s", column, text);
}

static const struct vci_txt *vci_row(unsigned vci)
{
	size_t i;

	for (i = 0; i < sizeof(VCI_TXT) / sizeof(VCI_TXT[0]); i++)
		if (vci >= VCI_TXT[i].first && vci <= VCI_TXT[i].last)
			return &VCI_TXT[i];
	return NULL;
}

void def_fsfdecode(const u8 *cell)
{
	int offset;

	/* Covers bytes 5 to 49 in twelve rows: eleven of four bytes, from 5 to 45, and a last one at
	   49 cut to a single byte, so that byte 50 with the CRC bits is left to print_oam_fields. */
	for (offset = 5; offset <= 49; offset += 4)
		print_row(cell, offset, offset + 4 <= 50 ? 4 : 50 - offset,
			  offset == 5 ? "function specific field data\n" : "  -- // --\n");
}

/* Splits bytes 5 to 49 into the indication (5), correlation tag (6 to 9), location id (10 to 25),
   source id (26 to 41) and unused rest (42 to 49). */
void lb_fsfdecode(const u8 *cell)
{
	char text[TEXT_ROOM];
	char *end;

	snprintf(text, sizeof(text), "indication %X\n", cell[5]);
	print_row(cell, 5, 1, text);

	/* The inner sprintf writes the heading and returns its length, so bin2text continues right
	   behind it and the next sprintf closes the quote at the returned end. */
	end = bin2text(cell + 6, 4, text + sprintf(text, "correlation tag:'"));
	sprintf(end, "'\n");
	print_row(cell, 6, 4, text);

	end = bin2text(cell + 10, 16, text + sprintf(text, "LB location id:'"));
	sprintf(end, "'\n");
	/* Sixteen bytes would overrun the column, so an id takes two rows of eight; the first carries
	   the whole text and the second only bytes. */
	print_row(cell, 10, 8, text);
	print_row(cell, 18, 8, "\n");

	end = bin2text(cell + 26, 16, text + sprintf(text, "Source id:'"));
	sprintf(end, "'\n");
	print_row(cell, 26, 8, text);
	print_row(cell, 34, 8, "\n");

	print_row(cell, 42, 8, "unused(0x6A)\n");
}

static void print_oam_fields(const u8 *cell)
{
	char text[TEXT_ROOM];
	/* Byte 4 holds the OAM type in its high half and the function in its low half: 0x18 is type 1,
	   function 8, which leads to lb_fsfdecode. */
	unsigned type = cell[4] >> 4;
	unsigned func = cell[4] & 0x0F;
	const struct typefunc_row *row = NULL;
	const struct functype *entry = NULL;
	size_t i;
	int k;

	for (i = 0; i < sizeof(typefunc) / sizeof(typefunc[0]); i++)
		if (typefunc[i].type == type)
			row = &typefunc[i];
	if (row)
		snprintf(text, sizeof(text), "OAM type 0x%X %s\n", type, row->name);
	else
		snprintf(text, sizeof(text), "OAM type 0x%.4X\n", type);
	print_row(cell, 4, 1, text);

	/* Function numbers have a meaning only within their type, so an unknown type skips the search.
	   entry then stays null, which gives the name "unknown" and the default decoder. */
	for (k = 0; row && k < row->count; k++)
		if (row->funcs[k].type == func)
			entry = &row->funcs[k];
	snprintf(text, sizeof(text), "Function type %X '%s'\n", func, entry ? entry->name : "unknown");
	print_row(cell, 0, 0, text);

	if (entry && entry->decode)
		entry->decode(cell);
	else
		def_fsfdecode(cell);

	/* Byte 50 is shared: its upper six bits are reserved and its low two are the top of the CRC.
	   Bytes 01 99 print as reserved 0x0 and crc10 0x199. */
	snprintf(text, sizeof(text), "reserved 0x%X crc10 0x%X\n", cell[50] >> 2, (cell[50] & 3) * 256 + cell[51]);
	print_row(cell, 50, 2, text);
	print_row(cell, 0, 0, "[X]\n");
}

void print_atm_cell(const char *label, const u8 *cell)
{
	char text[TEXT_ROOM];
	const struct vci_txt *row;
	unsigned pti;
	int f4, f5;

	/* Checked before anything is printed, so a bad call leaves just this one line with both
	   pointers. */
	if (!label || !cell) {
		printk("%s(%p, %p) BAD ARGUMENT !\n", "print_atm_cell", (const void *)label, (const void *)cell);
		return;
	}
	printk("-------------------------------------------------------------\n");
	printk("%s \n\n", label);

	snprintf(text, sizeof(text), "vpi %X\n", atm_cell_vpi(cell));
	print_row(cell, 0, 4, text);

	row = vci_row(atm_cell_vci(cell));
	snprintf(text, sizeof(text), "vci %X, %s,%s\n", atm_cell_vci(cell), row->name, row->user ? "U." : "N.U.");
	print_row(cell, 0, 0, text);

	pti = atm_cell_pti(cell);
	/* An F4 flow is known by its VCI and takes precedence: VCI 3 with PTI 4 counts as F4 and gets
	   no pt line. Otherwise only PTI 4 and 5 mark an F5 OAM cell, so PTI 6 falls to the plain
	   dump. */
	f4 = row->oam != 0;
	f5 = !f4 && (pti == 4 || pti == 5);
	if (f5) {
		snprintf(text, sizeof(text), "pt 0x%X %s(%s)\n", pti, PTI[pti], pti >= 4 ? "N.USER" : "USER");
		print_row(cell, 0, 0, text);
	}
	snprintf(text, sizeof(text), "clp 0x%X\n", atm_cell_clp(cell));
	print_row(cell, 0, 0, text);
	print_row(cell, 0, 0, "[hec is not present]\n");

	if (!f4 && !f5) {
		/* Three rows of 16 show the 48 payload bytes, 4 to 51. Byte 4 is ordinary data in such a
		   cell. */
		print_row(cell, 4, 16, "\n");
		print_row(cell, 20, 16, "\n");
		print_row(cell, 36, 16, "\n");
		return;
	}
	print_oam_fields(cell);
}
