/* danube_sim: the board under busrelay and cellgate in a virtual machine.
 *
 * - Board support: port pins and the power-management unit, each set-up
 *   call logged; the slave-request line wakes the controller's end.
 * - The SSC: registers, transmit and receive FIFOs of depth 8 with their
 *   error flags, and interrupt lines 110 (rx/tx) and 112 (errors), taken
 *   by the master's timer with local interrupts off, as the CPU would:
 *   after each burst, and one raised outside a burst before the next.
 * - The controller's end of the wire, /dev/danube_ssc_master: a write
 *   queues bytes that the master clocks in as they stand (the controller's
 *   framing is the writer's); a read gives one frame of the slave's, from
 *   its AA to its checksum. It clocks while it has bytes to send, while a
 *   slave frame is half in, after a slave request and for an idle tail.
 * - The Danube ATM driver: the OAM hook, cell send with a confirmation one
 *   tick later, statistics and the VCC table, and a far end that answers
 *   loopback requests. The line behind it, /dev/danube_atm_line: a write
 *   of one 52-byte cell is a cell from the far end (its CRC-10 filled in),
 *   a read gives a cell the driver sent while the line is open. */
#define DANUBE_SIM_SELF
#include "danube_sim.h"

#include "danube_atm.h"
#include "danube_bsp.h"

#include <linux/fs.h>
#include <linux/miscdevice.h>
#include <linux/module.h>
#include <linux/poll.h>
#include <linux/spinlock.h>
#include <linux/string.h>
#include <linux/timer.h>
#include <linux/uaccess.h>
#include <linux/wait.h>

/* ---- board support ------------------------------------------------------ */

#define SIM_PORTS 2
#define SIM_PINS 16
#define SIM_PIN_FREE (-1)
#define REQ_PORT 0
#define REQ_PIN 9

/* The owner is the module id that reserved the pin, or SIM_PIN_FREE; the other pin calls work only
   for that owner. The level is the last one set, kept so that pin_output() can tell a falling edge
   from a repeated low. */
struct sim_pin {
	int owner;
	bool out;
	bool level;
};

/* ---- SSC ------------------------------------------------------------------ */

#define SSC_BASE 0xBE100800UL
#define SSC_BLOCK 0x100
#define SSC_DEPTH 8

/* Byte offsets into the register block; sim.regs holds 32-bit words, so offset 0x10 is word 4. */
#define REG_ID 0x08
#define REG_CON 0x10
#define REG_STATE 0x14
#define REG_WHBSTATE 0x18
#define REG_TB 0x20
#define REG_RB 0x24
#define REG_FSTAT 0x38
#define REG_IRN_EN 0xF4

/* Bits of sim.state. The error bits stay set until a write to REG_WHBSTATE clears them. SSC_TE
   marks a write to a full transmit FIFO, SSC_RE a byte clocked into a full receive FIFO, SSC_TUE a
   byte clocked out of an empty transmit FIFO and SSC_RUE a read of an empty receive FIFO. */
#define SSC_EN 0x1
#define SSC_MS 0x2
#define SSC_ME 0x80
#define SSC_TE 0x100
#define SSC_RE 0x200
#define SSC_AE 0x400
#define SSC_TUE 0x800
#define SSC_RUE 0x1000
#define RXTX_ENABLE 0x5

#define IRQ_RXTX 110
#define IRQ_ERR 112

/* Which bit written to REG_WHBSTATE clears which flag of sim.state. The positions differ, so the
   value cannot be used as a mask directly: writing 0x10 clears SSC_RUE, which is 0x1000. */
static const struct {
	u32 bit;
	u32 flag;
} clear_bits[] = {
	{ 0x10, SSC_RUE }, { 0x40, SSC_ME }, { 0x100, SSC_TE }, { 0x200, SSC_RE }, { 0x400, SSC_AE }, { 0x800, SSC_TUE },
};

/* A ring: head is the oldest byte and count says how many follow. With head 6 and count 3 the next
   byte goes to (6 + 3) % 8 = 1. */
struct byte_fifo {
	u8 bytes[SSC_DEPTH];
	int head;
	int count;
};

/* pending is a latch, not a count: several events before the handler runs make one call. disabled
   counts nested disable calls, and the line is delivered only while it is 0. */
struct sim_irq {
	unsigned int irq;
	irq_handler_t handler;
	void *dev_id;
	int disabled;
	bool pending;
};

/* ---- the controller's end -------------------------------------------------- */

#define MASTER_TX_LEN 16384
#define SLAVE_FRAME_MAX 2080
#define SLAVE_FRAMES 8
#define SLAVE_HEAD 4
/* 32 idle bytes, that is four bursts, are still clocked after the slave's last activity before the
   master goes quiet. */
#define IDLE_TAIL (4 * SSC_DEPTH)
/* Limits one timer run to 64 * 8 = 512 bytes; what is left goes on in the next tick. */
#define BURSTS_PER_TICK 64

struct slave_frame {
	int len;
	u8 bytes[SLAVE_FRAME_MAX];
};

/* ---- ATM -------------------------------------------------------------------- */

#define ATM_CELL 52
#define ATM_QUEUE 16
#define STATI_LEN 124
#define OAM_FM_LOOPBACK 0x18

struct cell_queue {
	u8 cells[ATM_QUEUE][ATM_CELL];
	int head;
	int count;
};

/* The lock is taken with interrupts off because the timers, the file operations and the driver
   calls share the FIFOs, rings and lines. Handlers and hooks are called without it, since they may
   come back into functions that take it. */
static struct {
	spinlock_t lock;

	struct sim_pin pins[SIM_PORTS][SIM_PINS];
	bool power[32];
	unsigned int requests;

	u32 regs[SSC_BLOCK / 4];
	u32 state;
	struct byte_fifo tx, rx;
	struct sim_irq lines[2];
	unsigned int underflows, overflows;

	struct timer_list master;
	u8 master_tx[MASTER_TX_LEN];
	int master_tx_head, master_tx_count;
	bool request, in_burst;
	int idle_run;
	u8 assembly[SLAVE_FRAME_MAX];
	int assembly_len;
	struct slave_frame frames[SLAVE_FRAMES];
	int frame_head, frame_count;
	unsigned int stray_bytes;
	wait_queue_head_t readers;

	struct timer_list atm;
	ifx_oam_rcv_fn hook;
	struct cell_queue to_confirm, to_deliver, to_line;
	bool line_open;
	wait_queue_head_t line_readers;
	u32 cells_sent, cells_received;
} sim;

/* ---- board support ------------------------------------------------------ */

static struct sim_pin *pin_of(const char *call, int port, int pin, int owner, bool logged)
{
	/* Runs with sim.lock held. The call is logged before the checks, so a refused one shows up in
	   the log as well; NULL stands for both a pin out of range and a pin of another owner. */
	if (logged)
		pr_info("danube_sim: %s P%d.%d %d\n", call, port, pin, owner);
	if (port < 0 || port >= SIM_PORTS || pin < 0 || pin >= SIM_PINS)
		return NULL;
	return sim.pins[port][pin].owner == owner ? &sim.pins[port][pin] : NULL;
}

int bsp_port_reserve_pin(int port, int pin, int module_id)
{
	unsigned long flags;
	int err = -EBUSY;

	pr_info("danube_sim: %s P%d.%d %d\n", __func__, port, pin, module_id);
	if (port < 0 || port >= SIM_PORTS || pin < 0 || pin >= SIM_PINS)
		return -EINVAL;
	spin_lock_irqsave(&sim.lock, flags);
	/* Only a free pin can be taken: a second reservation gets -EBUSY even from the module that
	   already owns it. */
	if (sim.pins[port][pin].owner == SIM_PIN_FREE) {
		sim.pins[port][pin].owner = module_id;
		err = 0;
	}
	spin_unlock_irqrestore(&sim.lock, flags);
	return err;
}
EXPORT_SYMBOL_GPL(bsp_port_reserve_pin);

int bsp_port_free_pin(int port, int pin, int module_id)
{
	unsigned long flags;
	struct sim_pin *p;

	spin_lock_irqsave(&sim.lock, flags);
	p = pin_of(__func__, port, pin, module_id, true);
	/* Direction and level go back to false together with the owner, so the next owner has to drive
	   the pin high before a low counts as a falling edge. */
	if (p)
		*p = (struct sim_pin){ .owner = SIM_PIN_FREE };
	spin_unlock_irqrestore(&sim.lock, flags);
	return p ? 0 : -EINVAL;
}
EXPORT_SYMBOL_GPL(bsp_port_free_pin);

/* A pin call of the owner that changes nothing the simulation needs. */
static int pin_setting(const char *call, int port, int pin, int module_id)
{
	unsigned long flags;
	struct sim_pin *p;

	spin_lock_irqsave(&sim.lock, flags);
	p = pin_of(call, port, pin, module_id, true);
	spin_unlock_irqrestore(&sim.lock, flags);
	return p ? 0 : -EINVAL;
}

int bsp_port_set_open_drain(int port, int pin, int module_id)
{
	return pin_setting(__func__, port, pin, module_id);
}
EXPORT_SYMBOL_GPL(bsp_port_set_open_drain);

int bsp_port_set_altsel0(int port, int pin, int module_id)
{
	return pin_setting(__func__, port, pin, module_id);
}
EXPORT_SYMBOL_GPL(bsp_port_set_altsel0);

int bsp_port_clear_altsel0(int port, int pin, int module_id)
{
	return pin_setting(__func__, port, pin, module_id);
}
EXPORT_SYMBOL_GPL(bsp_port_clear_altsel0);

int bsp_port_clear_altsel1(int port, int pin, int module_id)
{
	return pin_setting(__func__, port, pin, module_id);
}
EXPORT_SYMBOL_GPL(bsp_port_clear_altsel1);

static int pin_direction(const char *call, int port, int pin, int module_id, bool out)
{
	unsigned long flags;
	struct sim_pin *p;

	spin_lock_irqsave(&sim.lock, flags);
	p = pin_of(call, port, pin, module_id, true);
	if (p)
		p->out = out;
	spin_unlock_irqrestore(&sim.lock, flags);
	return p ? 0 : -EINVAL;
}

int bsp_port_set_dir_out(int port, int pin, int module_id)
{
	return pin_direction(__func__, port, pin, module_id, true);
}
EXPORT_SYMBOL_GPL(bsp_port_set_dir_out);

int bsp_port_set_dir_in(int port, int pin, int module_id)
{
	return pin_direction(__func__, port, pin, module_id, false);
}
EXPORT_SYMBOL_GPL(bsp_port_set_dir_in);

static void kick(struct timer_list *timer)
{
	/* A timer already waiting keeps its time. Inside its own callback the timer is no longer
	   pending, so a kick from there arms another run. */
	if (!timer_pending(timer))
		mod_timer(timer, jiffies);
}

/* Output levels change at every interrupt: counted, not logged. The
 * request line going low while the master is quiet asks it to clock. */
static int pin_output(int port, int pin, int module_id, bool level)
{
	unsigned long flags;
	struct sim_pin *p;
	bool was;

	spin_lock_irqsave(&sim.lock, flags);
	p = pin_of(__func__, port, pin, module_id, false);
	if (p) {
		was = p->level;
		p->level = level;
		/* Only a change from high to low on an output counts; clearing a line that is already low
		   asks for nothing. */
		if (p->out && was && !level && port == REQ_PORT && pin == REQ_PIN) {
			sim.requests++;
			/* Handlers run between the burst and the clearing of in_burst. A request they make is
			   counted but sets no flag, because the master is clocking already. */
			if (!sim.in_burst) {
				sim.request = true;
				kick(&sim.master);
			}
		}
	}
	spin_unlock_irqrestore(&sim.lock, flags);
	return p ? 0 : -EINVAL;
}

int bsp_port_set_output(int port, int pin, int module_id)
{
	return pin_output(port, pin, module_id, true);
}
EXPORT_SYMBOL_GPL(bsp_port_set_output);

int bsp_port_clear_output(int port, int pin, int module_id)
{
	return pin_output(port, pin, module_id, false);
}
EXPORT_SYMBOL_GPL(bsp_port_clear_output);

void pmu_set(int module, int on)
{
	pr_info("danube_sim: pmu_set %d %d\n", module, on);
	if (module >= 0 && module < (int)ARRAY_SIZE(sim.power))
		sim.power[module] = on;
}
EXPORT_SYMBOL_GPL(pmu_set);

/* ---- SSC registers and interrupt lines ----------------------------------- */

/* fifo_put to write_whbstate run with sim.lock held. */
static void fifo_put(struct byte_fifo *f, u8 byte)
{
	/* There is no check for a full FIFO here: the callers test the count first, or the oldest byte
	   would be overwritten. */
	f->bytes[(f->head + f->count) % SSC_DEPTH] = byte;
	f->count++;
}

static u8 fifo_take(struct byte_fifo *f)
{
	u8 byte = f->bytes[f->head];

	f->head = (f->head + 1) % SSC_DEPTH;
	f->count--;
	return byte;
}

static struct sim_irq *line_of(unsigned int irq)
{
	if (irq == IRQ_RXTX)
		return &sim.lines[0];
	if (irq == IRQ_ERR)
		return &sim.lines[1];
	return NULL;
}

/* Only marks the error line; it does not start the timer. An error from a register access is
   therefore delivered in the master's current or next round of deliver_irqs(). */
static void set_errors(u32 flags)
{
	sim.state |= flags;
	sim.lines[1].pending = true;
}

static void raise_rxtx(void)
{
	if (sim.regs[REG_IRN_EN / 4] & RXTX_ENABLE)
		sim.lines[0].pending = true;
}

static bool ssc_enabled(void)
{
	/* The port takes part in a transfer only when it is enabled and SSC_MS is clear, since the
	   clock comes from the simulated master. */
	return (sim.state & (SSC_EN | SSC_MS)) == SSC_EN;
}

static void write_whbstate(u32 value)
{
	size_t i;

	/* The order of the steps decides what a combined write does. Disable comes first and enable
	   last, so 0x3 empties both FIFOs and starts the port afresh, while 0x2 alone on an enabled
	   port changes nothing. Of 0x4 and 0x8 together the set wins. */
	if (value & 0x1) {
		sim.state &= ~SSC_EN;
		sim.tx.count = 0;
		sim.rx.count = 0;
	}
	if (value & 0x4)
		sim.state &= ~SSC_MS;
	if (value & 0x8)
		sim.state |= SSC_MS;
	for (i = 0; i < ARRAY_SIZE(clear_bits); i++)
		if (value & clear_bits[i].bit)
			sim.state &= ~clear_bits[i].flag;
	if ((value & 0x2) && !(sim.state & SSC_EN)) {
		sim.state |= SSC_EN;
		raise_rxtx(); /* the transmit FIFO is empty */
		kick(&sim.master);
	}
}

u32 danube_sim_readl(unsigned long addr)
{
	/* An address below the base makes the offset wrap to a huge number; the test of addr comes
	   first and the access ends with a warning. */
	unsigned long offset = addr - SSC_BASE, flags;
	u32 value;

	if (addr < SSC_BASE || offset >= SSC_BLOCK) {
		WARN_ONCE(1, "danube_sim: read where no device answers: %lx\n", addr);
		return 0;
	}
	spin_lock_irqsave(&sim.lock, flags);
	switch (offset) {
	case REG_ID:
		/* Both FIFO depths are reported here, 8 in each field: 0x08080000. */
		value = SSC_DEPTH << 24 | SSC_DEPTH << 16;
		break;
	case REG_STATE:
		value = sim.state | (sim.regs[REG_CON / 4] & 0x1F0000);
		break;
	case REG_RB:
		/* Reading this register takes the byte out of the FIFO, so each byte can be read once. A
		   read with nothing there gives 0 and raises the error line. */
		if (sim.rx.count == 0) {
			set_errors(SSC_RUE);
			value = 0;
		} else {
			value = fifo_take(&sim.rx);
		}
		break;
	case REG_FSTAT:
		/* The receive level is in the low byte and the transmit level in the next: 3 received and
		   5 waiting read as 0x0503. */
		value = (u32)sim.rx.count | (u32)sim.tx.count << 8;
		break;
	case REG_WHBSTATE:
	case REG_TB:
		value = 0;
		break;
	default:
		value = sim.regs[offset / 4];
		break;
	}
	spin_unlock_irqrestore(&sim.lock, flags);
	return value;
}
EXPORT_SYMBOL_GPL(danube_sim_readl);

void danube_sim_writel(u32 value, unsigned long addr)
{
	unsigned long offset = addr - SSC_BASE, flags;

	if (addr < SSC_BASE || offset >= SSC_BLOCK) {
		WARN_ONCE(1, "danube_sim: write where no device answers: %lx\n", addr);
		return;
	}
	spin_lock_irqsave(&sim.lock, flags);
	switch (offset) {
	case REG_WHBSTATE:
		write_whbstate(value);
		break;
	case REG_TB:
		/* A byte for a full FIFO is dropped and flagged. Otherwise only the low 8 bits are kept,
		   and they wait until the master clocks; the write itself does not wake it. */
		if (sim.tx.count >= SSC_DEPTH)
			set_errors(SSC_TE);
		else
			fifo_put(&sim.tx, (u8)value);
		break;
	case REG_STATE:
	case REG_ID:
	case REG_RB:
	case REG_FSTAT:
		break; /* read-only */
	default:
		sim.regs[offset / 4] = value;
		break;
	}
	spin_unlock_irqrestore(&sim.lock, flags);
}
EXPORT_SYMBOL_GPL(danube_sim_writel);

int danube_sim_request_irq(unsigned int irq, irq_handler_t handler, unsigned long irqflags, const char *name,
			   void *dev_id)
{
	struct sim_irq *line = line_of(irq);
	unsigned long flags;
	int err = 0;

	if (!line || !handler)
		return -EINVAL;
	spin_lock_irqsave(&sim.lock, flags);
	if (line->handler) {
		err = -EBUSY;
	} else {
		/* The line starts enabled and without history: an event raised before the handler was
		   registered is forgotten. */
		line->handler = handler;
		line->dev_id = dev_id;
		line->disabled = 0;
		line->pending = false;
	}
	spin_unlock_irqrestore(&sim.lock, flags);
	pr_info("danube_sim: request_irq %u \"%s\" flags %lx: %d\n", irq, name, irqflags, err);
	return err;
}
EXPORT_SYMBOL_GPL(danube_sim_request_irq);

/* Returns once no handler of the line runs any more: the master's timer is
 * the only caller of handlers. */
void danube_sim_free_irq(unsigned int irq, void *dev_id)
{
	struct sim_irq *line = line_of(irq);
	unsigned long flags;
	bool ok;

	if (!line)
		return;
	spin_lock_irqsave(&sim.lock, flags);
	ok = line->handler && line->dev_id == dev_id;
	/* The line number has to survive the reset, as deliver_irqs() hands it to the handler of a
	   later request. */
	if (ok)
		*line = (struct sim_irq){ .irq = irq };
	spin_unlock_irqrestore(&sim.lock, flags);
	WARN(!ok, "danube_sim: free_irq of line %u never requested\n", irq);
	/* Waits without sim.lock, which the timer callback needs to finish. For the same reason a
	   handler must not free its own line: it would wait for itself. */
	del_timer_sync(&sim.master);
	/* The wait may have removed a pending run that the other line or queued bytes still needed, so
	   the timer is started again; with nothing to do it stops by itself. */
	kick(&sim.master);
}
EXPORT_SYMBOL_GPL(danube_sim_free_irq);

void danube_sim_disable_irq(unsigned int irq)
{
	struct sim_irq *line = line_of(irq);
	unsigned long flags;

	if (!line)
		return;
	spin_lock_irqsave(&sim.lock, flags);
	/* Only counts and does not wait for a handler that is running, so a handler can disable its
	   own line. */
	line->disabled++;
	spin_unlock_irqrestore(&sim.lock, flags);
}
EXPORT_SYMBOL_GPL(danube_sim_disable_irq);

void danube_sim_enable_irq(unsigned int irq)
{
	struct sim_irq *line = line_of(irq);
	unsigned long flags;

	if (!line)
		return;
	spin_lock_irqsave(&sim.lock, flags);
	WARN(line->disabled == 0, "danube_sim: enable_irq of line %u not disabled\n", irq);
	if (line->disabled > 0)
		line->disabled--;
	/* An event that came while the line was disabled was kept. The kick lets the timer deliver it,
	   and deliver_irqs() still holds it back if another disable is outstanding. */
	if (line->pending)
		kick(&sim.master);
	spin_unlock_irqrestore(&sim.lock, flags);
}
EXPORT_SYMBOL_GPL(danube_sim_enable_irq);

/* Each pending, enabled line's handler, with local interrupts off as in
 * the CPU's interrupt entry. */
static void deliver_irqs(void)
{
	size_t i;

	for (i = 0; i < ARRAY_SIZE(sim.lines); i++) {
		unsigned long flags;
		irq_handler_t handler = NULL;
		void *dev_id = NULL;
		unsigned int irq = 0;

		spin_lock_irqsave(&sim.lock, flags);
		if (sim.lines[i].pending && sim.lines[i].handler && sim.lines[i].disabled == 0) {
			sim.lines[i].pending = false;
			handler = sim.lines[i].handler;
			dev_id = sim.lines[i].dev_id;
			irq = sim.lines[i].irq;
		}
		spin_unlock_irqrestore(&sim.lock, flags);
		if (handler) {
			local_irq_save(flags);
			handler((int)irq, dev_id);
			local_irq_restore(flags);
		}
	}
}

/* ---- the controller's end of the wire --------------------------------------- */

/* master_wants_clock to master_burst run with sim.lock held. */
static bool master_wants_clock(void)
{
	/* Queued bytes and a half-received frame keep the clock going even when the frame ring is
	   full. Idle clocking and requests, tested below, stop then until master_read() makes room. */
	if (sim.master_tx_count > 0 || sim.assembly_len > 0)
		return true;
	if (sim.frame_count == SLAVE_FRAMES)
		return false;
	return sim.request || sim.idle_run < IDLE_TAIL;
}

static void take_miso(u8 byte)
{
	int len, ctl;

	/* Between frames 0xAA starts a new one, 0xFF is idle line and anything else is stray. Inside a
	   frame these values are plain data, which is why the search happens only with an empty
	   assembly. */
	if (sim.assembly_len == 0) {
		if (byte == 0xAA) {
			sim.assembly[sim.assembly_len++] = byte;
			sim.idle_run = 0;
		} else if (byte == 0xFF) {
			sim.idle_run++;
		} else {
			sim.stray_bytes++;
			sim.idle_run = 0;
		}
		return;
	}
	sim.assembly[sim.assembly_len++] = byte;
	if (sim.assembly_len < SLAVE_HEAD)
		return;
	/* The length is sent low byte first and leaves out the first three bytes. AA 05 00 01 gives
	   len 5 and ctl 1, so the frame is complete at 5 + 3 = 8 bytes. */
	len = sim.assembly[1] | sim.assembly[2] << 8;
	ctl = sim.assembly[3];
	/* This bound also protects the assembly buffer: an accepted len is at most 2077, so no more
	   than 2080 bytes are ever stored. A refused head counts as one stray byte, and the search for
	   0xAA starts again. */
	if (len <= ctl || ctl > 2 || len + 3 > SLAVE_FRAME_MAX) {
		sim.stray_bytes++;
		sim.assembly_len = 0;
		return;
	}
	if (sim.assembly_len < len + 3)
		return;
	/* A frame that completes while all eight places are taken is dropped; this can happen because
	   the master's own bytes keep the clock running. */
	if (sim.frame_count < SLAVE_FRAMES) {
		struct slave_frame *f = &sim.frames[(sim.frame_head + sim.frame_count) % SLAVE_FRAMES];

		memcpy(f->bytes, sim.assembly, sim.assembly_len);
		f->len = sim.assembly_len;
		sim.frame_count++;
		wake_up_interruptible(&sim.readers);
	}
	sim.assembly_len = 0;
}

/* One burst of the FIFO's depth through the SSC; false when there is no
 * reason to clock. */
static bool master_burst(u8 *miso)
{
	u32 errors = 0;
	int i;

	if (!ssc_enabled() || !master_wants_clock())
		return false;
	/* The request is used up here and the idle count starts over, so the slave gets the full idle
	   tail to bring out its frame. */
	if (sim.request) {
		sim.request = false;
		sim.idle_run = 0;
	}
	/* Each step moves one byte both ways. With 3 bytes in the transmit FIFO, the burst carries
	   those 3 and then five 0xFF, adding 5 to the underflows. A byte for a full receive FIFO is
	   lost, though it has left the master's queue. */
	for (i = 0; i < SSC_DEPTH; i++) {
		u8 mosi = 0xFF;

		if (sim.master_tx_count > 0) {
			mosi = sim.master_tx[sim.master_tx_head];
			sim.master_tx_head = (sim.master_tx_head + 1) % MASTER_TX_LEN;
			sim.master_tx_count--;
		}
		if (sim.tx.count == 0) {
			miso[i] = 0xFF;
			errors |= SSC_TUE;
			sim.underflows++;
		} else {
			miso[i] = fifo_take(&sim.tx);
		}
		if (sim.rx.count >= SSC_DEPTH) {
			errors |= SSC_RE;
			sim.overflows++;
		} else {
			fifo_put(&sim.rx, mosi);
		}
	}
	raise_rxtx();
	if (errors)
		set_errors(errors);
	/* Stays set while the handlers for this burst run; master_tick() clears it afterwards. */
	sim.in_burst = true;
	return true;
}

static void master_tick(struct timer_list *timer)
{
	u8 miso[SSC_DEPTH];
	unsigned long flags;
	bool again = true;
	int burst, i;

	/* A line raised outside a burst (by the enable, for the empty
	 * transmit FIFO, or by a line enabled again) the CPU has taken by
	 * now: its handler runs before the master clocks, or the first burst
	 * after an open finds the transmit FIFO as the enable left it, empty,
	 * and busrelay counts an underrun that comes of the timing alone. */
	deliver_irqs();
	for (burst = 0; burst < BURSTS_PER_TICK && again; burst++) {
		spin_lock_irqsave(&sim.lock, flags);
		again = master_burst(miso);
		spin_unlock_irqrestore(&sim.lock, flags);
		deliver_irqs();
		if (!again)
			break;
		spin_lock_irqsave(&sim.lock, flags);
		sim.in_burst = false;
		for (i = 0; i < SSC_DEPTH; i++)
			take_miso(miso[i]);
		spin_unlock_irqrestore(&sim.lock, flags);
	}
	/* Arms the next tick only if the burst limit was reached with work left. In the other cases
	   the timer rests until something kicks it: a write, a request, a read that makes room or a
	   line enabled with an event pending. */
	spin_lock_irqsave(&sim.lock, flags);
	if (again && ssc_enabled() && master_wants_clock())
		mod_timer(timer, jiffies + 1);
	spin_unlock_irqrestore(&sim.lock, flags);
}

static ssize_t master_write(struct file *file, const char __user *buf, size_t count, loff_t *pos)
{
	/* One buffer serves all writers, so the mutex covers both the copy from user space, which may
	   sleep and so stays outside the spinlock, and the queueing. */
	static u8 chunk[256];
	static DEFINE_MUTEX(writer);
	size_t done = 0;

	mutex_lock(&writer);
	while (done < count) {
		unsigned long flags;
		size_t n = min(count - done, sizeof(chunk)), i;

		if (copy_from_user(chunk, buf + done, n)) {
			mutex_unlock(&writer);
			return done ? (ssize_t)done : -EFAULT;
		}
		spin_lock_irqsave(&sim.lock, flags);
		/* A chunk is queued whole or not at all, and the call does not wait for room. With 16300
		   bytes queued, a write of 100 would make 16400 and gets -ENOSPC; if earlier chunks went
		   in, their byte count is returned instead. */
		if (sim.master_tx_count + (int)n > MASTER_TX_LEN) {
			spin_unlock_irqrestore(&sim.lock, flags);
			mutex_unlock(&writer);
			return done ? (ssize_t)done : -ENOSPC;
		}
		for (i = 0; i < n; i++)
			sim.master_tx[(sim.master_tx_head + sim.master_tx_count + (int)i) % MASTER_TX_LEN] = chunk[i];
		sim.master_tx_count += (int)n;
		kick(&sim.master);
		spin_unlock_irqrestore(&sim.lock, flags);
		done += n;
	}
	mutex_unlock(&writer);
	return (ssize_t)done;
}

static bool frame_ready(void)
{
	unsigned long flags;
	bool ready;

	spin_lock_irqsave(&sim.lock, flags);
	ready = sim.frame_count > 0;
	spin_unlock_irqrestore(&sim.lock, flags);
	return ready;
}

static ssize_t master_read(struct file *file, char __user *buf, size_t count, loff_t *pos)
{
	static u8 frame[SLAVE_FRAME_MAX];
	static DEFINE_MUTEX(reader);
	unsigned long flags;
	ssize_t len;

	/* The wait comes before the mutex, so a sleeping reader does not hold up a non-blocking one. */
	if (!(file->f_flags & O_NONBLOCK) && wait_event_interruptible(sim.readers, frame_ready()))
		return -ERESTARTSYS;
	mutex_lock(&reader);
	spin_lock_irqsave(&sim.lock, flags);
	/* Looked at again under the lock: another reader may have taken the frame since the wait, and
	   then even a blocking read returns -EAGAIN. */
	if (sim.frame_count == 0) {
		len = -EAGAIN;
	} else if (sim.frames[sim.frame_head].len > (int)count) {
		/* The frame stays in the ring, so the caller can try again with a larger buffer. */
		len = -EMSGSIZE;
	} else {
		len = sim.frames[sim.frame_head].len;
		memcpy(frame, sim.frames[sim.frame_head].bytes, len);
		sim.frame_head = (sim.frame_head + 1) % SLAVE_FRAMES;
		sim.frame_count--;
		kick(&sim.master); /* room again for the slave's frames */
	}
	spin_unlock_irqrestore(&sim.lock, flags);
	if (len > 0 && copy_to_user(buf, frame, len))
		len = -EFAULT;
	mutex_unlock(&reader);
	return len;
}

static __poll_t master_poll(struct file *file, poll_table *table)
{
	poll_wait(file, &sim.readers, table);
	return (frame_ready() ? EPOLLIN | EPOLLRDNORM : 0) | EPOLLOUT | EPOLLWRNORM;
}

static const struct file_operations master_fops = {
	.owner = THIS_MODULE,
	.read = master_read,
	.write = master_write,
	.poll = master_poll,
	.llseek = noop_llseek,
};

static struct miscdevice master_dev = {
	.minor = MISC_DYNAMIC_MINOR,
	.name = "danube_ssc_master",
	.fops = &master_fops,
};

/* ---- the Danube ATM driver and the far end --------------------------------- */

static void queue_cell(struct cell_queue *q, const u8 *cell)
{
	/* A full queue drops the new cell and keeps the older ones; the caller is not told. */
	if (q->count == ATM_QUEUE)
		return;
	memcpy(q->cells[(q->head + q->count) % ATM_QUEUE], cell, ATM_CELL);
	q->count++;
}

static bool take_cell(struct cell_queue *q, u8 *cell)
{
	if (q->count == 0)
		return false;
	memcpy(cell, q->cells[q->head], ATM_CELL);
	q->head = (q->head + 1) % ATM_QUEUE;
	q->count--;
	return true;
}

/* I.610's CRC-10 over the payload's first 374 bits, into its last 10. */
static void fill_crc10(u8 *cell)
{
	u8 *payload = cell + 4;
	unsigned int crc = 0;
	int bit;

	/* The last 10 bits are cleared but still run through the division below, which gives the
	   remainder its place. A remainder of 0x2A5 ends up as 0x02 in the low bits of byte 46 and
	   0xA5 in byte 47; the upper six bits of byte 46 are kept. */
	payload[46] &= 0xFC;
	payload[47] = 0;
	for (bit = 0; bit < 48 * 8; bit++) {
		crc = crc << 1 | ((payload[bit / 8] >> (7 - bit % 8)) & 1);
		if (crc & 0x400)
			crc ^= 0x633;
	}
	payload[46] |= (u8)(crc >> 8);
	payload[47] = (u8)crc;
}

void ifx_set_oam_rcv_function(ifx_oam_rcv_fn fn)
{
	unsigned long flags;

	spin_lock_irqsave(&sim.lock, flags);
	sim.hook = fn;
	spin_unlock_irqrestore(&sim.lock, flags);
	/* The wait happens outside the lock, which atm_tick() needs, and the hook must not unset
	   itself, or it would wait for its own return. Changing to another function does not wait, so
	   the old one may still be running. */
	if (!fn)
		del_timer_sync(&sim.atm); /* no call into the old hook runs on */
}
EXPORT_SYMBOL_GPL(ifx_set_oam_rcv_function);

int danube_ppe_send_oam(const u8 *cell)
{
	u8 *payload, reply[ATM_CELL];
	unsigned long flags;

	spin_lock_irqsave(&sim.lock, flags);
	sim.cells_sent++;
	queue_cell(&sim.to_confirm, cell);
	/* Cells are kept for the line's reader only while the device is open, so a later reader does
	   not find old traffic. */
	if (sim.line_open) {
		queue_cell(&sim.to_line, cell);
		wake_up_interruptible(&sim.line_readers);
	}
	memcpy(reply, cell, ATM_CELL);
	payload = reply + 4;
	/* The far end answers only a loopback cell whose second payload byte is not 0, and it clears
	   that byte in the answer. The payload has changed, so the CRC is made anew. */
	if (payload[0] == OAM_FM_LOOPBACK && payload[1] != 0) {
		payload[1] = 0;
		fill_crc10(reply);
		queue_cell(&sim.to_deliver, reply);
	}
	kick(&sim.atm);
	spin_unlock_irqrestore(&sim.lock, flags);
	return 0;
}
EXPORT_SYMBOL_GPL(danube_ppe_send_oam);

static void put_be32(u8 *p, u32 value)
{
	p[0] = (u8)(value >> 24);
	p[1] = (u8)(value >> 16);
	p[2] = (u8)(value >> 8);
	p[3] = (u8)value;
}

/* The SAR cell counts and the driver's own unmapped figure (none). */
void danube_ppe_read_stati(u8 *block)
{
	unsigned long flags;

	spin_lock_irqsave(&sim.lock, flags);
	/* The caller's block must reach to byte 123. Only these three words are written, high byte
	   first; the rest of the block stays as the caller left it. */
	put_be32(block + 44, 0);
	put_be32(block + 116, sim.cells_received);
	put_be32(block + 120, sim.cells_sent);
	spin_unlock_irqrestore(&sim.lock, flags);
}
EXPORT_SYMBOL_GPL(danube_ppe_read_stati);

void danube_ppe_reset_stati(void)
{
	unsigned long flags;

	spin_lock_irqsave(&sim.lock, flags);
	sim.cells_sent = 0;
	sim.cells_received = 0;
	spin_unlock_irqrestore(&sim.lock, flags);
}
EXPORT_SYMBOL_GPL(danube_ppe_reset_stati);

/* One VCC is open. */
int kl_atm_vcc_bucket_count(int bucket)
{
	return bucket == 7 ? 1 : 0;
}
EXPORT_SYMBOL_GPL(kl_atm_vcc_bucket_count);

/* Each tick the driver confirms the oldest cell sent, then the far end's
 * oldest answer comes in. */
static void atm_tick(struct timer_list *timer)
{
	u8 cell[ATM_CELL];
	ifx_oam_rcv_fn hook;
	unsigned long flags;
	bool confirm, deliver;

	spin_lock_irqsave(&sim.lock, flags);
	/* Both calls below use this one copy of the hook, made under the lock. With no hook set, the
	   cells are still taken off the queues and the received ones counted. */
	hook = sim.hook;
	confirm = take_cell(&sim.to_confirm, cell);
	spin_unlock_irqrestore(&sim.lock, flags);
	/* NULL tells the hook that a cell was sent, a pointer that one came in. The confirmed cell's
	   bytes do not matter, so the buffer is used again for the received one. */
	if (confirm && hook)
		hook(NULL);
	spin_lock_irqsave(&sim.lock, flags);
	deliver = take_cell(&sim.to_deliver, cell);
	if (deliver)
		sim.cells_received++;
	if (sim.to_confirm.count || sim.to_deliver.count)
		mod_timer(timer, jiffies + 1);
	spin_unlock_irqrestore(&sim.lock, flags);
	if (deliver && hook)
		hook(cell);
}

static int line_open(struct inode *inode, struct file *file)
{
	unsigned long flags;
	int err = 0;

	spin_lock_irqsave(&sim.lock, flags);
	/* One opener at a time. Cells left from the last opening are thrown away here, as closing only
	   stops new ones. */
	if (sim.line_open) {
		err = -EBUSY;
	} else {
		sim.line_open = true;
		sim.to_line.count = 0;
	}
	spin_unlock_irqrestore(&sim.lock, flags);
	return err;
}

static int line_release(struct inode *inode, struct file *file)
{
	unsigned long flags;

	spin_lock_irqsave(&sim.lock, flags);
	sim.line_open = false;
	spin_unlock_irqrestore(&sim.lock, flags);
	return 0;
}

static ssize_t line_write(struct file *file, const char __user *buf, size_t count, loff_t *pos)
{
	u8 cell[ATM_CELL];
	unsigned long flags;

	/* A write is exactly one cell. Whatever its last 10 bits held is replaced by the computed CRC,
	   so the writer can leave them blank. */
	if (count != ATM_CELL)
		return -EINVAL;
	if (copy_from_user(cell, buf, ATM_CELL))
		return -EFAULT;
	fill_crc10(cell);
	spin_lock_irqsave(&sim.lock, flags);
	queue_cell(&sim.to_deliver, cell);
	kick(&sim.atm);
	spin_unlock_irqrestore(&sim.lock, flags);
	return ATM_CELL;
}

static bool line_ready(void)
{
	unsigned long flags;
	bool ready;

	spin_lock_irqsave(&sim.lock, flags);
	ready = sim.to_line.count > 0;
	spin_unlock_irqrestore(&sim.lock, flags);
	return ready;
}

static ssize_t line_read(struct file *file, char __user *buf, size_t count, loff_t *pos)
{
	u8 cell[ATM_CELL];
	unsigned long flags;
	bool got;

	if (count < ATM_CELL)
		return -EINVAL;
	if (!(file->f_flags & O_NONBLOCK) && wait_event_interruptible(sim.line_readers, line_ready()))
		return -ERESTARTSYS;
	spin_lock_irqsave(&sim.lock, flags);
	/* Two readers sharing the open file can both be woken for one cell; the one that finds the
	   queue empty gets -EAGAIN. */
	got = take_cell(&sim.to_line, cell);
	spin_unlock_irqrestore(&sim.lock, flags);
	if (!got)
		return -EAGAIN;
	return copy_to_user(buf, cell, ATM_CELL) ? -EFAULT : ATM_CELL;
}

static __poll_t line_poll(struct file *file, poll_table *table)
{
	poll_wait(file, &sim.line_readers, table);
	return (line_ready() ? EPOLLIN | EPOLLRDNORM : 0) | EPOLLOUT | EPOLLWRNORM;
}

static const struct file_operations line_fops = {
	.owner = THIS_MODULE,
	.open = line_open,
	.release = line_release,
	.read = line_read,
	.write = line_write,
	.poll = line_poll,
	.llseek = noop_llseek,
};

static struct miscdevice line_dev = {
	.minor = MISC_DYNAMIC_MINOR,
	.name = "danube_atm_line",
	.fops = &line_fops,
};

/* ---- load and unload ---------------------------------------------------------- */

static int __init danube_sim_init(void)
{
	int port, pin, err;

	/* The lock, wait queues, pins and timers are ready before the first misc_register(), because
	   the device can be opened as soon as it is registered. */
	spin_lock_init(&sim.lock);
	init_waitqueue_head(&sim.readers);
	init_waitqueue_head(&sim.line_readers);
	/* The pins start high, so the first low on the request line after loading already counts as an
	   edge. */
	for (port = 0; port < SIM_PORTS; port++)
		for (pin = 0; pin < SIM_PINS; pin++)
			sim.pins[port][pin] = (struct sim_pin){ .owner = SIM_PIN_FREE, .level = true };
	sim.lines[0].irq = IRQ_RXTX;
	sim.lines[1].irq = IRQ_ERR;
	/* The idle tail counts as used up, so enabling the port does not clock idle bytes until there
	   is something to send or a request. */
	sim.idle_run = IDLE_TAIL;
	timer_setup(&sim.master, master_tick, 0);
	timer_setup(&sim.atm, atm_tick, 0);
	err = misc_register(&master_dev);
	if (err)
		return err;
	err = misc_register(&line_dev);
	if (err) {
		misc_deregister(&master_dev);
		return err;
	}
	pr_info("danube_sim: SSC at %lx, lines %d and %d, FIFOs of %d; the ATM driver with its far end\n", SSC_BASE,
		IRQ_RXTX, IRQ_ERR, SSC_DEPTH);
	return 0;
}

static void __exit danube_sim_exit(void)
{
	/* The devices go first, so that no new write can start a timer; del_timer_sync() then also
	   waits for a callback that is running and rearming itself. After that the counters no longer
	   change. */
	misc_deregister(&line_dev);
	misc_deregister(&master_dev);
	del_timer_sync(&sim.master);
	del_timer_sync(&sim.atm);
	pr_info("danube_sim: %u slave requests, %u underflows, %u overflows, %u stray bytes, %u cells sent\n",
		sim.requests, sim.underflows, sim.overflows, sim.stray_bytes, sim.cells_sent);
}

module_init(danube_sim_init);
module_exit(danube_sim_exit);
MODULE_LICENSE("GPL");
MODULE_DESCRIPTION("The Danube board under busrelay and cellgate, simulated");
