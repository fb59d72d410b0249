// jumperd's command line: the words after the program's name (the input
// split at zero bytes, as the kernel hands them over) through the whole
// program, against the device host's /dev/danube_port (tool_device.h).
// What is sound: the program returns 0 or 255 (no port driver, no argument),
// and every pin request it makes is taken.
#include "fuzz_kit.h"
#include "tool_device.h"

#include "danube_port_device.h"

#include <cstdio>
#include <cstdlib>

int jumperd_main(int argc, char** argv);

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    // The program's report would flood the run's output.
    if (freopen("/dev/null", "w", stdout) == nullptr)
        abort();
    return fuzz::default_flags(argc, argv, {fuzz::max_len(64)});
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static DanubePortDevice port{{}, fuzz::board_root()("/devhost/danube_port.log"),
                                 fuzz::board_root()("/devhost/danube_port.refuse")};
    static fuzz::ToolDevice device{"/dev/danube_port", &port, danube_port_device_ops};
    std::remove(port.log_path.c_str());
    int status = fuzz::run_tool(jumperd_main, "jumperd", data, size);
    if (status != 0 && status != 255)
        abort();
    return 0;
}
