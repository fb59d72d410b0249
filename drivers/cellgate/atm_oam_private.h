/* cellgate's shared state: the statistics block, the transmitter and the two
 * minors' contexts; the device (atm_oam_dev.c) and the cell path
 * (atm_oam_path.c) work on it. */
#ifndef ATM_OAM_PRIVATE_H
#define ATM_OAM_PRIVATE_H

#include "atm_cell.h"
#include "cellgate_ioctl.h"
#include "kcompat.h"
#include "mrfifo.h"

#define ATM_OAM_MINORS 2
/* A cell whose send confirmation is later than this is given up, so that
 * the transmitter does not stay busy for ever. */
#define ATM_OAM_CONF_TIMEOUT_MS 2000

struct atm_oam_minor {
	int open_count;
	int active_minor; /* -1 after the last release */
	struct semaphore lock;
	struct mrfifo *req_fifo; /* write direction: bare 52-byte cells */
	struct mrfifo *ind_fifo; /* read direction: whole 58-byte records */
	wait_queue_head_t reader_wait;
	wait_queue_head_t writer_wait;
	int read_threshold;
	int minor;
};

struct atm_oam_global {
	u8 stati[ATM_STATI_BLOCK_LEN];
	u8 tx_cell[ATM_CELL_BYTES];
	int tx_busy;
	struct timeval tx_started;
	/* The cell last given up: its confirmation may still come, and then
	 * belongs to it, not to the cell in flight. */
	u8 tx_overdue_cell[ATM_CELL_BYTES];
	int tx_overdue;
	/* A late confirmation was taken during this flight: most likely it was
	 * this cell's own, so should this one be given up too, nothing more is
	 * owed. */
	int tx_late_taken;
	u32 unmapped;
	u16 unmapped_pairs[2][2]; /* {VCI, VPI} */
	u32 unmapped_index;
	u32 scan_mode;
	struct atm_oam_minor minors[ATM_OAM_MINORS];
	struct tasklet_struct tq_oam_atm;
};

extern struct atm_oam_global atm_oam_global;
extern const struct file_operations atm_oam_fops;
extern int param_oam_ind_fifo_max_cells;
extern int param_oam_req_fifo_max_cells;
extern int param_bert_ind_fifo_max_cells;
extern int param_bert_req_fifo_max_cells;

/* Statistics words are big-endian, as on the board. */
u32 stati_word(int offset);
void stati_set(int offset, u32 value);
void stati_inc(int offset);
void stati_clear(void);

void atm_oam_pfn_oam(u8 *cell);
int oam_atm_tx_lets_go(void);
void tx_lets_go_tq_handler(unsigned long data);
void flush_stati(void);
void reset_stati(void);
void setup_scan(u32 mode);
int is_any_vcc_ready(void);
/* Cells that hold the transmitter: those waiting and the one in flight. */
int atm_oam_tx_cells(const struct atm_oam_minor *ctx);
unsigned long atm_oam_copy_to_user(void *to, const void *from, unsigned long n);
unsigned long atm_oam_copy_from_user(void *to, const void *from, unsigned long n);
int atm_oam_read_proc0(char *page, char **start, off_t off, int count, int *eof, void *data);

#endif
