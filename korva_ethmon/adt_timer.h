// A periodic timer on threads of its own: the signal thread sleeps for the
// period and then signals one tick; the slot thread waits for ticks and runs
// the callback. A tick can only be given while the slot thread waits, so a
// slow callback stretches the period and no tick is lost or queued.
//
// Life cycle: new -> set -> start -> stop -> free; a stopped timer can be
// started again. A stop clears the running flag and wakes both threads,
// which then end by themselves; a callback that runs is finished first. Results: 0 success, -1 no timer, -4 no memory, -7 other
// failure.
#pragma once

#include <atomic>
#include <cstdint>
#include <pthread.h>

enum : uint32_t {
    ADT_TIMER_SLOT_NOT_RUNNING = 0,
    ADT_TIMER_SLOT_WAITING = 1, // waits for a tick
    ADT_TIMER_SLOT_CALLBACK = 2, // runs the callback
};

enum : uint32_t {
    ADT_TIMER_SIGNAL_NOT_RUNNING = 0,
    ADT_TIMER_SIGNAL_STARTED = 1,
    ADT_TIMER_SIGNAL_PACING = 2,
};

struct tAdtTimer {
    pthread_t tTidTimerSlot;   // 0 when none
    pthread_t tTidTimerSignal; // 0 when none
    std::atomic<uint32_t> slot_state;
    std::atomic<uint32_t> signal_state;
    // Set by the slot thread as it ends, so that a start does not wait for
    // a slot thread that could not take its mutex.
    std::atomic<uint8_t> slot_ended;
    void (*callback)();
    pthread_mutex_t* pMutex; // held by the slot thread except while it waits
    pthread_cond_t* cond;
    // The signal thread paces on these, so that a stop wakes it at once.
    pthread_mutex_t* pPaceMutex;
    pthread_cond_t* pPaceCond;
    uint32_t dwSec;
    uint32_t dwUsec; // at most 999999
    std::atomic<uint8_t> running;
    int8_t priority; // nice value of both threads; 0 leaves it
};

int adt_timer_new(tAdtTimer** timer);
int adt_timer_set(tAdtTimer** timer, int8_t priority, void (*callback)(), uint32_t sec, uint32_t usec);
int adt_timer_start(tAdtTimer** timer);
int adt_timer_stop(tAdtTimer** timer);
int adt_timer_free(tAdtTimer** timer);
