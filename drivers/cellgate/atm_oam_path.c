/* The cell path between the device and the ATM driver: the OAM hook, the
 * sorting of received cells, the loopback responder while nobody reads, the
 * transmit tasklet and the statistics refresh. */
#include "atm_oam_private.h"
#include "danube_atm.h"
#include "kernel_trace.h"
#include "oam_cell_print.h"
#include "oam_crc10.h"

#define TRACE_CELLS 0x10

/* Records are built here, never allocated, in the hook's context. */
static u8 ind_record[OAM_RECORD_LEN];

u32 stati_word(int offset)
{
	const u8 *p = atm_oam_global.stati + offset;

	return (u32)p[0] << 24 | (u32)p[1] << 16 | (u32)p[2] << 8 | p[3];
}

void stati_set(int offset, u32 value)
{
	u8 *p = atm_oam_global.stati + offset;

	p[0] = (u8)(value >> 24);
	p[1] = (u8)(value >> 16);
	p[2] = (u8)(value >> 8);
	p[3] = (u8)value;
}

void stati_inc(int offset)
{
	stati_set(offset, stati_word(offset) + 1);
}

void stati_clear(void)
{
	memset(atm_oam_global.stati, 0, sizeof(atm_oam_global.stati));
	memset(atm_oam_global.stati + ATM_STATI_UNSET_FIRST, 0xFF, ATM_STATI_UNSET_END - ATM_STATI_UNSET_FIRST);
}

static long ms_since(const struct timeval *start)
{
	struct timeval now;

	do_gettimeofday(&now);
	return (long)(now.tv_sec - start->tv_sec) * 1000 + (long)(now.tv_usec - start->tv_usec) / 1000;
}

/* Takes the transmitter when it is idle, atomically against the hook. A
 * cell whose confirmation has not come frees it after the timeout; the
 * driver confirms in the order it sends, so a confirmation that comes
 * after all is that cell's and is matched to it (atm_oam_pfn_oam). */
static int tx_claim(void)
{
	struct atm_oam_global *g = &atm_oam_global;
	unsigned long flags;
	int got = 0;

	local_irq_save(flags);
	if (g->tx_busy && ms_since(&g->tx_started) > ATM_OAM_CONF_TIMEOUT_MS) {
		TRACE(TRACE_CRIT, "oam-ifx: no send confirmation, cell given up\n");
		if (!g->tx_late_taken) {
			memcpy(g->tx_overdue_cell, g->tx_cell, ATM_CELL_BYTES);
			g->tx_overdue = 1;
		}
		g->tx_busy = 0;
	}
	if (!g->tx_busy) {
		g->tx_busy = 1;
		g->tx_late_taken = 0;
		do_gettimeofday(&g->tx_started);
		got = 1;
	}
	local_irq_restore(flags);
	return got;
}

int atm_oam_tx_cells(const struct atm_oam_minor *ctx)
{
	int cells = ctx->req_fifo ? mf_frames_count(ctx->req_fifo) : 0;

	if (ctx->minor == 0 && atm_oam_global.tx_busy)
		cells++;
	return cells;
}

static int send_oam(const u8 *cell)
{
	return danube_ppe_send_oam(cell);
}

/* The transmit buffer goes to the driver; the transmitter is taken. */
static void tx_send(const char *label)
{
	struct atm_oam_global *g = &atm_oam_global;

	stati_inc(ATM_STATI_OAM_TX);
	if (send_oam(g->tx_cell) < 0) {
		g->tx_busy = 0;
		stati_inc(ATM_STATI_TX_REFUSED);
		return;
	}
	if (qvdebug_level & TRACE_CELLS)
		print_atm_cell(label, g->tx_cell);
}

static void queue_record(u32 type, const u8 *cell)
{
	struct atm_oam_minor *ctx = &atm_oam_global.minors[0];
	struct mrfifo *fifo = ctx->ind_fifo;
	int result;

	if (!fifo)
		return;
	ind_record[0] = (u8)(type >> 24);
	ind_record[1] = (u8)(type >> 16);
	ind_record[2] = (u8)(type >> 8);
	ind_record[3] = (u8)type;
	ind_record[4] = 0;
	ind_record[5] = ATM_CELL_BYTES;
	memcpy(ind_record + OAM_HEADER_BYTES, cell, ATM_CELL_BYTES);
	result = mf_write_frame_fct(fifo, ind_record, OAM_RECORD_LEN, NULL);
	if (result < 0) {
		printk("<2>ERROR: ATM drv ignore rx Cell in CHAN0 because of fulll ind. fifo[%d, %d]\n", result,
		       OAM_RECORD_LEN);
		return;
	}
	wake_up_interruptible(&ctx->reader_wait);
}

static int is_oam_cell(const u8 *cell)
{
	unsigned vci = atm_cell_vci(cell);
	unsigned pti = atm_cell_pti(cell);

	return vci == 3 || vci == 4 || pti == 4 || pti == 5;
}

static void note_unmapped(const u8 *cell)
{
	struct atm_oam_global *g = &atm_oam_global;
	u16 vci = (u16)atm_cell_vci(cell);
	u16 vpi = (u16)atm_cell_vpi(cell);
	u32 cur = g->unmapped_index;
	u32 other = cur ^ 1;

	g->unmapped++;
	if (g->unmapped_pairs[cur][0] == vci && g->unmapped_pairs[cur][1] == vpi)
		return;
	if (!(g->unmapped_pairs[other][0] == vci && g->unmapped_pairs[other][1] == vpi)) {
		g->unmapped_pairs[other][0] = vci;
		g->unmapped_pairs[other][1] = vpi;
	}
	g->unmapped_index = other;
}

/* Nobody reads: the module answers loopback requests itself. */
static void loopback_respond(u8 *cell)
{
	u8 *payload = cell + ATM_HEADER_BYTES;

	if (payload[0] != OAM_FM_LOOPBACK || payload[1] == 0)
		return;
	if (!tx_claim()) {
		ASSERT(0);
		return;
	}
	stati_inc(ATM_STATI_PING_LOOPED);
	payload[1] = 0;
	fill_cell_crc10(cell);
	memcpy(atm_oam_global.tx_cell, cell, ATM_CELL_BYTES);
	tx_send("LOOP");
}

static void oam_cell_ind(u8 *cell)
{
	if (!is_oam_cell(cell)) {
		note_unmapped(cell);
		return;
	}
	if (check_cell_crc10(cell) != 0) {
		stati_inc(ATM_STATI_BAD_CRC10);
		return;
	}
	stati_inc(ATM_STATI_OAM_RX);
	if (atm_oam_global.minors[0].ind_fifo)
		queue_record(OAM_REC_RX_CELL, cell);
	else
		loopback_respond(cell);
}

static void oam_cell_conf(const u8 *cell)
{
	queue_record(OAM_REC_TX_CONF, cell);
}

void atm_oam_pfn_oam(u8 *cell)
{
	struct atm_oam_global *g = &atm_oam_global;

	if (cell) {
		stati_inc(ATM_STATI_HOOK_CELLS);
		if (qvdebug_level & TRACE_CELLS)
			print_atm_cell("RX", cell);
		oam_cell_ind(cell);
	} else {
		stati_inc(ATM_STATI_TX_CONFIRMED);
		if (g->tx_overdue) {
			/* The cell in flight, if any, is still with the driver. */
			TRACE(TRACE_CRIT, "oam-ifx: late send confirmation\n");
			g->tx_overdue = 0;
			g->tx_late_taken = g->tx_busy;
			oam_cell_conf(g->tx_overdue_cell);
		} else if (g->tx_busy) {
			if (qvdebug_level & TRACE_CELLS)
				print_atm_cell("CONF", g->tx_cell);
			oam_cell_conf(g->tx_cell);
			g->tx_busy = 0;
		} else {
			ASSERT(0);
		}
	}
	oam_atm_tx_lets_go();
}

int oam_atm_tx_lets_go(void)
{
	tasklet_schedule(&atm_oam_global.tq_oam_atm);
	return 0;
}

void tx_lets_go_tq_handler(unsigned long data)
{
	struct atm_oam_global *g = (struct atm_oam_global *)data;
	struct atm_oam_minor *ctx = &g->minors[0];
	struct mrfifo *fifo = ctx->req_fifo;

	if (!fifo || mf_frames_count(fifo) == 0 || !tx_claim())
		return;
	if (mf_read_frame_fct(fifo, g->tx_cell, ATM_CELL_BYTES, NULL) != ATM_CELL_BYTES) {
		g->tx_busy = 0;
		ASSERT(0);
		return;
	}
	wake_up_interruptible(&ctx->writer_wait);
	tx_send("TX");
}

/* The driver rewrites its own words; word 44 is the driver's unmapped
 * figure when it gives one, plus the module's count since load. It is
 * cleared before the driver's read so that the count is added once, not
 * again at every refresh. */
void flush_stati(void)
{
	struct atm_oam_global *g = &atm_oam_global;
	u8 *pairs = g->stati + ATM_STATI_UNMAPPED_PAIRS;
	int slot;

	stati_set(ATM_STATI_UNMAPPED, 0);
	danube_ppe_read_stati(g->stati);
	stati_set(ATM_STATI_UNMAPPED, stati_word(ATM_STATI_UNMAPPED) + g->unmapped);
	stati_set(ATM_STATI_UNMAPPED_INDEX, g->unmapped_index);
	for (slot = 0; slot < 2; slot++) {
		pairs[slot * 4] = (u8)(g->unmapped_pairs[slot][0] >> 8);
		pairs[slot * 4 + 1] = (u8)g->unmapped_pairs[slot][0];
		pairs[slot * 4 + 2] = (u8)(g->unmapped_pairs[slot][1] >> 8);
		pairs[slot * 4 + 3] = (u8)g->unmapped_pairs[slot][1];
	}
}

void reset_stati(void)
{
	danube_ppe_reset_stati();
}

void setup_scan(u32 mode)
{
	if (mode)
		TRACE(TRACE_CRIT, "oam-ifx: vcc scann mode(%s)\n", kl_current_comm());
	else
		TRACE(TRACE_CRIT, "oam-ifx: data mode(%s)\n", kl_current_comm());
}

int is_any_vcc_ready(void)
{
	int bucket;

	for (bucket = 0; bucket < ATM_VCC_HASH_SIZE; bucket++)
		if (kl_atm_vcc_bucket_count(bucket) > 0)
			return 0;
	return -1;
}

unsigned long atm_oam_copy_to_user(void *to, const void *from, unsigned long n)
{
	return copy_to_user(to, from, n);
}

unsigned long atm_oam_copy_from_user(void *to, const void *from, unsigned long n)
{
	return copy_from_user(to, from, n);
}
