/* The kernel as the board's modules see it, for running them on a PC.
 *
 * One non-preemptive CPU: kernel code runs only while holding the CPU
 * (kl_cpu_enter). Interrupts raised meanwhile, and scheduled tasklets, are
 * delivered at the next layer call made with interrupts enabled outside
 * interrupt context. A sleep (wait queue, semaphore) gives the CPU up.
 * Register access goes through readl/writel to a simulated device that
 * claimed the address. Misuse that would crash a real kernel (an
 * uninitialised wait queue or semaphore, freeing an interrupt never
 * requested, a tasklet still pending at unload) is a BUG: reported and the
 * process aborts. */
#ifndef KERNEL_LAYER_H
#define KERNEL_LAYER_H

#include <errno.h>
#include <fcntl.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/time.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

#define __user
#define __iomem

#ifndef ERESTARTSYS
#define ERESTARTSYS 512
#endif

typedef uint8_t u8;
typedef uint16_t u16;
typedef uint32_t u32;

/* ---- the CPU: interrupt state, delivery --------------------------------- */

unsigned long kl_irq_save(void);
void kl_irq_restore(unsigned long flags);
#define local_irq_save(flags) ((flags) = kl_irq_save())
#define local_irq_restore(flags) kl_irq_restore(flags)
#define local_irq_disable() ((void)kl_irq_save())
#define local_irq_enable() kl_irq_restore(0)
#define preempt_disable() ((void)0)
#define preempt_enable() ((void)0)
int in_interrupt(void);

typedef int irqreturn_t;
#define IRQ_NONE 0
#define IRQ_HANDLED 1
#define IRQF_SHARED 0x80
typedef irqreturn_t (*irq_handler_t)(int irq, void *dev_id);
int request_irq(unsigned int irq, irq_handler_t handler, unsigned long flags, const char *name, void *dev_id);
void free_irq(unsigned int irq, void *dev_id);
void disable_irq(unsigned int irq);
void enable_irq(unsigned int irq);

struct tasklet_struct {
	struct tasklet_struct *next;
	int scheduled;
	void (*func)(unsigned long);
	unsigned long data;
};
void tasklet_init(struct tasklet_struct *t, void (*func)(unsigned long), unsigned long data);
void tasklet_schedule(struct tasklet_struct *t);
void tasklet_kill(struct tasklet_struct *t);

/* ---- atomics (one CPU: interrupts off around the update) ----------------- */

typedef struct {
	volatile int counter;
} atomic_t;
#define ATOMIC_INIT(i) { (i) }
static inline int atomic_read(const atomic_t *v) { return v->counter; }
static inline void atomic_set(atomic_t *v, int i) { v->counter = i; }
static inline void atomic_add(int i, atomic_t *v)
{
	unsigned long flags;
	local_irq_save(flags);
	v->counter = v->counter + i;
	local_irq_restore(flags);
}
static inline void atomic_sub(int i, atomic_t *v) { atomic_add(-i, v); }
static inline void atomic_inc(atomic_t *v) { atomic_add(1, v); }

/* ---- sleeping ----------------------------------------------------------- */

typedef struct {
	unsigned magic;
} wait_queue_head_t;
void init_waitqueue_head(wait_queue_head_t *q);
void wake_up_interruptible(wait_queue_head_t *q);
#define wake_up(q) wake_up_interruptible(q)
/* Gives up the CPU until the queue is woken, a signal comes or a short
 * while has passed; the caller checks its condition again. */
void kl_wait_sleep(wait_queue_head_t *q);
/* The calling task has a signal pending (its caller gave up). */
int signal_pending_current(void);
/* The calling task's process name and id ("" and 0 outside a call). */
const char *kl_current_comm(void);
int kl_current_pid(void);
#define wait_event_interruptible(wq, condition)                                                                        \
	({                                                                                                             \
		int __ret = 0;                                                                                         \
		while (!(condition)) {                                                                                 \
			if (signal_pending_current()) {                                                                \
				__ret = -ERESTARTSYS;                                                                  \
				break;                                                                                 \
			}                                                                                              \
			kl_wait_sleep(&(wq));                                                                          \
		}                                                                                                      \
		__ret;                                                                                                 \
	})

struct semaphore {
	unsigned magic;
	int count;
};
void sema_init(struct semaphore *sem, int val);
int down_interruptible(struct semaphore *sem);
/* Not ended by a signal: for paths whose caller cannot take a failure. */
void down(struct semaphore *sem);
void up(struct semaphore *sem);

/* ---- time --------------------------------------------------------------- */

void do_gettimeofday(struct timeval *tv);
void udelay(unsigned long usecs);

/* ---- memory, user space -------------------------------------------------- */

#define GFP_KERNEL 0
void *kmalloc(size_t size, int flags);
void kfree(const void *p);
/* Bytes not copied; a range outside the caller's buffers copies nothing. */
unsigned long copy_to_user(void __user *to, const void *from, unsigned long n);
unsigned long copy_from_user(void *to, const void __user *from, unsigned long n);
int access_ok(const void __user *addr, unsigned long n);

/* ---- registers ------------------------------------------------------------ */

u32 kl_readl(unsigned long addr);
void kl_writel(u32 value, unsigned long addr);
#define readl(addr) kl_readl((unsigned long)(addr))
#define writel(value, addr) kl_writel((value), (unsigned long)(addr))

/* ---- log ---------------------------------------------------------------- */

int printk(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

/* ---- modules, character devices, /proc ----------------------------------- */

struct kernel_param {
	const char *name;
	int *value;
	const char *description;
};

struct module {
	const char *name;
	int (*init)(void);
	void (*exit)(void);
	const struct kernel_param *params; /* ends with a null name */
	int refs;
};
int try_module_get(struct module *m);
void module_put(struct module *m);

struct inode {
	unsigned int i_rdev; /* major << 20 | minor */
};
#define MINORBITS 20
#define MINOR(dev) ((unsigned int)(dev) & ((1U << MINORBITS) - 1))
#define MAJOR(dev) ((unsigned int)(dev) >> MINORBITS)
#define MKDEV(ma, mi) (((ma) << MINORBITS) | (mi))

#define FMODE_READ 0x1
#define FMODE_WRITE 0x2
struct file {
	unsigned int f_flags;
	unsigned int f_mode;
	void *private_data;
};

/* A poller's handle; poll_wait keeps it on the queue until the next wake. */
typedef struct poll_table_struct {
	void *handle;
} poll_table;
void kl_poll_wait(struct file *filp, wait_queue_head_t *q, poll_table *p);
static inline void poll_wait(struct file *filp, wait_queue_head_t *q, poll_table *p)
{
	kl_poll_wait(filp, q, p);
}
#define POLLIN 0x001
#define POLLOUT 0x004
#define POLLRDNORM 0x040
#define POLLWRNORM 0x100

struct file_operations {
	struct module *owner;
	ssize_t (*read)(struct file *, char __user *, size_t, loff_t *);
	ssize_t (*write)(struct file *, const char __user *, size_t, loff_t *);
	unsigned int (*poll)(struct file *, poll_table *);
	int (*ioctl)(struct inode *, struct file *, unsigned int, unsigned long);
	int (*open)(struct inode *, struct file *);
	int (*release)(struct inode *, struct file *);
};
int register_chrdev(unsigned int major, const char *name, const struct file_operations *fops);
int unregister_chrdev(unsigned int major, const char *name);

typedef int(read_proc_t)(char *page, char **start, off_t off, int count, int *eof, void *data);
struct proc_dir_entry {
	const char *name;
	read_proc_t *read_proc;
	void *data;
};
/* name is the path below /proc ("driver/spi0"); parent is always null. */
struct proc_dir_entry *create_proc_read_entry(const char *name, int mode, struct proc_dir_entry *parent,
					      read_proc_t *read_proc, void *data);
void remove_proc_entry(const char *name, struct proc_dir_entry *parent);

/* The running kernel's release, for load banners. */
const char *kl_kernel_release(void);

#ifdef __cplusplus
}
#endif

#endif
