// What the device host's ATM OAM devices share: big-endian record fields,
// and the script lines that tests send them.
#pragma once

#include <cstdint>
#include <string>

inline uint32_t be32(const uint8_t* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

inline void put_be32(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

inline void put_be16(uint8_t* p, uint16_t v)
{
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}

// "on" or "off" into value; false for any other word.
bool on_off(const std::string& word, bool* value);

// A script line is done: a fault (nullptr when none) is reported on
// standard error with the device's name, and the line appended to the done
// log, so that a test knows when it holds.
void script_line_done(const char* device, const char* fault, const std::string& line, const std::string& done_log);
