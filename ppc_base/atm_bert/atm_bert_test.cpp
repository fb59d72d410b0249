// atm_bert started the way slot 0 starts it (kit::TaskChild) under a
// private board root, with /dev/oam_atm1 served by the device host and
// looped back at the far end: the test plays test_ctrl through its queue.
#include "atm_bert.h"

#include "board_devices.h"
#include "board_kit.h"
#include "byte_order.h"
#include "msg_types.h"
#include "named_rows.h"
#include "processes.h"
#include "task_child.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using kit::Bytes;

constexpr uint16_t VCI = 35;
constexpr uint8_t VPI = 8;
constexpr uint32_t EIGHT_CELLS_PER_TICK = 8 * 1696;

Bytes start_body(uint8_t pattern, uint16_t block_len, uint32_t rate = EIGHT_CELLS_PER_TICK, uint16_t user_word = 0)
{
    Bytes body(12, 0);
    put_be16(body.data(), VCI);
    body[2] = VPI;
    body[3] = pattern;
    put_be16(body.data() + 4, user_word);
    put_be16(body.data() + 6, block_len);
    put_be32(body.data() + 8, rate);
    return body;
}

struct Report {
    uint8_t sync;
    uint32_t bits, errors;
    uint16_t blocks, errored;
};

Report report_of(const kit::RawMsg& msg)
{
    const uint8_t* b = msg.body.data();
    return {b[0], get_be32(b + 1), get_be32(b + 5), get_be16(b + 9), get_be16(b + 11)};
}

// Descriptors of the process open on the device.
int device_handles(pid_t pid, const std::string& device)
{
    std::string dir = "/proc/" + std::to_string(pid) + "/fd";
    int count = 0;
    DIR* d = opendir(dir.c_str());
    if (d == nullptr)
        return -1;
    while (dirent* e = readdir(d)) {
        char target[512];
        ssize_t n = readlink((dir + "/" + e->d_name).c_str(), target, sizeof target - 1);
        if (n > 0 && std::string(target, size_t(n)) == device)
            ++count;
    }
    closedir(d);
    return count;
}

class AtmBert : public testing::Test {
protected:
    void start()
    {
        task = std::make_unique<kit::TaskChild>(ATM_BERT, nullptr, atm_bert, slot0);
        ASSERT_TRUE(task->started()) << task->err();
    }

    void TearDown() override
    {
        if (task) {
            EXPECT_FALSE(task->wait(0)) << "atm_bert ended:\n" << task->err();
        }
        task.reset();
    }

    void send(uint16_t type, const Bytes& body, uint8_t test_id = 1)
    {
        kit::send_to_slot(ATM_BERT, type, body, 2, 0, test_id);
    }

    // The next report; the test fails when none comes.
    Report next_report()
    {
        auto msg = test.wait_for(MSG_ATM_BERT_RESULT, 3000);
        EXPECT_TRUE(msg);
        if (!msg)
            return {};
        EXPECT_EQ(msg->body.size(), 13u);
        EXPECT_EQ(Bytes(msg->ctrl, msg->ctrl + 3), (Bytes{2, 0, 1}));
        return report_of(*msg);
    }

    // Reports until one is in sync with counted blocks.
    Report synced_report()
    {
        for (int i = 0; i < 5; ++i) {
            Report r = next_report();
            if (r.sync && r.bits != 0)
                return r;
        }
        ADD_FAILURE() << "no sync";
        return {};
    }

    // Reports until the errors are counted (or five have passed).
    uint32_t errors_counted(uint32_t expected)
    {
        uint32_t errors = 0;
        for (int i = 0; i < 5 && errors < expected; ++i) {
            Report r = next_report();
            EXPECT_EQ(r.sync, 1);
            errors += r.errors;
        }
        return errors;
    }

    kit::BoardRoot root;
    kit::SlotQueue slot0{0};
    kit::SlotQueue test{TEST_CTRL};
    std::unique_ptr<kit::DevHost> devhost = std::make_unique<kit::DevHost>();
    std::unique_ptr<kit::TaskChild> task;
};

struct SyncCase : kit::NamedRow {
    uint8_t pattern;
    uint16_t block_len;
    uint16_t user_word;
    bool announce_more; // every record comes after a read-again record
};

const SyncCase sync_cases[] = {
    {"Prbs23", 6, 48, 0, false},
    {"Prbs20Inverted", 5, 100, 0, false},
    {"FixedWord", 9, 48, 0x00FF, false},
    {"ShortBlocks", 3, 16, 0, false},
    {"ReadAgainRecords", 0, 48, 0, true},
};

class AtmBertSync : public AtmBert, public testing::WithParamInterface<SyncCase> {};

// The looped pattern is found again and counted without errors; the set-up
// names the VPI and VCI.
TEST_P(AtmBertSync, FindsThePatternWithoutErrors)
{
    ASSERT_TRUE(devhost->serving());
    if (GetParam().announce_more)
        devhost->bert_script("more on");
    start();
    send(MSG_ATM_BERT_START, start_body(GetParam().pattern, GetParam().block_len, EIGHT_CELLS_PER_TICK,
                                        GetParam().user_word));
    Report r = synced_report();
    EXPECT_EQ(r.errors, 0u);
    EXPECT_EQ(r.errored, 0);
    EXPECT_EQ(r.bits, uint32_t(GetParam().block_len) * r.blocks * 8);
    EXPECT_EQ(devhost->bert_setup(), "200 800230\n");
}

INSTANTIATE_TEST_SUITE_P(AtmBert, AtmBertSync, testing::ValuesIn(sync_cases), kit::RowName());

// Errors inserted on request and errors of the line are both counted; the
// stop answers 244 and the reports end.
TEST_F(AtmBert, CountsInsertedAndLineErrorsAndStops)
{
    ASSERT_TRUE(devhost->serving());
    start();
    send(MSG_ATM_BERT_START, start_body(6, 48));
    synced_report();
    send(MSG_ATM_BERT_INSERT_ERRORS, {3});
    EXPECT_EQ(errors_counted(3), 3u);
    devhost->bert_script("flip 5");
    EXPECT_EQ(errors_counted(5), 5u);
    send(MSG_ATM_BERT_STOP, {0, 0, 0, 0});
    auto stopped = test.wait_for(MSG_ATM_BERT_STOPPED);
    ASSERT_TRUE(stopped);
    EXPECT_EQ(Bytes(stopped->ctrl, stopped->ctrl + 3), (Bytes{2, 0, 1}));
    EXPECT_TRUE(test.quiet(1500)) << "no report after the stop";
    EXPECT_EQ(device_handles(task->pid(), root("/dev/oam_atm1")), 0);
}

// A line that loops nothing back: reports come, never in sync.
TEST_F(AtmBert, SilentLineReportsNoSync)
{
    ASSERT_TRUE(devhost->serving());
    devhost->bert_script("loop off");
    start();
    send(MSG_ATM_BERT_START, start_body(0, 48));
    EXPECT_EQ(next_report().sync, 0);
    EXPECT_EQ(next_report().sync, 0);
}

struct RefusedCase : kit::NamedRow {
    Bytes body;
};

const RefusedCase refused_cases[] = {
    {"PatternAboveTheTable", start_body(11, 48)},
    {"BlockLengthZero", start_body(0, 0)},
    {"BlockLengthNotWords", start_body(0, 50)},
    {"ShortBody", Bytes(8, 0)},
};

class AtmBertRefused : public AtmBert, public testing::WithParamInterface<RefusedCase> {};

// A start outside the test's range ends its test at once and sends nothing.
TEST_P(AtmBertRefused, AnswersStoppedAtOnce)
{
    ASSERT_TRUE(devhost->serving());
    start();
    send(MSG_ATM_BERT_START, GetParam().body);
    auto stopped = test.read();
    ASSERT_TRUE(stopped);
    EXPECT_EQ(stopped->type, MSG_ATM_BERT_STOPPED);
    EXPECT_TRUE(test.quiet(1500));
    EXPECT_EQ(device_handles(task->pid(), root("/dev/oam_atm1")), 0);
}

INSTANTIATE_TEST_SUITE_P(AtmBert, AtmBertRefused, testing::ValuesIn(refused_cases), kit::RowName());

// Without the device the test ends, the task stays.
TEST_F(AtmBert, DeviceThatCannotBeOpenedEndsTheTestOnly)
{
    devhost.reset();
    start();
    send(MSG_ATM_BERT_START, start_body(0, 48));
    auto stopped = test.read();
    ASSERT_TRUE(stopped);
    EXPECT_EQ(stopped->type, MSG_ATM_BERT_STOPPED);
}

// A start while a test runs: the other test is told it has stopped, the
// old descriptor is closed, and the new test runs.
TEST_F(AtmBert, StartWhileRunningEndsTheOtherTestAndKeepsOneDescriptor)
{
    ASSERT_TRUE(devhost->serving());
    start();
    send(MSG_ATM_BERT_START, start_body(6, 48), 2);
    ASSERT_TRUE(test.wait_for(MSG_ATM_BERT_RESULT, 3000));
    send(MSG_ATM_BERT_START, start_body(6, 48), 1);
    auto stopped = test.wait_for(MSG_ATM_BERT_STOPPED);
    ASSERT_TRUE(stopped);
    EXPECT_EQ(Bytes(stopped->ctrl, stopped->ctrl + 3), (Bytes{2, 0, 2}));
    synced_report();
    EXPECT_EQ(device_handles(task->pid(), root("/dev/oam_atm1")), 1);
}

} // namespace

namespace {

using Clock = std::chrono::steady_clock;

int ms_between(Clock::time_point from, Clock::time_point to)
{
    return int(std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count());
}

// How far a time is from the whole seconds after the first: -500 to 499 ms.
int off_cadence_ms(Clock::time_point first, Clock::time_point at)
{
    int off = ms_between(first, at) % 1000;
    return off >= 500 ? off - 1000 : off;
}

} // namespace

// A task that stalls for seconds drops the ticks it missed: no burst, and
// the reports keep the one-second cadence of the start.
TEST_F(AtmBert, ReportsKeepTheirCadenceAfterAStall)
{
    ASSERT_TRUE(devhost->serving());
    start();
    send(MSG_ATM_BERT_START, start_body(6, 48));
    ASSERT_TRUE(test.wait_for(MSG_ATM_BERT_RESULT, 3000));
    ASSERT_TRUE(test.wait_for(MSG_ATM_BERT_RESULT, 3000));
    Clock::time_point first = Clock::now();
    usleep(400000);
    kill(task->pid(), SIGSTOP);
    usleep(2000000);
    kill(task->pid(), SIGCONT);
    Clock::time_point resumed = Clock::now();
    std::vector<Clock::time_point> reports;
    while (ms_between(resumed, Clock::now()) < 2600 && test.wait_for(MSG_ATM_BERT_RESULT, 1500))
        reports.push_back(Clock::now());
    ASSERT_GE(reports.size(), 2u);
    for (size_t i = 0; i < reports.size(); ++i)
        EXPECT_LT(std::abs(off_cadence_ms(first, reports[i])), 200)
            << "report " << i << " " << ms_between(first, reports[i]) << " ms after the first";
}

// A rate above what a tick may send goes out at 1700 cells a tick: the
// loop carries 6800 cells, blocks of 48 bytes, a second.
TEST_F(AtmBert, RateAboveTheCapIsSentAt1700CellsATick)
{
    ASSERT_TRUE(devhost->serving());
    start();
    send(MSG_ATM_BERT_START, start_body(6, 48, 4 * 1700 * 1696));
    Report r = synced_report();
    r = next_report();
    EXPECT_EQ(r.sync, 1);
    EXPECT_GE(r.blocks, 6800 - 1700);
    EXPECT_LE(r.blocks, 6800 + 1700);
    EXPECT_NE(task->err().find("is sent at 2883200 bit/s"), std::string::npos) << task->err();
}
