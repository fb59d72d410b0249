/*
 * Turns one line of test script into a change of the far end's settings, a burst of injected cells
 * or a call into the simulated ATM driver. The script pipe hands each line to script_line, which
 * has apply do the work and then passes the verdict on with the done log's path. Settings are
 * changed as a whole: apply edits a copy and stores it at the end, so a refused line leaves the
 * old ones in force. Cells travel the other way, from the far end's callback to the sent log.
 */
#include "atm_line_script.h"

#include "hex_text.h"
#include "kernel_host.h"
#include "oam_common.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

namespace {

constexpr unsigned long MAX_DELAY_MS = 60000;
constexpr unsigned long MAX_INJECTED = 100;
constexpr size_t STATI_LEN = 124;

// A count of at most max from the word; false when it is none.
bool count_of(const std::string& word, unsigned long max, unsigned long* value)
{
    char* end;
    // strtoul takes "-1" and wraps it to a huge number, so the sign is refused here. A number too
    // large for it comes back as ULONG_MAX and fails the comparison with max.
    if (word.empty() || word[0] == '-')
        return false;
    *value = strtoul(word.c_str(), &end, 10);
    return *end == '\0' && *value <= max;
}

void log_sent(const std::string& path, const AtmCell& cell)
{
    // Each snprintf writes two digits and a terminator that the next one overwrites; 52 bytes fill
    // 104 characters, and the last terminator ends the string.
    char hex[2 * sizeof(AtmCell) + 2];
    for (size_t i = 0; i < cell.size(); ++i)
        snprintf(hex + 2 * i, 3, "%02x", cell[i]);
    std::ofstream(path, std::ios::app) << hex << '\n';
}

} // namespace

// The callback reads sent_log_ through this, so that member must be declared before far_end_ and
// the object must not be copied or moved.
AtmLineScript::AtmLineScript(const std::string& dir)
    : sent_log_(dir + "/oam_atm0.sent"), done_log_(dir + "/oam_atm0.done"),
      far_end_([this](const AtmCell& cell) { log_sent(sent_log_, cell); })
{
}

void AtmLineScript::script_line(void* ctx, const std::string& line)
{
    auto* script = static_cast<AtmLineScript*>(ctx);
    script_line_done("oam_atm0", script->apply(line), line, script->done_log_);
}

// What is wrong with a script line, or nullptr when it was done.
const char* AtmLineScript::apply(const std::string& line)
{
    std::istringstream in(line);
    std::string request, word, extra;
    in >> request;
    AtmFarEnd::Settings s = far_end_.settings();
    if (request == "silent") {
        s.answers = false;
        far_end_.set(s);
        return nullptr;
    }
    if (!(in >> word))
        return "a request without its value";
    unsigned long n;
    if (request == "answer") {
        if (!count_of(word, MAX_DELAY_MS, &n))
            return "answer takes a delay of 0 to 60000 ms";
        s.answers = true;
        s.answer_delay_ms = uint32_t(n);
    } else if (request == "corrupt") {
        if (!on_off(word, &s.corrupts))
            return "corrupt takes on or off";
    } else if (request == "confirm") {
        // A number is tried before on or off: "confirm 0" and "confirm on" both end as confirming
        // with a delay of 0.
        if (count_of(word, MAX_DELAY_MS, &n)) {
            s.confirms = true;
            s.confirm_delay_ms = uint32_t(n);
        } else if (on_off(word, &s.confirms)) {
            s.confirm_delay_ms = 0;
        } else {
            return "confirm takes on, off or a delay of 0 to 60000 ms";
        }
    } else if (request == "vcc") {
        bool open;
        if (!on_off(word, &open))
            return "vcc takes on or off";
        // The driver is entered only with the CPU held; the hold ends with this block, before the
        // far end's settings are stored.
        CpuHold hold;
        danube_atm_set_vcc(open);
    } else if (request == "inject") {
        std::vector<uint8_t> bytes;
        // Set before the test, because a line without a count leaves n untouched.
        n = 1;
        if (!append_hex_bytes(word, &bytes) || bytes.size() != sizeof(AtmCell) ||
            ((in >> extra) && (!count_of(extra, MAX_INJECTED, &n) || n == 0)))
            return "inject takes a cell of 52 bytes in hex and a count of 1 to 100";
        AtmCell cell;
        memcpy(cell.data(), bytes.data(), cell.size());
        far_end_.inject(cell, unsigned(n));
    } else if (request == "stati") {
        std::vector<uint8_t> bytes;
        // The offset's own limit keeps the sum from wrapping: offset 120 takes 4 bytes, and a
        // fifth is refused.
        if (!count_of(word, STATI_LEN, &n) || !(in >> extra) || !append_hex_bytes(extra, &bytes) ||
            n + bytes.size() > STATI_LEN)
            return "stati takes an offset and hex bytes within the 124-byte block";
        CpuHold hold;
        danube_atm_set_stati(n, bytes);
    } else {
        return "unknown request";
    }
    far_end_.set(s);
    return nullptr;
}
