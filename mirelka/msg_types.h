// The system-wide message type catalogue, shared by every program and by
// the controller.
#pragma once

#include <cstdint>

enum : uint16_t {
    MSG_PROCESS_READY = 1,
    MSG_PROCESS_START = 2,
    MSG_CLOSE_QUEUE = 3,
    MSG_TEXT_COMMAND = 41,
    MSG_DISPLAY_BITMAP_START = 122,
    MSG_DISPLAY_BITMAP_SEGMENT = 123,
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
