// The line table parsers and the bodies packed from them: list entries,
// indices at and past the table's end, group sizes, the first tone, and the
// little-endian values of each body.
#include "byte_order.h"
#include "ifxa_tables.h"
#include "named_rows.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

// Puts the list in quotes after the counts, as the bit allocation and SNR parsers expect it.
// num_data is passed apart from the list, so an answer can announce more entries than it carries.
std::string hex_answer(unsigned dir, const std::string& list, int num_data)
{
    return "nReturn=0 nDirection=" + std::to_string(dir) + "  nNumData=" + std::to_string(num_data) + " \"" + list +
           "\"";
}

// The QLN and HLOG form of an answer: the quoted part holds "(index,value)" pairs, and group says
// how many tones one index covers. The data type and measurement time are the same in each answer
// built here.
std::string pair_answer(unsigned dir, unsigned group, const std::string& pairs, int num_data)
{
    return "nReturn=0 nDirection=" + std::to_string(dir) + " nDeltDataType=1 nMeasurementTime=256 nGroupSize=" +
           std::to_string(group) + " nNumData=" + std::to_string(num_data) + " \"" + pairs + "\"";
}

// The records are one global shared by the parsers and the packers, so each test starts from
// cleared ones. The packing tests rely on this: a tone they don't set counts as having no value.
class TablesTest : public testing::Test {
protected:
    void SetUp() override { ifxa_clear_tables(); }
};

// check looks at the records after a parse that must succeed; rows with ok false are judged by the
// negative result alone.
struct TableCase : kit::NamedRow {
    std::function<int()> parse;
    bool ok;
    std::function<void()> check;
};

const tIfxaTables& T = ifxa_tables;

// The rows at the limits turn on index times group size. With groups of 8, group 63 covers tones
// 504 to 511 and is the last that fits, while group 64 would begin at 512. The huge indices would
// pass a range check made after wrapping to 32 bits: 4294967297 becomes 1, and 1073741824 times 4
// becomes 0.
const TableCase table_cases[] = {
    {"Bits_SecondDigitOnly", [] { return scan_g997bansg(hex_answer(1, "0C 1C ZZ 0F", 4).c_str()); }, true,
     [] {
         // A bit count is the second hex digit alone, so "0C" and "1C" both give 12. "ZZ" is no
         // number, yet it keeps its place in the list as tone 2 with 0 bits and is included in the
         // count.
         EXPECT_EQ(T.bit_allocation[1].bits[0], 12);
         EXPECT_EQ(T.bit_allocation[1].bits[1], 12);
         EXPECT_EQ(T.bit_allocation[1].bits[2], 0);
         EXPECT_EQ(T.bit_allocation[1].bits[3], 15);
         EXPECT_EQ(T.bit_allocation[1].count, 4);
         EXPECT_EQ(T.bit_allocation[1].status, 0);
     }},
    {"Bits_ShortListStopsAtItsEnd", [] { return scan_g997bansg(hex_answer(0, "03 04", 10).c_str()); }, true,
     [] { EXPECT_EQ(T.bit_allocation[0].count, 2); }},
    {"Bits_FailedReturn", [] { return scan_g997bansg("nReturn=-1 nDirection=0  nNumData=0 \"\""); }, false, [] {}},
    {"Bits_NoQuote", [] { return scan_g997bansg("nReturn=0 nDirection=0  nNumData=2 01 02"); }, false, [] {}},
    {"Bits_DirectionTwo", [] { return scan_g997bansg(hex_answer(2, "01", 1).c_str()); }, false, [] {}},
    {"Snr_Codes", [] { return scan_g997sansg(hex_answer(1, "00 40 FF", 3).c_str()); }, true,
     [] {
         // Unlike a bit count, an SNR code uses both hex digits: "40" is 64, and "FF" is 255, the
         // code for no value.
         EXPECT_EQ(T.snr[1].code[0], 0);
         EXPECT_EQ(T.snr[1].code[1], 64);
         EXPECT_EQ(T.snr[1].code[2], 255);
     }},
    {"Qln_LastToneStored", [] { return scan_g997dqlng(pair_answer(1, 1, "(5,255) (511,7)", 2).c_str(), 1); }, true,
     [] {
         // 511 is the highest index accepted. Tone 5 is listed with 255, which is IFXA_QLN_NONE,
         // so it does not count as the first tone with a value and first moves on to 511.
         EXPECT_EQ(T.qln[1].value[511], 7);
         EXPECT_EQ(T.qln[1].value[5], 255);
         EXPECT_EQ(T.qln[1].first, 511u);
     }},
    {"Qln_IndexAtTheEndRefused", [] { return scan_g997dqlng(pair_answer(1, 1, "(512,7)", 1).c_str(), 1); }, false,
     [] {}},
    {"Qln_IndexOverflowingAnIntRefused",
     [] { return scan_g997dqlng(pair_answer(1, 1, "(4294967297,7)", 1).c_str(), 1); }, false,
     [] { EXPECT_EQ(T.qln[1].value[1], 255); }},
    {"Qln_MissingComma", [] { return scan_g997dqlng(pair_answer(1, 1, "(3 7)", 1).c_str(), 1); }, false, [] {}},
    {"Hlog_GroupOfTwo", [] { return scan_g997dhlogg(pair_answer(1, 2, "(3,500)", 1).c_str(), 1); }, true,
     [] {
         // Group 3 of size 2 covers tones 6 and 7 (3 * 2 up to 3 * 2 + 1), and the tones on both
         // sides keep IFXA_HLOG_NONE. first stays in groups: 3, not tone 6.
         EXPECT_EQ(T.hlog[1].value[5], 1023);
         EXPECT_EQ(T.hlog[1].value[6], 500);
         EXPECT_EQ(T.hlog[1].value[7], 500);
         EXPECT_EQ(T.hlog[1].value[8], 1023);
         EXPECT_EQ(T.hlog[1].first, 3u);
     }},
    {"Hlog_LastGroupFits", [] { return scan_g997dhlogg(pair_answer(1, 8, "(63,9)", 1).c_str(), 1); }, true,
     [] { EXPECT_EQ(T.hlog[1].value[511], 9); }},
    {"Hlog_GroupPastTheEndRefused", [] { return scan_g997dhlogg(pair_answer(1, 8, "(64,9)", 1).c_str(), 1); },
     false, [] {}},
    {"Hlog_HugeIndexTimesGroupRefused",
     [] { return scan_g997dhlogg(pair_answer(1, 4, "(1073741824,9)", 1).c_str(), 1); }, false, [] {}},
    {"Hlog_GroupSizeZero", [] { return scan_g997dhlogg(pair_answer(1, 0, "(1,9)", 1).c_str(), 1); }, false, [] {}},
    {"Hlog_UpstreamAboveRangeResetsAll",
     [] { return scan_g997dhlogg(pair_answer(0, 1, "(1,300) (2,1024) (3,400)", 3).c_str(), 0); }, true,
     [] {
         // Upstream, one value above 1023 voids the whole direction: the 300 before it and the 400
         // after it are gone too, though the parse still returns 0.
         for (int t = 0; t < IFXA_TONES; ++t)
             ASSERT_EQ(T.hlog[0].value[t], 1023) << t;
     }},
    {"Hlog_DownstreamAboveRangeSkipped",
     [] { return scan_g997dhlogg(pair_answer(1, 1, "(1,300) (2,1024) (3,400)", 3).c_str(), 1); }, true,
     [] {
         // Downstream, the same list loses only the entry above 1023; its neighbours are kept.
         EXPECT_EQ(T.hlog[1].value[1], 300);
         EXPECT_EQ(T.hlog[1].value[2], 1023);
         EXPECT_EQ(T.hlog[1].value[3], 400);
     }},
};

class TableParserTest : public TablesTest, public testing::WithParamInterface<TableCase> {};

TEST_P(TableParserTest, ParsesOrRefuses)
{
    const TableCase& c = GetParam();
    int result = c.parse();
    if (c.ok) {
        EXPECT_EQ(result, 0);
        c.check();
    } else {
        EXPECT_LT(result, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Tables, TableParserTest, testing::ValuesIn(table_cases), kit::RowName());

// An answer shorter than the last one leaves no values of the last behind.
TEST_F(TablesTest, ValuesBeyondTheNewestCountAreNotKept)
{
    // The second answer fills tone 0 only. Tone 1 must fall back to the empty value of its table,
    // which is 0 for bits and 255 for SNR.
    ASSERT_EQ(scan_g997bansg(hex_answer(1, "03 04 05", 3).c_str()), 0);
    ASSERT_EQ(scan_g997bansg(hex_answer(1, "06", 1).c_str()), 0);
    EXPECT_EQ(T.bit_allocation[1].bits[0], 6);
    EXPECT_EQ(T.bit_allocation[1].bits[1], 0);
    ASSERT_EQ(scan_g997sansg(hex_answer(1, "10 20", 2).c_str()), 0);
    ASSERT_EQ(scan_g997sansg(hex_answer(1, "10", 1).c_str()), 0);
    EXPECT_EQ(T.snr[1].code[1], 255);
}

// After the leading byte, each byte holds two tones: tone t is in byte 1 + t / 2, an even tone in
// the low four bits and an odd one in the high four.
TEST_F(TablesTest, BitAllocationPacksTonePairsAndTheFirstDownstreamTone)
{
    // Tones 6 and 7 share byte 3 of the pairs: 9 in the high half and 2 in the low half give 0x92.
    ifxa_tables.bit_allocation[0].bits[6] = 2;
    ifxa_tables.bit_allocation[0].bits[7] = 9;
    // The lowest downstream tone with bits, so 33 is also the leading byte. Being odd, it puts its
    // 4 in the high half of byte 16, giving 0x40.
    ifxa_tables.bit_allocation[1].bits[33] = 4;
    ifxa_tables.bit_allocation[1].bits[300] = 15;
    ifxa_tables.bit_allocation[0].bits[40] = 3; // both directions: upstream wins
    ifxa_tables.bit_allocation[1].bits[40] = 5;
    uint8_t out[IFXA_BIT_ALLOCATION_LEN];
    ifxa_pack_bit_allocation(out);
    EXPECT_EQ(out[0], 33);
    EXPECT_EQ(out[1 + 3], 0x92);
    EXPECT_EQ(out[1 + 16], 0x40);
    EXPECT_EQ(out[1 + 20], 0x03);
    EXPECT_EQ(out[1 + 150], 0x0F);
}

TEST_F(TablesTest, FirstDownstreamToneTakesItsLowEightBits)
{
    // 257 is 0x101, so the one-byte field holds 1. The tone's own place is not shortened: 257 / 2
    // is byte 128, high half.
    ifxa_tables.bit_allocation[1].bits[257] = 1;
    uint8_t out[IFXA_BIT_ALLOCATION_LEN];
    ifxa_pack_bit_allocation(out);
    EXPECT_EQ(out[0], 1);
    EXPECT_EQ(out[1 + 128], 0x10);
}

// low and high are the two bytes of the packed value in the order they stand in the body.
struct SnrCase : kit::NamedRow {
    uint16_t code;
    uint8_t low;
    uint8_t high;
};
class SnrPackTest : public TablesTest, public testing::WithParamInterface<SnrCase> {};

// The rows follow (code - 64) * 50: code 0 gives -3200, which is 0xF380 in two's complement, code
// 64 gives 0 and code 100 gives 1800, or 0x0708. Code 255 is no measurement and becomes 0xFFFF.
TEST_P(SnrPackTest, CodeBecomesHundredthsOfADecibel)
{
    ifxa_tables.snr[1].code[10] = GetParam().code;
    uint8_t out[IFXA_SNR_TABLE_LEN];
    ifxa_pack_snr(out);
    // Two bytes per tone after a two-byte header put tone 10 at offset 2 + 20.
    EXPECT_EQ(out[2 + 20], GetParam().low);
    EXPECT_EQ(out[2 + 21], GetParam().high);
    // The header is the first tone with a value. Without one it is 0 here, where the QLN body has
    // 512.
    EXPECT_EQ(get_le16(out), GetParam().code == 255 ? 0 : 10);
    EXPECT_EQ(get_le16(out + 2), 0xFFFF); // tone 0: none
}

INSTANTIATE_TEST_SUITE_P(Tables, SnrPackTest,
                         testing::Values(SnrCase{"Code0", 0, 0x80, 0xF3}, SnrCase{"Code64", 64, 0, 0},
                                         SnrCase{"Code100", 100, 0x08, 0x07}, SnrCase{"Code255", 255, 0xFF, 0xFF}),
                         kit::RowName());

TEST_F(TablesTest, QlnPacksFirstToneAndCodes)
{
    ASSERT_EQ(scan_g997dqlng(pair_answer(1, 1, "(300,120) (301,121)", 2).c_str(), 1), 0);
    uint8_t out[IFXA_QLN_TABLE_LEN];
    ifxa_pack_qln(out);
    // 300 is 0x012C, low byte first. The codes that follow take one byte per tone, so tone 300 is
    // at offset 2 + 300.
    EXPECT_EQ(out[0], 0x2C);
    EXPECT_EQ(out[1], 0x01);
    EXPECT_EQ(out[2 + 300], 120);
    EXPECT_EQ(out[2 + 299], 255);
    ifxa_clear_tables();
    ifxa_pack_qln(out);
    EXPECT_EQ(get_le16(out), 512); // no tone
}

// The body has one value per tone for both directions. Below the first downstream group, here 33,
// it takes upstream values, and from there on downstream ones, so at 40 the 701 is sent and the
// upstream 101 is dropped.
TEST_F(TablesTest, HlogSplitsAtTheFirstDownstreamGroup)
{
    ASSERT_EQ(scan_g997dhlogg(pair_answer(0, 1, "(1,100) (40,101)", 2).c_str(), 0), 0);
    ASSERT_EQ(scan_g997dhlogg(pair_answer(1, 1, "(33,700) (40,701)", 2).c_str(), 1), 0);
    uint8_t out[IFXA_HLOG_TABLE_LEN];
    ASSERT_EQ(ifxa_pack_hlog(out), 0);
    EXPECT_EQ(get_le16(out), 33);
    EXPECT_EQ(get_le16(out + 2 + 2 * 1), 100);
    EXPECT_EQ(get_le16(out + 2 + 2 * 33), 700);
    EXPECT_EQ(get_le16(out + 2 + 2 * 40), 701);
}

TEST_F(TablesTest, HlogWithUpstreamDataOnly)
{
    ASSERT_EQ(scan_g997dhlogg(pair_answer(0, 1, "(1,100) (40,101)", 2).c_str(), 0), 0);
    // With no downstream data the split is 512 (0x0200), past the last tone, so the upstream value
    // at 40 now reaches the body.
    ifxa_tables.hlog[1].nNumData = 0;
    uint8_t out[IFXA_HLOG_TABLE_LEN];
    ASSERT_EQ(ifxa_pack_hlog(out), 0);
    EXPECT_EQ(out[0], 0x00);
    EXPECT_EQ(out[1], 0x02);
    EXPECT_EQ(get_le16(out + 2 + 2 * 40), 101);
}

// HLOG is the one body whose packer can refuse; the caller must look at the result before sending
// out.
TEST_F(TablesTest, HlogWithoutAnyDataIsNotSent)
{
    uint8_t out[IFXA_HLOG_TABLE_LEN];
    EXPECT_LT(ifxa_pack_hlog(out), 0);
}

} // namespace
