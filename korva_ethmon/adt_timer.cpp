/*
 * Runs a callback periodically with two threads that share the tAdtTimer object. The signal thread
 * sleeps on the pace mutex and condition, then signals cond, on which the slot thread waits to run
 * the callback; the atomic running flag ends both loops. adt_timer_start creates the primitives,
 * the slot thread and the signal thread in that order and undoes them when a step fails.
 * adt_timer_stop wakes and joins both threads before it destroys the primitives, which a later
 * start creates again.
 */
#include "adt_timer.h"

#include "ethmon_print.h"
#include "pthread_pw.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <sys/syscall.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

enum : int {
    TIMER_OK = 0,
    TIMER_NONE = -1,
    TIMER_NOMEM = -4,
    TIMER_FAILED = -7,
};

void set_priority(int8_t priority)
{
    // On Linux the nice value belongs to the thread, so the kernel thread id is passed to reach
    // just the caller. A failure is reported and the thread carries on.
    if (priority != 0 && setpriority(PRIO_PROCESS, id_t(syscall(SYS_gettid)), priority) != 0)
        ETHMON_ERROR("setpriority() %s", strerror(errno));
}

void* thread_timer_slot(void* arg)
{
    tAdtTimer* timer = *static_cast<tAdtTimer**>(arg);
    if (pthread_pw_lock_mutex(&timer->pMutex) != 0) {
        ETHMON_ERROR("locking (*ppTimer)->pMutex)");
        timer->slot_ended = 1;
        return nullptr;
    }
    set_priority(timer->priority);
    while (timer->running == 1) {
        timer->slot_state = ADT_TIMER_SLOT_WAITING;
        // The wait gives up pMutex in one step with going to sleep, so whoever takes the mutex
        // after seeing WAITING finds the thread really waiting.
        pthread_cond_wait(timer->cond, timer->pMutex);
        // A stop wakes the same wait as a tick; without this test it would cause one more
        // callback.
        if (timer->running != 1)
            break;
        timer->slot_state = ADT_TIMER_SLOT_CALLBACK;
        // Runs with pMutex held, on the thread that adt_timer_stop joins, so a callback must not
        // stop its own timer.
        timer->callback();
    }
    pthread_pw_unlock_mutex(&timer->pMutex);
    timer->slot_state = ADT_TIMER_SLOT_NOT_RUNNING;
    timer->slot_ended = 1;
    return nullptr;
}

// Sleeps for the period unless a stop comes first; true when the period
// has passed with the timer still running.
bool pace(tAdtTimer* timer)
{
    timespec deadline;
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    // The deadline is absolute, so waking early does not lengthen the period. The carry keeps
    // tv_nsec below a second: 500000000 ns plus 999999 us is 1499999000 ns, which becomes one more
    // second and 499999000 ns.
    uint64_t nsec = uint64_t(deadline.tv_nsec) + uint64_t(timer->dwUsec) * 1000;
    deadline.tv_sec += time_t(timer->dwSec) + time_t(nsec / 1000000000);
    deadline.tv_nsec = long(nsec % 1000000000);
    pthread_pw_lock_mutex(&timer->pPaceMutex);
    while (timer->running == 1 &&
           pthread_cond_clockwait(timer->pPaceCond, timer->pPaceMutex, CLOCK_MONOTONIC, &deadline) != ETIMEDOUT) {
    }
    pthread_pw_unlock_mutex(&timer->pPaceMutex);
    return timer->running == 1;
}

void* thread_timer_signal(void* arg)
{
    tAdtTimer* timer = *static_cast<tAdtTimer**>(arg);
    set_priority(timer->priority);
    timer->signal_state = ADT_TIMER_SIGNAL_STARTED;
    while (timer->running == 1) {
        timer->signal_state = ADT_TIMER_SIGNAL_PACING;
        if (pace(timer))
            pthread_pw_emit_single_signal(&timer->cond, &timer->pMutex);
    }
    timer->signal_state = ADT_TIMER_SIGNAL_NOT_RUNNING;
    return nullptr;
}

int join_thread(pthread_t* tid)
{
    if (*tid == 0)
        return 0;
    // pthread_join returns its error code instead of setting errno. The id is cleared whatever the
    // result, so no thread is joined twice.
    int result = pthread_join(*tid, nullptr);
    *tid = 0;
    if (result != 0) {
        ETHMON_ERROR("pthread_join() %s", strerror(result));
        return -1;
    }
    return 0;
}

int create_primitives(tAdtTimer* timer)
{
    if (pthread_pw_init_mutex(&timer->pMutex) != 0 || pthread_pw_init_cond(&timer->cond) != 0 ||
        pthread_pw_init_mutex(&timer->pPaceMutex) != 0 || pthread_pw_init_cond(&timer->pPaceCond) != 0)
        return -1;
    return 0;
}

void destroy_primitives(tAdtTimer* timer)
{
    pthread_pw_destroy_mutex(&timer->pMutex);
    pthread_pw_destroy_cond(&timer->cond);
    pthread_pw_destroy_mutex(&timer->pPaceMutex);
    pthread_pw_destroy_cond(&timer->pPaceCond);
}

// Clears the running flag and wakes both threads out of their waits.
void wake_to_end(tAdtTimer* timer)
{
    // The flag must change before the broadcasts: a woken thread tests it and would go back to
    // waiting if it still read 1.
    timer->running = 0;
    pthread_pw_emit_broadcast_signal(&timer->pPaceCond, &timer->pPaceMutex);
    pthread_pw_emit_broadcast_signal(&timer->cond, &timer->pMutex);
}

void poll_1ms() { usleep(1000); }

} // namespace

int adt_timer_new(tAdtTimer** timer)
{
    if (*timer != nullptr) {
        ETHMON_WARNING("object pointer not NULL");
        return TIMER_NONE;
    }
    // calloc reports a lack of memory as null instead of throwing; the construction in place then
    // starts the life of the atomics. adt_timer_free mirrors this with a destructor call before
    // free.
    void* block = calloc(1, sizeof(tAdtTimer));
    if (block == nullptr) {
        ETHMON_ERROR("calloc() %s", strerror(errno));
        return TIMER_NOMEM;
    }
    *timer = new (block) tAdtTimer{};
    return TIMER_OK;
}

int adt_timer_set(tAdtTimer** timer, int8_t priority, void (*callback)(), uint32_t sec, uint32_t usec)
{
    if (*timer == nullptr) {
        ETHMON_ERROR("object does not exist ");
        return TIMER_NONE;
    }
    if (callback == nullptr) {
        ETHMON_ERROR("the function pointer you passed is NULL");
        return TIMER_FAILED;
    }
    (*timer)->callback = callback;
    if (sec == 0 && usec == 0) {
        ETHMON_ERROR("ilegal, dwSec=0 and dwUsec=0 - timer not ready");
        return TIMER_FAILED;
    }
    // The excess is not carried into the seconds: sec 0 with usec 1500000 gives 0.999999 s, and
    // the call still succeeds.
    if (usec > 999999) {
        ETHMON_WARNING("dwUsec > 999999 - will set to 999999");
        usec = 999999;
    }
    (*timer)->priority = priority;
    (*timer)->dwSec = sec;
    (*timer)->dwUsec = usec;
    return TIMER_OK;
}

int adt_timer_start(tAdtTimer** timer)
{
    if (*timer == nullptr)
        return TIMER_NONE;
    tAdtTimer* t = *timer;
    if (t->running) {
        ETHMON_WARNING("timer is already running - probably you called adt_timer_start a second time");
        return TIMER_FAILED;
    }
    if (t->callback == nullptr || (t->dwSec == 0 && t->dwUsec == 0)) {
        ETHMON_ERROR("timer not set - call adt_timer_set before");
        return TIMER_FAILED;
    }
    if (create_primitives(t) != 0) {
        ETHMON_ERROR("creating the timer's mutexes and conditions failed");
        destroy_primitives(t);
        return TIMER_FAILED;
    }
    // Set before the threads exist, since their loops end at once when they find the flag 0.
    t->running = 1;
    t->slot_state = ADT_TIMER_SLOT_NOT_RUNNING;
    // An earlier run left this at 1, which would make the wait below give up on the new thread.
    t->slot_ended = 0;
    if (pthread_create(&t->tTidTimerSlot, nullptr, thread_timer_slot, timer) != 0) {
        ETHMON_ERROR("error creating (*ppTimer)->tTidTimerSlot");
        t->tTidTimerSlot = 0;
        t->running = 0;
        destroy_primitives(t);
        return TIMER_FAILED;
    }
    // The first tick must find a waiter. The wait also lets the thread read the caller's pointer
    // variable, whose address it was given, before this call returns; the wait for the signal
    // thread does the same.
    while (t->slot_state != ADT_TIMER_SLOT_WAITING && !t->slot_ended)
        poll_1ms();
    if (t->slot_ended) {
        ETHMON_ERROR("(*ppTimer)->tTidTimerSlot ended before it was ready");
        t->running = 0;
        join_thread(&t->tTidTimerSlot);
        destroy_primitives(t);
        return TIMER_FAILED;
    }
    t->signal_state = ADT_TIMER_SIGNAL_NOT_RUNNING;
    if (pthread_create(&t->tTidTimerSignal, nullptr, thread_timer_signal, timer) != 0) {
        ETHMON_ERROR("error creating (*ppTimer)->tTidTimerSignal");
        t->tTidTimerSignal = 0;
        // The slot thread is already waiting and must be woken before it can be joined.
        wake_to_end(t);
        join_thread(&t->tTidTimerSlot);
        destroy_primitives(t);
        return TIMER_FAILED;
    }
    while (t->signal_state == ADT_TIMER_SIGNAL_NOT_RUNNING)
        poll_1ms();
    return TIMER_OK;
}

int adt_timer_stop(tAdtTimer** timer)
{
    if (*timer == nullptr)
        return TIMER_NONE;
    tAdtTimer* t = *timer;
    if (!t->running) {
        ETHMON_WARNING("timer is already stopped - probably you called adt_timer_stop a second time");
        return TIMER_FAILED;
    }
    wake_to_end(t);
    int result = join_thread(&t->tTidTimerSignal);
    // Joined even when the first join failed. The slot thread may still be in a callback, so this
    // can take as long as the callback does.
    if (join_thread(&t->tTidTimerSlot) != 0)
        result = -1;
    // Both threads have ended, so neither can still reach the primitives.
    destroy_primitives(t);
    return result == 0 ? TIMER_OK : TIMER_FAILED;
}

int adt_timer_free(tAdtTimer** timer)
{
    if (*timer == nullptr) {
        ETHMON_ERROR("object does not exist ");
        return TIMER_NONE;
    }
    if ((*timer)->running) {
        ETHMON_ERROR("can not free a running timer, call adt_timer_stop before");
        return TIMER_FAILED;
    }
    (*timer)->~tAdtTimer();
    free(*timer);
    *timer = nullptr;
    return TIMER_OK;
}
