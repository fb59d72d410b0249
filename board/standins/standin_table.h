// The table of the stand-ins' settings (standin_table.cpp).
#pragma once

#include <string>

namespace standin {

struct tStandinSetting {
    const char* programs; // blank-separated program names; "*": every stand-in
    const char* key;      // STANDIN_<NAME>_<KEY>
    const char* fallback; // the value when it is not set; nullptr: the program works it out (see what)
    const char* what;
};

// The row of a program's setting (its own before a "*" row); nullptr when
// the table does not list it.
const tStandinSetting* find_standin_setting(const std::string& program, const char* key);

// The stand-in's name of a program, written as its name or as in its
// variables ("ins.voip" or "INS_VOIP"); "" when the stand-in does not run
// under that name.
std::string standin_program(const std::string& name);

// The whole table, as `standin --list` prints it.
std::string standin_table_text();

} // namespace standin
