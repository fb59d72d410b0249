// modemd's program state: the line state machine, the last line state read
// from the daemon, the daemon's process and the copy of the open request.
#pragma once

#include "timer.h"

#include <cstdint>
#include <sys/types.h>

// Line state machine.
enum : uint32_t {
    IFXA_STATE_IDLE = 0,     // no line
    IFXA_STATE_OPEN = 1,     // daemon running, line not in showtime
    IFXA_STATE_CLOSING = 2,  // only while a close request is carried out
    IFXA_STATE_SHOWTIME = 3, // line in showtime
};

constexpr uint32_t IFXA_LINE_STATE_NONE = 0xFFFFFFFF; // no line state read yet
constexpr uint32_t IFXA_LINE_SHOWTIME_TC_SYNC = 0x801;
constexpr int IFXA_MAX_INTEROP_IDS = 16;

// Body bytes 1 to 20 of the last accepted open request.
struct tIfxaRequest {
    uint8_t unused0;
    uint8_t adsl_mode;
    uint8_t unused2;
    uint8_t interop_count;
    uint8_t interop_ids[IFXA_MAX_INTEROP_IDS];
};

struct tIfxaProgram {
    uint32_t state = IFXA_STATE_IDLE;
    uint32_t line_state = IFXA_LINE_STATE_NONE;
    uint8_t line_state_changed = 0;
    pid_t daemon_pid = -1;
    tIfxaRequest request{};
    tTimerId poll_timer{}; // user id 1 while a line is open, else 0
    uint32_t phase = 0;    // poll phase, reset on entering showtime
    uint32_t transfer = 0; // whole tables sent, for the chunks' transfer number
};

extern tIfxaProgram ifxa;

// The name of a line state, or the value as "'%X'" (static buffer).
const char* ifxa_line_state_name(uint32_t line_state);
