// The timers of a record: the main step timer, the renew_gw timer, the
// xDSL status poll and the VoIP line's timer. The user id {u16 kind,
// line-mode id, 0} leads an expiry back to its record.
#pragma once

#include <cstdint>

// Timer kinds: the high half of the user id.
enum : uint16_t {
    LMT_SCRIPT_OR_STOP = 1, // 10 s
    LMT_BR2684 = 2,         // 4 s
    LMT_PPP = 3,            // 40 s
    LMT_LEASE_WAIT = 4,     // the DHCP client's lease wait
    LMT_DHCPD = 5,          // 3 s
    LMT_PPP_HOLD = 6,       // the PPP hold time
    LMT_ATMARPD = 7,        // 2 s
    LMT_DNSPROXY = 8,       // 3 s
    LMT_IGMPPROXY = 13,     // 3 s
    LMT_IGMPPROXY_DELAY = 21, // 2 s
    LMT_XDSL_POLL = 97,     // the xDSL status poll, every second
    LMT_COUNTERS = 98,      // the counter report: 100 ms, then every second
    LMT_RENEW_GW = 99,      // the renew_gw timer, 4 s
};

// Timers.
void lmc_start_timer(uint16_t kind, uint32_t seconds);
void lmc_stop_timer();
bool lmc_is_main_timer_msg();
void lmc_start_renew_gw_timer();
void lmc_stop_renew_gw_timer();
bool lmc_is_renew_gw_timer_msg();
void lmc_start_voip_timer(uint16_t kind, uint32_t seconds);
void lmc_stop_voip_timer();
bool lmc_is_voip_timer_msg();
