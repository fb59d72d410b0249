// The requests of the capture task and its answers, as both sides read and
// write them: MSG_CAPTURE_START (227) and MSG_CAPTURE_STOP (228) from the
// requester, MSG_CAPTURE_STARTED (229) and MSG_CAPTURE_ENDED (231) back.
// Bodies are big-endian.
#pragma once

#include <cstddef>
#include <cstdint>

// Body of MSG_CAPTURE_START (227).
enum : size_t {
    CAP_REQ_CONTEXT = 0,
    CAP_REQ_REQUESTER = 1,
    CAP_REQ_IFACE = 5,
    CAP_REQ_COUNT = 69,
    CAP_REQ_SNAPLEN = 73,
    CAP_REQ_PROMISC = 75,
    CAP_REQ_TIMEOUT = 76,
    CAP_REQ_FILTER = 78,
    CAP_REQ_FILE = 142,
    CAP_REQ_LIMIT = 206,
    CAP_REQ_MODE = 210,
    CAP_REQ_NETMASK = 214,
    CAP_REQ_MDI_ON = 218,
    // The MDI request: mode, search time, stream group, port, identification flag.
    CAP_REQ_MDI_MODE = 219,
    CAP_REQ_SEARCH_TIME = 220,
    CAP_REQ_GROUP = 222,
    CAP_REQ_PORT = 226,
    CAP_REQ_ID_LOSS = 228,
    CAP_REQ_LEN = 229,
};
constexpr size_t CAP_IFACE_LEN = 16;
constexpr size_t CAP_FILTER_LEN = 64;
constexpr size_t CAP_FILE_LEN = 64;
constexpr size_t CAP_MDI_REQUEST_LEN = CAP_REQ_LEN - CAP_REQ_MDI_MODE;
static_assert(CAP_REQ_IFACE + CAP_IFACE_LEN <= CAP_REQ_COUNT && CAP_REQ_FILTER + CAP_FILTER_LEN == CAP_REQ_FILE &&
              CAP_REQ_FILE + CAP_FILE_LEN == CAP_REQ_LIMIT);

// Interface mode bits of a request.
constexpr uint32_t CAP_MODE_CAPTURE = 1u << 0;
constexpr uint32_t CAP_MODE_PACKET_REPORT = 1u << 1;

constexpr uint8_t MDI_MODE_AUTO = 0;
constexpr uint8_t MDI_MODE_MANUAL = 1;

// MSG_CAPTURE_STOP {context}, MSG_CAPTURE_STARTED {started, context},
// MSG_CAPTURE_ENDED {context}.
constexpr size_t CAP_STOP_CONTEXT = 0;
constexpr uint16_t CAP_STOP_LEN = 1;
constexpr size_t CAP_STARTED_FLAG = 0;
constexpr size_t CAP_STARTED_CONTEXT = 1;
constexpr uint16_t CAP_STARTED_LEN = 2;
constexpr size_t CAP_ENDED_CONTEXT = 0;
constexpr uint16_t CAP_ENDED_LEN = 1;
