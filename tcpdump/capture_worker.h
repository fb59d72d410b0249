// The capture worker: the child that the capture task forks for one accepted
// MSG_CAPTURE_START. It opens the interface, captures into a pcap file (or
// for the stream analysis) and reports its start, per-packet statistics and
// its end by MSG_CAPTURE_STATUS.
#pragma once

#include "messages.h"

#include <cstdint>

// The worker's life with the request it was forked for; never returns.
[[noreturn]] void tcpdump_worker(const tMsg* request);

// Set-up, capture loop and close; non-zero when the loop ended without
// error, zero on any failure.
int iatd_capture(uint8_t line_mode_id, uint8_t test_id, const uint8_t* body);

// Exit statuses of a worker (nobody evaluates them).
constexpr int WORKER_EXIT_LOOP_END = 342;
constexpr int WORKER_EXIT_FAILED = -337;
