// The controller's side of the link in tests: frames as the controller
// writes them (little-endian type and length) and scenario steps for the
// controller simulator.
#pragma once

#include "board_kit.h"

#include <string>

namespace kit {

// A frame as the controller writes it.
Bytes controller_frame(uint16_t type, const Bytes& body, uint8_t ctrl0 = 0, uint8_t ctrl1 = 0, uint8_t ctrl2 = 0);

// Bytes first, first + 1, ... (modulo 256).
Bytes counting(size_t len, uint8_t first = 0);

// Display image segment 123: transfer number, segment number, bytes still to
// come (this segment included), 256 image bytes.
Bytes display_segment(uint8_t transfer, uint8_t number, uint16_t to_come, uint8_t fill = 0x5A);

// Body of test start 9 with host 192.0.2.1 given as an address.
Bytes test_start_body(uint8_t test_type);
// The same for a ping (type 2) of that many requests (0: until stopped), one
// a second, 64 bytes, path MTU discovery "do".
Bytes ping_start_body(uint32_t count);

// "01 02 0a", as scenarios and the log write bytes.
std::string hex(const Bytes& bytes);

// A scenario step that sends the frame, its body as given: a test sends
// short and long bodies on purpose (any-length).
std::string send_step(uint16_t type, const Bytes& ctrl, const Bytes& body);
// A scenario step that sends the bytes as one frame exactly as given.
std::string raw_step(const Bytes& frame);

} // namespace kit
