// linkknob's command line: the words after the program's name (the input
// split at zero bytes, as the kernel hands them over) through the whole
// program, against the device host's /dev/ephy (tool_device.h). What is
// sound: the program returns 0, 1 (the usage) or 255 (a failed register
// access).
#include "fuzz_kit.h"
#include "tool_device.h"

#include "ephy_device.h"

#include <cstdio>
#include <cstdlib>

int linkknob_main(int argc, char** argv);

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    // The program's report would flood the run's output.
    if (freopen("/dev/null", "w", stdout) == nullptr)
        abort();
    return fuzz::default_flags(argc, argv, {fuzz::max_len(256)});
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static EphyDevice phy{fuzz::board_root()("/devhost/ephy")};
    static fuzz::ToolDevice device{"/dev/ephy", &phy, ephy_device_ops};
    int status = fuzz::run_tool(linkknob_main, "linkknob", data, size);
    if (status != 0 && status != 1 && status != 255)
        abort();
    return 0;
}
