/* The SSC side of busrelay: set-up and shutdown, the rx/tx interrupt that
 * moves bytes between the hardware FIFOs and the frame buffers, the
 * transmit tasklet that starts each frame, the error interrupt, and the
 * statistics. */
#include "kernel_trace.h"
#include "spi_private.h"
#include "spi_regs.h"

#define BSY_POLLS 2000
#define SLAVE_REQ_US 5
#define SPI_CLOCK_VALUE 0x1000
#define SPI_CON_VALUE 0x871F58
#define SPI_RXFCON_VALUE 0x103
#define SPI_TXFCON_VALUE 0xC03
#define SPI_IRN_ALL 15
#define SPI_IRN_RXTX 5

struct error_flag {
	u32 flag;
	u32 clear;
	size_t counter; /* offset in struct spi_global */
};

/* The clear bits are not always the flags themselves: RUE is 0x1000 but clears with 0x10, and ME
   is 0x80 but clears with 0x40. Together the clear bits make 0xF50, the value of
   WHB_CLR_ALL_ERRORS. */
static const struct error_flag error_flags[] = {
	{STATE_RUE, 0x10, offsetof(struct spi_global, run)},
	{STATE_RE, 0x200, offsetof(struct spi_global, rov)},
	{STATE_TE, 0x100, offsetof(struct spi_global, tov)},
	{STATE_TUE, 0x800, offsetof(struct spi_global, tun)},
	{STATE_AE, 0x400, offsetof(struct spi_global, abr)},
	{STATE_ME, 0x40, offsetof(struct spi_global, me)},
};

/* Returns the number of bytes left uncopied, so 0 is success; a range that access_ok rejects
   counts as n uncopied bytes. */
unsigned long spi_copy_to_user(void *to, const void *from, unsigned long n)
{
	return access_ok(to, n) ? copy_to_user(to, from, n) : n;
}

unsigned long spi_copy_from_user(void *to, const void *from, unsigned long n)
{
	return access_ok(from, n) ? copy_from_user(to, from, n) : n;
}

static int tx_fill(void)
{
	return FSTAT_TX_FILL(readl(SPI_FSTAT));
}

static int rx_fill(void)
{
	return FSTAT_RX_FILL(readl(SPI_FSTAT));
}

/* The text lives in one static buffer that the next call overwrites. A flag that is not set prints
   as a dot, and the five-bit field at bit 16 prints one higher, so 7 shows as 8. */
static const char *state_str(u32 state)
{
	static char text[96];
	static const struct {
		u32 flag;
		const char *name;
	} names[] = {
		{STATE_EN, "EN"},   {STATE_MS, "MS"},	{STATE_SSEL, "SSEL"}, {STATE_ME, "ME"},	  {STATE_TE, "TE"},
		{STATE_RE, "RE"},   {STATE_AE, "AE"},	{STATE_TUE, "TUE"},   {STATE_RUE, "RUE"}, {STATE_BSY, "BSY"},
	};
	const char *f[10];
	int i;

	for (i = 0; i < 10; i++)
		f[i] = (state & names[i].flag) ? names[i].name : ".";
	snprintf(text, sizeof(text), "%s-%s-%s-%s-%s-%s-%s-%s-%s-%s-%d-%d-%d", f[0], f[1], f[2], f[3], f[4], f[5], f[6],
		 f[7], f[8], f[9], (int)((state >> 16) & 0x1F) + 1, (int)((state >> 24) & 0x7),
		 (int)((state >> 28) & 0x7));
	return text;
}

void spi_oops(struct spi_global *ctx)
{
	TRACE(TRACE_INFO,
	      "SPI STATISTICS:\nTYPE   INT's FRAME's/BYTE's\nRx:    %5d    %6d/%4d\nTx:    %5d    %6d/%4d\n"
	      "Err:   %5d         --/--\n[x]CH's errors : %d\n",
	      ctx->rx_ints, ctx->rx_frames, ctx->rx_bytes, ctx->tx_ints, ctx->tx_frames, ctx->tx_bytes, ctx->err_ints,
	      ctx->chs_errors);
}

int spi_read_proc0(char *page, char **start, off_t off, int count, int *eof, void *data)
{
	struct spi_global *ctx = data;
	int len;

	(void)start;
	(void)off;
	(void)count;
	len = sprintf(page, "SPI STATISTICS:\nTYPE   INT's FRAME's/BYTE's\nRx:    %5d    %4d/%d\nTx:    %5d    %4d/%d\n",
		      ctx->rx_ints, ctx->rx_frames, ctx->rx_bytes, ctx->tx_ints, ctx->tx_frames, ctx->tx_bytes);
	len += sprintf(page + len, "Err:   %5d    (RUN %d, ROV %d, TOV %d, TUN %d, ABR %d, ME %d)\nCHS errors : %d\n",
		       ctx->err_ints, ctx->run, ctx->rov, ctx->tov, ctx->tun, ctx->abr, ctx->me, ctx->chs_errors);
	len += sprintf(page + len, "Fifo max usage Rx %d, Tx %d frames\n[x]\n", ctx->rx_fifo_max, ctx->tx_fifo_max);
	*eof = 1;
	return len;
}

/* ---- receive ------------------------------------------------------------ */

static void spi_rx_frame_done(struct spi_global *ctx)
{
	/* L leaves out the sync byte and its own two bytes, hence + 3: L = 10 makes a 13-byte frame. */
	int len = ctx->rx_len + 3;

	ctx->rx_frames++;
	ctx->rx_pos = 0;
	/* With no reader, or no room in its FIFO, the frame is dropped, though rx_frames has already
	   counted it. */
	if (ctx->rx_fifo && mf_enought_frame_space(ctx->rx_fifo, len)) {
		if ((qvdebug_level & TRACE_INT_IO) == TRACE_INT_IO)
			TRACEMEM("Rx", ctx->rx_buf, len);
		mf_write_frame_fct(ctx->rx_fifo, ctx->rx_buf, len, NULL);
		if (mf_frames_count(ctx->rx_fifo) > ctx->rx_fifo_max)
			ctx->rx_fifo_max = mf_frames_count(ctx->rx_fifo);
		wake_up_interruptible(&ctx->rx_wait);
	} else {
		TRACEMEM("RX IGNORE", ctx->rx_buf, len);
	}
}

/* A header is sound when its length leaves room for its trailer: a frame
 * of L <= c would have a negative payload. */
static void spi_rx_header(struct spi_global *ctx)
{
	int len = ctx->rx_buf[1] << 8 | ctx->rx_buf[2];
	int ctl = ctx->rx_buf[3];

	/* The largest L gives 2075 + 3 = 2078 bytes, which fits the 2080 of rx_buf; spi_rx_byte stores
	   without a check of its own and relies on this one. */
	if (len > SPI_RX_MAX_L || ctl > SPI_RX_MAX_CTL || len <= ctl) {
		TRACE(TRACE_CRIT, "ERR: Bad SPI header LEN %d(%X), CTL LEN %d\n", len, len, ctl);
		ctx->rx_pos = 0;
		return;
	}
	ctx->rx_len = len;
	/* L = 1 with no control bytes is a frame of 4 bytes, complete with its header. spi_rx_byte
	   tests for the end only past the header, so this case has to be caught here. */
	if (ctx->rx_pos == len + 3)
		spi_rx_frame_done(ctx);
}

static void spi_rx_byte(struct spi_global *ctx, u8 byte)
{
	if (ctx->rx_pos == 0) {
		if (byte == 0xAA) {
			ctx->rx_buf[0] = byte;
			ctx->rx_pos = 1;
			ctx->rx_bytes++;
		} else if (byte != 0xFF) {
			printk("ignored spi rx byte: %X\n", byte);
		}
		return;
	}
	ctx->rx_buf[ctx->rx_pos++] = byte;
	ctx->rx_bytes++;
	/* Up to the header's last byte rx_len still belongs to the frame before, so the end test must
	   wait: a leftover 0 would end the frame at position 3. */
	if (ctx->rx_pos == SPI_RX_HEAD_LEN)
		spi_rx_header(ctx);
	else if (ctx->rx_pos > SPI_RX_HEAD_LEN && ctx->rx_pos == ctx->rx_len + 3)
		spi_rx_frame_done(ctx);
}

/* ---- transmit ----------------------------------------------------------- */

static void spi_tx_frame_done(struct spi_global *ctx)
{
	ctx->tx_frames++;
	ctx->tx_len = 0;
	ctx->tx_pos = 0;
	/* The tasklet gives up while tx_len is non-zero, so the frame must be marked finished before
	   the tasklet is scheduled. */
	tasklet_schedule(&ctx->tq_bh);
}

static void spi_tx_side(struct spi_global *ctx)
{
	/* While tx_len is 0 the tasklet may be building the next frame in tx_buf, so the buffer is not
	   read and filler goes out instead. */
	if (ctx->tx_len == 0) {
		while (tx_fill() < ctx->tx_depth)
			writel(0xFF, SPI_TB);
		return;
	}
	while (ctx->tx_pos < ctx->tx_len && tx_fill() < ctx->tx_depth) {
		writel(ctx->tx_buf[ctx->tx_pos], SPI_TB);
		ctx->tx_pos++;
		ctx->tx_bytes++;
		/* The frame counts as sent only after depth + 1 filler bytes have followed it. With a
		   depth of 8, the FIFO then holds at most the 8 newest bytes, all filler, so the frame's
		   last byte has left it. */
		if (ctx->tx_pos == ctx->tx_len)
			ctx->tx_idle_count = ctx->tx_depth + 1;
	}
	if (ctx->tx_pos < ctx->tx_len)
		return;
	while (tx_fill() < ctx->tx_depth) {
		writel(0xFF, SPI_TB);
		/* spi_tx_frame_done zeroes tx_len while this loop may still have room to fill; the test
		   keeps the count from running on below 0. */
		if (ctx->tx_len != 0 && --ctx->tx_idle_count == 0)
			spi_tx_frame_done(ctx);
	}
}

static irqreturn_t spi_interrupt_one_rx_tx(int irq, void *dev_id)
{
	struct spi_global *ctx = dev_id;

	(void)irq;
	ctx->tx_ints++;
	spi_tx_side(ctx);
	ctx->rx_ints++;
	while (rx_fill() > 0)
		spi_rx_byte(ctx, (u8)readl(SPI_RB));
	spi_impuls_slave_req();
	return IRQ_HANDLED;
}

static void clear_spi_errors(struct spi_global *ctx)
{
	u32 state = readl(SPI_STATE);
	u32 clear = 0;
	size_t i;

	ctx->err_ints++;
	for (i = 0; i < sizeof(error_flags) / sizeof(error_flags[0]); i++) {
		if (state & error_flags[i].flag) {
			(*(unsigned *)((u8 *)ctx + error_flags[i].counter))++;
			clear |= error_flags[i].clear;
		}
	}
	if (clear)
		writel(clear, SPI_WHBSTATE);
}

static irqreturn_t spi_interrupt_err(int irq, void *dev_id)
{
	(void)irq;
	clear_spi_errors(dev_id);
	return IRQ_HANDLED;
}

/* One frame per run: builds it around the oldest payload and hands the
 * hardware as much of it as its FIFO takes now; the interrupt sends the
 * rest. */
void spi_interrupt_bh(unsigned long data)
{
	struct spi_global *ctx = (struct spi_global *)data;
	unsigned long flags;
	int n, len, count, i;

	/* A non-zero tx_len means that the interrupt is still working through tx_buf;
	   spi_tx_frame_done schedules this tasklet again once the frame is out. */
	if (ctx->tx_fifo == NULL || ctx->tx_len != 0 || mf_frames_count(ctx->tx_fifo) == 0)
		return;
	ctx->tx_buf[0] = 0xFF;
	ctx->tx_buf[1] = 0xAA;
	ctx->tx_pos = 0;
	/* The largest payload fills tx_buf exactly: 5 + 2073 + 2 = 2080. */
	n = mf_read_frame_fct(ctx->tx_fifo, ctx->tx_buf + SPI_TX_HEAD_LEN, SPI_TX_MAX_PAYLOAD, NULL);
	if (n < 0) {
		ASSERT(0);
		mf_dummyread_frame(ctx->tx_fifo);
		wake_up_interruptible(&ctx->tx_wait);
		return;
	}
	wake_up_interruptible(&ctx->tx_wait);
	len = n + SPI_TX_HEAD_LEN + SPI_TX_CTL_LEN;
	/* L counts the control-count byte, the payload and the two control bytes, and goes low byte
	   first, unlike on receive. For n = 300, L is 303 (0x12F), sent as 2F 01, and the whole frame
	   has 307 bytes. */
	ctx->tx_buf[2] = (u8)((n + 3) & 0xFF);
	ctx->tx_buf[3] = (u8)((n + 3) >> 8);
	ctx->tx_buf[4] = SPI_TX_CTL_LEN;
	ctx->tx_buf[SPI_TX_HEAD_LEN + n] = (u8)ctx->tx_seq;
	ctx->tx_seq = (ctx->tx_seq + 1) & 0xFF;
	/* The checksum covers the payload alone, not the header nor the sequence number before it. */
	ctx->tx_buf[SPI_TX_HEAD_LEN + n + 1] = check_summ(ctx->tx_buf + SPI_TX_HEAD_LEN, n);
	if ((qvdebug_level & TRACE_INT_IO) == TRACE_INT_IO)
		TRACEMEM("Tx", ctx->tx_buf, len);

	/* Room, bytes and frame state in one step, so that the interrupt never
	 * sees a half-started frame nor fills the FIFO with idle bytes in
	 * between. */
	disable_irq(SPI_IRQ_ERR);
	local_irq_save(flags);
	spi_slave_req(1);
	count = ctx->tx_depth - tx_fill();
	if (count > len)
		count = len;
	for (i = 0; i < count; i++)
		writel(ctx->tx_buf[i], SPI_TB);
	ctx->tx_pos = count;
	ctx->tx_bytes += count;
	ctx->tx_len = len;
	/* When the whole frame fits at once, the interrupt's copy loop has nothing left to do and
	   would never set the filler count, so it is set here. */
	if (count == len)
		ctx->tx_idle_count = ctx->tx_depth + 1;
	local_irq_restore(flags);
	udelay(SLAVE_REQ_US);
	spi_slave_req(0);
	enable_irq(SPI_IRQ_ERR);
}

/* ---- set-up and shutdown ------------------------------------------------ */

int spi_init(struct spi_global *ctx)
{
	u32 id;
	int i, err;

	spi_init_jumperd();
	spi_slave_req(0);
	writel(WHB_CLR_EN, SPI_WHBSTATE);
	writel(SPI_CLOCK_VALUE, SPI_CLOCK);
	TRACE(TRACE_INFO, "SPI_CLOCK %X SPI_DMA_CONN %X, GPOCON %X\n", readl(SPI_CLOCK), readl(SPI_DMA_CONN),
	      readl(SPI_GPOCON));
	writel(WHB_CLR_ALL_ERRORS, SPI_WHBSTATE);
	for (i = 0; i < BSY_POLLS && (readl(SPI_STATE) & STATE_BSY); i++)
		;
	if (i == BSY_POLLS)
		printk("SPI: timeout by clearing of transmission[%d]\n", __LINE__);
	ASSERT(!(readl(SPI_STATE) & STATE_EN));
	writel(0, SPI_SFCON);
	writel(1, SPI_BRT);
	writel(WHB_SLAVE, SPI_WHBSTATE);
	TRACE(TRACE_INFO, "WHBSTATE <- 0x%X\n", WHB_SLAVE);
	writel(SPI_CON_VALUE, SPI_CON);
	TRACE(TRACE_INFO, "CON <- 0x%X\n", SPI_CON_VALUE);
	writel(SPI_RXFCON_VALUE, SPI_RXFCON);
	writel(SPI_TXFCON_VALUE, SPI_TXFCON);

	/* Without its interrupts the link cannot run: the open fails. */
	err = request_irq(SPI_IRQ_RXTX, spi_interrupt_one_rx_tx, IRQF_SHARED, "spi0 rx/tx", ctx);
	/* Each flag is set only once its handler is in place, so spi_deinit can tell how far this got. */
	if (err == 0) {
		ctx->irq_rxtx_installed = 1;
		err = request_irq(SPI_IRQ_ERR, spi_interrupt_err, 0, "spi0 error", ctx);
		if (err == 0)
			ctx->irq_err_installed = 1;
	}
	if (err) {
		printk("%s: %s() Line %d. Can't install int handler\n", __FILE_NAME__, "spi_init", __LINE__);
		spi_deinit(ctx);
		return err;
	}
	writel(SPI_IRN_ALL, SPI_IRN_CR);
	writel(SPI_IRN_RXTX, SPI_IRN_EN);
	TRACE(TRACE_INFO, "STATE: %s\n", state_str(readl(SPI_STATE)));
	writel(WHB_SET_EN, SPI_WHBSTATE);
	id = readl(SPI_ID);
	/* On the first open after loading, tx_depth is still 0 up to here, so an interrupt that comes
	   earlier finds no room and writes nothing. */
	ctx->tx_depth = ID_TX_DEPTH(id);
	ctx->rx_depth = ID_RX_DEPTH(id);
	return 0;
}

/* Undoes spi_init, removing only the handlers it installed. */
int spi_deinit(struct spi_global *ctx)
{
	spi_slave_req(0);
	/* The installed lines are silenced before the registers are changed, so that their handlers do
	   not work on a half-stopped device. */
	if (ctx->irq_err_installed)
		disable_irq(SPI_IRQ_ERR);
	if (ctx->irq_rxtx_installed)
		disable_irq(SPI_IRQ_RXTX);
	writel(WHB_CLR_EN, SPI_WHBSTATE);
	ASSERT(!(readl(SPI_STATE) & STATE_EN));
	writel(0, SPI_RXFCON);
	writel(0, SPI_TXFCON);
	writel(SPI_IRN_ALL, SPI_IRN_CR);
	if (ctx->irq_rxtx_installed)
		free_irq(SPI_IRQ_RXTX, ctx);
	if (ctx->irq_err_installed)
		free_irq(SPI_IRQ_ERR, ctx);
	ctx->irq_rxtx_installed = 0;
	ctx->irq_err_installed = 0;
	spi_deinit_jumperd();
	TRACE(TRACE_INFO, "SPI: deinitialized\n");
	return 0;
}
