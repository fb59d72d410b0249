// Message 198 as the tests read it from test_ctrl's queue.
#pragma once

#include "board_kit.h"
#include "byte_order.h"

#include <cstdint>
#include <ostream>

// One decoded message in host byte order. The zero defaults are also what a body that is too short
// decodes to.
struct JbeInterval {
    uint32_t late = 0;
    uint32_t early = 0;
    uint32_t discarded = 0;
    uint32_t lost = 0;
    uint32_t overall = 0;
    uint32_t loss_percent = 0;
    uint16_t packets = 0;
    uint32_t jitter = 0;
    uint16_t last_seq = 0;
    uint16_t mean_delay = 0;
};

// Reads the big-endian fields at fixed offsets. They are packed without padding: six 32-bit values
// fill 0 to 23, packets takes 24 and 25, and jitter starts at 26, which is why the body is not
// cast to a struct. The last field ends at 34, the least size accepted.
inline JbeInterval decode_jbe_interval(const kit::RawMsg& msg)
{
    const uint8_t* b = msg.body.data();
    JbeInterval r;
    if (msg.body.size() < 34)
        return r;
    r.late = get_be32(b);
    r.early = get_be32(b + 4);
    r.discarded = get_be32(b + 8);
    r.lost = get_be32(b + 12);
    r.overall = get_be32(b + 16);
    r.loss_percent = get_be32(b + 20);
    r.packets = get_be16(b + 24);
    r.jitter = get_be32(b + 26);
    r.last_seq = get_be16(b + 30);
    r.mean_delay = get_be16(b + 32);
    return r;
}

// Lets a failed test expectation print the fields by name.
inline std::ostream& operator<<(std::ostream& os, const JbeInterval& r)
{
    return os << "{packets " << r.packets << ", lost " << r.lost << " (" << r.loss_percent << "%), jitter "
              << r.jitter << ", late " << r.late << ", early " << r.early << ", discarded " << r.discarded
              << ", overall " << r.overall << ", last seq " << r.last_seq << ", mean delay " << r.mean_delay << "}";
}
