// One frame of the link as a line of the simulator's log:
//   "ctrl -> linux  14 MSG_ECHO_REQ  tCtrl 0 1 2  body 01 02 03 04"
//   "linux -> ctrl  11 MSG_TEST_RESULT  tCtrl 2 0 1  ok 1, result 7 "No Ping
//    Error", ...  (8 bytes)"
// The name comes from the message catalogue ("?" for a type it lacks), the
// fields from the table of body layouts (body_layouts.h). A body whose
// fields are named shows them and its length; its bytes follow only when
// full is set. A body without named fields shows its bytes: runs of zero
// bytes shortened, a secret's bytes not shown, and a long one (a table of
// the xDSL reports) its first bytes and its length unless full is set.
// A frame shorter than its head, or whose length field disagrees with its
// size, is marked as such.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

enum class Direction { TO_LINUX, FROM_LINUX };

std::string frame_text(Direction direction, const std::vector<uint8_t>& frame, bool full = false);
