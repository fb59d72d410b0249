// The device host's /dev/ephy: its scripted files $BOARD_ROOT/devhost/ephy/
// status and cable_test holding any text, then any sequence of the PHY
// driver's requests with any argument, as the host hands them over (a flat
// block of the request's size). A request answers 0, or fails with EIO (a
// scripted file that does not read as its numbers), EINVAL (a register
// beyond the 32) or ENOTTY (no request of the PHY).
//
// Input: the status file's text, a zero byte, the cable test file's text, a
// zero byte, then requests until the input ends, each [0] the request
// (of the seven, or another number: u32 LE follows) and 24 argument bytes.
#include "fuzz_kit.h"

#include "ephy_device.h"
#include "ephy_ioctl.h"
#include "task_target.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sys/ioctl.h>

namespace {

constexpr unsigned REQUESTS[] = {PHY_IOC_ENABLE, PHY_IOC_DISABLE, PHY_IOC_REG_ACCESS, PHY_IOC_STATUS,
                                 PHY_IOC_RESET,  PHY_IOC_CONFIG,  PHY_IOC_CABLE_TEST};
constexpr uint8_t NOF_REQUESTS = sizeof REQUESTS / sizeof REQUESTS[0];
constexpr size_t ARG_ROOM = 24;

std::string text_until_zero(fuzz::InputReader& in)
{
    std::string text;
    while (!in.empty()) {
        uint8_t c = in.byte();
        if (c == 0)
            break;
        text.push_back(char(c));
    }
    return text;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const kit::BoardRoot& root = fuzz::board_root();
    static EphyDevice device{root("/ephy")};
    std::filesystem::create_directories(device.script_dir);
    fuzz::InputReader in(data, size);
    std::ofstream(device.script_dir + "/status") << text_until_zero(in);
    std::ofstream(device.script_dir + "/cable_test") << text_until_zero(in);
    std::remove((device.script_dir + "/requests").c_str());
    DevFile file{&device, O_RDWR};
    while (!in.empty()) {
        uint8_t selector = in.byte();
        unsigned request = selector < NOF_REQUESTS ? REQUESTS[selector] : selector == NOF_REQUESTS
                                                                             ? unsigned(in.le16() | in.le16() << 16)
                                                                             : REQUESTS[selector % NOF_REQUESTS];
        uint8_t arg[ARG_ROOM] = {};
        kit::Bytes given = in.bytes(ARG_ROOM);
        std::copy(given.begin(), given.end(), arg);
        size_t len = std::min<size_t>(_IOC_SIZE(request), ARG_ROOM);
        int answer = ephy_device_ops.ioctl(&file, request, arg, len);
        if (answer != 0 && answer != -EIO && answer != -EINVAL && answer != -ENOTTY)
            fuzz::fail("a request of /dev/ephy answers outside its errors");
    }
    return 0;
}
