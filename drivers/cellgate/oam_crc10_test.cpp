// The byte-wise CRC-10 against an independent bit-serial routine.
extern "C" {
#include "oam_crc10.h"
}

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

namespace {

// Generator 0x233 (x^10 omitted), register starting at 0, bits taken most
// significant first.
uint16_t crc10_bits(const std::vector<int>& bits)
{
    // The register takes each message bit in at its top end, so no ten zero bits have to be
    // appended to the message. A single 1 bit gives 0x233.
    uint16_t crc = 0;
    for (int bit : bits) {
        int feedback = ((crc >> 9) & 1) ^ bit;
        // Keeps the register at 10 bits; the bit shifted out has already been used in feedback.
        crc = (crc << 1) & 0x3FF;
        if (feedback)
            crc ^= 0x233;
    }
    return crc;
}

// Most significant bit first, the order crc10_bits expects.
std::vector<int> bits_of(const uint8_t* bytes, size_t n)
{
    std::vector<int> bits;
    for (size_t i = 0; i < n; i++)
        for (int b = 7; b >= 0; b--)
            bits.push_back((bytes[i] >> b) & 1);
    return bits;
}

uint16_t crc_field(const uint8_t* cell) { return uint16_t((cell[50] & 3) << 8 | cell[51]); }

// The 48 payload bytes are 384 bits; dropping the last 10 leaves the 374 that the CRC is computed
// over, the reserved bits of byte 50 included.
std::vector<int> first_payload_bits(const uint8_t* cell)
{
    std::vector<int> bits = bits_of(cell + ATM_HEADER_BYTES, ATM_PAYLOAD_BYTES);
    bits.resize(ATM_PAYLOAD_BYTES * 8 - 10);
    return bits;
}

TEST(Crc10, ByteWiseUpdateGivesTheKnownValues)
{
    const uint8_t abc[] = { 'a', 'b', 'c' };
    const uint8_t digits[] = { '1', '2', '3', '4', '5', '6', '7', '8', '9' };
    EXPECT_EQ(update_crc10_by_bytes(0, abc, 3), 0x143);
    EXPECT_EQ(update_crc10_by_bytes(0, digits, 9), 0x188);
    // A length of zero or less must return the starting value, here a nonzero one so that a reset
    // to 0 would be noticed.
    EXPECT_EQ(update_crc10_by_bytes(0x155, abc, 0), 0x155);
    EXPECT_EQ(update_crc10_by_bytes(0x155, abc, -1), 0x155);
}

TEST(Crc10, TableEntryIsTheBitSerialCrcOfItsByte)
{
    // i * x^10 mod G, which is the table's (i * 4) * x^8 mod G.
    for (int i = 0; i < 256; i++) {
        const uint8_t byte = uint8_t(i);
        EXPECT_EQ(byte_crc10_table[i], crc10_bits(bits_of(&byte, 1))) << "entry " << i;
    }
}

TEST(Crc10, FillInIsTheBitSerialCrcOfTheFirst374PayloadBits)
{
    // "123456789" ends the 374 bits, after zero bits: the published check value.
    std::vector<int> bits(374 - 72, 0);
    const uint8_t digits[] = { '1', '2', '3', '4', '5', '6', '7', '8', '9' };
    std::vector<int> tail = bits_of(digits, 9);
    bits.insert(bits.end(), tail.begin(), tail.end());
    // Holds the place of the CRC field and brings the total to 384 bits, exactly 48 bytes. The 302
    // zero bits in front do not alter the result, because a register at 0 stays 0 on zero bits.
    bits.insert(bits.end(), 10, 0);
    uint8_t cell[ATM_CELL_BYTES] = {};
    for (size_t i = 0; i < bits.size(); i++)
        cell[ATM_HEADER_BYTES + i / 8] |= uint8_t(bits[i] << (7 - i % 8));
    cell[50] |= 0x03; // stale CRC bits are replaced
    cell[51] = 0x5A;
    fill_cell_crc10(cell);
    EXPECT_EQ(crc_field(cell), 0x199);
    EXPECT_EQ(check_cell_crc10(cell), 0);
}

TEST(Crc10, RandomCellsCheckAfterFillAndFailAfterAnySingleBitFlip)
{
    // A fixed seed, so a failing round can be repeated.
    std::mt19937 gen(0x0A7C);
    for (int round = 0; round < 50; round++) {
        uint8_t cell[ATM_CELL_BYTES];
        for (uint8_t& b : cell)
            b = uint8_t(gen());
        // These six bits share byte 50 with the CRC but belong to the data it covers, so filling
        // must leave them alone.
        const uint8_t reserved = cell[50] & 0xFC;
        fill_cell_crc10(cell);
        ASSERT_EQ(cell[50] & 0xFC, reserved);
        ASSERT_EQ(crc_field(cell), crc10_bits(first_payload_bits(cell)));
        ASSERT_EQ(check_cell_crc10(cell), 0);
        // Runs over the CRC field as well: bit 374 is mask 0x02 of byte 50, the top CRC bit.
        for (int bit = 0; bit < ATM_PAYLOAD_BYTES * 8; bit++) {
            uint8_t flipped[ATM_CELL_BYTES];
            std::memcpy(flipped, cell, sizeof(cell));
            flipped[ATM_HEADER_BYTES + bit / 8] ^= uint8_t(0x80 >> (bit % 8));
            ASSERT_NE(check_cell_crc10(flipped), 0) << "round " << round << " bit " << bit;
        }
    }
}

TEST(Crc10, HeaderBytesAreOutsideTheCheck)
{
    uint8_t cell[ATM_CELL_BYTES] = { 0x00, 0x80, 0x00, 0x4A, OAM_FM_LOOPBACK, 1 };
    fill_cell_crc10(cell);
    // Bytes 0 and 3 are the ends of the header; the check starts at byte 4.
    cell[0] ^= 0xFF;
    cell[3] ^= 0x0F;
    EXPECT_EQ(check_cell_crc10(cell), 0);
}

} // namespace
