/* The kernel interface the modules are written against: the board's 2.6
 * kernel. Built by kbuild for a current Linux (__KERNEL__), this maps what
 * that kernel names or shapes differently: read-only /proc entries, the
 * time of day, the ioctl entry point, module parameters, the calling
 * process. Built for the PC, it is the kernel layer in board/kernel. The
 * module's own code is the same in every build. */
#ifndef KCOMPAT_H
#define KCOMPAT_H

#include "driver_module.h"

#define DRIVER_MODULE_STR2(name) #name
#define DRIVER_MODULE_STR(name) DRIVER_MODULE_STR2(name)

#ifdef __KERNEL__

#include <linux/delay.h>
#include <linux/errno.h>
#include <linux/fs.h>
#include <linux/interrupt.h>
#include <linux/io.h>
#include <linux/kernel.h>
#include <linux/module.h>
#include <linux/moduleparam.h>
#include <linux/poll.h>
#include <linux/proc_fs.h>
#include <linux/sched.h>
#include <linux/semaphore.h>
#include <linux/slab.h>
#include <linux/stdarg.h>
#include <linux/stddef.h>
#include <linux/string.h>
#include <linux/timekeeping.h>
#include <linux/types.h>
#include <linux/uaccess.h>
#include <linux/utsname.h>
#include <linux/wait.h>

#ifdef DANUBE_SIM
#include "danube_sim.h" /* the SSC's registers and interrupt lines */
#endif

/* The time of day as 2.6 gave it. */
#define timeval __kernel_old_timeval
static inline void do_gettimeofday(struct __kernel_old_timeval *tv)
{
	struct timespec64 now;

	ktime_get_real_ts64(&now);
	tv->tv_sec = now.tv_sec;
	tv->tv_usec = now.tv_nsec / NSEC_PER_USEC;
}

/* printk as 2.6 read it: a text that begins "<N>" (N 0 to 7) is logged at
 * level N, without the three characters; today's kernel takes only its own
 * marker (KERN_SOH) as a level. A lone "%s" is looked through to its text,
 * as the trace lines are printed (kcompat.c). */
__printf(1, 2) int kcompat_printk(const char *fmt, ...);
#ifndef KCOMPAT_SELF
#undef printk
#define printk(...) kcompat_printk(__VA_ARGS__)
#endif

#define kl_current_comm() (current->comm)
#define kl_current_pid() task_pid_nr(current)
#define kl_kernel_release() (init_utsname()->release)

/* A /proc file filled whole by its handler, as create_proc_read_entry gave
 * it (kcompat.c). */
typedef int(read_proc_t)(char *page, char **start, off_t off, int count, int *eof, void *data);
struct proc_dir_entry *create_proc_read_entry(const char *name, umode_t mode, struct proc_dir_entry *parent,
					      read_proc_t *read_proc, void *data);
void kcompat_remove_proc_entry(const char *name, struct proc_dir_entry *parent);
#define remove_proc_entry(name, parent) kcompat_remove_proc_entry(name, parent)

/* The ioctl entry point with its inode, called without the big kernel
 * lock (each module takes its own). */
#define DRIVER_IOCTL_ENTRY(fn)                                                                                         \
	static long fn##_unlocked(struct file *file, unsigned int cmd, unsigned long arg)                             \
	{                                                                                                              \
		return fn(file_inode(file), file, cmd, arg);                                                           \
	}
#define DRIVER_FOPS_IOCTL(fn) .unlocked_ioctl = fn##_unlocked

/* The module: its int parameters (list(param) names each with its
 * description) and its init_module and cleanup_module. */
#define DRIVER_PARAM_DECL(var, text)                                                                                   \
	module_param(var, int, 0444);                                                                                  \
	MODULE_PARM_DESC(var, text);
#define DRIVER_MODULE_DEFINE(list)                                                                                     \
	list(DRIVER_PARAM_DECL) MODULE_LICENSE("GPL");

#else /* the PC's kernel layer */

#include "kernel_layer.h"

#include <stdarg.h>
#include <stddef.h>
#include <stdio.h>
#include <string.h>

#ifdef __cplusplus
extern "C" {
#endif
extern struct module DRIVER_MODULE_SYM(module);
#ifdef __cplusplus
}
#endif
#define THIS_MODULE (&DRIVER_MODULE_SYM(module))

#define DRIVER_IOCTL_ENTRY(fn)
#define DRIVER_FOPS_IOCTL(fn) .ioctl = fn

#define DRIVER_PARAM_ENTRY(var, text) { #var, &var, text },
#define DRIVER_MODULE_DEFINE(list)                                                                                     \
	static const struct kernel_param driver_params[] = { list(DRIVER_PARAM_ENTRY){ NULL, NULL, NULL } };          \
	struct module DRIVER_MODULE_SYM(module) = {                                                                    \
		.name = DRIVER_MODULE_STR(DRIVER_MODULE),                                                              \
		.init = init_module,                                                                                   \
		.exit = cleanup_module,                                                                                \
		.params = driver_params,                                                                               \
	};

#endif

#endif
