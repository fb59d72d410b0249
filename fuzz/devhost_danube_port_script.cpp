// The device host's /dev/danube_port: its scripted file of refused pins,
// $BOARD_ROOT/devhost/danube_port.refuse, holding any text, then any
// sequence of pin requests with any argument, as the host hands them over.
// A request answers 0 and adds one line to the log, or fails with EIO (a
// refused pin) or ENOTTY (no pin request) and adds none.
//
// Input: the refuse file's text, a zero byte, then requests until the input
// ends, each [0] the request (of the three, or another number: u32 LE
// follows), [1] the argument's size (the request's own when even), and the
// 16 bytes of the pin request.
#include "fuzz_kit.h"

#include "danube_port.h"
#include "danube_port_device.h"
#include "task_target.h"

#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <sys/ioctl.h>

namespace {

constexpr unsigned REQUESTS[] = {PIN_IOC_OPEN_DRAIN, PIN_IOC_DIRECTION, PIN_IOC_OUTPUT};
constexpr uint8_t NOF_REQUESTS = sizeof REQUESTS / sizeof REQUESTS[0];
constexpr size_t ARG_ROOM = sizeof(pin_request);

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
    const kit::BoardRoot& root = fuzz::board_root();
    static DanubePortDevice device;
    device.log_path = root("/danube_port.log");
    device.refuse_path = root("/danube_port.refuse");
    fuzz::InputReader in(data, size);
    std::string refuse;
    while (!in.empty()) {
        uint8_t c = in.byte();
        if (c == 0)
            break;
        refuse.push_back(char(c));
    }
    std::ofstream(device.refuse_path) << refuse;
    std::remove(device.log_path.c_str());
    DevFile file{&device, O_RDWR};
    size_t logged = 0;
    while (!in.empty()) {
        uint8_t selector = in.byte();
        unsigned request = selector < NOF_REQUESTS ? REQUESTS[selector] : selector == NOF_REQUESTS
                                                                             ? unsigned(in.le16() | in.le16() << 16)
                                                                             : REQUESTS[selector % NOF_REQUESTS];
        uint8_t size_byte = in.byte();
        size_t len = size_byte % 2 == 0 ? _IOC_SIZE(request) : size_byte / 2;
        uint8_t arg[ARG_ROOM] = {};
        kit::Bytes given = in.bytes(ARG_ROOM);
        std::copy(given.begin(), given.end(), arg);
        len = std::min(len, ARG_ROOM);
        int answer = danube_port_device_ops.ioctl(&file, request, arg, len);
        if (answer == 0)
            ++logged;
        else if (answer != -EIO && answer != -ENOTTY)
            fuzz::fail("a pin request answers outside its errors");
    }
    if (lines_in(device.log_path) != logged)
        fuzz::fail("the pin log does not hold one line per request taken");
    return 0;
}
