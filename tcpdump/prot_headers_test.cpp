/*
 * Checks RTP header location and the header printers against frames built in memory. Table rows
 * describe an RTP header, frame_for turns a row into bytes, and the two parameterised tests run
 * the unchecked and the checked function over them. The printer tests capture standard output and
 * look for exact pieces of text. Short frames are included to show that a refusal returns -1,
 * leaves the offset alone and prints nothing.
 */
#include "named_rows.h"
#include "prot_headers.h"

#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// The expected offset is offset_in + 12 + 4 per source, plus 4 + 4 per word when there is an
// extension.
struct RtpHeaderRow : kit::NamedRow {
    uint16_t offset_in;
    uint8_t csrc_count;
    bool extension;
    uint16_t ext_words;
    uint16_t offset_out;
};

// A frame whose RTP header sits at offset + 42, with the contributing
// sources and the extension the row asks for.
std::vector<uint8_t> frame_for(const RtpHeaderRow& row)
{
    // Room for an extension header is reserved even when the row has none, and eight bytes follow
    // as payload: the plain row gives 42 + 12 + 4 + 8 = 66 bytes.
    std::vector<uint8_t> frame(row.offset_in + 42 + 12 + 4 * row.csrc_count + 4 + 4 * row.ext_words + 8, 0);
    uint8_t* rtp = frame.data() + row.offset_in + 42;
    // 0x80 is version 2 in the top two bits, 0x10 the extension flag; the source count must stay
    // below 16 to fit the low four bits.
    rtp[0] = uint8_t(0x80 | (row.extension ? 0x10 : 0) | row.csrc_count);
    rtp[1] = 0;
    uint8_t* ext = rtp + 12 + 4 * row.csrc_count;
    if (row.extension) {
        ext[0] = 0xbe;
        ext[1] = 0xde;
        // High byte first, since the parser reads the length in network order.
        ext[2] = uint8_t(row.ext_words >> 8);
        ext[3] = uint8_t(row.ext_words);
    }
    return frame;
}

class RtpHeaderOffset : public testing::TestWithParam<RtpHeaderRow> {};

TEST_P(RtpHeaderOffset, PointsAtTheHeaderAndMovesPastIt)
{
    const RtpHeaderRow& row = GetParam();
    std::vector<uint8_t> frame = frame_for(row);
    const uint8_t* rtp = nullptr;
    uint16_t offset = row.offset_in;
    EXPECT_EQ(prot_get_header_rtp(frame.data(), &rtp, &offset, 0), row.offset_out);
    EXPECT_EQ(offset, row.offset_out);
    // The pointer must stay at the start of the header although the offset has moved past it.
    EXPECT_EQ(rtp, frame.data() + row.offset_in + 42);
}

// Two sources and three words give 12 + 8 + 4 + 12 = 36; an empty extension still costs its
// four-byte header, 16; fifteen sources from offset 8 give 8 + 12 + 60 = 80.
const RtpHeaderRow rtp_rows[] = {
    {"Plain", 0, 0, false, 0, 12},
    {"TwoSourcesAndThreeExtensionWords", 0, 2, true, 3, 36},
    {"EmptyExtension", 0, 0, true, 0, 16},
    {"CookedCaptureOffset", 2, 0, false, 0, 14},
    {"PppoeAndFifteenSources", 8, 15, false, 0, 80},
};

INSTANTIATE_TEST_SUITE_P(Rows, RtpHeaderOffset, testing::ValuesIn(rtp_rows), kit::RowName());

TEST(RtpHeaderPrint, ShowsTheFieldsSourcesAndExtensionWords)
{
    RtpHeaderRow row{"print", 0, 1, true, 1, 24};
    std::vector<uint8_t> frame = frame_for(row);
    uint8_t* rtp = frame.data() + 42;
    rtp[1] = 0x80 | 8; // marker, PCMA
    // 0x12 and 0x34 must come out as 0x1234, which is 4660; swapped bytes would give another
    // number.
    rtp[2] = 0x12;
    rtp[3] = 0x34;
    rtp[12] = 0xaa;
    // Behind the fixed part, one source and the extension header lies the first byte of the first
    // extension word.
    frame[42 + 12 + 4 + 4] = 0x01;
    const uint8_t* header = nullptr;
    uint16_t offset = 0;
    testing::internal::CaptureStdout();
    prot_get_header_rtp(frame.data(), &header, &offset, 1);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("\t\t\t>>------- current rtp-header -------\n"), std::string::npos) << out;
    EXPECT_NE(out.find("\t\t\trtp->payload_type        <8>D 7bit \n"), std::string::npos) << out;
    EXPECT_NE(out.find("\t\t\trtp->seq_number          <4660>D 2byte \n"), std::string::npos) << out;
    EXPECT_NE(out.find("\t\t\trtp.csrc_list[0][]   <aa 00 00 00>X 4byte \n"), std::string::npos) << out;
    // The profile bytes be de written by frame_for read as 0xbede, or 48862.
    EXPECT_NE(out.find("\t\t\trtp_profile          <48862>D 2byte \n"), std::string::npos) << out;
    EXPECT_NE(out.find("\t\t\trtp_extension_amount <1>D 2byte \n"), std::string::npos) << out;
    EXPECT_NE(out.find("\t\t\t<no.0 = 01 00 00 00>X\n"), std::string::npos) << out;
    EXPECT_NE(out.find("\t\t\t<<----------------------------------\n"), std::string::npos) << out;
}

// The cut shortens the captured bytes, while extra raises only the wire length, so the two limits
// of a frame can be tested apart.
struct CheckedRtpRow : kit::NamedRow {
    RtpHeaderRow header;
    int cut;        // bytes taken off the captured end of the header
    uint32_t extra; // bytes the wire frame is longer than the captured one
    int result;
};

class CheckedRtpHeader : public testing::TestWithParam<CheckedRtpRow> {};

// The frame ends exactly where the header ends, less the cut.
TEST_P(CheckedRtpHeader, ReadsNothingPastTheFrame)
{
    const CheckedRtpRow& row = GetParam();
    const RtpHeaderRow& h = row.header;
    std::vector<uint8_t> full = frame_for(h);
    // Worked out again from the row because frame_for adds spare bytes, which would hide a read
    // past the header.
    size_t header_end = h.offset_in + 42 + 12 + 4 * h.csrc_count + (h.extension ? 4 + 4 * h.ext_words : 0);
    std::vector<uint8_t> frame(full.begin(), full.begin() + long(header_end) - row.cut);
    tProtFrame view{frame.data(), uint32_t(frame.size()), uint32_t(frame.size()) + row.extra};
    const uint8_t* rtp = nullptr;
    uint16_t offset = h.offset_in;
    EXPECT_EQ(prot_find_header_rtp(view, &rtp, &offset), row.result);
    // A refusal must leave the caller's offset as it was.
    if (row.result < 0) {
        EXPECT_EQ(offset, h.offset_in);
    }
}

// The cuts aim at different checks. Without its last four bytes the empty extension leaves 54
// bytes, so the fixed part passes and the extension header fails. In the last row 61 of 62 bytes
// are captured and the wire length is 161: the captured length has to decide.
const CheckedRtpRow checked_rows[] = {
    {"WholePlainHeader", {"", 0, 0, false, 0, 12}, 0, 0, 12},
    {"WholeWithSourcesAndExtension", {"", 0, 2, true, 3, 36}, 0, 0, 36},
    {"FixedPartShortByOne", {"", 0, 0, false, 0, 12}, 1, 0, -1},
    {"LastSourceShortByOne", {"", 0, 3, false, 0, 24}, 1, 0, -1},
    {"ExtensionHeaderMissing", {"", 0, 0, true, 0, 16}, 4, 0, -1},
    {"ExtensionWordsShort", {"", 0, 1, true, 2, 28}, 2, 0, -1},
    {"WireLongerThanCapture", {"", 0, 0, true, 1, 20}, 1, 100, -1},
};

INSTANTIATE_TEST_SUITE_P(Rows, CheckedRtpHeader, testing::ValuesIn(checked_rows), kit::RowName());

// The frame really holds all 262198 bytes, so the size checks pass and the refusal comes from the
// range check: the new offset would be 262156, above 65535.
TEST(CheckedRtpHeader, ExtensionPastTheOffsetRangeIsRefused)
{
    // 0xffff extension words would carry the u16 offset round.
    std::vector<uint8_t> frame(42 + 12 + 4 + 4 * 0xffff, 0);
    frame[42] = 0x90;
    // The extension starts at 42 + 12, and its length word two bytes later.
    frame[42 + 14] = 0xff;
    frame[42 + 15] = 0xff;
    tProtFrame view{frame.data(), uint32_t(frame.size()), uint32_t(frame.size())};
    const uint8_t* rtp = nullptr;
    uint16_t offset = 0;
    EXPECT_EQ(prot_find_header_rtp(view, &rtp, &offset), -1);
}

// Returns the captured text; the printer's own result comes back through rc.
std::string printed(const std::function<int()>& print, int* rc)
{
    testing::internal::CaptureStdout();
    *rc = print();
    return testing::internal::GetCapturedStdout();
}

TEST(HeaderPrinters, ShowTheFieldsOfAnIgmpQueryInAVlanFrame)
{
    std::vector<uint8_t> frame = {
        0x01, 0x00, 0x5e, 0x00, 0x00, 0x01, 0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x81, 0x00, // MAC
        0xa0, 0x64, 0x08, 0x00,                                                             // tag
    };
    // The tag starts at byte 12, so its first two bytes are also the type field of the MAC header.
    tProtFrame view{frame.data(), uint32_t(frame.size()), uint32_t(frame.size())};
    int rc = 0;
    std::string mac = printed([&] { return prot_print_header_mac(view, 0); }, &rc);
    EXPECT_EQ(rc, 0);
    EXPECT_NE(mac.find("a1bDstAddr <01 00 5e 00 00 01 >X 6byte\n"), std::string::npos) << mac;
    EXPECT_NE(mac.find("a1bSrcAddr <00 11 22 33 44 55 > 6byte\n"), std::string::npos) << mac;
    EXPECT_NE(mac.find("wType        <8100>X <33024>D 2byte\n"), std::string::npos) << mac;
    std::string tag = printed([&] { return prot_print_header_vlan(view, 12); }, &rc);
    // a0 is 1010 0000 in binary: the top three bits give 5 and the next one is the CFI, 0.
    EXPECT_NE(tag.find("Priority   <5>X 3bit\n"), std::string::npos) << tag;
    EXPECT_NE(tag.find("CFI        <0>X 1bit\n"), std::string::npos) << tag;
    EXPECT_NE(tag.find("Identifier <64>X 12bit\n"), std::string::npos) << tag;

    std::vector<uint8_t> igmp = {0x11, 100, 0xee, 0x9b, 0, 0, 0, 0};
    // The view points into the vector, so the later changes to igmp are seen without building a
    // new view.
    tProtFrame igmp_view{igmp.data(), 8, 8};
    std::string general = printed([&] { return prot_print_header_igmp(igmp_view, 0); }, &rc);
    EXPECT_NE(general.find("General Group Membership Query"), std::string::npos) << general;
    EXPECT_NE(general.find("\tmax_respons_time   <10s>D 4bit\n"), std::string::npos) << general;
    igmp[4] = 239;
    std::string specific = printed([&] { return prot_print_header_igmp(igmp_view, 0); }, &rc);
    EXPECT_NE(specific.find("Specific Group Membership Query"), std::string::npos) << specific;
    EXPECT_NE(specific.find("<239.  0.  0.  0>D 4byte"), std::string::npos) << specific;
    // 0x99 is not in the name table, so the fallback text is expected.
    igmp[0] = 0x99;
    std::string strange = printed([&] { return prot_print_header_igmp(igmp_view, 0); }, &rc);
    EXPECT_NE(strange.find("strange igmp message!"), std::string::npos) << strange;
}

TEST(HeaderPrinters, IpOptionsAreShownAndATruncatedHeaderIsNotRead)
{
    // 14 bytes of Ethernet, 24 of IPv4 with options and 8 of UDP.
    std::vector<uint8_t> frame(14 + 24 + 8, 0);
    uint8_t* ip = frame.data() + 14;
    ip[0] = 0x46; // four bytes of options
    ip[9] = 0x11;
    ip[12] = 10;
    ip[15] = 1;
    ip[20] = 0x94;
    ip[21] = 0x04;
    tProtFrame view{frame.data(), uint32_t(frame.size()), uint32_t(frame.size())};
    int rc = 0;
    std::string out = printed([&] { return prot_print_header_ip(view, 0); }, &rc);
    EXPECT_EQ(rc, 0);
    EXPECT_NE(out.find("\toptions          <94 04 00 00 >\n"), std::string::npos) << out;
    EXPECT_NE(out.find("a1bSrcAddr       < 10.  0.  0.  1>D 4byte"), std::string::npos) << out;
    // 36 captured bytes hold the 20 fixed IPv4 bytes, which end at 34, but not the options, which
    // end at 38. The second size check must refuse it.
    tProtFrame cut{frame.data(), 14 + 22, uint32_t(frame.size())};
    EXPECT_EQ(printed([&] { return prot_print_header_ip(cut, 0); }, &rc), "");
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(printed([&] { return prot_print_header_udp(cut, 34); }, &rc), "");
    EXPECT_EQ(rc, -1);
    // One byte more than the 36 captured.
    EXPECT_EQ(printed([&] { return prot_print_package_content(cut, "frame", 37); }, &rc), "");
    EXPECT_EQ(rc, -1);
}

TEST(HeaderPrinters, HexDumpRowsOfSixteen)
{
    std::vector<uint8_t> frame(18, 0xab);
    tProtFrame view{frame.data(), 18, 18};
    int rc = 0;
    std::string out = printed([&] { return prot_print_package_content(view, "frame", 18); }, &rc);
    // A reverse search limited to position 0 tests that the output begins with the title line.
    EXPECT_EQ(out.rfind("\t\tframe - length=<18>:\n", 0), 0u) << out;
    // 18 bytes need a second row, labelled 16 and padded to five places.
    EXPECT_NE(out.find("   -   16 "), std::string::npos) << out;
}

} // namespace
