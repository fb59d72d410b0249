// Whole numbers written in decimal, as the controller simulator's scenarios
// and the stand-ins' settings give them.
#pragma once

#include <string>

// The word as a number from min to max; false when it is not all decimal
// digits (after an optional "-") or lies outside.
bool parse_decimal(const std::string& word, long min, long max, long* value);
