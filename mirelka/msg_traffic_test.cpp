// The reader's rule held to its figures on the model of the system's
// traffic (traffic_model.h): one row a kind of stray write, each with the
// catalogue's types and with a tenth of the messages of types it does not
// hold. With the catalogue's types the reader loses or makes up fewer than
// 1 in 1,000 messages written, but where the stray writes are messages cut
// short: over the benchmark's 250,000 reads (scripts/bench stray_bytes)
// those come to 1.1 in 1,000, a cut echo's head reading with the next
// message's as another catalogue message, and the leftover body of a cut
// status holding messages of catalogue types. Every row stays within what
// was measured for this seed, so that a change that reads worse shows here. The rule the
// reader used before runs beside it on the same reads: it loses hundreds in
// 1,000, so the model's stray writes do bite.
#include "board_build.h"
#include "msg_reading.h"
#include "named_rows.h"
#include "traffic_model.h"

#include <cstdio>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

constexpr uint64_t SEED = 54;
// About 1.6 s a row in a Debug build on one core.
constexpr long READS = 2000;
// Under qemu-user and the sanitizers an eighth of that: the first reads of
// the same model, so the figures below still bound theirs.
constexpr long SLOW_READS = READS / 8;

// Under the sanitizers or qemu-user (the board's build) the model runs ten
// to fifty times slower.
bool slow_build()
{
#if defined(__SANITIZE_ADDRESS__)
    return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    return true;
#endif
#endif
    return kit::board_emulated();
}

struct TrafficCase : kit::NamedRow {
    kit::TrafficShape shape;
    // The reader's lost and forged messages, measured on READS reads of SEED.
    uint64_t lost;
    uint64_t forged;
    // Fewer than 1 in 1,000 lost or forged over the benchmark's reads.
    bool meets_goal;
};

const TrafficCase traffic_cases[] = {
    {"FewRandomBytes", {kit::StrayKind::FEW_RANDOM_BYTES, false}, 175, 138, true},
    {"ZeroRun", {kit::StrayKind::ZERO_RUN, false}, 134, 133, true},
    {"RandomRun", {kit::StrayKind::RANDOM_RUN, false}, 119, 102, true},
    {"FfRun", {kit::StrayKind::FF_RUN, false}, 128, 125, true},
    {"CutMessage", {kit::StrayKind::CUT_MESSAGE, false}, 194, 230, false},
    {"FewRandomBytesUnknownTypes", {kit::StrayKind::FEW_RANDOM_BYTES, true}, 1828, 922, false},
    {"ZeroRunUnknownTypes", {kit::StrayKind::ZERO_RUN, true}, 1833, 950, false},
    {"RandomRunUnknownTypes", {kit::StrayKind::RANDOM_RUN, true}, 1839, 891, false},
    {"FfRunUnknownTypes", {kit::StrayKind::FF_RUN, true}, 1822, 902, false},
    {"CutMessageUnknownTypes", {kit::StrayKind::CUT_MESSAGE, true}, 1831, 1216, false},
};

// A measured figure with room for a change that reads a little otherwise.
uint64_t with_margin(uint64_t measured) { return measured + measured / 10 + 3; }

class MsgTraffic : public testing::TestWithParam<TrafficCase> {
public:
    static void SetUpTestSuite() { table_.clear(); }
    // The rows measured, as one table under the suite.
    static void TearDownTestSuite()
    {
        printf("%s\n", kit::tallies_head().c_str());
        for (const std::string& line : table_)
            printf("%s\n", line.c_str());
    }

protected:
    static void add_row(const char* name, const kit::RuleTallies& t) { table_.push_back(kit::tallies_line(name, t)); }

private:
    static std::vector<std::string> table_;
};

std::vector<std::string> MsgTraffic::table_;

TEST_P(MsgTraffic, ReaderHoldsItsFigures)
{
    const TrafficCase& c = GetParam();
    long reads = slow_build() ? SLOW_READS : READS;
    kit::RuleTallies t = kit::measure_traffic(c.shape, SEED, reads);
    add_row(c.name, t);
    const kit::ReadingTally& reader = t.reader;
    ASSERT_GT(reader.written, uint64_t(reads));
    if (c.meets_goal) {
        EXPECT_LT(1000 * (reader.lost + reader.forged), reader.written)
            << "the reader lost " << reader.lost << " and forged " << reader.forged << " of " << reader.written;
    }
    EXPECT_LE(reader.lost, with_margin(c.lost)) << "measured " << c.lost << " on " << READS << " reads";
    EXPECT_LE(reader.forged, with_margin(c.forged)) << "measured " << c.forged << " on " << READS << " reads";
    EXPECT_GT(t.before.lost * 1000, 100 * t.before.written)
        << "the rule before lost only " << t.before.lost << " of " << t.before.written;
}

INSTANTIATE_TEST_SUITE_P(StrayWrites, MsgTraffic, testing::ValuesIn(traffic_cases), kit::RowName());

} // namespace
