/*
 * Answers pin requests by writing them to a log instead of moving any pin. A request must be a
 * known command of the right size, then pass the refuse file, and only then is it timed and
 * logged. One lock covers these last steps, so concurrent requests are logged one after another.
 */
#include "danube_port_device.h"

#include "danube_port.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>

namespace {

const char* request_name(unsigned cmd)
{
    switch (cmd) {
    case PIN_IOC_OPEN_DRAIN:
        return "OD";
    case PIN_IOC_DIRECTION:
        return "DIR";
    case PIN_IOC_OUTPUT:
        return "OUT";
    default:
        return nullptr;
    }
}

bool refused(const std::string& path, uint32_t port, uint32_t pin)
{
    std::ifstream in(path);
    unsigned p, n;
    char dot;
    // "3.12" reads as 3, a dot and 12. A missing file refuses nothing, and reading stops at the
    // first entry that does not parse.
    while (in >> p >> dot >> n)
        if (dot == '.' && p == port && n == pin)
            return true;
    return false;
}

int danube_port_ioctl(DevFile* file, unsigned cmd, uint8_t* arg, size_t len)
{
    const char* name = request_name(cmd);
    if (name == nullptr || len != sizeof(pin_request))
        return -ENOTTY;
    pin_request req;
    memcpy(&req, arg, sizeof req);
    DanubePortDevice* dev = static_cast<DanubePortDevice*>(file->dev);
    std::lock_guard<std::mutex> hold(dev->lock);
    if (refused(dev->refuse_path, req.port, req.pin))
        return -EIO;
    // Taken under the lock, so times never run backwards down the log; 12 s and 345678901 ns give
    // 12345678.
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    FILE* log = fopen(dev->log_path.c_str(), "a");
    if (log == nullptr)
        return -EIO;
    fprintf(log, "%lld %s %u.%u %u\n", (long long)now.tv_sec * 1000000 + now.tv_nsec / 1000, name, req.port, req.pin,
            req.value);
    // Closing flushes the line before the caller gets its answer.
    fclose(log);
    return 0;
}

} // namespace

const DevOps danube_port_device_ops = {
    .open = nullptr,
    .release = nullptr,
    .read = nullptr,
    .write = nullptr,
    .poll = nullptr,
    .ioctl = danube_port_ioctl,
};
