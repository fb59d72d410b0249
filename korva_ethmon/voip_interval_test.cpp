#include "jbe_interval_test_msg.h"
#include "rtp_test_frames.h"
#include "voip_data.h"
#include "voip_offline.h"

#include "messages.h"
#include "msg_types.h"
#include "named_rows.h"
#include "processes.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

constexpr uint64_t T0 = 1700000000000000ull;
constexpr uint64_t SEC = 1000000;
constexpr uint64_t I = 20000;

// The VoIP module fed frame by frame with the swap driven by capture time;
// its messages 198 go to a queue the test owns in test_ctrl's place.
class Interval : public testing::Test {
protected:
    void SetUp() override
    {
        init_messages_np();
        params = rtp_test::stream_params();
        params.iLineModeId = 1;
        params.iTestId = 5;
        ASSERT_EQ(voip_offline_start(&params, 1), 0);
    }
    void TearDown() override
    {
        voip_offline_stop();
        deinit_messages();
    }
    void send(uint16_t seq, uint64_t arrival, uint8_t payload_type = 0, uint32_t ts = 0xffffffff)
    {
        rtp_test::FrameFields s;
        s.seq = seq;
        s.ts = ts != 0xffffffff ? ts : uint32_t(seq) * 160;
        s.payload_type = payload_type;
        std::vector<uint8_t> f = rtp_test::frame(s);
        timeval t{time_t(arrival / SEC), suseconds_t(arrival % SEC)};
        voip_offline_frame(&t, uint32_t(f.size()), f.data());
    }
    // Packets first..first+count-1 (mod 65536), 20 ms apart from `start`.
    void stream(uint16_t first, int count, uint64_t start, std::initializer_list<uint16_t> missing = {})
    {
        for (int i = 0; i < count; ++i) {
            uint16_t seq = uint16_t(first + i);
            bool skip = false;
            for (uint16_t m : missing)
                skip = skip || m == seq;
            if (!skip)
                send(seq, start + uint64_t(i) * I, 0, uint32_t(first + i) * 160);
        }
    }
    JbeInterval next()
    {
        std::optional<kit::RawMsg> msg = queue.read(2000);
        EXPECT_TRUE(msg.has_value());
        if (!msg)
            return {};
        EXPECT_EQ(msg->type, MSG_JBE_INTERVAL);
        EXPECT_EQ(msg->length, 37);
        EXPECT_EQ(msg->ctrl[0], 2);
        EXPECT_EQ(msg->ctrl[1], 1);
        EXPECT_EQ(msg->ctrl[2], 5);
        return decode_jbe_interval(*msg);
    }
    kit::BoardRoot root;
    kit::SlotQueue queue{TEST_CTRL};
    tEthmonParams params{};
};

TEST_F(Interval, AStreamOfFiftyPacketsASecondIsMeasuredEachSecond)
{
    stream(100, 100, T0 + 5000);
    voip_offline_finish();
    JbeInterval first = next();
    EXPECT_EQ(first.packets, 50);
    EXPECT_EQ(first.lost, 0u);
    EXPECT_EQ(first.jitter, 0u);
    EXPECT_EQ(first.last_seq, 149);
    // The buffer fills up to four packets and then holds three at each
    // arrival: the mean of the first 50 levels is 145 / 50, cut to 2.
    EXPECT_EQ(first.mean_delay, 40);
    JbeInterval second = next();
    EXPECT_EQ(second.packets, 50);
    EXPECT_EQ(second.last_seq, 199);
    EXPECT_EQ(second.mean_delay, 60);
    EXPECT_EQ(second.overall, 0u);
    EXPECT_EQ(a1VoipStats[0].dwPktRate, 50u);
    EXPECT_EQ(a1VoipStats[0].dwPktInterval, 20000u);
}

TEST_F(Interval, TheExactBytesOfAMessage)
{
    stream(1, 50, T0, {10, 11});
    voip_offline_finish();
    std::optional<kit::RawMsg> msg = queue.read(2000);
    ASSERT_TRUE(msg.has_value());
    // 48 packets, 2 lost of 50 (4 %), no other losses, jitter 0, last 50,
    // one packet of 20 ms buffered on average (the gap drains the buffer).
    const kit::Bytes body = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 2,
                             0, 0, 0, 4, 0, 48, 0, 0, 0, 0, 0, 50, 0, 20};
    ASSERT_EQ(msg->body.size(), body.size());
    EXPECT_TRUE(std::equal(body.begin(), body.begin() + 32, msg->body.begin()));
    EXPECT_EQ(get_be16(msg->body.data() + 32), get_be16(body.data() + 32));
}

TEST_F(Interval, OnePacketOrAnEventPacketMakesAnIntervalWithoutStream)
{
    stream(0, 50, T0);
    send(50, T0 + SEC + 1000); // one packet
    stream(51, 50, T0 + 2 * SEC);
    send(101, T0 + 2 * SEC + 500000, 101); // an RTP event in the third
    voip_offline_finish();
    EXPECT_EQ(next().packets, 50);
    JbeInterval one = next();
    EXPECT_EQ(one.packets, 0);
    EXPECT_EQ(one.last_seq, 0);
    EXPECT_EQ(one.mean_delay, 40); // the level history is kept
    JbeInterval event = next();
    EXPECT_EQ(event.packets, 0);
    EXPECT_EQ(event.lost, 0u);
    // The emulation restarts with an empty buffer.
    EXPECT_EQ(a1JbeState[0].bReinit, 1);
}

struct LossRow : kit::NamedRow {
    uint16_t first;                         // first sequence number of the run
    std::vector<uint16_t> missing;          // sequence numbers not sent
    std::vector<uint32_t> lost;             // per interval
    std::vector<uint32_t> percent;
};
class IntervalLoss : public Interval, public testing::WithParamInterface<LossRow> {};

TEST_P(IntervalLoss, CountsFromThePreviousIntervalsLastPacket)
{
    const LossRow& row = GetParam();
    for (int i = 0; i < 150; ++i) {
        uint16_t seq = uint16_t(row.first + i);
        bool skip = false;
        for (uint16_t m : row.missing)
            skip = skip || m == seq;
        if (!skip)
            send(seq, T0 + 1000 + uint64_t(i) * I, 0, uint32_t(i) * 160);
    }
    voip_offline_finish();
    for (size_t k = 0; k < row.lost.size(); ++k) {
        JbeInterval r = next();
        EXPECT_EQ(r.lost, row.lost[k]) << "interval " << k << ": " << r;
        EXPECT_EQ(r.loss_percent, row.percent[k]) << "interval " << k;
        // Overall also holds the emulation's delay changes, which a gap in
        // the stream can cause.
        EXPECT_GE(r.overall, r.lost + r.late + r.early + r.discarded) << "interval " << k;
    }
}

const LossRow loss_rows[] = {
    {"None", 0, {}, {0, 0, 0}, {0, 0, 0}},
    {"InsideAnInterval", 0, {7, 8, 60}, {2, 1, 0}, {4, 2, 0}},
    {"WrapInsideAnInterval", 65500, {}, {0, 0, 0}, {0, 0, 0}},
    {"WrapInsideAnIntervalWithTheLastBeforeItLost", 65500, {65535}, {1, 0, 0}, {2, 0, 0}},
    // Packets 0..49 fill the first interval, so 65535 ends it and 0 opens
    // the next.
    {"WrapExactlyAtTheBoundary", 65486, {}, {0, 0, 0}, {0, 0, 0}},
    // The last packet of an interval missing shows only in the next one.
    {"LossAcrossTheWrapAtTheBoundary", 65486, {65535, 0}, {0, 2, 0}, {0, 3, 0}},
    {"FirstPacketsOfAnIntervalLost", 0, {50, 51, 52}, {0, 3, 0}, {0, 6, 0}},
};

INSTANTIATE_TEST_SUITE_P(Rows, IntervalLoss, testing::ValuesIn(loss_rows), kit::RowName());

TEST_F(Interval, ADuplicateCountsOnceAndStaysOutOfTheEmulation)
{
    for (int i = 0; i < 50; ++i) {
        send(uint16_t(i), T0 + uint64_t(i) * I);
        if (i == 20)
            send(uint16_t(i), T0 + uint64_t(i) * I + 500);
    }
    voip_offline_finish();
    JbeInterval r = next();
    EXPECT_EQ(r.packets, 50);
    EXPECT_EQ(r.lost, 0u);
    EXPECT_EQ(a1VoipStats[0].dwDuplicates, 1u);
    EXPECT_EQ(r.late, 0u);
}

// The duplicate check on its own: each step hands it a sequence number (or
// resets it) and expects "d" for a duplicate, "n" for a new number.
struct DuplicateRow : kit::NamedRow {
    std::vector<int> steps; // sequence numbers; RESET forgets them all
    std::string expected;   // per sequence number
};
constexpr int RESET = -1;
// 0, 1, ..., count - 1 and then `more`.
std::vector<int> counting(int count, std::vector<int> more = {})
{
    std::vector<int> steps;
    for (int i = 0; i < count; ++i)
        steps.push_back(i);
    steps.insert(steps.end(), more.begin(), more.end());
    return steps;
}

const DuplicateRow duplicate_rows[] = {
    {"TheOldestOfTwentyOneIsStillKnown", counting(21, {0}), std::string(21, 'n') + "d"},
    {"TheTwentySecondBackIsNewAgain", counting(22, {0, 0, 1}), std::string(22, 'n') + "ndn"},
    {"ALongRunKeepsOnlyItsLastTwentyOne", counting(1000, {979, 978, 999}), std::string(1000, 'n') + "dnd"},
    {"ADuplicateDoesNotPushTheOldestOut", counting(21, {20, 20, 20, 0}), std::string(21, 'n') + "dddd"},
    {"AResetForgetsEveryNumber", counting(6, {RESET, 3, 5, 3}), std::string(6, 'n') + "nnd"},
    {"NumbersOfOneWordAndBothEndsStayApart", {63, 64, 65535, 0, 62, 65535, 1, 64}, "nnnnndnd"},
    {"TheWindowReachesAcrossTheWrap", {65533, 65534, 65535, 0, 1, 65533}, "nnnnnd"},
};

class IntervalDuplicates : public testing::TestWithParam<DuplicateRow> {};

TEST_P(IntervalDuplicates, TheTwentyOneLastAcceptedNumbersAreKnown)
{
    const DuplicateRow& row = GetParam();
    voip_check_duplicate(0, nullptr, 1);
    std::string got;
    for (int step : row.steps) {
        if (step == RESET) {
            voip_check_duplicate(0, nullptr, 1);
            continue;
        }
        tRtpPacketInfo pkt{};
        pkt.wSeqNum = uint16_t(step);
        got += voip_check_duplicate(0, &pkt, 0) != 0 ? 'd' : 'n';
    }
    voip_check_duplicate(0, nullptr, 1);
    EXPECT_EQ(got, row.expected);
}

INSTANTIATE_TEST_SUITE_P(Rows, IntervalDuplicates, testing::ValuesIn(duplicate_rows), kit::RowName());

TEST_F(Interval, PayloadTypeFourIsMeasuredButNotEmulated)
{
    for (int i = 0; i < 50; ++i)
        send(uint16_t(i), T0 + uint64_t(i) * I, 4);
    voip_offline_finish();
    JbeInterval r = next();
    EXPECT_EQ(r.packets, 50);
    EXPECT_EQ(a1JbeState[0].buffer.room, 0u); // never set up
    EXPECT_EQ(r.mean_delay, 60); // the nominal delay: no level was seen
}

TEST_F(Interval, NoConsecutivePairMeansNoMessageUntilTheRateIsFound)
{
    for (int i = 0; i < 25; ++i)
        send(uint16_t(2 * i), T0 + uint64_t(2 * i) * I);
    testing::internal::CaptureStdout();
    stream(50, 50, T0 + SEC);
    voip_offline_finish();
    EXPECT_NE(testing::internal::GetCapturedStdout().find("could not calculate TMC"), std::string::npos);
    JbeInterval r = next();
    EXPECT_EQ(r.packets, 50);
    EXPECT_EQ(r.last_seq, 99);
    EXPECT_TRUE(queue.quiet(100));
}

TEST_F(Interval, AHundredPacketsASecondAreAllKept)
{
    for (int i = 0; i < 200; ++i)
        send(uint16_t(i), T0 + 500 + uint64_t(i) * 10000, 0, uint32_t(i) * 80);
    voip_offline_finish();
    JbeInterval r = next();
    EXPECT_EQ(r.packets, 100);
    EXPECT_EQ(r.lost, 0u);
    EXPECT_EQ(next().packets, 100);
}

TEST_F(Interval, APacketRateAboveAThousandIsMeasuredWithoutEmulation)
{
    // 2000 packets a second: the packet interval would be 0.
    for (int i = 0; i < 1000; ++i)
        send(uint16_t(i), T0 + uint64_t(i) * 500, 0, uint32_t(i) * 4);
    voip_offline_finish();
    JbeInterval r = next();
    EXPECT_EQ(r.packets, 1000);
    EXPECT_EQ(a1VoipStats[0].dwPktInterval, 0u);
    EXPECT_EQ(a1JbeState[0].buffer.room, 0u); // never set up
    EXPECT_EQ(r.mean_delay, 60);
}

TEST_F(Interval, JitterIsTheRfc3550ValueAtTheIntervalsEnd)
{
    // Every other packet 8 ms late: |D| = 8 ms each packet after the first.
    for (int i = 0; i < 50; ++i)
        send(uint16_t(i), T0 + uint64_t(i) * I + (i % 2 ? 8000 : 0));
    voip_offline_finish();
    JbeInterval r = next();
    // J in 1/16 ms: J += |D| - (J + 8) / 16, 49 steps from 0, about 7.6 ms.
    uint32_t j = 0;
    for (int i = 1; i < 50; ++i)
        j = j + 8 - ((j + 8) >> 4);
    EXPECT_EQ(r.jitter, (j + 8) >> 4);
    EXPECT_EQ(r.jitter, 8u);
}

} // namespace
