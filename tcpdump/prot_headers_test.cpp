#include "prot_headers.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

struct RtpHeaderRow {
    const char* name;
    uint16_t offset_in;
    uint8_t csrc_count;
    bool extension;
    uint16_t ext_words;
    uint16_t offset_out;
};

void PrintTo(const RtpHeaderRow& row, std::ostream* os) { *os << row.name; }

// A frame whose RTP header sits at offset + 42, with the contributing
// sources and the extension the row asks for.
std::vector<uint8_t> frame_for(const RtpHeaderRow& row)
{
    std::vector<uint8_t> frame(row.offset_in + 42 + 12 + 4 * row.csrc_count + 4 + 4 * row.ext_words + 8, 0);
    uint8_t* rtp = frame.data() + row.offset_in + 42;
    rtp[0] = uint8_t(0x80 | (row.extension ? 0x10 : 0) | row.csrc_count);
    rtp[1] = 0;
    uint8_t* ext = rtp + 12 + 4 * row.csrc_count;
    if (row.extension) {
        ext[0] = 0xbe;
        ext[1] = 0xde;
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
    EXPECT_EQ(rtp, frame.data() + row.offset_in + 42);
}

const RtpHeaderRow rtp_rows[] = {
    {"Plain", 0, 0, false, 0, 12},
    {"TwoSourcesAndThreeExtensionWords", 0, 2, true, 3, 36},
    {"EmptyExtension", 0, 0, true, 0, 16},
    {"CookedCaptureOffset", 2, 0, false, 0, 14},
    {"PppoeAndFifteenSources", 8, 15, false, 0, 80},
};

INSTANTIATE_TEST_SUITE_P(Rows, RtpHeaderOffset, testing::ValuesIn(rtp_rows),
                         [](const testing::TestParamInfo<RtpHeaderRow>& info) { return std::string(info.param.name); });

TEST(RtpHeaderPrint, ShowsTheFieldsSourcesAndExtensionWords)
{
    RtpHeaderRow row{"print", 0, 1, true, 1, 24};
    std::vector<uint8_t> frame = frame_for(row);
    uint8_t* rtp = frame.data() + 42;
    rtp[1] = 0x80 | 8; // marker, PCMA
    rtp[2] = 0x12;
    rtp[3] = 0x34;
    rtp[12] = 0xaa;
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
    EXPECT_NE(out.find("\t\t\trtp_profile          <48862>D 2byte \n"), std::string::npos) << out;
    EXPECT_NE(out.find("\t\t\trtp_extension_amount <1>D 2byte \n"), std::string::npos) << out;
    EXPECT_NE(out.find("\t\t\t<no.0 = 01 00 00 00>X\n"), std::string::npos) << out;
    EXPECT_NE(out.find("\t\t\t<<----------------------------------\n"), std::string::npos) << out;
}

} // namespace
