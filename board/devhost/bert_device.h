// /dev/oam_atm1, the bit error rate test's device (cellgate_ioctl.h). The
// board's cellgate opens its minor 1 but carries no data on it, so atm_bert
// could never find its pattern there; the device host serves this stand-in
// in its place, with the line looped back at its far end: the payload
// of every record of type 0x403 written comes back as one record of type
// 0x404 for the reader (at most 1700 cells wait; then writes get ENOSPC).
// QVATM_BERT_SETUP is taken and its two words appended to
// $BOARD_ROOT/devhost/oam_atm1.setup, one line "CELLS WORD" in hex.
//
// Tests script the loop through the pipe $BOARD_ROOT/devhost/oam_atm1, one
// request a line:
//   loop on|off     the far end loops the cells back (default on)
//   flip N          the next N payload bytes that come back have one bit
//                   (0x10) flipped each
//   more on|off     each looped record is announced by a record of type
//                   0x405 without data: read again (default off)
// A bad line is reported on standard error and left out; each line, once
// done or left out, is appended to $BOARD_ROOT/devhost/oam_atm1.done.
#pragma once

#include "dev_file.h"
#include "wait_queue.h"

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

constexpr size_t BERT_QUEUED_CELLS = 1700;

class BertDevice {
public:
    // Its files: DIR/oam_atm1.setup and DIR/oam_atm1.done.
    explicit BertDevice(const std::string& dir);
    BertDevice(const BertDevice&) = delete;
    BertDevice& operator=(const BertDevice&) = delete;

    static void script_line(void* ctx, const std::string& line);

    std::mutex lock;
    WaitQueue waiters;
    std::deque<std::vector<uint8_t>> ind;
    size_t queued_cells = 0;
    int readers = 0;
    bool loops = true;
    bool announces_more = false;
    uint32_t flips = 0;
    std::string setup_log;
    std::string done_log;

    // With the lock held: a written record's payload comes back.
    void loop_back(const uint8_t* payload, size_t len);
};

extern const DevOps bert_device_ops;
