// Wait queues, semaphores and poll: sleeping gives the CPU up; a sleeper
// looks at its signal source a few times a second, since a signal does not
// reach the condition variable.
#include "kernel_host.h"

#include <string>
#include "kl_bug.h"
#include "kl_cpu.h"

#include <chrono>
#include <map>
#include <set>

namespace {

constexpr unsigned WAITQ_MAGIC = 0x57515545;
constexpr unsigned SEM_MAGIC = 0x53454d41;
constexpr auto SLEEP_SLICE = std::chrono::milliseconds(50);

// Per thread, so each sleeper asks about signals for its own caller.
thread_local std::function<bool()> signal_source;

// One file's outstanding poll: the handle to notify and the queues whose wake-up does it. The
// handle is held until a wake-up, kl_poll_forget or a newer handle gives it back.
struct Poller {
    void* handle;
    std::set<const wait_queue_head_t*> queues;
};
std::map<struct file*, Poller> pollers; // under the CPU
void (*poll_notify)(void*) = nullptr;
void (*poll_release)(void*) = nullptr;

void check_queue(const wait_queue_head_t* q)
{
    if (q == nullptr || q->magic != WAITQ_MAGIC)
        kl_bug("wait queue used before init_waitqueue_head", q);
}

void check_sem(const struct semaphore* sem)
{
    if (sem == nullptr || sem->magic != SEM_MAGIC)
        kl_bug("semaphore used before sema_init", sem);
}

void give_back(void* handle)
{
    if (poll_release)
        poll_release(handle);
}

// Sleeps one slice at most, with the CPU released during the wait and held again on return. It may
// return without any wake-up, and the sleepers share one condition variable, so callers must test
// their condition again.
void sleep_a_while(const void* what)
{
    // Must come first: with interrupts off or in a handler the sleep is a misuse, even if the wait
    // would be short.
    kl_check_can_sleep(what);
    kl_preempt_point();
    kl_cpu_sleepers().wait_for(kl_cpu_mutex(), SLEEP_SLICE);
}

} // namespace

void kl_set_signal_source(std::function<bool()> pending) { signal_source = std::move(pending); }

void kl_set_poll_hooks(void (*notify)(void*), void (*release)(void*))
{
    poll_notify = notify;
    poll_release = release;
}

// Gives the handle back without notifying it. A file with no outstanding poll is left alone.
void kl_poll_forget(struct file* filp)
{
    auto it = pollers.find(filp);
    if (it == pollers.end())
        return;
    give_back(it->second.handle);
    pollers.erase(it);
}

bool kl_poll_keeps(struct file* filp, void* handle)
{
    auto it = pollers.find(filp);
    return it != pollers.end() && it->second.handle == handle;
}

namespace {
thread_local std::string caller_comm;
thread_local int caller_pid = 0;
} // namespace

// Sets the identity for the calling thread. A pointer from kl_current_comm may become invalid at
// the next call here on that thread.
void kl_set_caller(const std::string& comm, int pid)
{
    caller_comm = comm;
    caller_pid = pid;
}

extern "C" {

const char* kl_current_comm(void) { return caller_comm.c_str(); }

int kl_current_pid(void) { return caller_pid; }

int signal_pending_current(void) { return signal_source && signal_source() ? 1 : 0; }

void init_waitqueue_head(wait_queue_head_t* q) { q->magic = WAITQ_MAGIC; }

// Wakes the sleepers of all queues, which then test their own conditions, but notifies just the
// polls that registered q. Such a poll is used up by this and must register again. The hooks must
// not change pollers, which is being walked.
void wake_up_interruptible(wait_queue_head_t* q)
{
    check_queue(q);
    kl_cpu_sleepers().notify_all();
    for (auto it = pollers.begin(); it != pollers.end();) {
        if (it->second.queues.count(q) == 0) {
            ++it;
            continue;
        }
        if (poll_notify)
            poll_notify(it->second.handle);
        // After the notification, because the release may end the handle's life.
        give_back(it->second.handle);
        it = pollers.erase(it);
    }
    kl_preempt_point();
}

// Waits one slice and does not test for the caller's event or a signal; the caller loops round it.
void kl_wait_sleep(wait_queue_head_t* q)
{
    check_queue(q);
    sleep_a_while(q);
}

void kl_poll_wait(struct file* filp, wait_queue_head_t* q, poll_table* p)
{
    check_queue(q);
    // Without a handle there is nobody to notify, so nothing is recorded; the queue is checked
    // even then.
    if (p == nullptr || p->handle == nullptr)
        return;
    Poller& poller = pollers[filp];
    // A new handle replaces the old one and its queues. The same handle adds to its set, so one
    // poll can wait on a read queue and a write queue.
    if (poller.handle != nullptr && poller.handle != p->handle) {
        give_back(poller.handle);
        poller.queues.clear();
    }
    poller.handle = p->handle;
    poller.queues.insert(q);
}

void sema_init(struct semaphore* sem, int val)
{
    sem->magic = SEM_MAGIC;
    sem->count = val;
}

// The count is looked at before the signal, so a free semaphore is taken even with a signal
// pending. On -EINTR the count is unchanged.
int down_interruptible(struct semaphore* sem)
{
    check_sem(sem);
    while (sem->count <= 0) {
        if (signal_pending_current())
            return -EINTR;
        sleep_a_while(sem);
        // Others ran while the CPU was given up and may have overwritten the semaphore.
        check_sem(sem);
    }
    --sem->count;
    return 0;
}

// Signals are not looked at, so this lasts until an up makes the count positive.
void down(struct semaphore* sem)
{
    check_sem(sem);
    while (sem->count <= 0) {
        sleep_a_while(sem);
        check_sem(sem);
    }
    --sem->count;
}

void up(struct semaphore* sem)
{
    check_sem(sem);
    ++sem->count;
    // Wakes the sleepers together; the first to get the CPU takes the count and the others find it
    // at 0 and sleep again.
    kl_cpu_sleepers().notify_all();
    kl_preempt_point();
}

} // extern "C"
