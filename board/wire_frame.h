// The SPI link's framing on the wire, the same on the board and on the PC.
//
// The controller (master) sends: AA, L high, L low, control count C, the
// payload, then for C = 2 its sequence number and checksum; L = payload +
// C + 1. The board (slave, busrelay) answers: AA, L low, L high, C, the
// payload, sequence number, checksum (its transmitter puts an idle FF in
// front, which is not part of the frame). The checksum is the negated
// byte sum of the payload; sequence numbers count up by one from each open
// of the device and are not checked here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

using WireBytes = std::vector<uint8_t>;

// The longest payload a controller frame carries with its sequence number
// and checksum; a longer one (up to 2074 bytes) goes with control count 0.
constexpr size_t WIRE_MAX_TRAILER_PAYLOAD = 2072;
constexpr size_t WIRE_SLAVE_HEAD = 4; // AA, L low, L high, control count

uint8_t wire_checksum(const uint8_t* bytes, size_t n);

// The controller's framing of one payload: control count 2 with sequence
// number and checksum, or 0 for a payload longer than that allows.
WireBytes controller_wire_frame(const WireBytes& payload, uint8_t seq);

enum class SlaveFrameFault {
    NONE,
    SHORT,        // fewer bytes than a head
    NO_START,     // the first byte is not AA
    BAD_HEAD,     // a control count above 2, or a length without room for it
    BAD_LENGTH,   // the bytes are not as many as the head's length says
    BAD_CHECKSUM, // control count 2 and the checksum does not match
};

const char* slave_frame_fault_text(SlaveFrameFault fault);

// One whole frame of the board's, from its AA to its last byte: its
// payload, or what is wrong with it.
SlaveFrameFault parse_slave_frame(const uint8_t* bytes, size_t n, WireBytes* payload);
