// One frame of the link as a line of the simulator's log:
//   "ctrl -> linux  14 MSG_ECHO_REQ  tCtrl 0 1 2  body 01 02 03 04"
// The name comes from the message catalogue ("?" for a type it lacks); a
// frame shorter than its head, or whose length field disagrees with its size,
// is marked as such.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

enum class Direction { TO_LINUX, FROM_LINUX };

std::string frame_text(Direction direction, const std::vector<uint8_t>& frame);
