// The test timer of a record: its kinds and its start and stop.
#pragma once

#include <cstdint>

// Test timer kinds: the high half of the timer's user id.
enum : uint16_t {
    TIMER_KIND_PING = 1,
    TIMER_KIND_TRACEROUTE = 2,
    TIMER_KIND_DOWNLOAD = 3,
    TIMER_KIND_GRACE = 5,
    TIMER_KIND_KILL = 6,
    TIMER_KIND_UPLOAD = 7,
    TIMER_KIND_IP_TV_START = 8,   // the player has not reported ready yet
    TIMER_KIND_IP_TV_CHANNEL = 9, // a scanned channel's dwell
    TIMER_KIND_MDI = 10,
};

// A stopped ATM ping or scan waits this long for oam_task's end report.
constexpr uint32_t ATM_STOP_WATCHDOG_S = 10;

// Test timer.
void start_test_timer(uint16_t kind, uint32_t seconds);
void stop_test_timer();
bool is_test_timer_msg();
