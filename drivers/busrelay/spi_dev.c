/* /dev/spi0: one frame payload per read or write, through the receive and
 * transmit frame FIFOs that the interrupt side fills and empties. */
#include "kernel_trace.h"
#include "spi_private.h"

#define WRITE_DUMP_LEN 32 /* more than a dump ever shows */

/* Adding the result to the byte sum gives 0 modulo 256: 9 and 9 sum to 0x12 and give 0xEE. With n
   = 0 the result is 0. */
u8 check_summ(const u8 *bytes, int n)
{
	u8 sum = 0;
	int i;

	for (i = 0; i < n; i++)
		sum += bytes[i];
	return (u8)(0 - sum);
}

static void spi_free_fifo(struct mrfifo **slot, struct file **holder)
{
	struct mrfifo *fifo;
	unsigned long flags;

	/* The interrupt side must not see the FIFO once it is being freed. */
	local_irq_save(flags);
	fifo = *slot;
	*slot = NULL;
	*holder = NULL;
	local_irq_restore(flags);
	/* Freeing can wait until interrupts are back on, since the cleared slot no longer leads to the
	   FIFO. */
	kfree(fifo);
}

static struct mrfifo *spi_new_fifo(void)
{
	void *block = kmalloc(SPI_FIFO_BLOCK, GFP_KERNEL);
	struct mrfifo *fifo;

	if (block == NULL)
		return NULL;
	/* The FIFO lives inside the block. spi_free_fifo later passes the FIFO pointer itself to
	   kfree, so mf_init has to return the start of the block. */
	fifo = mf_init(block, SPI_FIFO_BLOCK, SPI_FIFO_FRAMES);
	if (fifo == NULL)
		kfree(block);
	return fifo;
}

static void spi_attach_fifo(struct mrfifo **slot, struct file **holder, struct mrfifo *fifo, struct file *filp)
{
	unsigned long flags;

	/* Slot and holder change as a pair, so an interrupt never finds a FIFO without its owner. */
	local_irq_save(flags);
	*slot = fifo;
	*holder = filp;
	local_irq_restore(flags);
}

/* Takes the directions of the access mode; a direction another handle
 * holds refuses the open and leaves nothing behind. */
static int spi_open_mrfifo(struct spi_global *ctx, struct file *filp)
{
	int reads = filp->f_mode & FMODE_READ;
	int writes = filp->f_mode & FMODE_WRITE;
	struct mrfifo *rx = NULL, *tx = NULL;

	/* Both directions are checked before anything is allocated, so a read-write open refused for
	   one side has nothing to undo on the other. */
	if (reads && ctx->rx_fifo) {
		TRACE(TRACE_CRIT, "%s() failed. Is already oppened for read\n", "spi_open_mrfifo");
		return -ENODEV;
	}
	if (writes && ctx->tx_fifo) {
		TRACE(TRACE_CRIT, "%s() failed. Is already oppened for write\n", "spi_open_mrfifo");
		return -ENODEV;
	}
	if (reads) {
		rx = spi_new_fifo();
		if (rx == NULL)
			goto fail_rx;
	}
	if (writes) {
		tx = spi_new_fifo();
		if (tx == NULL)
			goto fail_tx;
	}
	/* Nothing is attached until both allocations have succeeded. An expected number of -1 means
	   none yet, so the first frame may carry any sequence number. */
	if (rx) {
		spi_attach_fifo(&ctx->rx_fifo, &ctx->reader, rx, filp);
		ctx->rx_seq_expected = -1;
		ctx->chs_errors = 0;
	}
	if (tx) {
		spi_attach_fifo(&ctx->tx_fifo, &ctx->writer, tx, filp);
		ctx->tx_seq = 0;
	}
	return 0;

fail_tx:
	/* Here rx is not yet attached, so a plain kfree is enough; it is NULL after a write-only open,
	   which kfree accepts. */
	kfree(rx);
fail_rx:
	return -ENODEV;
}

static void spi_release_mrfifo(struct spi_global *ctx, struct file *filp)
{
	if (ctx->reader == filp)
		spi_free_fifo(&ctx->rx_fifo, &ctx->reader);
	if (ctx->writer == filp)
		spi_free_fifo(&ctx->tx_fifo, &ctx->writer);
}

/* The link starts afresh with the hardware: no frame half sent or half
 * received from an earlier session. */
static void spi_reset_link(struct spi_global *ctx)
{
	ctx->tx_len = 0;
	ctx->tx_pos = 0;
	ctx->tx_idle_count = 0;
	ctx->rx_pos = 0;
	ctx->rx_len = 0;
}

static int spi_open(struct inode *inode, struct file *filp)
{
	struct spi_global *ctx = &spi_global;
	unsigned int minor = MINOR(inode->i_rdev);
	int err;

	if (minor != 0) {
		TRACE(TRACE_CRIT, "%p:%s() failed. Referenced unknown minor[%d]\n", (void *)filp, "spi_open", minor);
		return -ENODEV;
	}
	if (down_interruptible(&ctx->lock))
		return -ERESTARTSYS;
	err = spi_open_mrfifo(ctx, filp);
	if (err) {
		ASSERT(0);
		goto out;
	}
	/* Just the first open sets up the hardware; a second handle for the other direction joins a
	   running link. The reset comes before spi_init, because the interrupt side may use these
	   positions as soon as the SSC runs. */
	if (ctx->open_count == 0) {
		spi_reset_link(ctx);
		err = spi_init(ctx);
		if (err) {
			/* Gives up only the directions that this filp holds. open_count has not been raised
			   yet, so a later open tries spi_init again. */
			spi_release_mrfifo(ctx, filp);
			goto out;
		}
	}
	ctx->open_count++;
	try_module_get(THIS_MODULE);
	filp->private_data = ctx;
out:
	up(&ctx->lock);
	return err;
}

/* A release cannot fail: the lock is taken even with a signal pending (a
 * killed holder), or the device would stay taken for good. */
static int spi_release(struct inode *inode, struct file *filp)
{
	struct spi_global *ctx = filp->private_data;

	(void)inode;
	if (ctx == NULL) {
		ASSERT(0);
		return -EINVAL;
	}
	down(&ctx->lock);
	/* The FIFOs go while the SSC may still interrupt, if another handle is open; the interrupt
	   side then meets a NULL slot. */
	spi_release_mrfifo(ctx, filp);
	ctx->open_count--;
	if (ctx->open_count == 0)
		spi_deinit(ctx);
	module_put(THIS_MODULE);
	up(&ctx->lock);
	filp->private_data = NULL;
	return 0;
}

static int spi_rx_ready(const struct spi_global *ctx)
{
	/* A missing FIFO counts as ready, so a sleeper wakes after a release and spi_read can find
	   that it is no longer the reader. */
	return ctx->rx_fifo == NULL || mf_frames_count(ctx->rx_fifo) > 0;
}

static int spi_tx_room(const struct spi_global *ctx, int n)
{
	return ctx->tx_fifo == NULL || mf_enought_frame_space(ctx->tx_fifo, n);
}

/* Sequence number and checksum are counted and traced; the frame is
 * delivered either way. */
static void spi_check_trailer(struct spi_global *ctx, const u8 *frame, int m, int ctl)
{
	char label[64];
	int len = SPI_RX_HEAD_LEN + m + ctl;
	u8 seq, chs;

	if (ctl == 1)
		ASSERT(0);
	if (ctl != 2)
		return;
	seq = frame[SPI_RX_HEAD_LEN + m];
	chs = frame[SPI_RX_HEAD_LEN + m + 1];
	if (ctx->rx_seq_expected >= 0 && seq != ctx->rx_seq_expected) {
		ctx->chs_errors++;
		snprintf(label, sizeof(label), "<!>No:0x%.2X - 0x%.2X\t", seq, ctx->rx_seq_expected);
		TRACEMEM(label, frame, len);
		spi_oops(ctx);
	}
	/* The expectation follows the number received, not the one that was due, so a gap is counted
	   once: 4, 6, 7 give one error. After 255 comes 0. */
	ctx->rx_seq_expected = (seq + 1) & 0xFF;
	if (check_summ(frame + SPI_RX_HEAD_LEN, m) != chs) {
		ctx->chs_errors++;
		snprintf(label, sizeof(label), "<!>CHS:0x%.2X\t", chs);
		TRACEMEM(label, frame, len);
		spi_oops(ctx);
	}
}

static ssize_t spi_read(struct file *filp, char __user *buf, size_t count, loff_t *pos)
{
	struct spi_global *ctx;
	char label[64];
	ssize_t result;
	int len, ctl, m;

	if (buf == NULL || filp == NULL || pos == NULL) {
		TRACE(TRACE_CRIT, "%p:%s() failed. Invalid argument\n", (void *)filp, "spi_read");
		return -EINVAL;
	}
	ctx = filp->private_data;
	if (ctx == NULL || ctx->reader != filp) {
		ASSERT(0);
		return -EINVAL;
	}
	if (!access_ok(buf, count))
		return -EFAULT;
	if (down_interruptible(&ctx->lock))
		return -ERESTARTSYS;
	/* The lock is dropped before sleeping so that writers and releases can go on. After waking,
	   ownership and the frame count are checked again, since either may have changed before the
	   lock was regained. */
	while (mf_frames_count(ctx->rx_fifo) == 0) {
		up(&ctx->lock);
		if (filp->f_flags & O_NONBLOCK)
			return -EAGAIN;
		if (wait_event_interruptible(ctx->rx_wait, spi_rx_ready(ctx)))
			return -EAGAIN;
		if (down_interruptible(&ctx->lock))
			return -ERESTARTSYS;
		if (filp->private_data != ctx || ctx->reader != filp) {
			up(&ctx->lock);
			return -ERESTARTSYS;
		}
	}
	/* The frame leaves the FIFO here, so a later -EIO or -EFAULT loses it and the next read gets
	   the following frame. */
	len = mf_read_frame_fct(ctx->rx_fifo, ctx->kmbuff, sizeof(ctx->kmbuff), NULL);
	if (len < SPI_RX_HEAD_LEN) {
		result = -EIO;
		goto out;
	}
	ctl = ctx->kmbuff[3];
	/* The length counts the control count byte, the payload and the trailer: length 5 with control
	   count 2 leaves 5 - 2 - 1 = 2 payload bytes. */
	m = (ctx->kmbuff[1] << 8 | ctx->kmbuff[2]) - ctl - 1;
	/* This comes before the size check, so a frame refused for a small buffer still moves the
	   expected sequence number on. */
	spi_check_trailer(ctx, ctx->kmbuff, m, ctl);
	if ((size_t)m > count) {
		snprintf(label, sizeof(label), "%p:%s() failed. [%d, %d]", (void *)filp, "spi_read", (int)count, m);
		TRACEMEM(label, ctx->kmbuff, len);
		result = -EIO;
	} else if (spi_copy_to_user(buf, ctx->kmbuff + SPI_RX_HEAD_LEN, (unsigned long)m)) {
		result = -EFAULT;
	} else {
		if ((qvdebug_level & TRACE_FILE_IO) == TRACE_FILE_IO) {
			snprintf(label, sizeof(label), "%p:read", (void *)filp);
			TRACEMEM(label, ctx->kmbuff + SPI_RX_HEAD_LEN, m);
		}
		result = m;
	}
out:
	up(&ctx->lock);
	return result;
}

/* A payload the link cannot carry is refused at once: it would wait for
 * room forever or be thrown away unsent. */
static ssize_t spi_write(struct file *filp, const char __user *buf, size_t count, loff_t *pos)
{
	struct spi_global *ctx;
	char label[64];
	u8 start[WRITE_DUMP_LEN];
	ssize_t result;

	if (buf == NULL || filp == NULL || pos == NULL) {
		TRACE(TRACE_CRIT, "%p:() failed. Invalid argument", (void *)filp);
		return -EINVAL;
	}
	ctx = filp->private_data;
	if (ctx == NULL || ctx->writer != filp) {
		ASSERT(0);
		return -EINVAL;
	}
	if (count > SPI_TX_MAX_PAYLOAD)
		return -EMSGSIZE;
	if (!access_ok(buf, count))
		return -EFAULT;
	if (down_interruptible(&ctx->lock))
		return -ERESTARTSYS;
	/* The same pattern as in spi_read: release the lock, sleep until there is room for this count,
	   lock again and recheck the ownership. */
	while (!mf_enought_frame_space(ctx->tx_fifo, (int)count)) {
		up(&ctx->lock);
		if (filp->f_flags & O_NONBLOCK)
			return -EAGAIN;
		if (wait_event_interruptible(ctx->tx_wait, spi_tx_room(ctx, (int)count)))
			return -EAGAIN;
		if (down_interruptible(&ctx->lock))
			return -ERESTARTSYS;
		if (filp->private_data != ctx || ctx->writer != filp) {
			up(&ctx->lock);
			return -ERESTARTSYS;
		}
	}
	/* A dump shows fewer bytes than the copy holds. */
	if ((qvdebug_level & TRACE_FILE_IO) == TRACE_FILE_IO &&
	    !spi_copy_from_user(start, buf, count < sizeof(start) ? count : sizeof(start))) {
		snprintf(label, sizeof(label), "%p:write", (void *)filp);
		TRACEMEM(label, start, (int)count);
	}
	/* The FIFO copies straight from user memory through spi_copy_from_user; a short result gives
	   -EIO, and the tasklet is not scheduled. */
	if (mf_write_frame_fct(ctx->tx_fifo, buf, (int)count, spi_copy_from_user) != (int)count) {
		TRACE(TRACE_CRIT, "%p:() failed. Error by fifo access\n", (void *)filp);
		result = -EIO;
	} else {
		/* Keeps the highest fill level seen after a write. */
		if (mf_frames_count(ctx->tx_fifo) > ctx->tx_fifo_max)
			ctx->tx_fifo_max = mf_frames_count(ctx->tx_fifo);
		/* The write itself does not touch the SSC; it leaves the sending to the tasklet and
		   returns once the frame is queued. */
		tasklet_schedule(&ctx->tq_bh);
		result = (ssize_t)count;
	}
	up(&ctx->lock);
	return result;
}

static unsigned int spi_poll(struct file *filp, poll_table *table)
{
	struct spi_global *ctx = filp->private_data;
	unsigned int mask = 0;

	if (ctx == NULL)
		return 0;
	if (ctx->reader == filp) {
		/* Joining the wait queue comes before the count is looked at, so a frame that arrives in
		   between still wakes the poller. */
		poll_wait(filp, &ctx->rx_wait, table);
		if (mf_frames_count(ctx->rx_fifo) > 0)
			mask |= POLLIN | POLLRDNORM;
	}
	if (ctx->writer == filp) {
		poll_wait(filp, &ctx->tx_wait, table);
		/* Room is asked for SPI_FRAME_BUF_LEN bytes, as the size of the next write is unknown
		   here; a small write may therefore succeed while POLLOUT is clear. */
		if (mf_enought_frame_space(ctx->tx_fifo, SPI_FRAME_BUF_LEN))
			mask |= POLLOUT;
	}
	return mask;
}

/* No request is defined: every one is accepted and changes nothing. */
static int spi_ioctl(struct inode *inode, struct file *filp, unsigned int cmd, unsigned long arg)
{
	struct spi_global *ctx;

	(void)cmd;
	(void)arg;
	if (inode == NULL || filp == NULL) {
		TRACE(TRACE_CRIT, "%p:() failed. Invalid argument", (void *)filp);
		return -EINVAL;
	}
	ctx = filp->private_data;
	if (ctx == NULL) {
		ASSERT(0);
		return 0;
	}
	/* Taking the lock and giving it back makes the call wait for a read, write, open or release
	   that holds it. */
	if (down_interruptible(&ctx->lock)) {
		ASSERT(0);
		return -ERESTARTSYS;
	}
	up(&ctx->lock);
	return 0;
}

DRIVER_IOCTL_ENTRY(spi_ioctl)

const struct file_operations spi_fops = {
	.owner = THIS_MODULE,
	.read = spi_read,
	.write = spi_write,
	.poll = spi_poll,
	DRIVER_FOPS_IOCTL(spi_ioctl),
	.open = spi_open,
	.release = spi_release,
};
