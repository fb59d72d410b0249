/* The character devices /dev/oam_atm0 (OAM cells) and /dev/oam_atm1 (no
 * data path): open and release, record reads and writes, poll, the control
 * requests and /proc/driver/atm_oam0. */
#include "atm_oam_private.h"
#include "kernel_trace.h"
#include "oam_crc10.h"

#define TRACE_DUMP 0x8
#define ATM_OAM_IOC_MAGIC 'j'

static int ind_cells(int minor)
{
	return minor == 0 ? param_oam_ind_fifo_max_cells : param_bert_ind_fifo_max_cells;
}

/* Sizes the request FIFO at open and is also the ceiling that write and poll test, cells in flight
   included. */
static int req_cells(int minor)
{
	return minor == 0 ? param_oam_req_fifo_max_cells : param_bert_req_fifo_max_cells;
}

/* fifo_free and the failure path of the open hand the returned pointer to kfree, so the FIFO must
   begin at the start of the block. NULL means that the allocation failed. */
static struct mrfifo *fifo_alloc(int cells)
{
	int size = mf_calc_fifo_size(cells, ATM_CELL_BYTES);
	void *block = kmalloc((size_t)size, GFP_KERNEL);

	if (!block)
		return NULL;
	return mf_init(block, size, cells);
}

/* Detached before it is freed, so that the hook never stores into it. */
static void fifo_free(struct mrfifo **slot)
{
	struct mrfifo *fifo = *slot;
	unsigned long flags;

	local_irq_save(flags);
	*slot = NULL;
	local_irq_restore(flags);
	kfree(fifo);
}

/* Admits one reader and one writer per minor. A handle that asks for both is refused when either
   place is taken, and both FIFOs are allocated before either is published, so a failure leaves ctx
   as it was. */
static int atm_oam_open_mrfifo(struct atm_oam_minor *ctx, unsigned int f_mode)
{
	struct mrfifo *ind = NULL, *req = NULL;
	unsigned long flags;

	if ((f_mode & FMODE_READ) && ctx->ind_fifo) {
		TRACE(TRACE_CRIT, "%s() failed. Is already oppened for read\n", "atm_oam_open_mrfifo");
		return -1;
	}
	if ((f_mode & FMODE_WRITE) && ctx->req_fifo) {
		TRACE(TRACE_CRIT, "%s() failed. Is already oppened for write\n", "atm_oam_open_mrfifo");
		return -1;
	}
	if (f_mode & FMODE_READ) {
		ind = fifo_alloc(ind_cells(ctx->minor));
		if (!ind)
			goto fail_ind;
	}
	if (f_mode & FMODE_WRITE) {
		req = fifo_alloc(req_cells(ctx->minor));
		if (!req)
			goto fail_req;
	}
	/* The allocations may sleep, so they are done before interrupts go off; only the pointer
	   stores are inside. */
	local_irq_save(flags);
	if (ind)
		ctx->ind_fifo = ind;
	if (req)
		ctx->req_fifo = req;
	local_irq_restore(flags);
	return 0;

fail_req:
	/* ind is NULL for a write-only open, which kfree accepts. */
	kfree(ind);
fail_ind:
	return -1;
}

static int atm_oam_open(struct inode *inode, struct file *file)
{
	struct atm_oam_minor *ctx;
	unsigned minor;

	if (!inode || !file) {
		TRACE(TRACE_CRIT, "%p:%s() failed. Invalid argument\n", (void *)file, "atm_oam_open");
		return -EINVAL;
	}
	minor = MINOR(inode->i_rdev);
	if (minor >= ATM_OAM_MINORS) {
		TRACE(TRACE_CRIT, "%p:%s() failed. Referenced unknown minor[%d]\n", (void *)file, "atm_oam_open",
		      (int)minor);
		return -1;
	}
	ctx = &atm_oam_global.minors[minor];
	/* Held over both the test for a free place and the publishing of the FIFOs, so that two opens
	   cannot win the same place. */
	if (down_interruptible(&ctx->lock))
		return -ERESTARTSYS;
	if (atm_oam_open_mrfifo(ctx, file->f_mode) < 0) {
		up(&ctx->lock);
		return -1;
	}
	ctx->read_threshold = 1;
	ctx->active_minor = (int)minor;
	ctx->open_count++;
	try_module_get(THIS_MODULE);
	/* Set only after success, because the other calls take private_data as proof of an open
	   handle. */
	file->private_data = ctx;
	up(&ctx->lock);
	return 0;
}

static int atm_oam_release(struct inode *inode, struct file *file)
{
	struct atm_oam_minor *ctx;

	if (!inode || !file) {
		TRACE(TRACE_CRIT, "%p:%s failed. Invalid argument\n", (void *)file, "atm_oam_release");
		return -EINVAL;
	}
	ctx = file->private_data;
	if (!ctx) {
		ASSERT(0);
		return 0;
	}
	/* A release cannot fail nor be restarted: the lock is taken even with
	 * a signal pending, or the FIFOs and the module reference would stay
	 * taken for good. */
	down(&ctx->lock);
	/* Open admits one handle per direction, so the FIFO freed here is the one that this handle
	   brought. A reader's close leaves the writer's FIFO alone. */
	if (file->f_mode & FMODE_READ)
		fifo_free(&ctx->ind_fifo);
	if (file->f_mode & FMODE_WRITE)
		fifo_free(&ctx->req_fifo);
	if (--ctx->open_count == 0)
		ctx->active_minor = -1;
	file->private_data = NULL;
	module_put(THIS_MODULE);
	up(&ctx->lock);
	return 0;
}

static ssize_t atm_oam_read(struct file *file, char __user *buf, size_t count, loff_t *pos)
{
	struct atm_oam_minor *ctx;
	int result;

	if (!buf || !file || !pos) {
		TRACE(TRACE_CRIT, "%p:%s() failed. Invalid argument\n", (void *)file, "atm_oam_read");
		return -EINVAL;
	}
	ctx = file->private_data;
	if (!ctx || !(file->f_mode & FMODE_READ) || !ctx->ind_fifo) {
		ASSERT(0);
		return -EINVAL;
	}
	if (down_interruptible(&ctx->lock))
		return -ERESTARTSYS;
	while (mf_frames_count(ctx->ind_fifo) == 0) {
		/* The lock is let go before sleeping, so that writes, control requests and a release can
		   go on meanwhile. */
		up(&ctx->lock);
		if (file->f_flags & O_NONBLOCK)
			return -EAGAIN;
		if (wait_event_interruptible(ctx->reader_wait,
					     !ctx->ind_fifo || mf_frames_count(ctx->ind_fifo) > 0))
			return -EAGAIN;
		if (down_interruptible(&ctx->lock))
			return -ERESTARTSYS;
		/* The FIFO may have gone while the lock was free, so handle and FIFO are checked again.
		   The loop then counts the records anew, since another read on the same handle may have
		   taken the last one. */
		if (file->private_data != ctx || !ctx->ind_fifo) {
			up(&ctx->lock);
			return -ERESTARTSYS;
		}
	}
	if (ctx->active_minor == 0) {
		/* A short buffer or a failed copy leaves the record queued. */
		result = mf_read_frame_fct(ctx->ind_fifo, buf, count > OAM_RECORD_LEN ? OAM_RECORD_LEN : (int)count,
					   atm_oam_copy_to_user);
	} else {
		ASSERT(0);
		result = -1;
	}
	/* Any failure to take the record, such as a buffer shorter than the record, reaches the caller
	   as -EIO. */
	if (result < 0) {
		TRACE(TRACE_CRIT, "%p:%s() failed.\n", (void *)file, "atm_oam_read");
		result = -EIO;
	} else if (qvdebug_level & TRACE_DUMP) {
		u8 head[OAM_HEADER_BYTES];
		char label[32];

		snprintf(label, sizeof(label), "%p:read", (void *)file);
		/* The record went straight to the caller's buffer, so its header is fetched back from
		   there for the trace; a failed fetch costs only the trace. */
		if (atm_oam_copy_from_user(head, buf, sizeof(head)) == 0)
			TRACEMEM(label, head, sizeof(head));
	}
	up(&ctx->lock);
	return result;
}

static ssize_t atm_oam_write(struct file *file, const char __user *buf, size_t count, loff_t *pos)
{
	struct atm_oam_minor *ctx;
	u8 record[OAM_RECORD_LEN];
	u32 type;
	ssize_t result = (ssize_t)count;

	if (!buf || !file || !pos) {
		TRACE(TRACE_CRIT, "%p:%s() failed. Invalid argument", (void *)file, "atm_oam_write");
		return -EINVAL;
	}
	ctx = file->private_data;
	if (!ctx || !(file->f_mode & FMODE_WRITE) || !ctx->req_fifo) {
		ASSERT(0);
		return -EINVAL;
	}
	/* A record is 58 bytes; fewer would send bytes the caller never gave. */
	if (count < OAM_RECORD_LEN)
		return -EINVAL;
	if (down_interruptible(&ctx->lock))
		return -ERESTARTSYS;
	/* From here on only this private copy is used, so a change to the caller's buffer cannot alter
	   the type or the cell halfway through. */
	if (atm_oam_copy_from_user(record, buf, OAM_RECORD_LEN) != 0) {
		result = -EFAULT;
		goto out;
	}
	if (qvdebug_level & TRACE_DUMP) {
		char label[32];

		snprintf(label, sizeof(label), "%p:write", (void *)file);
		TRACEMEM(label, record, OAM_HEADER_BYTES);
	}
	/* The type is big-endian: bytes 00 00 01 02 give 0x102 whatever the CPU's byte order. */
	type = (u32)record[0] << 24 | (u32)record[1] << 16 | (u32)record[2] << 8 | record[3];
	if (type == OAM_REC_TX_CELL) {
		/* The cell in flight still holds its place. */
		if (!mf_enought_frame_space(ctx->req_fifo, ATM_CELL_BYTES) ||
		    atm_oam_tx_cells(ctx) >= req_cells(ctx->minor)) {
			result = -ENOSPC;
			goto out;
		}
		ASSERT(((record[4] << 8) | record[5]) == ATM_CELL_BYTES);
		/* The cell starts behind the 6 header bytes, four of type and two of length (52, sent as
		   00 34). Its CRC-10 has to be filled in before the cell is queued below. */
		fill_cell_crc10(record + OAM_HEADER_BYTES);
		if (mf_write_frame_fct(ctx->req_fifo, record + OAM_HEADER_BYTES, ATM_CELL_BYTES, NULL) !=
		    ATM_CELL_BYTES)
			ASSERT(0);
	} else {
		ASSERT(0);
	}
	/* Transmission is prompted here, so the caller needs no QVATM_TX_START after a write. */
	oam_atm_tx_lets_go();
out:
	up(&ctx->lock);
	return result;
}

static unsigned int atm_oam_poll(struct file *file, poll_table *table)
{
	struct atm_oam_minor *ctx;
	unsigned int mask = 0;

	if (!file || !file->private_data) {
		TRACE(TRACE_CRIT, "%p:%s() failed. Invalid argument\n", (void *)file, "atm_oam_poll");
		return (unsigned int)-EINVAL;
	}
	ctx = file->private_data;
	/* Both queues are joined before the FIFOs are looked at, so a wake-up between the two steps is
	   not lost. */
	poll_wait(file, &ctx->reader_wait, table);
	poll_wait(file, &ctx->writer_wait, table);
	if (ctx->ind_fifo && (file->f_mode & FMODE_READ) && mf_frames_count(ctx->ind_fifo) >= ctx->read_threshold)
		mask |= POLLIN | POLLRDNORM;
	/* These are the same two conditions as in the write, so POLLOUT is not reported while a write
	   would end in -ENOSPC. */
	if (ctx->req_fifo && (file->f_mode & FMODE_WRITE) && mf_enought_frame_space(ctx->req_fifo, ATM_CELL_BYTES) &&
	    atm_oam_tx_cells(ctx) < req_cells(ctx->minor))
		mask |= POLLOUT;
	return mask;
}

static int atm_oam_command(unsigned int cmd, unsigned long arg)
{
	void __user *user = (void __user *)arg;
	u32 mode;

	switch (cmd) {
	case QVATM_READ_ATM_STATI:
		flush_stati();
		if (atm_oam_copy_to_user(user, atm_oam_global.stati, ATM_STATI_BLOCK_LEN) != 0)
			return -ENOTTY;
		return 0;
	case QVATM_RESET_ATM_STATI:
		stati_clear();
		reset_stati();
		return 0;
	case QVATM_TX_START:
		return oam_atm_tx_lets_go();
	case QVATM_SET_SCAN_MODE:
		/* Read into a local first, so that a failed copy leaves scan_mode as it was. */
		if (atm_oam_copy_from_user(&mode, user, sizeof(mode)) != 0)
			return -ENOTTY;
		atm_oam_global.scan_mode = mode;
		setup_scan(mode);
		return 0;
	case QVATM_IS_ANY_VCC_READY:
		return is_any_vcc_ready();
	case QVATM_READ_SERIAL_ADD:
		/* Known but not offered: it gets the same error as an unknown request, without the trace
		   and the assertion. */
		return -ENOTTY;
	default:
		TRACE(TRACE_CRIT,
		      "oam-ifx: The application %s[%d] tries to access not implemented. ioctl<%X: dir %x, nr %d, size %d>\n",
		      kl_current_comm(), kl_current_pid(), cmd, _IOC_DIR(cmd), _IOC_NR(cmd), _IOC_SIZE(cmd));
		ASSERT(0);
		return -ENOTTY;
	}
}

static int atm_oam_ioctl(struct inode *inode, struct file *file, unsigned int cmd, unsigned long arg)
{
	struct atm_oam_minor *ctx;
	int result;

	if (!inode || !file) {
		TRACE(TRACE_CRIT, "%p:%s() failed. Invalid argument", (void *)file, "atm_oam_ioctl");
		return -EINVAL;
	}
	ctx = file->private_data;
	if (!ctx) {
		ASSERT(0);
		return -ENOTTY;
	}
	if (_IOC_TYPE(cmd) != ATM_OAM_IOC_MAGIC)
		return -ENOTTY;
	/* A request of direction _IOC_NONE passes no data through arg, so the range is checked only
	   for the others, over the size coded in cmd. */
	if (_IOC_DIR(cmd) != _IOC_NONE && !access_ok((void __user *)arg, _IOC_SIZE(cmd)))
		return -ENOTTY;
	if (down_interruptible(&ctx->lock))
		return -ERESTARTSYS;
	result = atm_oam_command(cmd, arg);
	up(&ctx->lock);
	return result;
}

int atm_oam_read_proc0(char *page, char **start, off_t off, int count, int *eof, void *data)
{
	const u8 *b = atm_oam_global.stati;
	int n = 0;

	(void)start;
	(void)off;
	(void)count;
	(void)data;
	flush_stati();
#define W(o) (int)stati_word(o)
/* Takes two bytes at offset o, high byte first: 01 02 prints as 258. */
#define H(o) ((int)b[o] << 8 | b[(o) + 1])
	n += sprintf(page + n, "*** SAR ***\n");
	/* The error figure is the difference of two counters: W(88) = 1000 and W(112) = 990 print 10. */
	n += sprintf(page + n, "Buffers/Cells Tx: %d/%d, Rx %d/%d. Errors %d\n", W(80), W(120), W(88), W(116),
		     W(88) - W(112));
	n += sprintf(page + n, "Rx Aborts: %d, Rx Bad Len: %d, CRC32-ERR: %d, CLP: %d, HEC: %d\n", W(92), W(96),
		     W(100), W(104), W(108));
	n += sprintf(page + n, "\n");
	n += sprintf(page + n, "*** RCQ (in atm cells) ***\n");
	n += sprintf(page + n, "TX: %d, RX: %d, Looped %d.\n", W(4), W(8), W(48));
	n += sprintf(page + n, "OAM-TX: %d, OAM-RX: %d, Unmapped :%d, PING Looped: %d\n", W(36), W(40), W(44), W(32));
	n += sprintf(page + n, "OAM VCI/VPI: %d/%d, %d/%d, UNMAPPED VCI/VPI: %d/%d, %d/%d\n", H(60), H(62), H(64),
		     H(66), H(72), H(74), H(76), H(78));
	n += sprintf(page + n, "RX: HEC-ERR: %d, BAD-CRC-10: %d, Ignored(overrun):%d\n", W(0), W(28), W(52));
	if (atm_oam_global.tx_busy)
		n += sprintf(page + n, "TX BUSY\n");
	n += sprintf(page + n, "Mode: %s\n", atm_oam_global.scan_mode ? "VCC SCAN" : "DATA");
	n += sprintf(page + n, "[x]\n");
#undef W
#undef H
	*eof = 1;
	/* The offset and count asked for are ignored: the whole text is written in one call, and *eof
	   tells procfs that nothing follows. */
	return n;
}

DRIVER_IOCTL_ENTRY(atm_oam_ioctl)

const struct file_operations atm_oam_fops = {
	.owner = THIS_MODULE,
	.open = atm_oam_open,
	.release = atm_oam_release,
	.read = atm_oam_read,
	.write = atm_oam_write,
	.poll = atm_oam_poll,
	DRIVER_FOPS_IOCTL(atm_oam_ioctl),
};
