/*
 * Parses an on/off word and finishes script lines; a faulty line also reaches the done log, after
 * its fault has gone to standard error.
 */
#include "oam_common.h"

#include <cstdio>
#include <fstream>

bool on_off(const std::string& word, bool* value)
{
    if (word != "on" && word != "off")
        return false;
    *value = word == "on";
    return true;
}

void script_line_done(const char* device, const char* fault, const std::string& line, const std::string& done_log)
{
    if (fault != nullptr)
        fprintf(stderr, "devhost: %s: %s: \"%s\"\n", device, fault, line.c_str());
    std::ofstream(done_log, std::ios::app) << line << '\n';
}
