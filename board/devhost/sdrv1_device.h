// /dev/sdrv1, a simulation of the outside driver's status records: each read
// returns one status of SDRV1_RECORDS records of SDRV1_RECORD_LEN bytes; a
// record's byte 0 bit 0 says that it changed. The device is readable while a
// status waits.
//
// Tests script it through the pipe $BOARD_ROOT/devhost/sdrv1: each line is
// one status, a list of items R:HEX separated by blanks, R the record number
// 0-7 and HEX the record's first bytes as hex digits, two per byte; bytes and
// records not named are 0. "6:0100000010" is a status in which only record
// 6 changed, with the link word 0x00000010. A bad line is reported on
// standard error and left out.
#pragma once

#include "dev_file.h"
#include "wait_queue.h"

#include <array>
#include <deque>
#include <mutex>
#include <string>

constexpr size_t SDRV1_RECORDS = 8;
constexpr size_t SDRV1_RECORD_LEN = 125;
constexpr size_t SDRV1_STATUS_LEN = SDRV1_RECORDS * SDRV1_RECORD_LEN;
constexpr size_t SDRV1_QUEUE = 16;

using Sdrv1Status = std::array<uint8_t, SDRV1_STATUS_LEN>;

struct Sdrv1Device {
    std::mutex lock;
    WaitQueue waiters;
    std::deque<Sdrv1Status> statuses;
};

extern const DevOps sdrv1_device_ops;

// Turns a script line into a status; nullptr, or what is wrong with it.
const char* parse_sdrv1_line(const std::string& line, Sdrv1Status* status);
// The handler of the script pipe (ctx: the device).
void sdrv1_script_line(void* ctx, const std::string& line);
