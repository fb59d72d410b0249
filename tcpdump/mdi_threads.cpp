// The threads of the MDI analysis: the calculation thread evaluates each
// closed interval beside the capture loop at a lowered priority. Both it and
// the join thread are started with every signal blocked, so that the
// worker's signals reach the main flow, and are ended from the main flow by
// a stop flag and a join, never by cancellation.
#include "mdi_analysis.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <sys/resource.h>

namespace {

constexpr int READY_WAIT_MS = 250;

void* mdi_calc_thread(void* arg)
{
    tMdiAnalysis& a = *static_cast<tMdiAnalysis*>(arg);
    if (setpriority(PRIO_PROCESS, 0, 1) != 0)
        MDI_ERROR("setpriority() %s", strerror(errno));
    pthread_mutex_lock(&a.calc.mutex);
    for (;;) {
        a.calc.ready = true;
        while (!a.calc.wake && !a.calc.stop)
            pthread_cond_wait(&a.calc.cond, &a.calc.mutex);
        a.calc.ready = false;
        if (a.calc.stop)
            break;
        a.calc.wake = false;
        pthread_cond_signal(&a.calc.taken);
        if (a.stream_chosen.load())
            mdi_evaluate_interval(a);
    }
    pthread_mutex_unlock(&a.calc.mutex);
    return nullptr;
}

bool calc_ready(tMdiAnalysis& a)
{
    pthread_mutex_lock(&a.calc.mutex);
    bool ready = a.calc.ready;
    pthread_mutex_unlock(&a.calc.mutex);
    return ready;
}

} // namespace

int mdi_start_thread(pthread_t* thread, void* (*body)(void*), void* arg)
{
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    int rc = pthread_create(thread, nullptr, body, arg);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (rc != 0) {
        MDI_ERROR("pthread_create() %s", strerror(rc));
        return -1;
    }
    return 0;
}

int mdi_test_init(tMdiAnalysis& a)
{
    if (a.calc.running)
        return 0;
    pthread_mutex_init(&a.calc.mutex, nullptr);
    pthread_cond_init(&a.calc.cond, nullptr);
    pthread_cond_init(&a.calc.taken, nullptr);
    a.calc.ready = false;
    a.calc.wake = false;
    a.calc.stop = false;
    if (mdi_start_thread(&a.calc.thread, mdi_calc_thread, &a) != 0) {
        pthread_cond_destroy(&a.calc.taken);
        pthread_cond_destroy(&a.calc.cond);
        pthread_mutex_destroy(&a.calc.mutex);
        return -1;
    }
    a.calc.running = true;
    for (int waited = 0; !calc_ready(a); ++waited) {
        if (waited == READY_WAIT_MS) {
            MDI_ERROR("thread not ready in time");
            mdi_test_stop(a);
            return -1;
        }
        timespec ms = {0, 1000000};
        nanosleep(&ms, nullptr);
    }
    return 0;
}

int mdi_test_stop(tMdiAnalysis& a)
{
    if (a.calc.running) {
        pthread_mutex_lock(&a.calc.mutex);
        a.calc.stop = true;
        pthread_cond_signal(&a.calc.cond);
        pthread_mutex_unlock(&a.calc.mutex);
        pthread_join(a.calc.thread, nullptr);
        a.calc.running = false;
        pthread_cond_destroy(&a.calc.taken);
        pthread_cond_destroy(&a.calc.cond);
        pthread_mutex_destroy(&a.calc.mutex);
    }
    mdi_join_stop();
    return 0;
}
