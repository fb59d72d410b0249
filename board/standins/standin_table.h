// The table of the stand-ins' settings (standin_table.cpp).
#pragma once

#include "standin_values.h"

#include <string>

namespace standin {

struct tStandinSetting {
    const char* programs; // blank-separated program names; "*": every stand-in
    const char* key;      // STANDIN_<NAME>_<KEY>
    const char* fallback; // the value when it is not set; nullptr: the program works it out (see what)
    const char* what;
    tStandinValues values; // what a scenario may set it to
};

// The row of a program's setting (its own before a "*" row); nullptr when
// the table does not list it.
const tStandinSetting* find_standin_setting(const std::string& program, const char* key);

// What is wrong with a value of a program's setting, with the values that
// the setting takes; "" when it takes the value. Where the program's row
// and the "*" row both have the key, either's values are taken (pppd's
// RUN=session, every stand-in's RUN=none), and an empty value is taken
// wherever the setting's default is unset.
std::string standin_value_fault(const std::string& program, const char* key, const std::string& value);

// The stand-in's name of a program, written as its name or as in its
// variables ("ins.voip" or "INS_VOIP"); "" when the stand-in does not run
// under that name.
std::string standin_program(const std::string& name);

// The whole table, as `standin --list` prints it.
std::string standin_table_text();

} // namespace standin
