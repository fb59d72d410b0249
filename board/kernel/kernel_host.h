// The kernel layer from the outside: what the device host and the tests use
// to play the CPU's owner, the hardware and the loader around the modules.
#pragma once

#include "kernel_layer.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Holds the CPU for kernel code run from this thread; leaving delivers what
// is pending first.
void kl_cpu_enter();
void kl_cpu_leave();
class CpuHold {
public:
    CpuHold() { kl_cpu_enter(); }
    ~CpuHold() { kl_cpu_leave(); }
    CpuHold(const CpuHold&) = delete;
    CpuHold& operator=(const CpuHold&) = delete;
};

// The hardware raises an interrupt line (CPU held); it is taken at the next
// delivery point.
void kl_raise_irq(unsigned irq);
// The CPU takes what is pending now, as from its idle loop (CPU held).
void kl_deliver();

// A device model answering register access in [base, base + size).
struct IoRegion {
    unsigned long base;
    unsigned long size;
    uint32_t (*read)(void* ctx, unsigned long offset);
    void (*write)(void* ctx, unsigned long offset, uint32_t value);
    void* ctx;
};
void kl_iomem_claim(const IoRegion& region);
void kl_iomem_release(unsigned long base);

// Who the calling thread is, as far as a sleep cares: whether a signal is
// pending for it.
void kl_set_signal_source(std::function<bool()> pending);
// The process on whose behalf the calling thread enters the module.
void kl_set_caller(const std::string& comm, int pid);

// The caller's buffers for the call under way on this thread; user copies
// outside them fail.
class UserWindow {
public:
    UserWindow(const void* base, size_t len);
    ~UserWindow();
    UserWindow(const UserWindow&) = delete;
    UserWindow& operator=(const UserWindow&) = delete;
};

// How poll handles are told and given back (devhost: FUSE poll handles).
void kl_set_poll_hooks(void (*notify)(void* handle), void (*release)(void* handle));
// A closed file leaves no poll handle behind.
void kl_poll_forget(struct file* filp);
// The handle is kept for the file (its driver waits on a queue for it).
bool kl_poll_keeps(struct file* filp, void* handle);

// Loader: parameters as "name=value" (integers). Load gives init's result;
// unload refuses a module in use with -EBUSY.
int kl_module_load(struct module* m, const std::vector<std::string>& params = {});
int kl_module_unload(struct module* m);

// The registered character device of that name; nullptr when none.
const struct file_operations* kl_chrdev_find(const std::string& name, unsigned* major);

// A /proc read entry read whole, as cat does; false when there is none.
bool kl_proc_read(const std::string& path, std::string* text);

// printk's lines: kept for kl_log_take, and echoed to standard error when asked.
std::string kl_log_take();
void kl_log_echo(bool on);

// Virtual clock, microseconds.
void kl_clock_set(uint64_t usecs);
void kl_clock_advance(uint64_t usecs);
