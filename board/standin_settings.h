// A stand-in's settings for one run of the system, kept as files below the
// board root: $BOARD_ROOT/standins/STANDIN_<NAME>_<KEY> holds the value of
// the variable of that name (board/standins/standin.h). A scenario of the
// controller simulator writes them; a stand-in that starts afterwards takes
// such a file before its environment.
#pragma once

#include <string>

// The variable of a stand-in's setting: "traceroute", "HOPS" ->
// "STANDIN_TRACEROUTE_HOPS" (other characters than letters and digits of
// the program name as "_").
std::string standin_variable(const std::string& program, const std::string& key);

// The folder of the settings; "" without a board root.
std::string standin_settings_dir();
