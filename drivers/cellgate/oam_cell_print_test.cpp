// The cell printer's picture in the kernel log.
#include "kernel_host.h"

extern "C" {
#include "oam_cell_print.h"
#include "oam_crc10.h"
}

#include "named_rows.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Cell = std::array<uint8_t, ATM_CELL_BYTES>;

// Packs the header fields across four bytes with CLP 0: vpi 8, vci 35 (0x23) and pti 5 give 00 80
// 02 3A. Bytes 50 and 51 stay zero, so a test that needs a valid CRC must fill it in afterwards.
Cell make_cell(unsigned vpi, unsigned vci, unsigned pti, uint8_t oam_byte)
{
    Cell c{};
    c[0] = uint8_t(vpi >> 4);
    c[1] = uint8_t((vpi & 0xF) << 4 | (vci >> 12));
    c[2] = uint8_t(vci >> 4);
    c[3] = uint8_t((vci & 0xF) << 4 | pti << 1);
    c[4] = oam_byte;
    // Stops before byte 50, where the reserved bits and the CRC begin.
    for (int i = 5; i < 50; i++)
        c[i] = 0x6A;
    return c;
}

// Returns what one call logs, split into lines without their newlines. The log is emptied first so
// that output from earlier tests does not get in.
std::vector<std::string> printed(const char* label, const uint8_t* cell)
{
    kl_log_take();
    print_atm_cell(label, cell);
    std::istringstream in(kl_log_take());
    std::vector<std::string> lines;
    // The newline that ends the log adds no empty element, but the blank line after the label does
    // count as one.
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

std::string dots(size_t n) { return std::string(n, '.'); }

// Compares the whole text after the 36-character column. It suits rows of up to eleven bytes; a
// 16-byte row pushes its text to position 51.
bool has_line(const std::vector<std::string>& lines, const std::string& text)
{
    for (const std::string& l : lines)
        if (l.size() >= BINCOLWIDTH && l.substr(BINCOLWIDTH) == text)
            return true;
    return false;
}

// Looks at the start of the line, where the offset and bytes are, and so complements has_line.
// rfind with position 0 tries no later place.
bool has_prefix_line(const std::vector<std::string>& lines, const std::string& head)
{
    for (const std::string& l : lines)
        if (l.rfind(head, 0) == 0)
            return true;
    return false;
}

// Compares the complete output, so a change in the order, padding or wording of any row shows up
// here.
TEST(CellPrinter, LoopbackCellExactPicture)
{
    Cell c = make_cell(8, 35, 5, OAM_FM_LOOPBACK);
    c[5] = 1;
    std::memcpy(&c[6], "TAG1", 4);
    std::memcpy(&c[10], "LOCATION-ID-0123", 16);
    // Only 0x20 to 0x74 show as themselves.
    std::memcpy(&c[26], "source-id-xyz~\x01z", 16);
    // Must come after the last change to the payload, since the CRC covers all of the bytes set
    // above.
    fill_cell_crc10(c.data());
    // Read back from the cell, so this test checks how the CRC is printed and not its value; the
    // CRC tests cover that.
    const unsigned crc = (c[50] & 3) * 256 + c[51];
    char crc_line[64];
    std::snprintf(crc_line, sizeof(crc_line), "32:%.2X %.2X ", c[50], c[51]);

    // A row of n bytes takes 3 + 3 * n characters before its dots: 15 for four bytes, 27 for
    // eight, 9 for two. In the source id, 'u' (0x75) and the last six bytes lie above 0x74 or
    // below 0x20 and print as dots.
    const std::vector<std::string> expected = {
        "-------------------------------------------------------------",
        "LOOP ",
        "",
        "00:00 80 02 3A " + dots(BINCOLWIDTH - 15) + "vpi 8",
        dots(BINCOLWIDTH) + "vci 23, Available for user data tx,U.",
        dots(BINCOLWIDTH) + "pt 0x5 End-to-end AM F5 flow cell(N.USER)",
        dots(BINCOLWIDTH) + "clp 0x0",
        dots(BINCOLWIDTH) + "[hec is not present]",
        "04:18 " + dots(BINCOLWIDTH - 6) + "OAM type 0x1 Fault management ",
        dots(BINCOLWIDTH) + "Function type 8 'LB(Loopback)'",
        "05:01 " + dots(BINCOLWIDTH - 6) + "indication 1",
        "06:54 41 47 31 " + dots(BINCOLWIDTH - 15) + "correlation tag:'TAG1'",
        "0A:4C 4F 43 41 54 49 4F 4E " + dots(BINCOLWIDTH - 27) + "LB location id:'LOCATION-ID-0123'",
        "12:2D 49 44 2D 30 31 32 33 " + dots(BINCOLWIDTH - 27),
        "1A:73 6F 75 72 63 65 2D 69 " + dots(BINCOLWIDTH - 27) + "Source id:'so.rce-id-......'",
        "22:64 2D 78 79 7A 7E 01 7A " + dots(BINCOLWIDTH - 27),
        "2A:6A 6A 6A 6A 6A 6A 6A 6A " + dots(BINCOLWIDTH - 27) + "unused(0x6A)",
        std::string(crc_line) + dots(BINCOLWIDTH - 9) + "reserved 0x0 crc10 0x" + [&] {
            // The printer writes the CRC without leading zeros, so the expected text has to be
            // formatted the same way.
            char h[8];
            std::snprintf(h, sizeof(h), "%X", crc);
            return std::string(h);
        }(),
        dots(BINCOLWIDTH) + "[X]",
    };
    EXPECT_EQ(printed("LOOP", c.data()), expected);
}

TEST(CellPrinter, UserCellShowsItsPayloadInThreeWholeRows)
{
    // VCI 100 with PTI 0 is neither F4 nor F5. The 0x11 is overwritten by the loop below, which
    // gives each payload byte its own offset as value, so a shifted or missing byte is easy to
    // see.
    Cell c = make_cell(1, 100, 0, 0x11);
    for (int i = 4; i < 52; i++)
        c[i] = uint8_t(i);
    const std::vector<std::string> lines = printed("RX", c.data());
    // The rule, the label, a blank line, vpi, vci, clp, the hec note and three payload rows. There
    // is no pt line for a user cell.
    ASSERT_EQ(lines.size(), 10u);
    EXPECT_EQ(lines[4], dots(BINCOLWIDTH) + "vci 64, Available for user data tx,U.");
    EXPECT_EQ(lines[5], dots(BINCOLWIDTH) + "clp 0x0");
    // A row of 16 bytes is wider than the column: every byte stays.
    EXPECT_EQ(lines[7], "04:04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10 11 12 13 ");
    EXPECT_EQ(lines[8], "14:14 15 16 17 18 19 1A 1B 1C 1D 1E 1F 20 21 22 23 ");
    EXPECT_EQ(lines[9], "24:24 25 26 27 28 29 2A 2B 2C 2D 2E 2F 30 31 32 33 ");
    EXPECT_FALSE(has_line(lines, "[X]"));
}

// One cell and the texts to look for in its printout, written without the column and the newline.
struct PrintCase : kit::NamedRow {
    Cell cell;
    std::vector<std::string> present; // texts after the column
    std::vector<std::string> absent;
};

class CellPrinterLines : public testing::TestWithParam<PrintCase> {};

TEST_P(CellPrinterLines, DecodesTheFields)
{
    const PrintCase& row = GetParam();
    const std::vector<std::string> lines = printed("TX", row.cell.data());
    for (const std::string& text : row.present)
        EXPECT_TRUE(has_line(lines, text)) << text;
    for (const std::string& text : row.absent)
        EXPECT_FALSE(has_line(lines, text) || has_prefix_line(lines, text)) << text;
}

// The last make_cell argument is byte 4, type in the high half and function in the low. 0x82 finds
// type 8, function 2; 0x83 finds the type but no function; 0x31 finds no type, so function 1 is
// unknown too although other types have one. In the first F4 case PTI 4 is set on purpose, to show
// that the VCI decides.
const PrintCase print_cases[] = {
    { "Vci1MetaSignalling", make_cell(0, 1, 0, 0), { "vci 1, Meta-signalling cell (UNI),U." }, {} },
    { "Vci0Unassigned", make_cell(0, 0, 0, 0), { "vci 0, Unassigned(VPI=0)/Unused cell,N.U." }, {} },
    { "F4SegmentGetsNoPtiLine", make_cell(2, 3, 4, 0x10),
      { "vci 3, Segment OAM F4 flow cell,N.U.", "OAM type 0x1 Fault management ", "Function type 0 'AIS'",
        "function specific field data", "  -- // --", "[X]" },
      { "pt " } },
    { "F4EndToEndLoopback", make_cell(2, 4, 0, 0x18), { "Function type 8 'LB(Loopback)'", "unused(0x6A)" },
      { "pt " } },
    { "ActivationFpm", make_cell(8, 35, 4, 0x82),
      { "pt 0x4 Segment OAM F5 flow cell(N.USER)", "OAM type 0x8 Activation/deact.",
        "Function type 2 'FPM(Forward Perf. Monitoring)'" },
      {} },
    { "ActivationUnknownFunction", make_cell(8, 35, 5, 0x83), { "Function type 3 'unknown'" }, {} },
    { "UnknownOamType", make_cell(8, 35, 5, 0x31), { "OAM type 0x0003", "Function type 1 'unknown'" }, {} },
    { "ResourceManagementPtiIsNotOam", make_cell(8, 35, 6, 0x18), {}, { "pt ", "OAM type", "[X]" } },
    { "ReservedRangeUser", make_cell(0, 20, 0, 0), { "vci 14, Reserved for future std. funct.,U." }, {} },
};

INSTANTIATE_TEST_SUITE_P(Rows, CellPrinterLines, testing::ValuesIn(print_cases), kit::RowName());

TEST(CellPrinter, DefaultDecoderRowsEndWithOneByteAt31)
{
    // VCI 4 makes it an F4 cell and 0x10 is AIS, which has no decoder of its own, so def_fsfdecode
    // prints the body.
    Cell c = make_cell(0, 4, 0, 0x10);
    const std::vector<std::string> lines = printed("CONF", c.data());
    // The dot after the last byte is part of the check: it shows that the row ends there. 0x2D is
    // 45, the last full row, and 0x31 is 49.
    EXPECT_TRUE(has_prefix_line(lines, "05:6A 6A 6A 6A ." ));
    EXPECT_TRUE(has_prefix_line(lines, "2D:6A 6A 6A 6A ."));
    EXPECT_TRUE(has_prefix_line(lines, "31:6A ." ));
}

TEST(CellPrinter, NullArgumentsAreReportedAndNothingElse)
{
    Cell c{};
    kl_log_take();
    print_atm_cell(nullptr, c.data());
    // Kept in a string because three checks read the same output.
    const std::string log = kl_log_take();
    EXPECT_NE(log.find("print_atm_cell("), std::string::npos);
    EXPECT_NE(log.find(") BAD ARGUMENT !\n"), std::string::npos);
    // The dashed rule is the first thing a normal printout logs, so its absence shows that the
    // call returned before it.
    EXPECT_EQ(log.find("---"), std::string::npos);
    print_atm_cell("RX", nullptr);
    EXPECT_NE(kl_log_take().find("BAD ARGUMENT"), std::string::npos);
}

TEST(CellPrinter, AlignAndTextHelpers)
{
    char text[16] = "abc";
    EXPECT_EQ(alligntext(text, 6, '.'), 6);
    EXPECT_STREQ(text, "abc...");
    // Longer than the width of 4 asked for next, to take the cutting path where nothing is filled.
    std::strcpy(text, "abcdefgh");
    alligntext(text, 4, '.');
    EXPECT_STREQ(text, "abcd");
    // Both edges of the printable range with their outer neighbours: 0x20 and 0x74 are kept, 0x1F
    // and 0x75 become dots.
    const uint8_t bytes[] = { 0x1F, 0x20, 0x74, 0x75, 'A' };
    char out[8];
    EXPECT_EQ(bin2text(bytes, 5, out), out + 5);
    EXPECT_STREQ(out, ". t.A");
}

} // namespace
