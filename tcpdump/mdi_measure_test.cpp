// The measurement of the chosen stream: the evaluation of a closed interval
// (lost packets, media total, delay factor), the interval clock, and the
// results as test_ctrl reads them from its queue, fed from savefiles.
#include "mdi_test_frames.h"

#include "board_kit.h"
#include "byte_order.h"
#include "messages.h"
#include "msg_types.h"
#include "named_rows.h"
#include "processes.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <ostream>
#include <sstream>
#include <sys/mman.h>
#include <unistd.h>

namespace {

using mdi_frames::Bytes;
using mdi_frames::FrameLayout;
using mdi_frames::Packet;

constexpr uint64_t T0 = 10000000;

Bytes ts_run(uint8_t* cc, int packets)
{
    Bytes b;
    for (int i = 0; i < packets; ++i) {
        Bytes p = mdi_frames::ts_packet({0x100, uint8_t((*cc)++ & 0x0f), 1, false});
        b.insert(b.end(), p.begin(), p.end());
    }
    return b;
}

// The analysis as the worker makes it: on a mapping of its own.
struct FreeAnalysis {
    void operator()(tMdiAnalysis* a) const { mdi_analysis_free(a); }
};
using MappedAnalysis = std::unique_ptr<tMdiAnalysis, FreeAnalysis>;

// Bytes of the analysis's mapping that are resident.
size_t resident_bytes(const tMdiAnalysis* a)
{
    size_t page = size_t(sysconf(_SC_PAGESIZE));
    size_t pages = (sizeof(tMdiAnalysis) + page - 1) / page;
    std::vector<unsigned char> in_core(pages);
    if (mincore(const_cast<tMdiAnalysis*>(a), sizeof(tMdiAnalysis), in_core.data()) != 0)
        return SIZE_MAX;
    return size_t(std::count_if(in_core.begin(), in_core.end(), [](unsigned char c) { return (c & 1) != 0; })) * page;
}

class MdiMeasure : public testing::Test {
protected:
    MdiMeasure() : a(mdi_analysis_new())
    {
        // Each test's board root has queues of its own.
        init_messages_np();
        char tmpl[] = "/tmp/mdi_measure_test.XXXXXX";
        dir = mkdtemp(tmpl);
        config.mdi_mode = MDI_MODE_MANUAL;
        config.line_mode_id = 1;
        config.test_id = 5;
        config.port = 1234;
        const uint8_t group[4] = {1, 1, 1, 239};
        memcpy(config.group, group, 4);
    }
    ~MdiMeasure() override
    {
        mdi_test_stop(*a);
        std::system(("rm -rf " + dir).c_str());
    }
    // An RTP stream of 7 transport packets a datagram, one datagram at each
    // of the times.
    void feed_stream(const std::vector<uint64_t>& times, int ts_per_datagram = 7)
    {
        std::vector<Packet> packets;
        for (uint64_t t : times) {
            FrameLayout s;
            s.rtp = true;
            s.seq = seq++;
            s.rtp_ts = uint32_t(t / 100 + 1);
            packets.push_back({t, mdi_frames::frame(s, ts_run(&cc, ts_per_datagram))});
        }
        ASSERT_EQ(mdi_frames::feed_pcap(*a, config, mdi_frames::write_pcap(dir, packets)), 0);
    }
    static std::vector<uint64_t> paced(uint64_t from, uint64_t until, uint64_t step)
    {
        std::vector<uint64_t> times;
        for (uint64_t t = from; t < until; t += step)
            times.push_back(t);
        return times;
    }

    // test_ctrl's queue outlives the calculation thread, which the
    // destructor ends first.
    kit::BoardRoot root;
    kit::SlotQueue test_ctrl{TEST_CTRL};
    std::string dir;
    uint16_t seq = 100;
    uint8_t cc = 0;
    tCaptureWorkerPart config = {};
    MappedAnalysis a;
};

TEST_F(MdiMeasure, ThirdClosedIntervalIsTheFirstResultByteForByte)
{
    ASSERT_EQ(mdi_test_init(*a), 0);
    // Every 10 ms from T0; the packet at T0 chooses the stream, the next
    // starts the clock. Each interval then closes 10 ms after its end, with
    // 101 packets over 1.01 s.
    feed_stream(paced(T0, T0 + 4050000, 10000));
    auto result = test_ctrl.wait_for(MSG_MDI_RESULT);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->ctrl[0], 2);
    EXPECT_EQ(result->ctrl[1], 1);
    EXPECT_EQ(result->ctrl[2], 5);
    ASSERT_EQ(result->body.size(), MSG_MDI_RESULT_LEN);

    Bytes expected(MSG_MDI_RESULT_LEN, 0);
    expected[0] = 1;
    const uint8_t address[4] = {1, 1, 1, 239};
    memcpy(expected.data() + 2, address, 4);
    put_be16(expected.data() + 6, 1234);
    const uint32_t packets = 101;
    const uint32_t wire = packets * (14 + 20 + 8 + 12 + 7 * 188);
    put_be32(expected.data() + 8, uint32_t(uint64_t(wire) * 1000000 / 1010000));
    // Records at offsets 10 ms x (j + 1), 1288 media bytes each, drained at
    // M = 101 x 1288 bytes a second: the buffer only falls below zero, the
    // lowest point before the last packet.
    const int64_t media = packets * 1288;
    int64_t lowest = int64_t(1288) * 1000000 * 100 - media * 1010000;
    put_be32(expected.data() + 12, uint32_t(-lowest / 1000));
    put_be32(expected.data() + 16, uint32_t(media));
    put_be16(expected.data() + 20, packets);
    expected[26] = 1;
    expected[39] = 1;
    expected[40] = 0x00;
    expected[41] = 0x01;
    memcpy(expected.data() + 72, "----", 4);
    const char structure[] = "ETH/IPv4/UDP/RTP/MPEG-TS";
    memcpy(expected.data() + 136, structure, sizeof structure);
    expected[184] = 1;
    EXPECT_EQ(result->body, expected);
    EXPECT_EQ(a->interval_counter, 3u);
}

TEST_F(MdiMeasure, GapRestartsTheClockButKeepsTheIntervalCount)
{
    ASSERT_EQ(mdi_test_init(*a), 0);
    feed_stream(paced(T0, T0 + 1500000, 10000)); // one interval closed
    ASSERT_EQ(a->interval_counter, 1u);
    // 0.6 s after the open interval's end: dropped, and the next packet
    // starts afresh.
    feed_stream({T0 + 2020000 + 600000});
    EXPECT_TRUE(a->restart);
    feed_stream(paced(T0 + 2630000, T0 + 4700000, 10000));
    EXPECT_EQ(a->interval_counter, 3u);
    auto result = test_ctrl.wait_for(MSG_MDI_RESULT);
    ASSERT_TRUE(result);
    EXPECT_EQ(get_be16(result->body.data() + 20), 101);
    EXPECT_EQ(get_be16(result->body.data() + 27), 0);
    EXPECT_TRUE(test_ctrl.quiet(200));
}

TEST_F(MdiMeasure, IntervalOfTenPacketsStaysOpenUntilTheEleventh)
{
    const uint64_t start = T0 + 100000;
    std::vector<uint64_t> times = {T0};
    for (int k = 0; k < 10; ++k)
        times.push_back(start + uint64_t(k) * 110000);
    times.push_back(start + 1100000); // past the end, the eleventh
    times.push_back(start + 1210000); // closes
    feed_stream(times);
    const tMdiInterval& closed = a->streams[0].buffers[0];
    EXPECT_EQ(a->interval_counter, 1u);
    EXPECT_EQ(closed.packets, 11u);
    EXPECT_EQ(closed.duration, 1210000u);
}

TEST_F(MdiMeasure, PacketsPastAFullBufferDoNotLookLost)
{
    // 10000 datagrams a second: each interval records its first 8192.
    feed_stream(paced(T0, T0 + 3050000, 100), 1);
    ASSERT_EQ(a->interval_counter, 3u);
    const tMdiStream& s = a->streams[0];
    const tMdiInterval& closed = s.buffers[s.current ^ 1];
    EXPECT_EQ(closed.packets, MDI_INTERVAL_RECORDS);
    a->config = &config;
    mdi_evaluate_interval(*a);
    EXPECT_EQ(closed.lost, 0u);
    EXPECT_EQ(s.loss_counted, 1);
}

// The tables are 3.4 MiB, mostly interval records that a stream of a few
// hundred datagrams a second never reaches: only what the analysis writes
// becomes resident, and an analysis started after one that filled its
// buffers starts on untouched pages again.
TEST_F(MdiMeasure, OnlyTheTablesWrittenBecomeResident)
{
    ASSERT_NE(a, nullptr);
    EXPECT_TRUE(a->restart);
    EXPECT_EQ(a->nof_streams, 0);
    EXPECT_FALSE(a->calc.running);
    ASSERT_EQ(mdi_test_init(*a), 0);
    EXPECT_LE(resident_bytes(a.get()), 64u * 1024);
    // 200 datagrams a second for 4 s: about 13 KiB of records a buffer.
    feed_stream(paced(T0, T0 + 4050000, 5000));
    ASSERT_TRUE(test_ctrl.wait_for(MSG_MDI_RESULT).has_value());
    EXPECT_LE(resident_bytes(a.get()), 256u * 1024);
    mdi_test_stop(*a);

    // 10000 a second fill both buffers of a second analysis to the end.
    MappedAnalysis full(mdi_analysis_new());
    ASSERT_NE(full, nullptr);
    std::swap(a, full);
    feed_stream(paced(T0 + 10000000, T0 + 13050000, 100), 1);
    EXPECT_GE(resident_bytes(a.get()), 2 * MDI_INTERVAL_RECORDS * sizeof(tMdiPacket));
    full.reset();
    a.reset();
    MappedAnalysis again(mdi_analysis_new());
    ASSERT_NE(again, nullptr);
    EXPECT_LE(resident_bytes(again.get()), 64u * 1024);
    EXPECT_EQ(again->streams[0].buffers[1].records[MDI_INTERVAL_RECORDS - 1].arrival, 0u);
    EXPECT_LE(resident_bytes(again.get()), 64u * 1024);
    std::swap(a, again);
}

TEST_F(MdiMeasure, SearchWithoutStreamsSendsTheNoStreamForm)
{
    EXPECT_NE(mdi_automatic_stream_scan_status(*a, 1, 6), 0);
    auto result = test_ctrl.wait_for(MSG_MDI_RESULT);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->ctrl[1], 1);
    EXPECT_EQ(result->ctrl[2], 6);
    EXPECT_EQ(result->body, Bytes(MSG_MDI_RESULT_LEN, 0));
}

// An independent computation of the interval figures from tshark's fields
// of each packet, written from this system's rules where they differ from
// RFC 4445: the first packet only chooses the stream, an interval closes
// with the first packet past its end once it holds 11 packets, lost
// packets count into the media total (1316 bytes each), the drain rate is
// the media total per second whatever the interval's length, and the first
// two intervals are not reported.
struct TsharkPacket {
    uint64_t t;
    uint32_t wire;
    uint32_t udp_length;
    uint16_t seq;
};

struct OracleInterval {
    uint32_t packets = 0;
    uint32_t lost = 0;
    uint32_t media = 0;
    uint32_t delay_factor = 0;
    uint32_t rate = 0;
};

std::vector<TsharkPacket> tshark_packets(const std::string& pcap, std::string* failure)
{
    kit::Program tshark("/usr/bin/tshark", {"-r", pcap, "-d", "udp.port==1234,rtp", "-T", "fields", "-E",
                                            "separator=,", "-e", "frame.time_epoch", "-e", "frame.len", "-e",
                                            "udp.length", "-e", "rtp.seq"});
    if (tshark.wait(60000) != 0) {
        *failure = tshark.err();
        return {};
    }
    std::vector<TsharkPacket> packets;
    std::istringstream lines(tshark.out());
    std::string line;
    while (std::getline(lines, line)) {
        unsigned long long sec = 0;
        unsigned long long nsec = 0;
        unsigned wire = 0;
        unsigned udp = 0;
        unsigned seq = 0;
        if (sscanf(line.c_str(), "%llu.%llu,%u,%u,%u", &sec, &nsec, &wire, &udp, &seq) == 5)
            packets.push_back({sec * 1000000 + nsec / 1000, wire, udp, uint16_t(seq)});
    }
    return packets;
}

OracleInterval evaluate(const std::vector<TsharkPacket>& in, const std::vector<uint64_t>& offsets,
                        const TsharkPacket* before, uint64_t duration)
{
    OracleInterval r;
    r.packets = uint32_t(in.size());
    uint64_t wire = 0;
    int64_t media = 0;
    for (const TsharkPacket& p : in) {
        wire += p.wire;
        media += (p.udp_length - 8 - 12) / 188 * 184;
    }
    uint32_t expected = before != nullptr ? uint16_t(in.back().seq - before->seq)
                                          : uint32_t(uint16_t(in.back().seq - in.front().seq)) + 1;
    r.lost = expected > r.packets ? expected - r.packets : 0;
    int64_t total = media + int64_t(r.lost) * 1316;
    r.media = uint32_t(total);
    int64_t filled = 0;
    int64_t lowest = 0;
    int64_t highest = 0;
    for (size_t j = 0; j < in.size(); ++j) {
        int64_t size = int64_t((in[j].udp_length - 20) / 188 * 184) * 1000000;
        int64_t level = filled - total * int64_t(offsets[j]);
        lowest = std::min(lowest, level);
        highest = std::max(highest, level + size);
        filled += size;
    }
    r.delay_factor = uint32_t((highest - lowest) / 1000);
    r.rate = uint32_t(wire * 1000000 / duration);
    return r;
}

std::vector<OracleInterval> oracle_intervals(const std::vector<TsharkPacket>& packets)
{
    std::vector<OracleInterval> reported;
    std::vector<TsharkPacket> current;
    std::vector<uint64_t> offsets;
    std::optional<TsharkPacket> last_of_before;
    uint64_t start = packets.at(1).t;
    uint64_t end = start + 1000000;
    int closed = 0;
    for (size_t i = 1; i < packets.size(); ++i) {
        const TsharkPacket& p = packets[i];
        int64_t d = int64_t(p.t) - int64_t(end);
        if (d <= 0 || current.size() < 11) {
            current.push_back(p);
            offsets.push_back(p.t - start);
            continue;
        }
        if (++closed > 2)
            reported.push_back(evaluate(current, offsets, last_of_before ? &*last_of_before : nullptr,
                                        uint64_t(d) + 1000000));
        last_of_before = current.back();
        current = {p};
        offsets = {uint64_t(d)};
        start = end;
        end = p.t + 1000000;
    }
    return reported;
}

TEST_F(MdiMeasure, ResultsAgreeWithAComputationOnTsharksFields)
{
    if (access("/usr/bin/tshark", X_OK) != 0)
        GTEST_SKIP() << "no tshark to compare with";
    // 200 datagrams a second with jitter, a burst every 40th datagram and a
    // lost one every 97th.
    std::vector<Packet> packets;
    uint32_t random = 12345;
    uint64_t burst_until = 0;
    for (int i = 0; i < 1600; ++i) {
        random = random * 1103515245u + 12345u;
        uint64_t t = T0 + uint64_t(i) * 5000 + (random >> 16) % 3000;
        if (i % 40 == 0)
            burst_until = t + 25000;
        if (t < burst_until && i % 40 != 0)
            t = burst_until - uint64_t(40 - i % 40);
        if (i % 97 == 13) {
            ++seq;
            ts_run(&cc, 7);
            continue;
        }
        FrameLayout s;
        s.rtp = true;
        s.seq = seq++;
        s.rtp_ts = uint32_t(i) * 450 + 1;
        if (!packets.empty() && t <= packets.back().arrival_us)
            t = packets.back().arrival_us + 1;
        packets.push_back({t, mdi_frames::frame(s, ts_run(&cc, 7))});
    }
    std::string pcap = mdi_frames::write_pcap(dir, packets);
    ASSERT_EQ(mdi_test_init(*a), 0);
    ASSERT_EQ(mdi_frames::feed_pcap(*a, config, pcap), 0);
    std::string failure;
    std::vector<OracleInterval> expected = oracle_intervals(tshark_packets(pcap, &failure));
    ASSERT_GE(expected.size(), 4u) << failure;
    for (size_t k = 0; k < expected.size(); ++k) {
        auto result = test_ctrl.wait_for(MSG_MDI_RESULT);
        ASSERT_TRUE(result) << k;
        const uint8_t* b = result->body.data();
        EXPECT_EQ(get_be16(b + 20), expected[k].packets) << k;
        EXPECT_EQ(get_be16(b + 27), expected[k].lost) << k;
        EXPECT_EQ(get_be32(b + 16), expected[k].media) << k;
        EXPECT_EQ(get_be32(b + 12), expected[k].delay_factor) << k;
        EXPECT_EQ(get_be32(b + 8), expected[k].rate) << k;
    }
    EXPECT_TRUE(test_ctrl.quiet(200));
}

struct LossRow : kit::NamedRow {
    bool rtp;
    uint8_t id_loss;
    std::vector<uint16_t> sequence;
    uint8_t counted;
    uint32_t lost;
};

std::vector<uint16_t> run_of(uint16_t from, int n, std::vector<uint16_t> skip = {})
{
    std::vector<uint16_t> out;
    for (uint16_t v = from; out.size() < size_t(n); ++v)
        if (std::find(skip.begin(), skip.end(), v) == skip.end())
            out.push_back(v);
    return out;
}

const LossRow loss_rows[] = {
    {"RtpWrapWithoutGap", true, 0, run_of(65530, 20), 1, 0},
    {"RtpWrapWithTwoMissing", true, 0, run_of(65530, 20, {65535, 2}), 1, 2},
    {"IdentificationsWhenAsked", false, 1, run_of(40, 20, {45}), 1, 1},
    {"NoLossCountingWithoutRtpOrTheFlag", false, 0, run_of(40, 20, {45}), 0, 0},
};

class MdiLoss : public MdiMeasure, public testing::WithParamInterface<LossRow> {};

TEST_P(MdiLoss, CountsFromTheSequenceOfTheMethod)
{
    const LossRow& row = GetParam();
    config.id_loss = row.id_loss;
    a->config = &config;
    a->stream_chosen = true;
    tMdiStream& s = a->streams[0];
    tMdiInterval& closed = s.buffers[1];
    closed.rtp = row.rtp;
    closed.mpeg_ts = 1;
    closed.packets = uint32_t(row.sequence.size());
    closed.duration = 1000000;
    for (size_t j = 0; j < row.sequence.size(); ++j) {
        tMdiPacket& p = closed.records[j];
        p.offset = uint32_t(j * 50000);
        p.ts_packets = 7;
        (row.rtp ? p.rtp_seq : p.ip_id) = row.sequence[j];
    }
    ASSERT_FALSE(mdi_evaluate_interval(*a)); // the first intervals are not sent
    EXPECT_EQ(s.loss_counted, row.counted);
    EXPECT_EQ(closed.lost, row.lost);
    EXPECT_EQ(closed.media_bytes, closed.packets * 1288 + row.lost * 1316);
}

INSTANTIATE_TEST_SUITE_P(Methods, MdiLoss, testing::ValuesIn(loss_rows), kit::RowName());

TEST_F(MdiMeasure, PerfectlyPacedIntervalSpansOnePacketAndABurstMore)
{
    a->config = &config;
    a->stream_chosen = true;
    tMdiInterval& closed = a->streams[0].buffers[1];
    closed.mpeg_ts = 1;
    closed.packets = 20;
    closed.duration = 1000000;
    for (uint32_t j = 0; j < 20; ++j) {
        closed.records[j].offset = j * 50000;
        closed.records[j].ts_packets = 7;
    }
    mdi_evaluate_interval(*a);
    EXPECT_EQ(closed.delay_factor, 1288u * 1000);
    // The same packets in two bursts: the buffer holds half of them.
    for (uint32_t j = 0; j < 20; ++j)
        closed.records[j].offset = j < 10 ? 0 : 500000;
    mdi_evaluate_interval(*a);
    EXPECT_EQ(closed.delay_factor, 10u * 1288 * 1000);
}

} // namespace
