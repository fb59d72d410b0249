/*
 * Checks which captured frames the packet handler accepts into the interval buffer and what it
 * records of them. A frame built from a set of fields goes through the fixture's store(), and the
 * test then compares the return code with the buffer being filled. The module state is global, so
 * the fixture sets it up anew before each test. Damaged, oversized and surplus input is covered as
 * well as the accepted forms.
 */
#include "rtp_test_frames.h"
#include "voip_data.h"
#include "voip_module.h"

#include "named_rows.h"
#include "pthread_pw.h"

#include <gtest/gtest.h>
#include <string>

namespace {

class FrameFilter : public testing::Test {
protected:
    void SetUp() override
    {
        params.a1bDstAddr[0] = 10;
        params.a1bDstAddr[1] = 20;
        params.a1bDstAddr[2] = 0;
        params.a1bDstAddr[3] = 2;
        params.iPort = 5004;
        params.iRtpEventPlType = 101;
        // The module keeps a pointer to the fixture's own parameters, so they must stay alive for
        // as long as frames are stored.
        voip_module.params = &params;
        voip_clear_run_state();
        voip_set_pcap_datalink(1);
        ASSERT_EQ(pthread_pw_init_mutex(&voip_module.buffer_lock), 0);
    }
    void TearDown() override { pthread_pw_destroy_mutex(&voip_module.buffer_lock); }
    // Splits the arrival time into seconds and microseconds: 5000123456 becomes 5000 s and 123456
    // us. The vector's size is passed as the captured length.
    int store(const std::vector<uint8_t>& f, uint64_t usec = 1000000)
    {
        timeval t{time_t(usec / 1000000), suseconds_t(usec % 1000000)};
        return voip_handler_incoming_packet(nullptr, &t, uint32_t(f.size()), f.data());
    }
    // The buffer at fill_index is the one packets enter; the measurement reads the one at
    // calc_index.
    const tIntervalBuffer& filled() const { return voip_module.a1Buffer[voip_module.fill_index]; }
    tEthmonParams params{};
};

struct FilterRow : kit::NamedRow {
    rtp_test::FrameFields fields;
    int link_type;
    int result;
};
// Takes a plain function pointer, so the lambdas in the table must capture nothing.
rtp_test::FrameFields fields_with(void (*change)(rtp_test::FrameFields&))
{
    rtp_test::FrameFields s;
    change(s);
    return s;
}

// Each row changes only what its case needs from the default frame, which "Plain" shows to be
// accepted. Payload types 72 and 73 are how RTCP types 200 and 201 read once the marker bit is
// masked off: 200 - 128 = 72.
const FilterRow filter_rows[] = {
    {"Plain", {}, 1, VOIP_FRAME_OK},
    {"Pppoe", fields_with([](rtp_test::FrameFields& s) { s.pppoe = true; }), 1, VOIP_FRAME_OK},
    {"IpOptions", fields_with([](rtp_test::FrameFields& s) { s.ip_option_words = 3; }), 1, VOIP_FRAME_OK},
    {"SourcesAndExtension",
     fields_with([](rtp_test::FrameFields& s) {
         s.csrc_count = 2;
         s.extension = true;
         s.ext_words = 3;
     }),
     1, VOIP_FRAME_OK},
    {"CookedCapture", fields_with([](rtp_test::FrameFields& s) { s.cooked = true; }), DLT_LINUX_COOKED, VOIP_FRAME_OK},
    {"VlanTag", fields_with([](rtp_test::FrameFields& s) { s.vlan = true; }), 1, VOIP_FRAME_VLAN_TAG},
    {"NotIpv4", fields_with([](rtp_test::FrameFields& s) { s.ip_version = 6; }), 1, VOIP_FRAME_OTHER},
    {"OtherAddress", fields_with([](rtp_test::FrameFields& s) { s.dst[3] = 3; }), 1, VOIP_FRAME_OTHER},
    {"Tcp", fields_with([](rtp_test::FrameFields& s) { s.ip_proto = 6; }), 1, VOIP_FRAME_NOT_UDP},
    {"OtherPort", fields_with([](rtp_test::FrameFields& s) { s.dst_port = 5006; }), 1, VOIP_FRAME_OTHER},
    {"RtpVersion1", fields_with([](rtp_test::FrameFields& s) { s.rtp_version = 1; }), 1, VOIP_FRAME_NOT_RTP},
    {"RtcpSenderReport", fields_with([](rtp_test::FrameFields& s) { s.payload_type = 72; }), 1, VOIP_FRAME_RTCP},
    {"RtcpReceiverReport", fields_with([](rtp_test::FrameFields& s) { s.payload_type = 73; }), 1, VOIP_FRAME_RTCP},
    {"MarkerPayloadType", fields_with([](rtp_test::FrameFields& s) { s.payload_type = 0x80 | 8; }), 1, VOIP_FRAME_OK},
};

class FilterRows : public FrameFilter, public testing::WithParamInterface<FilterRow> {};

TEST_P(FilterRows, AcceptsOnlyTheStreamsRtp)
{
    const FilterRow& row = GetParam();
    // Replaces the link type from SetUp, and must come before the frame is stored.
    voip_set_pcap_datalink(row.link_type);
    testing::internal::CaptureStdout();
    EXPECT_EQ(store(rtp_test::frame(row.fields)), row.result);
    std::string out = testing::internal::GetCapturedStdout();
    // The count starts from the run state cleared in SetUp, so a refused frame must leave it at 0.
    EXPECT_EQ(filled().wCount, row.result == VOIP_FRAME_OK ? 1 : 0);
    if (row.result == VOIP_FRAME_VLAN_TAG) {
        EXPECT_NE(out.find("MDI - MemErr detected, will skip packet!"), std::string::npos);
    }
}

INSTANTIATE_TEST_SUITE_P(Frames, FilterRows, testing::ValuesIn(filter_rows), kit::RowName());

TEST_F(FrameFilter, StoresTheRecordFieldsOfAnAcceptedPacket)
{
    rtp_test::FrameFields s;
    s.seq = 0xfffe;
    s.ts = 0x89abcdef;
    s.ssrc = 0x01020304;
    s.payload_type = 0x80 | 8;
    s.payload_len = 160;
    // This arrival time does not fit in 32 bits, so a cut anywhere on the way would show.
    ASSERT_EQ(store(rtp_test::frame(s), 5000123456ull), 0);
    const tRtpPacketInfo& pkt = filled().a1Pkt[0];
    EXPECT_EQ(pkt.wIpId, 0xfffe); // the frame builder takes the sequence number as IP id
    EXPECT_EQ(pkt.wSeqNum, 0xfffe);
    EXPECT_EQ(pkt.dwTimestamp, 0x89abcdefu);
    EXPECT_EQ(pkt.dwSsrc, 0x01020304u);
    EXPECT_EQ(pkt.bPayloadType, 8);
    EXPECT_EQ(pkt.qwArrivalUsec, 5000123456ull);
    EXPECT_EQ(pkt.wPayloadLen, 160);
    EXPECT_EQ(filled().bRtpEvent, 0);
    // Equals iRtpEventPlType from SetUp. One such packet marks the whole buffer, and the
    // measurement then treats the interval as one without stream.
    s.payload_type = 101;
    ASSERT_EQ(store(rtp_test::frame(s)), 0);
    EXPECT_EQ(filled().bRtpEvent, 1);
}

// Every captured length short of the headers is refused without a read
// past the captured bytes (the copy is exactly that long, so the sanitizer
// build catches any such read).
TEST_F(FrameFilter, ATruncatedCaptureIsRefusedAtEveryLength)
{
    for (bool pppoe : {false, true}) {
        rtp_test::FrameFields s;
        s.pppoe = pppoe;
        s.ip_option_words = 2;
        s.csrc_count = 3;
        s.extension = true;
        s.ext_words = 2;
        // Without payload the frame ends with its last header, so every shorter length cuts into a
        // header.
        s.payload_len = 0;
        std::vector<uint8_t> whole = rtp_test::frame(s);
        for (size_t len = 0; len < whole.size(); ++len) {
            std::vector<uint8_t> cut(whole.begin(), whole.begin() + long(len));
            EXPECT_LT(store(cut), 0) << "captured length " << len << (pppoe ? " with PPPoE" : "");
        }
        // The complete headers with an empty payload are accepted, which puts the limit at exactly
        // this length.
        EXPECT_EQ(store(whole), 0);
    }
}

TEST_F(FrameFilter, AnExtensionLongerThanTheCaptureIsRefused)
{
    rtp_test::FrameFields s;
    s.extension = true;
    // Announces 65535 words of 4 bytes, 262140 bytes in all.
    s.ext_words = 0xffff;
    s.payload_len = 0;
    std::vector<uint8_t> f = rtp_test::frame(s);
    // Ethernet, IP, UDP, RTP and extension headers, then 40 bytes of extension: 98 bytes captured.
    f.resize(14 + 20 + 8 + 12 + 4 + 40);
    EXPECT_EQ(store(f), VOIP_FRAME_NOT_RTP);
}

TEST_F(FrameFilter, AFullIntervalBufferDropsFurtherPacketsWithTheError)
{
    rtp_test::FrameFields s;
    std::vector<uint8_t> f = rtp_test::frame(s);
    // The same frame can fill the buffer because repeated sequence numbers are sorted out only in
    // the measurement.
    for (int i = 0; i < MAX_NOF_PKTS_PER_STREAM; ++i)
        ASSERT_EQ(store(f), 0);
    testing::internal::CaptureStdout();
    // A dropped packet still returns 0, so only the message and the unchanged count reveal it.
    EXPECT_EQ(store(f), 0);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("MAX_NOF_PKTS_PER_STREAM exceeded"), std::string::npos);
    EXPECT_EQ(filled().wCount, MAX_NOF_PKTS_PER_STREAM);
}

} // namespace
