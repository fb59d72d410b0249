// The VoIP module's life cycle: its locks, the statistics thread and the
// one-second timer that swaps the interval buffers.
#include "ethmon_print.h"
#include "pthread_pw.h"
#include "voip_data.h"
#include "voip_module.h"

#include <cerrno>
#include <cstring>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

tVoipModule voip_module;

namespace {

constexpr int CALC_READY_POLLS = 26;
constexpr useconds_t CALC_READY_POLL_USEC = 10000;
// The statistics run one nice step below the capture.
constexpr int CALC_NICE = 1;

void* voip_thread_calc_stats(void*)
{
    if (setpriority(PRIO_PROCESS, id_t(syscall(SYS_gettid)), CALC_NICE) != 0)
        ETHMON_ERROR("setpriority() %s", strerror(errno));
    a1JbeState[0].bReinit = 1;
    pthread_pw_lock_mutex(&voip_module.calc_mutex);
    voip_module.calc_ready = 1;
    for (;;) {
        pthread_cond_wait(voip_module.calc_cond, voip_module.calc_mutex);
        // A stop ends the thread only here, between two intervals.
        if (voip_module.calc_stop)
            break;
        pthread_pw_lock_mutex(&voip_module.buffer_lock);
        voip_module.calc_index = uint8_t(1 - voip_module.fill_index);
        pthread_pw_unlock_mutex(&voip_module.buffer_lock);
        voip_calc_interval(0);
    }
    pthread_pw_unlock_mutex(&voip_module.calc_mutex);
    return nullptr;
}

int create_locks()
{
    if (pthread_pw_init_mutex(&voip_module.buffer_lock) != 0 || pthread_pw_init_mutex(&voip_module.calc_mutex) != 0 ||
        pthread_pw_init_cond(&voip_module.calc_cond) != 0)
        return -1;
    return 0;
}

void destroy_locks()
{
    if (voip_module.buffer_lock != nullptr)
        pthread_pw_destroy_mutex(&voip_module.buffer_lock);
    if (voip_module.calc_mutex != nullptr)
        pthread_pw_destroy_mutex(&voip_module.calc_mutex);
    if (voip_module.calc_cond != nullptr)
        pthread_pw_destroy_cond(&voip_module.calc_cond);
}

} // namespace

// Flips the buffer being filled; the other one is then the interval to
// measure.
void voip_swap_fill_buffer()
{
    pthread_pw_lock_mutex(&voip_module.buffer_lock);
    voip_module.fill_index = uint8_t(1 - voip_module.fill_index);
    voip_module.a1Buffer[voip_module.fill_index].wCount = 0;
    voip_module.a1Buffer[voip_module.fill_index].bRtpEvent = 0;
    pthread_pw_unlock_mutex(&voip_module.buffer_lock);
}

void voip_timer_swap_buffers()
{
    voip_swap_fill_buffer();
    // Blocks until the statistics thread waits again: it holds the mutex
    // while it works through an interval.
    pthread_pw_emit_broadcast_signal(&voip_module.calc_cond, &voip_module.calc_mutex);
}

void voip_clear_run_state()
{
    a1VoipStats[0] = tVoipStats{};
    a1JbeState[0] = tJbeState{};
    voip_module.fill_index = 0;
    voip_module.calc_index = 1;
    for (tIntervalBuffer& buffer : voip_module.a1Buffer) {
        buffer.wCount = 0;
        buffer.bRtpEvent = 0;
    }
}

int voip_init_module(tEthmonParams* params)
{
    voip_module.params = params;
    voip_clear_run_state();
    if (create_locks() != 0) {
        destroy_locks();
        return -1;
    }
    voip_module.calc_ready = 0;
    voip_module.calc_stop = 0;
    int result = pthread_create(&voip_module.calc_thread, nullptr, voip_thread_calc_stats, nullptr);
    if (result != 0) {
        ETHMON_ERROR("pthread_create %s", strerror(result));
        voip_module.calc_thread = 0;
        destroy_locks();
        return -1;
    }
    for (int polls = 0; !voip_module.calc_ready; ++polls) {
        if (polls == CALC_READY_POLLS) {
            ETHMON_ERROR("voip_thread_calc_stats not ready");
            voip_stop_module();
            return -1;
        }
        usleep(CALC_READY_POLL_USEC);
    }
    if (adt_timer_new(&voip_module.timer) != 0 ||
        adt_timer_set(&voip_module.timer, 0, voip_timer_swap_buffers, 1, 0) != 0 ||
        adt_timer_start(&voip_module.timer) != 0) {
        voip_stop_module();
        return -1;
    }
    return 0;
}

int voip_stop_module()
{
    if (voip_module.timer != nullptr) {
        if (voip_module.timer->running)
            adt_timer_stop(&voip_module.timer);
        adt_timer_free(&voip_module.timer);
    }
    if (voip_module.calc_thread != 0) {
        // The thread holds the mutex except while it waits: the flag is
        // seen when it wakes.
        pthread_pw_lock_mutex(&voip_module.calc_mutex);
        voip_module.calc_stop = 1;
        pthread_cond_broadcast(voip_module.calc_cond);
        pthread_pw_unlock_mutex(&voip_module.calc_mutex);
        pthread_join(voip_module.calc_thread, nullptr);
        voip_module.calc_thread = 0;
    }
    voip_jbe_free(0);
    voip_check_duplicate(0, nullptr, 1);
    destroy_locks();
    return 0;
}
