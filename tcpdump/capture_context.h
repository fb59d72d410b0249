// The capture contexts of the capture task: 2 x 2 of them, by context index
// (0 WAN, 1 LAN) and line-mode id. The task keeps the requester, the worker
// and the stream-search timer of each; a worker fills the worker part of its
// own context, inherited at the fork.
#pragma once

#include "capture_request.h"
#include "messages.h"
#include "timer.h"

#include <cstddef>
#include <cstdint>

struct pcap;
struct pcap_dumper;

constexpr int NOF_CAPTURE_CONTEXTS = 2;
constexpr int NOF_CAPTURE_LINE_MODES = 2;

// The request copy of a context: body bytes 5 to 217.
constexpr size_t CAP_REQ_COPY_LEN = CAP_REQ_MDI_ON - CAP_REQ_IFACE;

// Kinds of MSG_CAPTURE_STATUS (230).
enum : uint32_t {
    CAPTURE_STARTED = 0,
    CAPTURE_ENDED = 1,
    CAPTURE_FAILED = 2,
    CAPTURE_PACKET = 3,
};
constexpr uint16_t CAP_STATUS_LEN = 33;

// Statistics window of the per-packet reports.
struct tCaptureStats {
    uint32_t first_sec;
    uint32_t first_usec;
    uint32_t last_sec;
    uint32_t last_usec;
    uint32_t window_bytes;
    int32_t window_packets; // -1 until the first packet
    uint32_t total_packets;
};

// The worker's part of a context, cleared and filled by the worker.
struct tCaptureWorkerPart {
    pcap_dumper* dump_file;
    // The file's size as written so far, counted instead of asked for at
    // every packet (a seek each).
    uint64_t file_bytes;
    pcap* capture;
    char error_text[256];
    tCaptureStats stats;
    uint8_t line_mode_id;
    uint8_t test_id;
    uint8_t request[CAP_REQ_COPY_LEN]; // interface name up to netmask
    uint8_t mdi_on;
    uint8_t mdi_mode;
    uint16_t search_time;
    uint8_t group[4]; // last octet first
    uint16_t port;
    uint8_t id_loss;
    uint8_t search_running;
};

struct tCaptureContext {
    uint32_t requester; // slot of the last 227's sender
    uint8_t search_timer_running;
    tTimerId search_timer;
    pid_t worker_pid; // 0 when none
    uint8_t context_index;
    uint8_t line_mode_id;
    tCaptureWorkerPart worker;
};

extern tCaptureContext tGlobal[NOF_CAPTURE_CONTEXTS][NOF_CAPTURE_LINE_MODES];
extern tCaptureContext* pGlobal;

// Request fields read from the copy in the worker part.
const uint8_t* capture_request_field(const tCaptureContext& ctx, size_t body_offset);

// MSG_CAPTURE_STATUS of a context: {index, kind, the seven statistics}.
tMsg* create_capture_status(const tCaptureContext& ctx, uint32_t kind);
