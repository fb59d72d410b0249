// The far end of the ATM line behind the simulated Danube ATM driver
// (danube_atm_host.h). It takes every cell the driver sends and confirms it
// to the driver after a delay, or never; it answers each OAM loopback
// request after a delay with the reply (indication 0, CRC-10 of its own),
// or drops it, or answers with a broken CRC-10; and it sends cells of its
// own: loopback requests of the far end and cells of unmapped channels. Its
// thread hands the driver what is due, with the CPU held.
#pragma once

#include "danube_atm_host.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

class AtmFarEnd {
public:
    struct Settings {
        bool answers = true;          // else loopback requests are dropped
        uint32_t answer_delay_ms = 0; // after the request has left the driver
        bool corrupts = false;        // answers carry a wrong CRC-10
        bool confirms = true;         // else the first cell stays in flight
        uint32_t confirm_delay_ms = 0;
    };

    // sent, when given, hears of every cell the driver sends, in the
    // driver's context.
    explicit AtmFarEnd(std::function<void(const AtmCell&)> sent = nullptr);
    ~AtmFarEnd() { stop(); }
    AtmFarEnd(const AtmFarEnd&) = delete;
    AtmFarEnd& operator=(const AtmFarEnd&) = delete;

    // Attaches to the driver and starts the thread; stop detaches and drops
    // what is still due.
    void start();
    void stop();

    Settings settings();
    void set(const Settings& settings);

    // The far end sends the cell count times at once, its CRC-10 filled in
    // (the caller holds no CPU).
    void inject(AtmCell cell, unsigned count = 1);

    // The CRC-10 of I.610 over the payload's first 374 bits, written into
    // its last 10 bits (the upper six bits of payload byte 46 kept); worked
    // bit by bit, apart from the driver's table.
    static void fill_crc10(AtmCell& cell);

private:
    struct Event {
        bool confirm; // else a cell for the driver
        AtmCell cell;
    };

    static void line_sent(void* ctx, const AtmCell& cell);
    void schedule(uint32_t delay_ms, const Event& event);
    void run();

    std::function<void(const AtmCell&)> sent_;
    std::mutex lock_;
    std::condition_variable due_;
    Settings settings_;
    std::multimap<std::chrono::steady_clock::time_point, Event> events_;
    bool stopping_ = false;
    std::thread thread_;
};
