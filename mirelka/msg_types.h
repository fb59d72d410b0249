// The system-wide message type catalogue, shared by every program and by
// the controller.
#pragma once

#include <cstdint>

enum : uint16_t {
    MSG_PROCESS_READY = 1,
    MSG_PROCESS_START = 2,
    MSG_CLOSE_QUEUE = 3,
    MSG_TEST_START = 9,
    MSG_TEST_STOP = 10,
    MSG_TEST_RESULT = 11,
    MSG_PING_TIMEOUT = 19,
    MSG_PING_REPLY = 20,
    MSG_PING_END = 21,
    MSG_TRACEROUTE_HOP = 22,
    MSG_TEXT_COMMAND = 41,
    MSG_TRACEROUTE_END = 46,
    MSG_PING_ABORTED = 47,
    MSG_TRACEROUTE_TARGET = 51,
    MSG_ETH_IF_UP = 64,
    MSG_ETH_IF_DOWN = 68,
    MSG_TEST_PROGRAM_STARTED = 81,
    MSG_TEST_PROGRAM_ENDED = 82,
    MSG_VOIP_LINE_CONFIG = 91,
    MSG_TEST_ID_REQ = 107,
    MSG_TEST_ID_ASSIGNED = 108,
    MSG_DISPLAY_BITMAP_START = 122,
    MSG_DISPLAY_BITMAP_SEGMENT = 123,
    MSG_TEST_START_EXT = 129,
    MSG_VOIP_RELAY_A = 183,
    MSG_VOIP_RELAY_B = 184,
    MSG_DISPLAY_BITMAP_DONE = 209,
    MSG_DPRAM_CTRL = 221,
    MSG_TIMER_EXPIRED = 232,
    MSG_TIMER_START = 233,
    MSG_TIMER_STOP = 234,
    MSG_TIMER_TASK_END = 235,
    MSG_ONLINE_DEBUG_TEXT = 237,
};

// Catalogue name of a type, or nullptr for a type the catalogue lacks.
const char* msg_type_name(uint16_t type);
