// The device host's script for /dev/sdrv2: an interface's counters file
// under $BOARD_ROOT/devhost/sdrv2, read at the device's one request. The
// input is the request's argument block (the interface name first) followed
// by the text of the file of interface "nas0".
#include "fuzz_kit.h"

#include "sdrv2_device.h"
#include "sdrv_ioctl.h"

#include <cstring>
#include <filesystem>
#include <fstream>

namespace {

struct Counters {
    const kit::BoardRoot& root = fuzz::board_root();
    Sdrv2Device device{root("/devhost/sdrv2")};
    Counters() { std::filesystem::create_directories(device.counters_dir); }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Counters counters;
    if (size < SDRV_IF_STATS_LEN)
        return 0;
    {
        std::ofstream file(counters.device.counters_dir + "/nas0", std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char*>(data + SDRV_IF_STATS_LEN), std::streamsize(size - SDRV_IF_STATS_LEN));
    }
    uint8_t arg[SDRV_IF_STATS_LEN];
    memcpy(arg, data, sizeof arg);
    DevFile file{&counters.device, O_RDWR};
    (void)sdrv2_device_ops.ioctl(&file, SDRV_IOC_IF_STATS, arg, sizeof arg);
    return 0;
}
