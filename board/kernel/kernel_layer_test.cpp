// The kernel layer's CPU: when interrupts and tasklets run, and the misuses
// that would crash the board's kernel, each ending the process.
#include "kernel_host.h"

#include <gtest/gtest.h>

#include <string>

namespace {

constexpr unsigned LINE = 40;

std::string order;

irqreturn_t note_irq(int, void*)
{
    order += "irq ";
    return IRQ_HANDLED;
}

// The raise only marks the line pending. The printk that follows ends in a delivery point, where
// interrupts run even inside a tasklet but further tasklets do not, so "irq " lands between
// "tasklet " and "tasklet-end ".
void note_tasklet(unsigned long)
{
    order += "tasklet ";
    kl_raise_irq(LINE); // taken inside the tasklet at its next kernel call
    printk("in tasklet\n");
    order += "tasklet-end ";
}

class KernelCpu : public testing::Test {
protected:
    void SetUp() override
    {
        order.clear();
        CpuHold hold;
        ASSERT_EQ(request_irq(LINE, note_irq, 0, "test", this), 0);
        tasklet_init(&tasklet, note_tasklet, 0);
    }
    void TearDown() override
    {
        CpuHold hold;
        free_irq(LINE, this);
        // Empties the kernel log so that printk text from one test is not carried into the next.
        kl_log_take();
    }
    struct tasklet_struct tasklet;
};

TEST_F(KernelCpu, InterruptWaitsWhileInterruptsAreOffAndRunsBeforeTasklets)
{
    CpuHold hold;
    unsigned long flags;
    local_irq_save(flags);
    kl_raise_irq(LINE);
    tasklet_schedule(&tasklet);
    printk("masked\n");
    EXPECT_EQ(order, "");
    local_irq_restore(flags);
    // The restore delivers: the pending interrupt gives "irq ", then the tasklet starts with
    // "tasklet ", its own raise gives the second "irq " at its printk, and "tasklet-end " closes.
    EXPECT_EQ(order, "irq tasklet irq tasklet-end ");
}

TEST_F(KernelCpu, DisabledLineIsTakenWhenEnabled)
{
    CpuHold hold;
    disable_irq(LINE);
    kl_raise_irq(LINE);
    // A delivery point with interrupts on, so an empty order shows that the disabled line itself
    // holds the interrupt back.
    kl_deliver();
    EXPECT_EQ(order, "");
    enable_irq(LINE);
    EXPECT_EQ(order, "irq ");
}

TEST_F(KernelCpu, SecondHandlerOnALineIsRefused)
{
    CpuHold hold;
    int other = 0;
    // The layer ignores the flags, so IRQF_SHARED does not let a second handler in.
    EXPECT_EQ(request_irq(LINE, note_irq, IRQF_SHARED, "other", &other), -EBUSY);
}

int module_init_ok() { return 0; }
void module_exit_nothing() {}

// A module whose tasklet is still scheduled when it has been unloaded.
void unload_with_a_tasklet_pending()
{
    static struct tasklet_struct pending;
    static struct module m = {"m", module_init_ok, module_exit_nothing, nullptr, 0};
    CpuHold hold;
    tasklet_init(&pending, note_tasklet, 0);
    // With interrupts on, tasklet_schedule would run the tasklet before returning and leave
    // nothing pending. With them off, the delivery points in the schedule and in the unload both
    // return early.
    local_irq_disable();
    tasklet_schedule(&pending);
    kl_module_unload(&m);
}

using KernelCpuDeathTest = KernelCpu;

TEST_F(KernelCpuDeathTest, MisusesEndTheProcess)
{
    // Each statement runs in a child process, so the abort and any changed kernel state stay out
    // of the test's own process.
    EXPECT_DEATH(
        {
            CpuHold hold;
            wait_queue_head_t q{};
            wake_up_interruptible(&q);
        },
        "BUG: wait queue used before init_waitqueue_head");
    EXPECT_DEATH(
        {
            CpuHold hold;
            struct semaphore sem {};
            up(&sem);
        },
        "BUG: semaphore used before sema_init");
    EXPECT_DEATH(
        {
            CpuHold hold;
            free_irq(LINE + 1, nullptr);
        },
        "BUG: free_irq of an interrupt never requested");
    EXPECT_DEATH(unload_with_a_tasklet_pending(), "BUG: a tasklet is still scheduled after unload");
}

} // namespace
