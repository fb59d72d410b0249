/* busrelay: the SPI link to the controller. One device context for minor
 * 0, shared by the device calls (spi_dev.c), the interrupt side
 * (spi_hw.c) and the board glue (spi_board.c). */
#ifndef SPI_PRIVATE_H
#define SPI_PRIVATE_H

#include "kcompat.h"
#include "mrfifo.h"

#define SPI_FIFO_BLOCK 16384
#define SPI_FIFO_FRAMES 32
#define SPI_FRAME_BUF_LEN 2080
#define SPI_TX_HEAD_LEN 5	/* FF AA, L low, L high, control count */
#define SPI_TX_MAX_PAYLOAD 2073
#define SPI_TX_CTL_LEN 2	/* sequence number, checksum */
#define SPI_RX_HEAD_LEN 4	/* AA, L high, L low, control count */
#define SPI_RX_MAX_L 2075
#define SPI_RX_MAX_CTL 2

struct spi_global {
	int open_count;
	struct semaphore lock;
	struct mrfifo *tx_fifo;	/* present while a handle writes */
	struct mrfifo *rx_fifo;	/* present while a handle reads */
	struct file *writer;
	struct file *reader;
	wait_queue_head_t rx_wait;
	wait_queue_head_t tx_wait;
	struct tasklet_struct tq_bh;
	int tx_depth;
	int rx_depth;
	int irq_rxtx_installed;
	int irq_err_installed;

	/* receive assembly; rx_pos 0 = hunting for the sync byte */
	int rx_pos;
	int rx_len;		/* L of the frame under assembly */
	u8 rx_buf[SPI_FRAME_BUF_LEN];

	unsigned run, rov, tov, tun, abr, me;
	int rx_fifo_max;
	int tx_fifo_max;

	/* transmit state; tx_len 0 = no frame in progress */
	int tx_len;
	int tx_pos;
	int tx_idle_count;
	u8 tx_buf[SPI_FRAME_BUF_LEN];

	unsigned rx_ints, tx_ints, err_ints;
	unsigned rx_bytes, tx_bytes;
	unsigned rx_frames, tx_frames;
	unsigned chs_errors;
	int rx_seq_expected;	/* -1: none */
	int tx_seq;

	u8 kmbuff[SPI_FRAME_BUF_LEN]; /* the frame a read takes, under the lock */
};

extern struct spi_global spi_global;
extern const struct file_operations spi_fops;

/* spi_dev.c */
u8 check_summ(const u8 *bytes, int n);

/* spi_hw.c */
int spi_init(struct spi_global *ctx);
int spi_deinit(struct spi_global *ctx);
void spi_interrupt_bh(unsigned long data);
void spi_oops(struct spi_global *ctx);
int spi_read_proc0(char *page, char **start, off_t off, int count, int *eof, void *data);
unsigned long spi_copy_to_user(void *to, const void *from, unsigned long n);
unsigned long spi_copy_from_user(void *to, const void *from, unsigned long n);

/* spi_board.c */
void spi_init_jumperd(void);
void spi_deinit_jumperd(void);
void spi_slave_req(int on);
void spi_impuls_slave_req(void);

#endif
