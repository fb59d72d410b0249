// The answers of the DSL daemon's stand-in: a line that trains once the
// firmware has booted, counters that grow with every query and per-tone
// tables of a typical ADSL2+ annex A line, in the daemon's answer formats.
#pragma once

#include "dslsim_settings.h"

#include <map>
#include <string>
#include <vector>

struct tDslsimLine {
    const tDslsimSettings* settings;
    long asg_queries = 0;
    size_t line_step = 0;
    bool stopped = false;
    std::map<std::string, unsigned> queries; // runs per command line
};

// The training values as the driver's file offers them.
std::string training_text();

// The answer to a command (its words), the line moved on by it.
std::string scripted_answer(const std::vector<std::string>& words, tDslsimLine* line);

// Writes one answer to the acknowledge pipe, as the daemon does: opens it
// for writing (waiting for modemd's reader), writes the whole text, closes
// it. False, with errno kept, when the pipe cannot be opened.
bool write_answer(const std::string& ack_pipe, const std::string& answer);
