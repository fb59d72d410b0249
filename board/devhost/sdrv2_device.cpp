/*
 * Answers the interface counter request from a text file named after the interface, read afresh
 * for each request. One buffer carries the name in and the counters out. The name is checked
 * before it becomes part of a path, and the buffer is overwritten only once the whole file has
 * been read without a bad line.
 */
#include "sdrv2_device.h"

#include "sdrv_ioctl.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <net/if.h>
#include <sstream>

namespace {

// A field's position here is the position of its 32-bit word in the answer, so the order must
// stay: rx_bytes has index 2 and lands at byte 8.
const char* const stats_fields[SDRV_IF_STATS_WORDS] = {
    "rx_packets",       "tx_packets",        "rx_bytes",         "tx_bytes",         "rx_errors",
    "tx_errors",        "rx_dropped",        "tx_dropped",       "multicast",        "collisions",
    "rx_length_errors", "rx_over_errors",    "rx_crc_errors",    "rx_frame_errors",  "rx_fifo_errors",
    "rx_missed_errors", "tx_aborted_errors", "tx_carrier_errors", "tx_fifo_errors",  "tx_heartbeat_errors",
    "tx_window_errors", "rx_compressed",     "tx_compressed",
};

int field_index(const std::string& name)
{
    for (int i = 0; i < SDRV_IF_STATS_WORDS; ++i)
        if (name == stats_fields[i])
            return i;
    return -1;
}

bool parse_u32(const std::string& text, uint32_t* value)
{
    // strtoull would take a sign and wrap a negative number round, so signs are refused first.
    // Base 0 reads 0x10 as 16, and a leading 0 as octal, so 010 is 8.
    if (text.empty() || text[0] == '-' || text[0] == '+')
        return false;
    char* end;
    errno = 0;
    unsigned long long v = strtoull(text.c_str(), &end, 0);
    if (errno != 0 || *end != '\0' || v > UINT32_MAX)
        return false;
    *value = uint32_t(v);
    return true;
}

// The kernel's rule for an interface name, which also keeps it a plain file
// name.
bool valid_if_name(const char* name)
{
    size_t len = strlen(name);
    return len > 0 && strcmp(name, ".") != 0 && strcmp(name, "..") != 0 &&
           strpbrk(name, "/: \t\n") == nullptr;
}

// 0, -ENODEV without a file, -EIO for a bad line.
int read_counters(const std::string& path, const char* if_name, uint32_t* counters)
{
    std::ifstream in(path);
    if (!in)
        return -ENODEV;
    std::string line;
    int line_no = 0;
    while (std::getline(in, line)) {
        ++line_no;
        std::istringstream words(line);
        std::string field, value, extra;
        if (!(words >> field) || field[0] == '#')
            continue;
        int index = field_index(field);
        // The index is tested first because -1 must not reach counters[index]. A field named twice
        // keeps its last value.
        if (index < 0 || !(words >> value) || words >> extra || !parse_u32(value, &counters[index])) {
            fprintf(stderr, "devhost: sdrv2: %s line %d is not \"FIELD VALUE\": \"%s\"\n", if_name, line_no,
                    line.c_str());
            return -EIO;
        }
    }
    return 0;
}

// Counters go back in host order, as the driver gives them.
int sdrv2_ioctl(DevFile* file, unsigned cmd, uint8_t* arg, size_t len)
{
    if (cmd != SDRV_IOC_IF_STATS || len != SDRV_IF_STATS_LEN)
        return -ENOTTY;
    // The name has to end within IFNAMSIZ bytes before it may be used as a C string below.
    const void* end = memchr(arg, '\0', IFNAMSIZ);
    if (end == nullptr || !valid_if_name(reinterpret_cast<const char*>(arg)))
        return -EINVAL;
    std::string if_name(reinterpret_cast<const char*>(arg));
    const Sdrv2Device* dev = static_cast<const Sdrv2Device*>(file->dev);
    uint32_t counters[SDRV_IF_STATS_WORDS] = {};
    if (int err = read_counters(dev->counters_dir + "/" + if_name, if_name.c_str(), counters))
        return err;
    // Clears the name out of the buffer, so that nothing of it is left behind any bytes the
    // counters do not cover.
    memset(arg, 0, len);
    memcpy(arg, counters, sizeof counters);
    return 0;
}

} // namespace

const DevOps sdrv2_device_ops = {
    .open = nullptr,
    .release = nullptr,
    .read = nullptr,
    .write = nullptr,
    .poll = nullptr,
    .ioctl = sdrv2_ioctl,
};
