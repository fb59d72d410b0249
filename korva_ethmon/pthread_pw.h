// Thin wrappers over POSIX mutexes and condition variables. A mutex or a
// condition lives in a heap block of its own and is held as a plain pointer;
// every call takes the address of that pointer. All calls return 0 on
// success and -1 on any failure, and print nothing.
#pragma once

#include <cstdint>
#include <pthread.h>

// Allocates and initialises the mutex; on failure the handle is none.
int pthread_pw_init_mutex(pthread_mutex_t** mutex);
// Destroys the mutex and frees its block, leaving the handle none; a mutex
// that is held (or a handle of none) is refused and kept.
int pthread_pw_destroy_mutex(pthread_mutex_t** mutex);
// Inline: the capture thread takes and gives back a mutex for every frame.
inline int pthread_pw_lock_mutex(pthread_mutex_t** mutex)
{
    return *mutex != nullptr && pthread_mutex_lock(*mutex) == 0 ? 0 : -1;
}
inline int pthread_pw_unlock_mutex(pthread_mutex_t** mutex)
{
    return *mutex != nullptr && pthread_mutex_unlock(*mutex) == 0 ? 0 : -1;
}

int pthread_pw_init_cond(pthread_cond_t** cond);
int pthread_pw_destroy_cond(pthread_cond_t** cond);

// Signal a condition under its mutex: a waiter that holds the mutex up to
// its wait cannot miss the signal. The mutex is released again on failure.
int pthread_pw_emit_single_signal(pthread_cond_t** cond, pthread_mutex_t** mutex);
int pthread_pw_emit_broadcast_signal(pthread_cond_t** cond, pthread_mutex_t** mutex);

// A counting barrier: the arrived count is never reset, so once the target
// is reached every later wait passes at once.
struct tPwBarrier {
    pthread_mutex_t* mutex;
    pthread_cond_t* cond;
    uint8_t target;
    uint8_t arrived;
};
int pthread_pw_init_barrier(tPwBarrier* barrier, uint8_t target);
int pthread_pw_destroy_barrier(tPwBarrier* barrier);
int pthread_pw_wait_barrier(tPwBarrier* barrier);
