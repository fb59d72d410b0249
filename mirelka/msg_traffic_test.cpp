// The reader's rule held to its figures on the model of the system's
// traffic (traffic_model.h): one row a kind of stray write, each with the
// catalogue's types and with a tenth of the messages of types it does not
// hold. With the catalogue's types the reader loses or makes up fewer than
// 1 in 1,000 messages written, but where the stray writes are messages cut
// short: over the benchmark's 250,000 reads (scripts/bench stray_bytes)
// those come to 1.2 in 1,000, a cut echo's head reading with the next
// message's as another catalogue message, and the leftover body of a cut
// status holding messages of catalogue types. Every row is held to what was
// measured for this seed on as many reads as it runs, with room for noise
// only, so that a reader that loses or makes up a few more shows here. The
// rule the reader used before runs beside it on the same reads: it loses
// hundreds in 1,000, so the model's stray writes do bite.
//
// Each read also goes through the queue's own read path: its bytes are
// written into the test's own queue at once and every message is taken
// with a receive that does not wait. The queue hands out the reading's
// messages byte for byte, but for those too long to store, which it
// drains; its reports of dropped bytes, at most one a second, go to stderr.
// The queue judges each read again, so a row takes about twice the
// reader's time.
#include "board_build.h"
#include "board_kit.h"
#include "messages.h"
#include "msg_reading.h"
#include "named_rows.h"
#include "processes.h"
#include "traffic_model.h"

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr uint64_t SEED = 54;
// About 0.6 s a row in a Release build on one core.
constexpr long READS = 2000;
// Under qemu-user and the sanitizers an eighth of that (about 0.7 s a row
// in the Debug build with the sanitizers), held to the figures of as many
// reads: the model and the reader read the same in either byte order.
constexpr long SLOW_READS = READS / 8;

// Under the sanitizers or qemu-user (the board's build) the model runs ten
// to fifty times slower.
bool slow_build() { return kit::address_sanitized() || kit::board_emulated(); }

// The reader's lost and forged messages, measured on the first reads of
// SEED.
struct Figures {
    uint64_t lost;
    uint64_t forged;
};

struct TrafficCase : kit::NamedRow {
    kit::TrafficShape shape;
    Figures on_reads;      // READS reads
    Figures on_slow_reads; // SLOW_READS reads
    // Fewer than 1 in 1,000 lost or forged over the benchmark's reads.
    bool meets_goal;
};

const TrafficCase traffic_cases[] = {
    {"FewRandomBytes", {kit::StrayKind::FEW_RANDOM_BYTES, false}, {175, 138}, {15, 11}, true},
    {"ZeroRun", {kit::StrayKind::ZERO_RUN, false}, {134, 133}, {12, 8}, true},
    {"RandomRun", {kit::StrayKind::RANDOM_RUN, false}, {119, 102}, {12, 7}, true},
    {"FfRun", {kit::StrayKind::FF_RUN, false}, {128, 125}, {12, 12}, true},
    {"CutMessage", {kit::StrayKind::CUT_MESSAGE, false}, {194, 230}, {21, 25}, false},
    {"FewRandomBytesUnknownTypes", {kit::StrayKind::FEW_RANDOM_BYTES, true}, {1828, 922}, {234, 118}, false},
    {"ZeroRunUnknownTypes", {kit::StrayKind::ZERO_RUN, true}, {1833, 950}, {215, 118}, false},
    {"RandomRunUnknownTypes", {kit::StrayKind::RANDOM_RUN, true}, {1839, 891}, {242, 121}, false},
    {"FfRunUnknownTypes", {kit::StrayKind::FF_RUN, true}, {1822, 902}, {237, 117}, false},
    {"CutMessageUnknownTypes", {kit::StrayKind::CUT_MESSAGE, true}, {1831, 1216}, {244, 157}, false},
};

// A measured figure with room for noise only: the figures are exact for
// the same reader, and a reader that loses or forges twice as many is well
// beyond it.
uint64_t with_margin(uint64_t measured) { return measured + measured / 20; }

// What the queue's own read path hands out for a read's bytes, written into
// the empty FIFO at once, against the reading: every message of it, byte
// for byte, but for those too long to store. Empty where they agree, else
// the first difference.
std::string queue_differs(int writer, const kit::ModelRead& read, const std::vector<tMsgSpan>& reading)
{
    const std::vector<uint8_t>& bytes = read.bytes;
    if (write(writer, bytes.data(), bytes.size()) != ssize_t(bytes.size()))
        return "its " + std::to_string(bytes.size()) + " bytes did not go into the FIFO at once";
    std::string differs;
    auto want = reading.begin();
    for (;;) {
        while (want != reading.end() && want->size - MSG_HEAD_LEN > MAX_RCV_BODY_LEN)
            ++want;
        tMsg* msg = nullptr;
        int got = rcv_msg_ex_np(TEST_CTRL, &msg, nullptr, 0);
        if (got != 0) {
            if (got != RCV_NOTHING && differs.empty())
                differs = "rcv_msg_ex_np returned " + std::to_string(got);
            break;
        }
        size_t size = MSG_HEAD_LEN + msg_body_len(msg);
        if (differs.empty() && want == reading.end())
            differs = "the queue took a message of type " + std::to_string(msg_type(msg)) + " and length " +
                      std::to_string(msg_length(msg)) + " that the reading does not hold";
        else if (differs.empty() && (size != want->size || memcmp(msg, bytes.data() + want->at, size) != 0))
            differs = "the queue's message of type " + std::to_string(msg_type(msg)) + " and length " +
                      std::to_string(msg_length(msg)) + " is not the reading's at " + std::to_string(want->at);
        if (want != reading.end())
            ++want;
        release_msg(&msg);
    }
    if (differs.empty() && want != reading.end())
        differs = "the queue took no message at " + std::to_string(want->at) + " and after";
    return differs;
}

// The test process owns a queue, as a task does.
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
    void SetUp() override
    {
        OwnProcessId = TEST_CTRL;
        init_messages_np();
        create_rcv_msg_queue_np(TEST_CTRL);
        writer_ = open(msg_queue_path(TEST_CTRL).c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(writer_, 0);
        // A model's read holds up to 64 KiB; a user past the kernel's soft
        // limit of pipe pages gets smaller FIFOs.
        ASSERT_GE(fcntl(writer_, F_GETPIPE_SZ), 65536) << "the FIFO holds less than a model's read";
    }
    void TearDown() override
    {
        if (writer_ >= 0)
            close(writer_);
        remove_rcv_msg_queue_np(TEST_CTRL);
        OwnProcessId = owner_before_;
    }
    static void add_row(const char* name, const kit::RuleTallies& t) { table_.push_back(kit::tallies_line(name, t)); }

    int writer_ = -1;

private:
    static std::vector<std::string> table_;
    kit::BoardRoot root_;
    uint32_t owner_before_ = OwnProcessId;
};

std::vector<std::string> MsgTraffic::table_;

TEST_P(MsgTraffic, ReaderHoldsItsFigures)
{
    const TrafficCase& c = GetParam();
    bool slow = slow_build();
    long reads = slow ? SLOW_READS : READS;
    const Figures& measured = slow ? c.on_slow_reads : c.on_reads;
    long read_index = 0;
    long queue_differing = 0;
    std::string first_difference;
    kit::RuleTallies t = kit::measure_traffic(c.shape, SEED, reads,
                                              [&](const kit::ModelRead& read, const std::vector<tMsgSpan>& reading) {
                                                  std::string differs = queue_differs(writer_, read, reading);
                                                  if (!differs.empty() && queue_differing++ == 0)
                                                      first_difference = "read " + std::to_string(read_index) +
                                                                         ": " + differs;
                                                  ++read_index;
                                              });
    add_row(c.name, t);
    const kit::ReadingTally& reader = t.reader;
    ASSERT_GT(reader.written, uint64_t(reads));
    EXPECT_EQ(queue_differing, 0) << "the queue read otherwise than read_msgs in " << queue_differing << " of "
                                  << reads << " reads, first in " << first_difference;
    if (c.meets_goal) {
        EXPECT_LT(1000 * (reader.lost + reader.forged), reader.written)
            << "the reader lost " << reader.lost << " and forged " << reader.forged << " of " << reader.written;
    }
    EXPECT_LE(reader.lost, with_margin(measured.lost)) << "measured " << measured.lost << " on " << reads << " reads";
    EXPECT_LE(reader.forged, with_margin(measured.forged))
        << "measured " << measured.forged << " on " << reads << " reads";
    EXPECT_GT(t.before.lost * 1000, 100 * t.before.written)
        << "the rule before lost only " << t.before.lost << " of " << t.before.written;
}

INSTANTIATE_TEST_SUITE_P(StrayWrites, MsgTraffic, testing::ValuesIn(traffic_cases), kit::RowName());

} // namespace
