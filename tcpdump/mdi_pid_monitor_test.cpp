// PID monitoring of the chosen stream, fed from savefiles: continuity rules
// per PID, the PID table's limit and order, and the type codes from the PAT
// and PMT.
#include "mdi_test_frames.h"

#include "board_kit.h"
#include "named_rows.h"

#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <ostream>
#include <unistd.h>

namespace {

using mdi_frames::Bytes;
using mdi_frames::FrameLayout;
using mdi_frames::Packet;
using mdi_frames::TsSpec;

class MdiPids : public testing::Test {
protected:
    MdiPids() : a(std::make_unique<tMdiAnalysis>())
    {
        char tmpl[] = "/tmp/mdi_pid_test.XXXXXX";
        dir = mkdtemp(tmpl);
        config.mdi_mode = MDI_MODE_MANUAL;
        config.port = 1234;
        const uint8_t group[4] = {1, 1, 1, 239};
        memcpy(config.group, group, 4);
    }
    ~MdiPids() override { std::system(("rm -rf " + dir).c_str()); }

    // Each transport packet in a datagram of its own, 1 ms apart, all in
    // the first interval.
    // Returns the savefile.
    std::string feed(const std::vector<Bytes>& ts_packets)
    {
        std::vector<Packet> packets;
        for (const Bytes& ts : ts_packets)
            packets.push_back({t += 1000, mdi_frames::frame(FrameLayout{}, ts)});
        std::string pcap = mdi_frames::write_pcap(dir, packets);
        EXPECT_EQ(mdi_frames::feed_pcap(*a, config, pcap), 0);
        return pcap;
    }
    tMdiStream& stream() { return a->streams[0]; }
    uint32_t errors() { return stream().buffers[stream().current].cc_errors; }
    std::string code(int i) { return std::string(stream().pids[i].type_code, 4); }

    std::string dir;
    uint64_t t = 5000000;
    tCaptureWorkerPart config = {};
    std::unique_ptr<tMdiAnalysis> a;
};

struct CcRow : kit::NamedRow {
    std::vector<TsSpec> packets;
    uint32_t errors;
    int tshark; // packets that tshark's MPEG-TS dissector marks as after a drop
};

TsSpec cc(uint8_t value, uint8_t control = 1, bool discontinuity = false, uint16_t pid = 0x100)
{
    return TsSpec{pid, value, control, discontinuity};
}

// tshark's MPEG-TS dissector is the oracle; it agrees on plain loss and a
// single duplicate. Where the rows differ from it, the system's own rules
// hold: a repeated duplicate on a PID counts (tshark never counts a
// duplicate); a jump signalled by the discontinuity indicator does not count
// (tshark ignores the indicator and counts it), but keeps the old counter,
// so that the next packet counts (tshark follows the jump).
const CcRow cc_rows[] = {
    {"InSequence", {cc(5), cc(6), cc(7)}, 0, 0},
    {"WrapFifteenToZero", {cc(14), cc(15), cc(0), cc(1)}, 0, 0},
    {"FirstDuplicateIsTolerated", {cc(5), cc(6), cc(6)}, 0, 0},
    {"SecondDuplicateCounts", {cc(5), cc(6), cc(6), cc(7), cc(7)}, 1, 0},
    {"JumpCountsOnceAndTheNextFollowsIt", {cc(5), cc(9), cc(10)}, 1, 1},
    {"TwoLostCountOnce", {cc(5), cc(8)}, 1, 1},
    {"AdaptationOnlyRepeatsKeepTheCounter", {cc(5), cc(5, 2), cc(5, 2), cc(6)}, 0, 0},
    {"SignalledDiscontinuity", {cc(5), cc(9, 3, true)}, 0, 1},
    {"SignalledDiscontinuityKeepsTheOldCounter", {cc(5), cc(9, 3, true), cc(10)}, 1, 1},
    {"UnsignalledJumpWithAdaptation", {cc(5), cc(9, 3, false)}, 1, 1},
    {"NullPidIsNeverChecked", {cc(0, 1, false, 0x1fff), cc(7, 1, false, 0x1fff), cc(3, 1, false, 0x1fff)}, 0, 0},
    {"FirstPacketOfAPidIsNotChecked", {cc(9), cc(3, 1, false, 0x200), cc(10), cc(4, 1, false, 0x200)}, 0, 0},
};

// The savefile's packets that tshark marks with a continuity drop; -1 when
// tshark is not there.
int tshark_drops(const std::string& pcap)
{
    if (access("/usr/bin/tshark", X_OK) != 0)
        return -1;
    kit::Program tshark("/usr/bin/tshark", {"-r", pcap, "-d", "udp.port==1234,mp2t", "-T", "fields", "-e",
                                            "mp2t.cc.drop"});
    if (tshark.wait(60000) != 0)
        return -1;
    int drops = 0;
    std::string out = tshark.out();
    for (size_t at = 0; at < out.size();) {
        size_t end = out.find('\n', at);
        if (end == std::string::npos)
            end = out.size();
        if (end > at && out.substr(at, end - at).find_first_not_of(" \t,") != std::string::npos)
            ++drops;
        at = end + 1;
    }
    return drops;
}

class MdiContinuity : public MdiPids, public testing::WithParamInterface<CcRow> {};

TEST_P(MdiContinuity, CountsTheIntervalsErrors)
{
    // The packet that chooses the stream is not measured: the first one
    // goes twice.
    std::vector<Bytes> packets = {mdi_frames::ts_packet(GetParam().packets[0])};
    for (const TsSpec& layout : GetParam().packets)
        packets.push_back(mdi_frames::ts_packet(layout));
    std::string pcap = feed(packets);
    ASSERT_TRUE(a->stream_chosen.load());
    EXPECT_EQ(errors(), GetParam().errors);
    int drops = tshark_drops(pcap);
    if (drops < 0)
        GTEST_SKIP() << "no tshark to compare with";
    EXPECT_EQ(drops, GetParam().tshark);
}

INSTANTIATE_TEST_SUITE_P(Counters, MdiContinuity, testing::ValuesIn(cc_rows), kit::RowName());

TEST_F(MdiPids, SeventeenthPidIsNotListedAndTheTableStaysInAscendingOrder)
{
    std::vector<Bytes> packets = {mdi_frames::ts_packet(cc(0, 1, false, 0x1ff0))};
    for (uint16_t pid = 0x1ff0; pid >= 0x1fe0; --pid)
        packets.push_back(mdi_frames::ts_packet(cc(0, 1, false, pid)));
    feed(packets);
    ASSERT_EQ(stream().pid_count, MDI_MAX_NUMBER_OF_PIDS);
    for (int i = 0; i < MDI_MAX_NUMBER_OF_PIDS; ++i)
        EXPECT_EQ(stream().pids[i].pid, 0x1fe1 + i) << i;
}

TEST_F(MdiPids, PatThenPmtGiveTheTypeCodesAndTheCrcIsNotAnEntry)
{
    std::vector<Bytes> packets = {
        mdi_frames::ts_packet(cc(0, 1, false, 0x100)), // chooses the stream
        mdi_frames::ts_packet(cc(1, 1, false, 0x100)),
        mdi_frames::ts_packet(cc(0, 1, false, 0x101)),
        mdi_frames::ts_packet(cc(0, 1, false, 0x1fff)),
        mdi_frames::pat_packet({{0, 0x10}, {1, 0x1000}}, 0),
        mdi_frames::pmt_packet(0x1000, {{27, 0x100}, {3, 0x101}}, 6, 0),
    };
    feed(packets);
    ASSERT_EQ(stream().pid_count, 5);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(code(i), "----") << i;
    // The first packet of a PID only lists it: the tables are read from the
    // second on.
    std::string pcap = feed({mdi_frames::pat_packet({{0, 0x10}, {1, 0x1000}}, 1),
                             mdi_frames::pmt_packet(0x1000, {{27, 0x100}, {3, 0x101}}, 6, 1)});
    EXPECT_EQ(stream().pmt_pid, 0x1000);
    EXPECT_EQ(stream().network_pid, 0x10);
    const uint16_t pids[] = {0, 0x100, 0x101, 0x1000, 0x1fff};
    const char* codes[] = {"PAT ", "h264", "mpga", "PMT ", "NULL"};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(stream().pids[i].pid, pids[i]);
        EXPECT_EQ(code(i), codes[i]) << i;
    }
    EXPECT_EQ(stream().pids[1].stream_type, 27);
    EXPECT_EQ(errors(), 0u);
    // tshark reads the same tables: the program's PMT PID, and the PMT's
    // elementary streams with their types (the CRC is no entry).
    if (access("/usr/bin/tshark", X_OK) != 0)
        GTEST_SKIP() << "no tshark to compare with";
    kit::Program tshark("/usr/bin/tshark", {"-r", pcap, "-d", "udp.port==1234,mp2t", "-T", "fields", "-E",
                                            "occurrence=a", "-e", "mpeg_pat.prog_map_pid", "-e",
                                            "mpeg_pmt.stream.type", "-e", "mpeg_pmt.stream.elementary_pid"});
    ASSERT_EQ(tshark.wait(60000), 0) << tshark.err();
    EXPECT_EQ(tshark.out(), "0x0010,0x1000\t\t\n\t0x1b,0x03\t0x0100,0x0101\n");
}

TEST_F(MdiPids, SectionLongerThanItsPacketIsNotRead)
{
    Bytes pat = mdi_frames::pat_packet({{1, 0x1000}}, 0);
    Bytes long_pat = mdi_frames::pat_packet({{1, 0x1000}}, 1);
    long_pat[6] = 0xbf; // section length 0xfff
    long_pat[7] = 0xff;
    Bytes adaptation_pat = mdi_frames::pat_packet({{1, 0x1000}}, 2);
    adaptation_pat[3] = 0x32; // adaptation field of 255 bytes
    adaptation_pat[4] = 0xff;
    feed({pat, pat, long_pat, adaptation_pat});
    EXPECT_EQ(stream().pmt_pid, 0);
}

} // namespace
