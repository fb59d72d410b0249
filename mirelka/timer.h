// One-shot timers. A task keeps a 12-byte handle and asks slot 0's timer
// task to run the timer (message 233) or stop it (234); on expiry slot 0
// sends 232 with the handle into the owner's queue. Slot 0 runs at most
// MAX_TIMERS timers for all requesters together.
#pragma once

#include <cstdint>

struct tTimerId {
    uint32_t process_id;
    uint32_t user_id;  // chosen by the requester
    uint32_t sequence; // 0 = not running
};

constexpr int MAX_TIMERS = 64;
constexpr uint16_t TIMER_ID_LEN = 12;
constexpr uint16_t TIMER_REQUEST_LEN = 41;

void put_timer_id(uint8_t* p, const tTimerId& id);
tTimerId get_timer_id(const uint8_t* p);
bool same_timer_id(const tTimerId& a, const tTimerId& b);

// Requester side.
void start_timer(tTimerId* id, uint32_t seconds);
void start_timer_ms(tTimerId* id, uint32_t milliseconds);
void stop_timer(tTimerId* id);

// Timer task side (slot 0).
void timer_init();
int timer_task();
int WorkerStopTimer(const tTimerId& id);
