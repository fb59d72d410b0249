// The DSL daemon's answers as modemd reads them: any text of up to 16383
// bytes (what the pipe client hands on) through every answer parser, each
// filling its stored answer or line table, and the clip used to put an answer in a log
// line. A parser reads no further than the text's end and never takes the
// answer for a format.
#include "fuzz_kit.h"

#include "ifxa_pipe.h"
#include "ifxa_records.h"
#include "ifxa_state.h"
#include "ifxa_tables.h"
#include "qvdbg.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

const tIfxaParser parsers[] = {
    scan_lsg,        scan_asg,         scan_acs,         sscan_g997lig_0, sscan_g997lig_1, scan_g997lsg_0,
    scan_g997lsg_1,  scan_g997lsg_training, scan_lfsg,   scan_pmlictg,    scan_g997fpsg_0, scan_g997fpsg_1,
    scan_g997xtusesg, scan_g997csg_0,  scan_g997csg_1,   scan_pmcctg_0,   scan_pmcctg_1,   scan_pmdpcsg_0,
    scan_pmdpcsg_1,  scan_pmlscsg_0,   scan_pmlscsg_1,  scan_g997bansg,  scan_g997sansg,  scan_g997dqlng_1,
    scan_g997dhlogg_0, scan_g997dhlogg_1,
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    // The traces and the open-mode line would flood the run's output.
    qvdebug_level = 0;
    if (freopen("/dev/null", "w", stdout) == nullptr)
        abort();
    return fuzz::default_flags(argc, argv, {fuzz::max_len(IFXA_ANSWER_SIZE - 1)});
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size >= IFXA_ANSWER_SIZE)
        return 0;
    // The answer as the pipe client leaves it: its bytes and a zero, in a
    // block of exactly that size, so that a read past the end is seen.
    std::vector<char> answer(data, data + size);
    answer.push_back('\0');
    ifxa = tIfxaProgram{};
    ifxa_invalidate_answers();
    ifxa_clear_tables();
    for (tIfxaParser parser : parsers) {
        int result = parser(answer.data());
        if (result > 0)
            abort();
    }
    const char* clipped = ifxa_clip_text(answer.data(), 64);
    if (strlen(clipped) > 64 || strncmp(clipped, answer.data(), strlen(clipped)) != 0)
        abort();
    return 0;
}
