// Bytes written as hex digits, two per byte ("0a1B"), as the controller
// simulator's scenarios and the device host's scripts give them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Appends the bytes of the text; false when it is not whole pairs of hex
// digits.
bool append_hex_bytes(const std::string& hex, std::vector<uint8_t>* bytes);
