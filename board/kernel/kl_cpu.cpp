// The one CPU: who holds it, interrupt lines and their handlers, tasklets,
// and the delivery of both at layer calls made with interrupts enabled.
#include "kernel_host.h"
#include "kl_bug.h"
#include "kl_cpu.h"

#include <cstdio>
#include <cstdlib>

namespace {

constexpr unsigned IRQ_LINES = 256;

// A default-constructed line is a free one, and free_irq goes back to that state. pending may be
// set while there is no handler; the interrupt then waits for request_irq.
struct IrqLine {
    irq_handler_t handler = nullptr;
    void* dev_id = nullptr;
    const char* name = nullptr;
    int disabled = 0; // disable_irq depth
    bool pending = false;
};

// The state of the one CPU, to be touched while holding lock. The three flags describe the CPU and
// not a thread, so they stay as they are when another thread takes over.
struct Cpu {
    std::mutex lock;
    std::condition_variable_any sleepers;
    bool irqs_off = false;
    bool in_irq = false;
    bool in_softirq = false;
    IrqLine lines[IRQ_LINES];
    struct tasklet_struct* tasklets = nullptr; // scheduled, in order
};

Cpu& cpu()
{
    static Cpu* the_cpu = new Cpu; // outlives every thread that may still use it
    return *the_cpu;
}

IrqLine& line_of(unsigned irq)
{
    if (irq >= IRQ_LINES)
        kl_bug("interrupt line out of range", nullptr);
    return cpu().lines[irq];
}

bool irq_ready(const IrqLine& line) { return line.pending && line.handler && line.disabled == 0; }

void run_irqs()
{
    Cpu& c = cpu();
    for (bool ran = true; ran;) {
        ran = false;
        for (unsigned irq = 0; irq < IRQ_LINES; ++irq) {
            IrqLine& line = c.lines[irq];
            if (!irq_ready(line))
                continue;
            // Cleared before the call, so a raise made during the handler is kept for another run.
            // Two raises before delivery count as one.
            line.pending = false;
            c.in_irq = true;
            c.irqs_off = true;
            line.handler(int(irq), line.dev_id);
            c.irqs_off = false;
            c.in_irq = false;
            ran = true;
        }
    }
}

// Runs the queue until it is empty, including tasklets added meanwhile. in_softirq stops the
// delivery points inside a tasklet from starting this loop a second time, while interrupts are
// still taken there.
void run_tasklets()
{
    Cpu& c = cpu();
    c.in_softirq = true;
    while (c.tasklets) {
        struct tasklet_struct* t = c.tasklets;
        // Unlinked and unmarked before its function runs, so a tasklet can schedule itself again
        // and goes to the end of the queue.
        c.tasklets = t->next;
        t->next = nullptr;
        t->scheduled = 0;
        t->func(t->data);
        // Checked before run_irqs, which would turn interrupts on again and hide the tasklet's
        // missing restore.
        if (c.irqs_off)
            kl_bug("tasklet returned with interrupts off", t);
        run_irqs();
    }
    c.in_softirq = false;
}

} // namespace

std::mutex& kl_cpu_mutex() { return cpu().lock; }
std::condition_variable_any& kl_cpu_sleepers() { return cpu().sleepers; }

void kl_preempt_point()
{
    Cpu& c = cpu();
    // Both flags are tested because a handler may itself restore interrupts to on; in_irq still
    // keeps a second handler from nesting inside it.
    if (c.irqs_off || c.in_irq)
        return;
    run_irqs();
    if (!c.in_softirq && c.tasklets)
        run_tasklets();
}

void kl_check_can_sleep(const void* what)
{
    Cpu& c = cpu();
    if (c.irqs_off || c.in_irq || c.in_softirq)
        kl_bug("sleeping in atomic context", what);
}

void kl_bug(const char* what, const void* where)
{
    fprintf(stderr, "kernel layer: BUG: %s (%p)\n", what, where);
    fflush(stderr);
    abort();
}

void kl_cpu_enter() { cpu().lock.lock(); }

// Delivers what is pending before another thread can get the CPU. With interrupts off it stays
// pending for a later delivery point.
void kl_cpu_leave()
{
    kl_preempt_point();
    cpu().lock.unlock();
}

void kl_raise_irq(unsigned irq) { line_of(irq).pending = true; }

void kl_deliver() { kl_preempt_point(); }

bool kl_tasklets_pending() { return cpu().tasklets != nullptr; }

extern "C" {

// Returns the earlier state so that pairs can nest: an inner save returns 1 and its restore keeps
// interrupts off, and the outer restore with 0 turns them on and delivers.
unsigned long kl_irq_save(void)
{
    Cpu& c = cpu();
    unsigned long was_off = c.irqs_off;
    c.irqs_off = true;
    return was_off;
}

void kl_irq_restore(unsigned long flags)
{
    cpu().irqs_off = flags != 0;
    kl_preempt_point();
}

int in_interrupt(void) { return cpu().in_irq || cpu().in_softirq; }

// The range is tested here first, since line_of would end the process instead of returning an
// error.
int request_irq(unsigned int irq, irq_handler_t handler, unsigned long flags, const char* name, void* dev_id)
{
    if (irq >= IRQ_LINES || handler == nullptr)
        return -EINVAL;
    IrqLine& line = line_of(irq);
    (void)flags; // one handler a line is all the board's modules need
    if (line.handler)
        return -EBUSY;
    line.handler = handler;
    line.dev_id = dev_id;
    line.name = name;
    line.disabled = 0;
    // An interrupt raised before the line had a handler is taken here, so the handler can run
    // before this returns and the fields must be set by then.
    kl_preempt_point();
    return 0;
}

void free_irq(unsigned int irq, void* dev_id)
{
    IrqLine& line = line_of(irq);
    if (line.handler == nullptr || line.dev_id != dev_id)
        kl_bug("free_irq of an interrupt never requested", dev_id);
    // Also drops a pending interrupt and the disable depth.
    line = IrqLine();
}

// A depth and not a flag: after two disables the first enable_irq still leaves the line off.
void disable_irq(unsigned int irq) { ++line_of(irq).disabled; }

void enable_irq(unsigned int irq)
{
    IrqLine& line = line_of(irq);
    if (line.disabled == 0)
        kl_bug("enable_irq of a line not disabled", nullptr);
    --line.disabled;
    kl_preempt_point();
}

void tasklet_init(struct tasklet_struct* t, void (*func)(unsigned long), unsigned long data)
{
    t->next = nullptr;
    t->scheduled = 0;
    t->func = func;
    t->data = data;
}

// Scheduling a tasklet that is already queued does nothing, so it runs once for both calls. With
// interrupts on and outside a handler or tasklet, it has run by the time this returns.
void tasklet_schedule(struct tasklet_struct* t)
{
    if (t->func == nullptr)
        kl_bug("tasklet_schedule of a tasklet never set up", t);
    if (t->scheduled)
        return;
    t->scheduled = 1;
    struct tasklet_struct** end = &cpu().tasklets;
    while (*end)
        end = &(*end)->next;
    *end = t;
    kl_preempt_point();
}

// Walks the links rather than the nodes, so removing the first tasklet needs no special case. One
// that is not queued just has its fields cleared.
void tasklet_kill(struct tasklet_struct* t)
{
    for (struct tasklet_struct** p = &cpu().tasklets; *p; p = &(*p)->next) {
        if (*p == t) {
            *p = t->next;
            break;
        }
    }
    t->next = nullptr;
    t->scheduled = 0;
}

} // extern "C"
