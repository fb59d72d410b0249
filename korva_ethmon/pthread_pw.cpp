/*
 * Allocates, signals and frees mutexes and condition variables through the address of their
 * pointer, and builds a counting barrier from one of each. A null pointer stands for no object:
 * failed set-ups and successful destroys leave it so, and later calls refuse it. Both signalling
 * calls share one helper that wakes under the mutex.
 */
#include "pthread_pw.h"

#include <cstdlib>

int pthread_pw_init_mutex(pthread_mutex_t** mutex)
{
    *mutex = static_cast<pthread_mutex_t*>(malloc(sizeof(pthread_mutex_t)));
    if (*mutex == nullptr)
        return -1;
    // On failure the block is freed and the pointer cleared, so the caller has nothing to clean
    // up.
    if (pthread_mutex_init(*mutex, nullptr) != 0) {
        free(*mutex);
        *mutex = nullptr;
        return -1;
    }
    return 0;
}

int pthread_pw_destroy_mutex(pthread_mutex_t** mutex)
{
    if (*mutex == nullptr || pthread_mutex_destroy(*mutex) != 0)
        return -1;
    free(*mutex);
    *mutex = nullptr;
    return 0;
}

int pthread_pw_init_cond(pthread_cond_t** cond)
{
    *cond = static_cast<pthread_cond_t*>(malloc(sizeof(pthread_cond_t)));
    if (*cond == nullptr)
        return -1;
    if (pthread_cond_init(*cond, nullptr) != 0) {
        free(*cond);
        *cond = nullptr;
        return -1;
    }
    return 0;
}

int pthread_pw_destroy_cond(pthread_cond_t** cond)
{
    if (*cond == nullptr || pthread_cond_destroy(*cond) != 0)
        return -1;
    free(*cond);
    *cond = nullptr;
    return 0;
}

namespace {

// Shared body of the two signalling calls, which differ only in the wake function passed in. The
// condition pointer is tested before the lock, so a refusal leaves the mutex untouched.
int emit(pthread_cond_t** cond, pthread_mutex_t** mutex, int (*wake)(pthread_cond_t*))
{
    if (*cond == nullptr || pthread_pw_lock_mutex(mutex) != 0)
        return -1;
    if (wake(*cond) != 0) {
        pthread_pw_unlock_mutex(mutex);
        return -1;
    }
    return pthread_pw_unlock_mutex(mutex);
}

} // namespace

int pthread_pw_emit_single_signal(pthread_cond_t** cond, pthread_mutex_t** mutex)
{
    return emit(cond, mutex, pthread_cond_signal);
}

int pthread_pw_emit_broadcast_signal(pthread_cond_t** cond, pthread_mutex_t** mutex)
{
    return emit(cond, mutex, pthread_cond_broadcast);
}

int pthread_pw_init_barrier(tPwBarrier* barrier, uint8_t target)
{
    barrier->target = target;
    barrier->arrived = 0;
    if (pthread_pw_init_mutex(&barrier->mutex) != 0)
        return -1;
    // A failure here undoes the mutex, so a barrier that failed to initialise holds no memory.
    if (pthread_pw_init_cond(&barrier->cond) != 0) {
        pthread_pw_destroy_mutex(&barrier->mutex);
        return -1;
    }
    return 0;
}

// Taking and releasing the mutex first lets a thread that is just leaving pthread_pw_wait_barrier
// finish with it before it is destroyed.
int pthread_pw_destroy_barrier(tPwBarrier* barrier)
{
    if (pthread_pw_lock_mutex(&barrier->mutex) != 0 || pthread_pw_unlock_mutex(&barrier->mutex) != 0 ||
        pthread_pw_destroy_mutex(&barrier->mutex) != 0 || pthread_pw_destroy_cond(&barrier->cond) != 0)
        return -1;
    return 0;
}

int pthread_pw_wait_barrier(tPwBarrier* barrier)
{
    if (pthread_pw_lock_mutex(&barrier->mutex) != 0)
        return -1;
    // The count stops at 255; wrapping to 0 would close a barrier that is already open.
    if (barrier->arrived < 255)
        ++barrier->arrived;
    int result = 0;
    // The loop tests the count again after each wake-up, since a condition wait may return without
    // a signal. With a target of 3 the first two callers wait here, and the third skips the loop
    // and wakes them with the broadcast below.
    while (result == 0 && barrier->arrived < barrier->target)
        result = pthread_cond_wait(barrier->cond, barrier->mutex);
    if (result == 0)
        result = pthread_cond_broadcast(barrier->cond);
    pthread_pw_unlock_mutex(&barrier->mutex);
    return result == 0 ? 0 : -1;
}
