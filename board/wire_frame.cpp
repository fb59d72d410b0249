/*
 * Builds the controller's frames and takes the board's apart, with no state between calls. Both
 * use wire_checksum for the trailer, but their length bytes run in opposite order, so neither
 * function undoes the other.
 */
#include "wire_frame.h"

uint8_t wire_checksum(const uint8_t* bytes, size_t n)
{
    uint8_t sum = 0;
    for (size_t i = 0; i < n; ++i)
        sum = uint8_t(sum + bytes[i]);
    return uint8_t(0 - sum);
}

WireBytes controller_wire_frame(const WireBytes& payload, uint8_t seq)
{
    uint8_t ctl = payload.size() <= WIRE_MAX_TRAILER_PAYLOAD ? 2 : 0;
    // The 1 is the control count byte itself: three payload bytes with a trailer give 3 + 2 + 1 =
    // 6.
    size_t len = payload.size() + ctl + 1;
    WireBytes frame{0xAA, uint8_t(len >> 8), uint8_t(len), ctl};
    frame.insert(frame.end(), payload.begin(), payload.end());
    if (ctl == 2) {
        frame.push_back(seq);
        frame.push_back(wire_checksum(payload.data(), payload.size()));
    }
    return frame;
}

const char* slave_frame_fault_text(SlaveFrameFault fault)
{
    switch (fault) {
    case SlaveFrameFault::NONE:
        return "sound";
    case SlaveFrameFault::SHORT:
        return "shorter than its head";
    case SlaveFrameFault::NO_START:
        return "does not start with AA";
    case SlaveFrameFault::BAD_HEAD:
        return "has a head whose length leaves no room for its control count";
    case SlaveFrameFault::BAD_LENGTH:
        return "is not as long as its head says";
    case SlaveFrameFault::BAD_CHECKSUM:
        return "has a wrong checksum";
    }
    return "?";
}

SlaveFrameFault parse_slave_frame(const uint8_t* bytes, size_t n, WireBytes* payload)
{
    if (n < WIRE_SLAVE_HEAD)
        return SlaveFrameFault::SHORT;
    if (bytes[0] != 0xAA)
        return SlaveFrameFault::NO_START;
    size_t len = size_t(bytes[1]) | size_t(bytes[2]) << 8;
    uint8_t ctl = bytes[3];
    // Refusing len <= ctl first keeps the unsigned subtraction below from wrapping; len = ctl + 1
    // is an empty payload.
    if (ctl > 2 || len <= ctl)
        return SlaveFrameFault::BAD_HEAD;
    // The 3 is AA and the two length bytes, which the length leaves out.
    if (n != len + 3)
        return SlaveFrameFault::BAD_LENGTH;
    size_t payload_len = len - ctl - 1;
    const uint8_t* first = bytes + WIRE_SLAVE_HEAD;
    // The sequence number at first[payload_len] is stepped over unchecked.
    if (ctl == 2 && wire_checksum(first, payload_len) != first[payload_len + 1])
        return SlaveFrameFault::BAD_CHECKSUM;
    payload->assign(first, first + payload_len);
    return SlaveFrameFault::NONE;
}
