// The capture worker: the child that the capture task forks for one accepted
// MSG_CAPTURE_START. It opens the interface, captures into a pcap file (or
// for the stream analysis) and reports its start, per-packet statistics and
// its end by MSG_CAPTURE_STATUS.
#pragma once

#include "messages.h"

#include <csignal>
#include <cstdint>

// The worker's life with the request it was forked for; never returns.
// The worker's signals (block_worker_signals) are blocked when it starts:
// it unblocks them once its handlers are set.
[[noreturn]] void tcpdump_worker(const tMsg* request);

// Blocks the signals that stop or steer a worker and stores the mask they
// replaced in *before. The task holds them blocked across the fork, so that
// a stop sent right after the start waits for the worker's handler instead
// of ending it by the default action.
void block_worker_signals(sigset_t* before);

// Set-up, capture loop and close; non-zero when the loop ended without
// error, zero on any failure.
int iatd_capture(uint8_t line_mode_id, uint8_t test_id, const uint8_t* body);

// Exit statuses of a worker (nobody evaluates them).
constexpr int WORKER_EXIT_LOOP_END = 342;
constexpr int WORKER_EXIT_FAILED = -337;
