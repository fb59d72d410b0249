// The one way the system sets its clock. On the board it sets the system
// time; under a board root (a PC running the board simulation or a test) it
// records the time in /var/board_clock below the root instead, so the PC's
// own clock is never changed.
#pragma once

#include <ctime>

constexpr const char* BOARD_CLOCK_RECORD = "/var/board_clock";

// 0 when the clock was set (or the time recorded), -1 otherwise.
int set_board_clock(time_t seconds);
