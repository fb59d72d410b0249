/*
 * Simulates the PHY with a register array in memory and a folder of text files. Every ioctl runs
 * under the device's lock: changes go to the registers or just to the request log, while status
 * and cable test results are read afresh from their files. A missing file means default results,
 * but an unreadable number fails the request, so read_numbers keeps these two cases apart by their
 * error codes.
 */
#include "ephy_device.h"

#include "ephy_ioctl.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

namespace {

constexpr uint32_t NOF_REGISTERS = 32;
constexpr uint32_t STATUS_WITHOUT_SCRIPT = PHY_STATUS_LINK | PHY_STATUS_100 | PHY_STATUS_FULL_DUPLEX;

// The numbers of a scripted file: 0 and the count read, -ENOENT without the
// file, -EIO when a word is not a 32-bit number.
int read_numbers(const std::string& path, uint32_t* values, size_t count)
{
    std::ifstream in(path);
    if (!in)
        return -ENOENT;
    std::string word;
    size_t n = 0;
    while (in >> word) {
        char* end;
        errno = 0;
        // Base 0 takes decimal, 0x hex and also octal, so "010" reads as 8.
        unsigned long long v = strtoull(word.c_str(), &end, 0);
        // A surplus word is caught before it could be stored past the end of values. The sign is
        // tested because strtoull would wrap a negative number, and errno catches what does not
        // fit its own range.
        if (n == count || word[0] == '-' || errno != 0 || *end != '\0' || v > UINT32_MAX) {
            fprintf(stderr, "devhost: ephy: %s does not hold %zu numbers\n", path.c_str(), count);
            return -EIO;
        }
        values[n++] = uint32_t(v);
    }
    // Too few numbers also fail, so an empty file gives EIO and not the defaults of a missing one.
    if (n != count) {
        fprintf(stderr, "devhost: ephy: %s does not hold %zu numbers\n", path.c_str(), count);
        return -EIO;
    }
    return 0;
}

void log_request(const EphyDevice* dev, const char* line)
{
    std::ofstream out(dev->script_dir + "/requests", std::ios::app);
    out << line << '\n';
}

int register_access(EphyDevice* dev, uint8_t* arg)
{
    phy_reg_access access;
    memcpy(&access, arg, sizeof access);
    // The offset comes from the caller and indexes the array below, so it is checked before either
    // direction.
    if (access.offset >= NOF_REGISTERS)
        return -EINVAL;
    if (access.write) {
        // Only the low 16 bits are kept, and the log shows the same: 0x12345 is stored and logged
        // as 0x2345.
        dev->registers[access.offset] = uint16_t(access.value);
        char line[48];
        snprintf(line, sizeof line, "write 0x%04x 0x%04x", access.offset, access.value & 0xFFFF);
        log_request(dev, line);
    } else {
        // A read hands back the caller's block with just the value replaced, and is not logged
        // because it changes nothing.
        access.value = dev->registers[access.offset];
        memcpy(arg, &access, sizeof access);
    }
    return 0;
}

int ephy_ioctl(DevFile* file, unsigned cmd, uint8_t* arg, size_t len)
{
    EphyDevice* dev = static_cast<EphyDevice*>(file->dev);
    std::lock_guard<std::mutex> hold(dev->lock);
    uint32_t word;
    switch (cmd) {
    case PHY_IOC_ENABLE:
        log_request(dev, "enable");
        return 0;
    case PHY_IOC_DISABLE:
        log_request(dev, "disable");
        return 0;
    case PHY_IOC_RESET:
        memset(dev->registers, 0, sizeof dev->registers);
        log_request(dev, "reset");
        return 0;
    case PHY_IOC_CONFIG: {
        memcpy(&word, arg, sizeof word);
        char line[32];
        snprintf(line, sizeof line, "config 0x%02x", word);
        log_request(dev, line);
        return 0;
    }
    case PHY_IOC_REG_ACCESS:
        return register_access(dev, arg);
    case PHY_IOC_STATUS: {
        int err = read_numbers(dev->script_dir + "/status", &word, 1);
        if (err == -ENOENT)
            word = STATUS_WITHOUT_SCRIPT;
        else if (err != 0)
            return err;
        memcpy(arg, &word, sizeof word);
        return 0;
    }
    case PHY_IOC_CABLE_TEST: {
        // Zeroed first, because read_numbers stores nothing when the file is missing; the zeros
        // are then the result.
        uint32_t result[6] = {};
        int err = read_numbers(dev->script_dir + "/cable_test", result, 6);
        if (err != 0 && err != -ENOENT)
            return err;
        memcpy(arg, result, len);
        return 0;
    }
    }
    return -ENOTTY;
}

} // namespace

const DevOps ephy_device_ops = {
    .open = nullptr,
    .release = nullptr,
    .read = nullptr,
    .write = nullptr,
    .poll = nullptr,
    .ioctl = ephy_ioctl,
};
