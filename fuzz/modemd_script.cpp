// The modem script that modemd writes for the DSL daemon from the open
// request's interop options: any count byte and any ids. What is sound: the
// script is written, its sections stand in their order, and each id of the
// interop table among the first ids that the request holds (at most 16)
// gives one read-modify-write of its register; any other id gives none.
//
// Input: [0] the interop count, then the ids (up to 16).
#include "fuzz_kit.h"

#include "ifxa_daemon.h"
#include "ifxa_state.h"
#include "qvdbg.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    // The assertion traces would flood the run's output.
    qvdebug_level = 0;
    return fuzz::default_flags(argc, argv, {fuzz::max_len(1 + IFXA_MAX_INTEROP_IDS)});
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::string path = fuzz::board_root()("/modem.scr");
    if (size < 1 || size > 1 + IFXA_MAX_INTEROP_IDS)
        return 0;
    ifxa = tIfxaProgram{};
    ifxa.request.interop_count = data[0];
    std::copy(data + 1, data + size, ifxa.request.interop_ids);
    if (ifxa_write_modem_script(path.c_str()) != 0)
        abort();

    size_t known = 0;
    for (size_t i = 0; i < std::min<size_t>(data[0], IFXA_MAX_INTEROP_IDS); ++i) {
        uint8_t id = ifxa.request.interop_ids[i];
        for (const tIfxaInteropRow& row : ifxa_interop_table)
            known += row.id == id;
    }
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    std::string script = text.str();
    size_t writes = 0;
    for (size_t at = 0; (at = script.find("\ncw ", at)) != std::string::npos; ++at)
        ++writes;
    size_t configuration = script.find("[WaitForConfiguration]={\n}\n");
    size_t activate = script.find("[WaitForLinkActivate]={\n");
    size_t common = script.find("}\n\n[Common]={\n}\n");
    if (writes != known || configuration == std::string::npos || activate == std::string::npos ||
        common == std::string::npos || !(configuration < activate && activate < common) ||
        common + 16 != script.size())
        abort();
    return 0;
}
