/* The board's hardware under busrelay in the virtual machine: the Danube
 * SSC's registers and its two interrupt lines belong to the simulation
 * module danube_sim (danube_sim.c), which plays the controller's end of the
 * wire too. kcompat.h includes this when a module is built for it, so that
 * the module's register accesses and interrupt calls reach the simulation. */
#ifndef DANUBE_SIM_H
#define DANUBE_SIM_H

#include <linux/interrupt.h>
#include <linux/types.h>

u32 danube_sim_readl(unsigned long addr);
void danube_sim_writel(u32 value, unsigned long addr);
int danube_sim_request_irq(unsigned int irq, irq_handler_t handler, unsigned long flags, const char *name,
			   void *dev_id);
void danube_sim_free_irq(unsigned int irq, void *dev_id);
void danube_sim_disable_irq(unsigned int irq);
void danube_sim_enable_irq(unsigned int irq);

#ifndef DANUBE_SIM_SELF
#undef readl
#undef writel
#define readl(addr) danube_sim_readl((unsigned long)(addr))
#define writel(value, addr) danube_sim_writel((value), (unsigned long)(addr))
#define request_irq danube_sim_request_irq
#define free_irq danube_sim_free_irq
#define disable_irq danube_sim_disable_irq
#define enable_irq danube_sim_enable_irq
#endif

#endif
