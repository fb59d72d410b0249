/*
 * Tests the mutex, condition and barrier wrappers, with real threads where blocking matters. The
 * tests share no state: each creates its own objects and destroys them at the end. Threads are
 * lined up with atomic flags and yields instead of sleeps, so the results do not hang on timing.
 */
#include "pthread_pw.h"

#include <atomic>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace {

// Follows both handles through their life: set after init, usable, null after destroy, then
// refused.
TEST(PthreadPw, MutexAndConditionAreAllocatedAndFreedWithTheirHandles)
{
    pthread_mutex_t* mutex = nullptr;
    pthread_cond_t* cond = nullptr;
    ASSERT_EQ(pthread_pw_init_mutex(&mutex), 0);
    ASSERT_EQ(pthread_pw_init_cond(&cond), 0);
    ASSERT_NE(mutex, nullptr);
    ASSERT_NE(cond, nullptr);
    EXPECT_EQ(pthread_pw_lock_mutex(&mutex), 0);
    EXPECT_EQ(pthread_pw_unlock_mutex(&mutex), 0);
    // The blocks are freed (the sanitizer build reports a leak otherwise).
    EXPECT_EQ(pthread_pw_destroy_mutex(&mutex), 0);
    EXPECT_EQ(pthread_pw_destroy_cond(&cond), 0);
    EXPECT_EQ(mutex, nullptr);
    EXPECT_EQ(cond, nullptr);
    // A handle of none is refused by every call.
    EXPECT_EQ(pthread_pw_destroy_mutex(&mutex), -1);
    EXPECT_EQ(pthread_pw_lock_mutex(&mutex), -1);
    // Both handles are null here; the condition is tested first, so the mutex is not even tried.
    EXPECT_EQ(pthread_pw_emit_single_signal(&cond, &mutex), -1);
}

// Destroying a locked mutex must fail and keep the handle, or the holder would later unlock freed
// memory.
TEST(PthreadPw, AMutexThatAnotherThreadHoldsIsNotDestroyed)
{
    pthread_mutex_t* mutex = nullptr;
    ASSERT_EQ(pthread_pw_init_mutex(&mutex), 0);
    std::atomic<bool> held{false};
    std::atomic<bool> release{false};
    std::thread holder([&] {
        pthread_pw_lock_mutex(&mutex);
        held = true;
        // Keeps the mutex locked until the main thread has tried to destroy it.
        while (!release)
            std::this_thread::yield();
        pthread_pw_unlock_mutex(&mutex);
    });
    // Without this wait the destroy could run before the holder has the lock, and would succeed.
    while (!held)
        std::this_thread::yield();
    EXPECT_EQ(pthread_pw_destroy_mutex(&mutex), -1);
    EXPECT_NE(mutex, nullptr);
    release = true;
    holder.join();
    EXPECT_EQ(pthread_pw_destroy_mutex(&mutex), 0);
}

// A condition does not store signals, so both calls succeed with nobody waiting, and each must
// leave the mutex unlocked.
TEST(PthreadPw, ABroadcastWithoutWaiterHasNoEffect)
{
    pthread_mutex_t* mutex = nullptr;
    pthread_cond_t* cond = nullptr;
    ASSERT_EQ(pthread_pw_init_mutex(&mutex), 0);
    ASSERT_EQ(pthread_pw_init_cond(&cond), 0);
    EXPECT_EQ(pthread_pw_emit_broadcast_signal(&cond, &mutex), 0);
    EXPECT_EQ(pthread_pw_emit_single_signal(&cond, &mutex), 0);
    // The mutex is free again.
    EXPECT_EQ(pthread_mutex_trylock(mutex), 0);
    pthread_pw_unlock_mutex(&mutex);
    pthread_pw_destroy_cond(&cond);
    pthread_pw_destroy_mutex(&mutex);
}

TEST(PthreadPw, ASignalUnderTheMutexReachesAWaiterThatHeldItUpToItsWait)
{
    pthread_mutex_t* mutex = nullptr;
    pthread_cond_t* cond = nullptr;
    ASSERT_EQ(pthread_pw_init_mutex(&mutex), 0);
    ASSERT_EQ(pthread_pw_init_cond(&cond), 0);
    // A plain bool is enough because both threads touch it only under the mutex while they run
    // side by side.
    bool woken = false;
    pthread_pw_lock_mutex(&mutex);
    std::thread waiter([&] {
        pthread_pw_lock_mutex(&mutex);
        pthread_cond_wait(cond, mutex);
        woken = true;
        pthread_pw_unlock_mutex(&mutex);
    });
    // The waiter cannot take the mutex before this thread releases it, and
    // the signal takes it again: the waiter is then in its wait.
    pthread_pw_unlock_mutex(&mutex);
    // Each round reads the flag under the mutex and signals again while it is unset. A signal sent
    // before the waiter has reached its wait is lost, and a later round makes up for it.
    while (true) {
        pthread_pw_lock_mutex(&mutex);
        bool done = woken;
        pthread_pw_unlock_mutex(&mutex);
        if (done)
            break;
        pthread_pw_emit_single_signal(&cond, &mutex);
        std::this_thread::yield();
    }
    waiter.join();
    EXPECT_TRUE(woken);
    pthread_pw_destroy_cond(&cond);
    pthread_pw_destroy_mutex(&mutex);
}

// Uses a target of 3 with two threads and the main thread as the third arrival.
TEST(PthreadPw, TheBarrierReleasesAllAtItsTargetAndStaysOpen)
{
    tPwBarrier barrier{};
    ASSERT_EQ(pthread_pw_init_barrier(&barrier, 3), 0);
    std::atomic<int> passed{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i)
        threads.emplace_back([&] {
            EXPECT_EQ(pthread_pw_wait_barrier(&barrier), 0);
            ++passed;
        });
    // Two of three have arrived: nobody passes yet.
    for (int i = 0; i < 100; ++i)
        std::this_thread::yield();
    // This cannot fail on a slow machine: threads that have not yet arrived have not passed
    // either.
    EXPECT_EQ(passed, 0);
    // The third arrival meets the target, returns without waiting and wakes the other two.
    EXPECT_EQ(pthread_pw_wait_barrier(&barrier), 0);
    for (std::thread& t : threads)
        t.join();
    // Read after the joins, so both increments are done.
    EXPECT_EQ(passed, 2);
    // The arrived count is never reset.
    EXPECT_EQ(pthread_pw_wait_barrier(&barrier), 0);
    EXPECT_EQ(pthread_pw_destroy_barrier(&barrier), 0);
}

} // namespace
