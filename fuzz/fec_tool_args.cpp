// fec_tool's command line: the words after the program's name (the input
// split at zero bytes, as the kernel hands them over) through the whole
// program (tool_device.h), against eth0's register file under the board
// root, one register of which fails. The register file is written afresh
// for every input.
#include "fuzz_kit.h"
#include "tool_device.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

int fec_tool_main(int argc, char** argv);

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    // The program's report would flood the run's output.
    if (freopen("/dev/null", "w", stdout) == nullptr)
        abort();
    return fuzz::default_flags(argc, argv, {fuzz::max_len(128)});
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::string registers = fuzz::board_root()("/devhost/eth0_mii");
    std::filesystem::create_directories(std::filesystem::path(registers).parent_path());
    {
        std::ofstream out(registers);
        for (int n = 0; n < 32; ++n)
            out << (n == 9 ? "----" : n == 1 ? "786d" : n == 17 ? "0c00" : "0000") << '\n';
    }
    fuzz::run_tool(fec_tool_main, "fec_tool", data, size);
    return 0;
}
