// Inside the kernel layer: the CPU's lock, its sleepers, and the points
// where pending interrupts and tasklets run.
#pragma once

#include <condition_variable>
#include <mutex>

std::mutex& kl_cpu_mutex();
std::condition_variable_any& kl_cpu_sleepers();
// Runs pending interrupts, then tasklets, unless interrupts are off or an
// interrupt is being handled.
void kl_preempt_point();
// A sleep here would hang or crash the board's kernel.
void kl_check_can_sleep(const void* what);
bool kl_tasklets_pending();
