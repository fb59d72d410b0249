/*
 * Turns environment variables into a tDslsimSettings that already holds its defaults, then hands
 * out the configured faults while commands run. A variable that is unset or empty leaves its
 * default in place. Reading stops at the first bad value, with the earlier fields already stored.
 * take_fault later changes the run counters inside the same settings object.
 */
#include "dslsim_settings.h"

#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace {

std::string env(const char* name)
{
    const char* value = getenv(name);
    return value == nullptr ? "" : value;
}

// Empty text is refused first because strtol would read it as 0. "12x" fails on the leftover x and
// "-1" on its sign; value may be overwritten even on failure.
bool parse_number(const std::string& text, int base, long* value)
{
    if (text.empty())
        return false;
    char* end;
    *value = strtol(text.c_str(), &end, base);
    return *end == '\0' && *value >= 0;
}

// Empty text gives no parts and a trailing separator adds none, but an empty part in the middle is
// kept: "a::b" gives three.
std::vector<std::string> split(const std::string& text, char sep)
{
    std::vector<std::string> parts;
    std::stringstream in(text);
    std::string part;
    while (std::getline(in, part, sep))
        parts.push_back(part);
    return parts;
}

// "lsg:late:200:3" gives command lsg, mode late, arg 200, times 3. An empty third part keeps arg
// at 0, so "lsg:none::2" limits the runs without an argument.
bool parse_fault(const std::string& item, tDslsimFault* fault)
{
    std::vector<std::string> f = split(item, ':');
    if (f.size() < 2 || f.size() > 4 || f[0].empty())
        return false;
    fault->command = f[0];
    fault->mode = f[1];
    if (f.size() >= 3 && !f[2].empty() && !parse_number(f[2], 10, &fault->arg))
        return false;
    if (f.size() == 4 && !parse_number(f[3], 10, &fault->times))
        return false;
    static const char* const modes[] = {"none", "late", "size", "nreturn", "malformed", "ignore", "die"};
    for (const char* mode : modes)
        if (fault->mode == mode)
            return true;
    return false;
}

bool bad(const char* name, const std::string& value)
{
    fprintf(stderr, "dslsim: %s does not read: \"%s\"\n", name, value.c_str());
    return false;
}

} // namespace

bool read_dslsim_settings(tDslsimSettings* s)
{
    s->log_path = env("DSLSIM_LOG");

    std::string pipes = env("DSLSIM_PIPES");
    if (pipes.rfind("late:", 0) == 0) {
        s->pipes = "late";
        if (!parse_number(pipes.substr(5), 10, &s->pipes_delay_ms))
            return bad("DSLSIM_PIPES", pipes);
    } else if (pipes == "never" || pipes == "now") {
        s->pipes = pipes;
    } else if (!pipes.empty()) {
        return bad("DSLSIM_PIPES", pipes);
    }

    std::string boot = env("DSLSIM_BOOT");
    if (!boot.empty() && !parse_number(boot, 10, &s->boot_queries))
        return bad("DSLSIM_BOOT", boot);

    std::string line = env("DSLSIM_LINE");
    if (!line.empty()) {
        // The given states replace the defaults instead of following them.
        s->line_states.clear();
        std::istringstream words(line);
        std::string word;
        long state;
        while (words >> word) {
            if (!parse_number(word, 16, &state))
                return bad("DSLSIM_LINE", line);
            s->line_states.push_back(unsigned(state));
        }
        // A value of blanks only is refused, since the lsg answer indexes this list unchecked.
        if (s->line_states.empty())
            return bad("DSLSIM_LINE", line);
    }

    s->training_file = env("DSLSIM_TRAINING") != "none";
    s->ignore_term = env("DSLSIM_TERM") == "ignore";

    std::string faults = env("DSLSIM_FAULTS");
    for (const std::string& item : split(faults, ',')) {
        tDslsimFault fault;
        if (!parse_fault(item, &fault))
            return bad("DSLSIM_FAULTS", faults);
        s->faults.push_back(fault);
    }
    return true;
}

const tDslsimFault* take_fault(tDslsimSettings* s, const std::string& command)
{
    for (tDslsimFault& fault : s->faults) {
        // A used-up entry is passed over, so a later one for the same command takes its place:
        // "lsg:none::1,lsg:late:50" drops the first answer and delays the rest.
        if (fault.command != command || (fault.times != 0 && fault.used >= fault.times))
            continue;
        ++fault.used;
        // Points into the faults list, so it holds only while that list is not changed.
        return &fault;
    }
    return nullptr;
}
