#include "named_rows.h"
#include "voip_data.h"
#include "voip_module.h"

#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr uint64_t T0 = 1000000000000ull; // a capture time far from 0
constexpr uint32_t I = 20000;             // 20-ms packets

tRtpPacketInfo packet(uint16_t seq, uint64_t arrival)
{
    tRtpPacketInfo pkt{};
    pkt.wSeqNum = seq;
    pkt.dwTimestamp = 0xfffff000u + uint32_t(seq) * 160; // wraps after a few packets
    pkt.qwArrivalUsec = arrival;
    pkt.wPayloadLen = 160;
    return pkt;
}

class Jbe : public testing::Test {
protected:
    void SetUp() override
    {
        voip_module.params = &params;
        voip_clear_run_state();
        a1VoipStats[0].dwPktRate = 50;
        a1VoipStats[0].dwPktInterval = I;
        a1JbeState[0].bReinit = 1;
    }
    void TearDown() override { voip_jbe_free(0); }
    void fixed(int32_t nominal_ms)
    {
        params.iJitterAdaption = 0;
        params.iNomPlayoutDelay = nominal_ms;
    }
    void give(uint16_t seq, uint64_t arrival)
    {
        tRtpPacketInfo pkt = packet(seq, arrival);
        voip_jbe(0, &pkt);
        ++given;
    }
    std::vector<uint16_t> buffered_oldest_first()
    {
        std::vector<uint16_t> out;
        for (uint32_t i = 0; i < jbe().buffer.count; ++i)
            out.push_back(jbe().buffer.at(i).wSeqNum);
        return out;
    }
    tJbeState& jbe() { return a1JbeState[0]; }
    tVoipStats& stats() { return a1VoipStats[0]; }
    tEthmonParams params{};
    uint32_t given = 0;
};

TEST_F(Jbe, FixedSixtyMsStartsPlayoutAtTheFifthPacketWithTwoDue)
{
    fixed(60);
    for (uint16_t seq = 0; seq < 4; ++seq)
        give(seq, T0 + seq * I);
    EXPECT_EQ(jbe().dwPlayoutDelay, 3u);
    EXPECT_EQ(jbe().dwBufferSizePkts, 9u);
    EXPECT_EQ(jbe().bPrefill, 1);
    EXPECT_EQ(buffered_oldest_first(), (std::vector<uint16_t>{0, 1, 2, 3}));
    give(4, T0 + 4 * I);
    EXPECT_EQ(jbe().bPrefill, 0);
    EXPECT_EQ(stats().wPlayedPkts, 2);
    EXPECT_EQ(jbe().tLastPlayed.wSeqNum, 1);
    EXPECT_EQ(buffered_oldest_first(), (std::vector<uint16_t>{2, 3, 4}));
    // Steady state: one packet in, one out.
    give(5, T0 + 5 * I);
    EXPECT_EQ(stats().wPlayedPkts, 3);
    EXPECT_EQ(buffered_oldest_first(), (std::vector<uint16_t>{3, 4, 5}));
}

TEST_F(Jbe, TwentyMsStartsPlayoutAtTheThirdPacketWithOneDue)
{
    fixed(20);
    give(0, T0);
    give(1, T0 + I);
    EXPECT_EQ(jbe().dwPlayoutDelay, 1u);
    give(2, T0 + 2 * I);
    EXPECT_EQ(jbe().bPrefill, 0);
    EXPECT_EQ(stats().wPlayedPkts, 1);
    EXPECT_EQ(buffered_oldest_first(), (std::vector<uint16_t>{1, 2}));
}

TEST_F(Jbe, ADelayBelowOnePacketIsRaisedToOnePacket)
{
    fixed(10);
    give(0, T0);
    EXPECT_EQ(params.iNomPlayoutDelay, 20);
    EXPECT_EQ(params.iMinPlayoutDelay, 20);
    EXPECT_EQ(params.iMaxPlayoutDelay, 20);
    EXPECT_EQ(jbe().dwPlayoutDelay, 1u);
    EXPECT_EQ(jbe().dwBufferSizePkts, 3u);
}

TEST_F(Jbe, APacketBehindThePlayedOneIsLateAndDropped)
{
    fixed(20);
    give(0, T0);
    give(1, T0 + I);
    give(3, T0 + 2 * I); // plays 0
    give(4, T0 + 3 * I); // plays 1
    ASSERT_EQ(jbe().tLastPlayed.wSeqNum, 1);
    give(0, T0 + 3 * I + 1000); // older than the played 1: late
    EXPECT_EQ(stats().dwLate, 1u);
    EXPECT_EQ(stats().dwLateTotal, 1u);
    EXPECT_EQ(buffered_oldest_first(), (std::vector<uint16_t>{3, 4}));
    // A timestamp above the played one across the 32-bit wrap is not late.
    give(2, T0 + 3 * I + 2000);
    EXPECT_EQ(stats().dwLate, 1u);
    EXPECT_EQ(buffered_oldest_first(), (std::vector<uint16_t>{2, 3, 4}));
}

TEST_F(Jbe, AFullBufferMakesRoomForAPacketThatFillsAGapElseDiscards)
{
    fixed(20); // delay 1, buffer of 3
    give(0, T0);
    give(1, T0);
    give(2, T0); // starts playout, plays 0
    give(4, T0);
    ASSERT_EQ(buffered_oldest_first(), (std::vector<uint16_t>{1, 2, 4}));
    give(5, T0); // full, fills no gap
    EXPECT_EQ(stats().dwDiscarded, 1u);
    EXPECT_EQ(jbe().bAdaptRequest, 1);
    EXPECT_EQ(buffered_oldest_first(), (std::vector<uint16_t>{1, 2, 4}));
    give(3, T0); // full, fills the gap between 2 and 4: the newest goes
    EXPECT_EQ(stats().dwEarly, 1u);
    EXPECT_EQ(stats().dwEarlyTotal, 1u);
    EXPECT_EQ(buffered_oldest_first(), (std::vector<uint16_t>{1, 2, 3}));
}

TEST_F(Jbe, AnEmptyBufferAtPlayoutRequestsAnAdaptationThatNeedsHalfASecondOfPackets)
{
    fixed(20);
    give(0, T0);
    give(1, T0 + I);
    give(2, T0 + 2 * I);
    // 100 ms of silence: five packets fall due, two are there.
    give(3, T0 + 7 * I);
    EXPECT_EQ(jbe().bAdaptRequest, 1);
    EXPECT_EQ(stats().wPlayedPkts, 1 + 5);
    // The request acts at the next packet: more than 25 packets since the
    // set-up count as the packet rate, so the playout is held back by the
    // difference between the delay and the mean level.
    give(4, T0 + 8 * I);
    EXPECT_EQ(jbe().bAdaptRequest, 0);
    EXPECT_EQ(jbe().dwPktsSinceAdapt, 0u);
    uint32_t changes = stats().dwIncrementsTotal + stats().dwDecrementsTotal;
    // A second empty buffer within half a second is cleared without effect.
    give(5, T0 + 20 * I);
    ASSERT_EQ(jbe().bAdaptRequest, 1);
    give(6, T0 + 21 * I);
    EXPECT_EQ(jbe().bAdaptRequest, 0);
    EXPECT_EQ(jbe().dwPktsSinceAdapt, 2u);
    EXPECT_EQ(stats().dwIncrementsTotal + stats().dwDecrementsTotal, changes);
}

struct AdaptRow : kit::NamedRow {
    uint32_t max_iat;
    int32_t min_ms;
    int32_t max_ms;
    uint32_t delay;
};
class JbeAdapt : public Jbe, public testing::WithParamInterface<AdaptRow> {};

TEST_P(JbeAdapt, ChoosesTheDelayFromTheLargestInterArrivalTime)
{
    const AdaptRow& row = GetParam();
    params.iJitterAdaption = 1;
    params.iNomPlayoutDelay = 60;
    params.iMinPlayoutDelay = row.min_ms;
    params.iMaxPlayoutDelay = row.max_ms;
    give(0, T0);
    stats().dwMaxIat = row.max_iat;
    jbe().bAdaptRequest = 1;
    give(1, T0 + I);
    EXPECT_EQ(jbe().dwPlayoutDelay, row.delay);
    EXPECT_EQ(params.iNomPlayoutDelay, int32_t(row.delay * 20));
    EXPECT_EQ(jbe().dwBufferSizePkts, uint32_t(row.max_ms / 20));
}

const AdaptRow adapt_rows[] = {
    {"SeventyMsBecomesFourPackets", 70000, 40, 120, 4},
    {"BoundedByTheMaximum", 70000, 40, 60, 3},
    {"RaisedToTheMinimum", 30000, 60, 120, 3},
    {"ZeroBecomesOneThenTheMinimum", 10000, 40, 120, 2},
    {"TwoStaysTwo", 50000, 20, 120, 2},
};

INSTANTIATE_TEST_SUITE_P(Rows, JbeAdapt, testing::ValuesIn(adapt_rows), kit::RowName());

// Two seconds of delay hold more packets than the buffer's first room: it
// grows while it fills out of order, and keeps its order while playout
// wraps around it.
TEST_F(Jbe, ABufferBeyondItsFirstRoomKeepsTimestampOrder)
{
    fixed(2000);
    for (uint16_t pair = 0; pair < 50; ++pair) {
        give(uint16_t(2 * pair + 1), T0 + (2 * pair) * I);
        give(uint16_t(2 * pair), T0 + (2 * pair + 1) * I);
    }
    give(100, T0 + 100 * I);
    std::vector<uint16_t> expected;
    for (uint16_t seq = 0; seq <= 100; ++seq)
        expected.push_back(seq);
    EXPECT_EQ(buffered_oldest_first(), expected);
    for (uint16_t seq = 101; seq < 400; ++seq)
        give(seq, T0 + seq * I);
    std::vector<uint16_t> buffered = buffered_oldest_first();
    ASSERT_FALSE(buffered.empty());
    for (size_t i = 1; i < buffered.size(); ++i)
        EXPECT_EQ(buffered[i], uint16_t(buffered[i - 1] + 1));
    EXPECT_EQ(buffered.back(), 399);
    EXPECT_EQ(stats().dwLateTotal + stats().dwEarlyTotal + stats().dwDiscardedTotal, 0u);
}

TEST_F(Jbe, TheHistoriesKeepTheirLimits)
{
    params.iJitterAdaption = 1;
    params.iNomPlayoutDelay = 60;
    params.iMinPlayoutDelay = 40;
    params.iMaxPlayoutDelay = 200;
    for (uint16_t seq = 0; seq < 150; ++seq) {
        stats().dwMaxIat = seq;
        give(seq, T0 + seq * I);
    }
    EXPECT_EQ(jbe().levelHistory.count, 50);
    EXPECT_EQ(jbe().maxIatHistory.count, 100);
    EXPECT_EQ(voip_jbe_max_IATD(0), 149u);
}

// Where every packet given to the emulation went: played out, late, early
// (a buffered packet dropped for it), discarded, dropped by a set-up, or
// still buffered.
struct ConservationRow : kit::NamedRow {
    int32_t adaption;
    unsigned seed;
};
class JbeConservation : public Jbe, public testing::WithParamInterface<ConservationRow> {};

TEST_P(JbeConservation, EveryPacketIsAccountedFor)
{
    const ConservationRow& row = GetParam();
    params.iJitterAdaption = row.adaption;
    params.iNomPlayoutDelay = 40;
    params.iMinPlayoutDelay = 20;
    params.iMaxPlayoutDelay = 100;
    std::mt19937 random(row.seed);
    uint64_t now = T0;
    uint16_t seq = 65000;
    int burst = 0;
    for (int n = 0; n < 3000; ++n) {
        unsigned dice = random() % 100;
        if (burst > 0) {
            --burst; // held back by a stall, they come all at once
        } else {
            now += I + random() % 30000 - 12000; // jitter of -12 to +18 ms
            if (dice < 5) {
                now += 150000;
                burst = 10;
            }
        }
        if (dice >= 5 && dice < 10)
            seq = uint16_t(seq + 2); // a loss
        uint16_t sent = seq;
        if (dice >= 10 && dice < 15)
            sent = uint16_t(seq - 3); // reordered or late
        stats().dwMaxIat = uint32_t(random() % 80000);
        give(sent, now);
        seq = uint16_t(seq + 1);
        if (n % 400 == 399)
            jbe().bReinit = 1; // an interval without a stream
    }
    const tJbeState& j = jbe();
    const tVoipStats& s = stats();
    uint32_t buffered = jbe().buffer.count;
    EXPECT_EQ(given, j.dwPlayedOut + s.dwLateTotal + s.dwEarlyTotal + s.dwDiscardedTotal + j.dwFreedAtInit + buffered)
        << "played out " << j.dwPlayedOut << ", late " << s.dwLateTotal << ", early " << s.dwEarlyTotal
        << ", discarded " << s.dwDiscardedTotal << ", freed " << j.dwFreedAtInit << ", buffered " << buffered;
    // The stream was rough enough to take every path.
    EXPECT_GT(s.dwLateTotal, 0u);
    EXPECT_GT(j.dwFreedAtInit, 0u);
    EXPECT_GT(s.dwDiscardedTotal + s.dwEarlyTotal, 0u);
}

const ConservationRow conservation_rows[] = {
    {"Fixed", 0, 1},
    {"FixedOtherSeed", 0, 7},
    {"Adaptive", 1, 3},
    {"AdaptiveOtherSeed", 1, 11},
};

INSTANTIATE_TEST_SUITE_P(Rows, JbeConservation, testing::ValuesIn(conservation_rows), kit::RowName());

TEST(CompareTimestamps, OrdersHighestFirstAcrossTheWrap)
{
    tRtpPacketInfo a{};
    tRtpPacketInfo b{};
    a.dwTimestamp = 0xffffff00u;
    b.dwTimestamp = 0x00000100u; // after the wrap: the higher one
    EXPECT_EQ(voip_compare_timestamps(&b, &a), -1);
    EXPECT_EQ(voip_compare_timestamps(&a, &b), 1);
    EXPECT_EQ(voip_compare_timestamps(&a, &a), 0);
}

} // namespace
