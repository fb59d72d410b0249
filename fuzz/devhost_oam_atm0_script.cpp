// The device host's script for /dev/oam_atm0 (the ATM line): what a test
// writes into the pipe $BOARD_ROOT/devhost/oam_atm0, cut into lines as the
// pipe's reader cuts them, each line handed to the script's handler with the
// line's far end joined to the simulated driver. Every line, done or left
// out, is appended to the done log once.
#include "fuzz_kit.h"

#include "atm_line_script.h"

#include <cstdlib>
#include <fstream>
#include <string>

namespace {

struct Line {
    const kit::BoardRoot& root = fuzz::board_root();
    std::string done_log = root("/oam_atm0.done");
    AtmLineScript script{root("/")};

    Line() { script.start(); }
    ~Line() { script.stop(); }
};

size_t lines_in(const std::string& path)
{
    std::ifstream in(path);
    size_t n = 0;
    for (std::string line; std::getline(in, line);)
        ++n;
    return n;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Line line;
    std::remove(line.done_log.c_str());
    std::string pending(reinterpret_cast<const char*>(data), size);
    size_t handed = 0;
    for (size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1), ++handed)
        AtmLineScript::script_line(&line.script, pending.substr(0, end));
    if (lines_in(line.done_log) != handed)
        abort();
    return 0;
}
