// /dev/oam_atm0, the ATM OAM device of cellgate (cellgate_ioctl.h) with a
// simulation of the ATM driver and the line's far end behind it. Reads give
// one 58-byte record each: received OAM cells (0x400) and copies of sent
// cells (0x402), queued only while the device is open for reading, at most
// 14. A write takes one record of type 0x401 (the CRC-10 is filled in; at
// most 8 cells wait, then ENOSPC); the driver sends one cell at a time and
// confirms each before the next. While nobody reads, the module answers the
// far end's loopback requests by itself. The statistics block counts what
// the module counts; the ATM driver's words are what the script says.
//
// Tests script it through the pipe $BOARD_ROOT/devhost/oam_atm0, one
// request a line:
//   answer MS       the far end answers each loopback request after MS ms
//                   (the default, with 0 ms)
//   silent          the far end answers nothing
//   confirm on|off  the ATM driver confirms each cell it sends (default on);
//                   off leaves the first cell in flight for ever
//   vcc on|off      an ATM connection exists (default on)
//   inject HEX      the far end sends the 52-byte cell (104 hex digits); its
//                   CRC-10 is filled in
//   stati OFF HEX   the ATM driver's statistics hold these bytes at byte
//                   offset OFF of the block, until the next reset
// Every cell that goes out to the line is appended as one line of hex to
// $BOARD_ROOT/devhost/oam_atm0.sent. A bad line is reported on standard
// error and left out; each line, once done or left out, is appended to
// $BOARD_ROOT/devhost/oam_atm0.done, so that a test knows when it holds.
#pragma once

#include "dev_file.h"
#include "wait_queue.h"

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

constexpr size_t OAM_IND_RECORDS = 14;
constexpr size_t OAM_REQ_CELLS = 8;

using OamCell = std::array<uint8_t, 52>;
using OamRecord = std::array<uint8_t, 58>;

class OamDevice {
public:
    // Its files: DIR/oam_atm0.sent and DIR/oam_atm0.done.
    explicit OamDevice(const std::string& dir);
    ~OamDevice();
    // Starts the far end's thread (with the stop signals blocked, as every
    // helper thread of the host).
    void start();
    OamDevice(const OamDevice&) = delete;
    OamDevice& operator=(const OamDevice&) = delete;

    // The script pipe's handler (ctx: the device).
    static void script_line(void* ctx, const std::string& line);

    struct Event {
        bool confirm; // else a cell from the far end
        OamCell cell;
    };

    std::mutex lock;
    WaitQueue waiters;
    std::deque<OamRecord> ind;
    std::deque<OamCell> req;
    int readers = 0;
    bool in_flight = false;
    OamCell tx_cell{};
    std::array<uint8_t, 124> block{};
    std::map<size_t, std::vector<uint8_t>> driver_stati;
    uint32_t unmapped = 0;
    uint16_t unmapped_pairs[2][2] = {{0xFFFF, 0xFFFF}, {0xFFFF, 0xFFFF}}; // {VCI, VPI}
    uint32_t unmapped_index = 0;
    bool answers = true;
    uint32_t answer_delay_ms = 0;
    bool confirms = true;
    bool vcc = true;
    std::string sent_log;
    std::string done_log;
    std::multimap<std::chrono::steady_clock::time_point, Event> events;

    // With the lock held: the next waiting cell goes out unless one is in
    // flight; an event for the far end's thread.
    void transmit();
    void schedule(uint32_t delay_ms, const Event& event);
    void received(OamCell cell);
    std::array<uint8_t, 124> refreshed_block() const;
    void reset_block();

private:
    void run();
    void send(const OamCell& cell);
    void confirmed();
    void queue_record(uint32_t type, const OamCell& cell);

    std::condition_variable due_;
    bool stopping_ = false;
    std::thread far_end_;
};

extern const DevOps oam_device_ops;

// The CRC-10 of I.610 over the payload's first 374 bits, written into its
// last 10 bits (the upper six bits of byte 46 are kept).
void fill_crc10(uint8_t* payload);
bool crc10_good(const uint8_t* payload);
