// The device host's script for /dev/sdrv1: what a test writes into the pipe
// $BOARD_ROOT/devhost/sdrv1, cut into lines as the pipe's reader cuts them,
// each line handed to the device's handler; the statuses it queued are then
// read from the device as the system reads them, one whole status a read.
#include "fuzz_kit.h"

#include "sdrv1_device.h"

#include <cerrno>
#include <fcntl.h>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Sdrv1Device device;
    std::string pending(reinterpret_cast<const char*>(data), size);
    for (size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1))
        sdrv1_script_line(&device, pending.substr(0, end));

    DevFile file{&device, O_RDONLY | O_NONBLOCK};
    const DevCall call{O_NONBLOCK, nullptr};
    uint8_t status[SDRV1_STATUS_LEN];
    size_t queued = device.statuses.size();
    if (queued > SDRV1_QUEUE)
        abort();
    for (size_t i = 0; i < queued; ++i)
        if (sdrv1_device_ops.read(&file, call, status, sizeof status) != ssize_t(SDRV1_STATUS_LEN))
            abort();
    if (sdrv1_device_ops.read(&file, call, status, sizeof status) != -EAGAIN)
        abort();
    return 0;
}
