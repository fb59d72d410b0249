/*
 * Feeds captured frames to the VoIP module with their capture times as the clock, measuring on the
 * caller's thread. Start comes first, because it creates the lock that each swap takes; finish
 * then measures the last, partly filled interval.
 */
#include "voip_offline.h"

#include "pthread_pw.h"
#include "voip_data.h"
#include "voip_module.h"

namespace {

constexpr uint64_t INTERVAL_USEC = 1000000;

struct tOfflineClock {
    uint8_t started;
    uint64_t interval_end; // capture time that closes the interval being filled
};
tOfflineClock offline_clock;

void close_interval()
{
    voip_swap_fill_buffer();
    voip_module.calc_index = uint8_t(1 - voip_module.fill_index);
    voip_calc_interval(0);
}

} // namespace

int voip_offline_start(tEthmonParams* params, int link_type)
{
    voip_module.params = params;
    voip_clear_run_state();
    voip_set_pcap_datalink(link_type);
    offline_clock = tOfflineClock{};
    // Set after voip_clear_run_state, which would reset it.
    a1JbeState[0].bReinit = 1;
    return pthread_pw_init_mutex(&voip_module.buffer_lock);
}

int voip_offline_frame(const timeval* capture_time, uint32_t caplen, const uint8_t* frame)
{
    uint64_t usec = uint64_t(capture_time->tv_sec) * 1000000 + uint64_t(capture_time->tv_usec);
    if (!offline_clock.started) {
        offline_clock.started = 1;
        offline_clock.interval_end = usec + INTERVAL_USEC;
    }
    // A gap closes several intervals: with the first frame at 0 s, one at 2.5 s closes those
    // ending at 1 s and 2 s.
    while (usec >= offline_clock.interval_end) {
        close_interval();
        offline_clock.interval_end += INTERVAL_USEC;
    }
    return voip_handler_incoming_packet(nullptr, capture_time, caplen, frame);
}

void voip_offline_finish()
{
    if (offline_clock.started)
        close_interval();
}

void voip_offline_stop() { voip_stop_module(); }
