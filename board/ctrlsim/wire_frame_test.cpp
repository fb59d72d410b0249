// The SPI link's framing as the controller writes it to the wire and reads
// the board's frames back (ctrlsim --wire).
#include "wire_frame.h"
#include "named_rows.h"

#include <gtest/gtest.h>
#include <numeric>

namespace {

using Bytes = std::vector<uint8_t>;

// Values wrap from 255 to 0, so a payload over 256 bytes repeats the cycle.
Bytes counting(size_t n, uint8_t first = 0)
{
    Bytes bytes(n);
    std::iota(bytes.begin(), bytes.end(), first);
    return bytes;
}

Bytes operator+(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct MasterRow : kit::NamedRow {
    Bytes payload;
    uint8_t seq;
    // L counts the control count byte, the payload and the trailer, so five bytes with a trailer
    // give 1 + 5 + 2 = 8.
    Bytes head;    // AA, L high, L low, control count
    Bytes trailer; // sequence number, checksum
};

// The checksum is the negated payload sum modulo 256, without the sequence number: 1+2+3+4+0xF0 =
// 0xFA gives 0x06. Both long rows reach L = 0x081B = 2075, as 2072 + 3 and as 2074 + 1, where
// dropping the trailer leaves room for two more payload bytes.
const MasterRow master_rows[] = {
    {"Empty", {}, 0, {0xAA, 0x00, 0x03, 2}, {0, 0x00}},
    {"FiveBytes", {1, 2, 3, 4, 0xF0}, 7, {0xAA, 0x00, 0x08, 2}, {7, 0x06}},
    // 2072 bytes of 0..255 counting: the sum is 8 * 32640 + 0+..+23 = 261396.
    {"LongestWithTrailer", counting(2072), 255, {0xAA, 0x08, 0x1B, 2}, {255, uint8_t(0 - 261396)}},
    {"LongestFrameGoesWithoutTrailer", counting(2074), 9, {0xAA, 0x08, 0x1B, 0}, {}},
};

class ControllerWireFrame : public testing::TestWithParam<MasterRow> {};

TEST_P(ControllerWireFrame, IsHeadPayloadAndTrailer)
{
    const MasterRow& row = GetParam();
    EXPECT_EQ(controller_wire_frame(row.payload, row.seq), row.head + row.payload + row.trailer);
}

INSTANTIATE_TEST_SUITE_P(Payloads, ControllerWireFrame, testing::ValuesIn(master_rows), kit::RowName());

// The board's frame of a payload as busrelay sends it, from its AA.
Bytes slave_frame(const Bytes& payload, uint8_t seq)
{
    // Low byte first here, the reverse of the controller's head. The whole frame is len + 3 bytes
    // long.
    size_t len = payload.size() + 3;
    return Bytes{0xAA, uint8_t(len), uint8_t(len >> 8), 2} + payload +
           Bytes{seq, wire_checksum(payload.data(), payload.size())};
}

// Takes a copy, so calls can be nested to change several bytes; at() throws if the offset is
// outside the frame.
Bytes with_byte(Bytes bytes, size_t at, uint8_t value)
{
    bytes.at(at) = value;
    return bytes;
}

// The frame must not be empty, as pop_back() needs an element.
Bytes without_last(Bytes bytes)
{
    bytes.pop_back();
    return bytes;
}

struct SlaveRow : kit::NamedRow {
    Bytes frame;
    SlaveFrameFault fault;
    Bytes payload; // when sound
};

// Must stay above slave_rows, whose initializers read it.
const Bytes five = {9, 8, 7, 6, 5};

// Each faulty row aims at one check. LengthNotAboveControlCount has the size its L of 2 calls for,
// so only the head is wrong. Swapping the length bytes of an 11-byte frame turns 8 into 0x0800 =
// 2048. Offset 10 is the checksum, after 4 head bytes, 5 payload bytes and the sequence number.
const SlaveRow slave_rows[] = {
    {"Empty", slave_frame({}, 0), SlaveFrameFault::NONE, {}},
    {"FiveBytesLengthLowFirst", slave_frame(five, 3), SlaveFrameFault::NONE, five},
    {"Longest", slave_frame(counting(2073, 1), 200), SlaveFrameFault::NONE, counting(2073, 1)},
    {"WithoutTrailer", {0xAA, 0x03, 0x00, 0, 0x11, 0x22}, SlaveFrameFault::NONE, {0x11, 0x22}},
    {"NoBytes", {}, SlaveFrameFault::SHORT, {}},
    {"ShorterThanAHead", {0xAA, 0x03, 0x00}, SlaveFrameFault::SHORT, {}},
    {"IdleByteInFront", Bytes{0xFF} + slave_frame(five, 0), SlaveFrameFault::NO_START, {}},
    {"ControlCountThree", with_byte(slave_frame(five, 0), 3, 3), SlaveFrameFault::BAD_HEAD, {}},
    {"LengthNotAboveControlCount", {0xAA, 0x02, 0x00, 2, 0x00}, SlaveFrameFault::BAD_HEAD, {}},
    {"OneByteMissing", without_last(slave_frame(five, 0)), SlaveFrameFault::BAD_LENGTH, {}},
    {"OneByteTooMany", slave_frame(five, 0) + Bytes{0xFF}, SlaveFrameFault::BAD_LENGTH, {}},
    {"LengthHighAndLowSwapped", with_byte(with_byte(slave_frame(five, 0), 1, 0), 2, 8), SlaveFrameFault::BAD_LENGTH,
     {}},
    {"WrongChecksum", with_byte(slave_frame(five, 0), 10, 0x00), SlaveFrameFault::BAD_CHECKSUM, {}},
    {"PayloadByteChanged", with_byte(slave_frame(five, 0), 4, 10), SlaveFrameFault::BAD_CHECKSUM, {}},
};

class SlaveWireFrame : public testing::TestWithParam<SlaveRow> {};

TEST_P(SlaveWireFrame, GivesItsPayloadOrItsFault)
{
    const SlaveRow& row = GetParam();
    // The marker byte shows that a fault leaves the output untouched, and that a sound frame
    // replaces it, even with an empty payload.
    Bytes payload = {0xEE};
    SlaveFrameFault fault = parse_slave_frame(row.frame.data(), row.frame.size(), &payload);
    EXPECT_EQ(fault, row.fault) << slave_frame_fault_text(fault);
    EXPECT_EQ(payload, row.fault == SlaveFrameFault::NONE ? row.payload : Bytes{0xEE});
}

INSTANTIATE_TEST_SUITE_P(Frames, SlaveWireFrame, testing::ValuesIn(slave_rows), kit::RowName());

} // namespace
