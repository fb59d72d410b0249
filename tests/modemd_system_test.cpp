// modemd as the program runs on the board: in slot 11, with the test playing
// xdsl_ctrl (slot 8) and the timer service (slot 0), and the DSL daemon's
// stand-in behind it. Checked: the ready message, the open, the poll cycle's
// reports in message 252 byte by byte, leaving showtime, the close, the
// statistics reset, SIGTERM in showtime and while modemd waits for the
// daemon, the daemon ending on its own, a line state that cannot be read,
// and refused open requests.
#include "board_build.h"
#include "board_kit.h"
#include "byte_order.h"
#include "dsl_kit.h"
#include "msg_types.h"
#include "named_rows.h"
#include "processes.h"

#include <csignal>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

using kit::Bytes;

constexpr uint8_t ADSL_MODE_ANNEX_A = 5;

class Modemd : public testing::Test {
protected:
    void start()
    {
        modemd = std::make_unique<kit::Program>(kit::board_command("modemd"), std::vector<std::string>{});
        auto ready = xdsl.wait_for(MSG_XDSL_CTRL_READY, 10000);
        ASSERT_TRUE(ready) << modemd->err();
        EXPECT_EQ(Bytes(ready->ctrl, ready->ctrl + 3), (Bytes{3, 2, 8}));
        EXPECT_EQ(ready->body.size(), 4u);
    }

    void open_line()
    {
        kit::send_to_slot(MODEMD, MSG_XDSL_REQ, {0, 0, ADSL_MODE_ANNEX_A, 0, 0}, 3, 0, 8);
        auto request = slot0.next_start(20000);
        ASSERT_TRUE(request) << modemd->err();
        EXPECT_EQ(request->delay_ms, 1000u);
        EXPECT_EQ(request->user_id(), 1u);
        timer = *request;
    }

    // One poll cycle: the expiry, then the 252 reports sent before the timer
    // was started again (none comes after it within the cycle).
    std::vector<Bytes> cycle()
    {
        slot0.expire(timer);
        auto next = slot0.next_start(20000);
        EXPECT_TRUE(next) << modemd->err();
        if (next)
            timer = *next;
        return reports();
    }

    // The 252 bodies waiting in slot 8's queue.
    std::vector<Bytes> reports()
    {
        std::vector<Bytes> bodies;
        while (auto m = xdsl.read(0)) {
            EXPECT_EQ(m->type, MSG_XDSL_IND);
            bodies.push_back(m->body);
        }
        return bodies;
    }

    static std::vector<uint8_t> sub_ids(const std::vector<Bytes>& bodies)
    {
        std::vector<uint8_t> ids;
        for (const Bytes& b : bodies)
            ids.push_back(b.empty() ? 0xEE : b[0]);
        return ids;
    }

    void to_showtime()
    {
        open_line();
        EXPECT_EQ(cycle(), (std::vector<Bytes>{Bytes{0, 0x00, 0x03, 0, 0}}));
        EXPECT_EQ(cycle(), (std::vector<Bytes>{Bytes{0, 0x00, 0x05, 0, 0}}));
        auto entry = cycle();
        EXPECT_EQ(sub_ids(entry), (std::vector<uint8_t>{1, 5, 11, 11}));
    }

    kit::BoardRoot root;
    kit::DslPackage dsl{root};
    kit::BoardProgramsInPath board_programs;
    kit::Slot0Player slot0;
    kit::SlotQueue xdsl{XDSL_CTRL};
    std::unique_ptr<kit::Program> modemd;
    kit::TimerRequest timer;

    void TearDown() override
    {
        if (modemd && modemd->running()) {
            modemd->signal(SIGTERM);
            EXPECT_EQ(modemd->wait(20000), 0);
        }
    }
};

TEST_F(Modemd, ShowtimeEntryAndTheNineSecondCycle)
{
    start();
    to_showtime();

    // Entering showtime: the line info twice, the near and far inventory.
    // Phase 1 to 9: inventory and bits, statistics, SNR, statistics, HLOG,
    // statistics, QLN, statistics, a quiet second.
    std::vector<std::vector<uint8_t>> expected = {
        {11, 11, 3}, {2}, {8, 8, 8, 8, 8}, {2}, {9, 9, 9, 9, 9}, {2}, {13, 13, 13}, {2}, {}, {11, 11, 3}, {2}};
    std::vector<std::vector<Bytes>> cycles;
    for (size_t i = 0; i < expected.size(); ++i) {
        cycles.push_back(cycle());
        EXPECT_EQ(sub_ids(cycles.back()), expected[i]) << "phase " << i + 1;
    }

    // Bit allocation: the daemon's downstream starts at tone 33, its upstream
    // bits are 2 + tone % 12 on tones 6 to 31.
    const Bytes& bits = cycles[0][2];
    ASSERT_EQ(bits.size(), 258u);
    EXPECT_EQ(bits[1], 33);
    EXPECT_EQ(bits[1 + 1 + 3], uint8_t((2 + 7) << 4 | (2 + 6))); // tones 6 and 7

    // The chunks: transfer numbers 0, 1, 2; remaining 1026 down to 2.
    const std::vector<uint16_t> five{1026, 770, 514, 258, 2};
    const std::vector<uint16_t> three{514, 258, 2};
    auto check_chunks = [](const std::vector<Bytes>& chunks, uint8_t transfer, const std::vector<uint16_t>& left) {
        ASSERT_EQ(chunks.size(), left.size());
        for (size_t i = 0; i < chunks.size(); ++i) {
            ASSERT_EQ(chunks[i].size(), 261u);
            EXPECT_EQ(chunks[i][1], transfer);
            EXPECT_EQ(chunks[i][2], i);
            EXPECT_EQ(get_le16(chunks[i].data() + 3), left[i]) << i;
        }
    };
    check_chunks(cycles[2], 0, five);
    check_chunks(cycles[4], 1, five);
    check_chunks(cycles[6], 2, three);

    // SNR: the first tone with a code (33), code 64 + 33 -> (97 * 50 - 3200).
    const uint8_t* snr = cycles[2][0].data() + 5;
    EXPECT_EQ(get_le16(snr), 33);
    EXPECT_EQ(get_le16(snr + 2), 0xFFFF);
    EXPECT_EQ(int16_t(get_le16(snr + 2 + 2 * 33)), 97 * 50 - 3200);
    // QLN: first tone 33, then one code byte a tone (100 + tone % 50).
    const uint8_t* qln = cycles[6][0].data() + 5;
    EXPECT_EQ(get_le16(qln), 33);
    EXPECT_EQ(qln[2 + 33], 133);
    EXPECT_EQ(qln[2 + 32], 255);
    // HLOG: downstream from group 33 on, upstream below it.
    const uint8_t* hlog = cycles[4][0].data() + 5;
    EXPECT_EQ(get_le16(hlog), 33);
    EXPECT_EQ(get_le16(hlog + 2 + 2 * 6), 206);
    EXPECT_EQ(get_le16(hlog + 2 + 2 * 40), 240);
    // Tone 300 lies in the third chunk: table byte 2 + 600 = 512 + 90.
    EXPECT_EQ(get_le16(cycles[4][2].data() + 5 + 90), 1023);

    // Statistics: 194 bytes, the downstream data rate at index 2.
    const Bytes& stats = cycles[1][0];
    ASSERT_EQ(stats.size(), 195u);
    EXPECT_EQ(get_le32(stats.data() + 1 + 4 * 2), 11264000u);
    EXPECT_EQ(stats[1 + 188] & 0x04, 0x04);
}

TEST_F(Modemd, LeavingShowtimeThenCloseAndAStaleExpiry)
{
    dsl.set("LINE", "300 801 801 300");
    start();
    open_line();
    EXPECT_EQ(sub_ids(cycle()), (std::vector<uint8_t>{0}));
    EXPECT_EQ(sub_ids(cycle()), (std::vector<uint8_t>{1, 5, 11, 11}));
    EXPECT_EQ(sub_ids(cycle()), (std::vector<uint8_t>{11, 11, 3}));
    // Leaving: sub-id 4 with the new state and open mode 18, then sub-id 0.
    auto left = cycle();
    ASSERT_EQ(sub_ids(left), (std::vector<uint8_t>{4, 0}));
    Bytes info(19, 0);
    info[0] = 4;
    info[2] = 0x03;
    info[5] = 18;
    EXPECT_EQ(left[0], info);
    EXPECT_EQ(left[1], (Bytes{0, 0x00, 0x03, 0, 0}));

    // The close: timer stopped, line state 0, line closed.
    kit::TimerRequest stale = timer;
    kit::send_to_slot(MODEMD, MSG_XDSL_REQ, {1}, 3, 0, 8);
    auto stop = slot0.next_stop(20000);
    ASSERT_TRUE(stop);
    EXPECT_EQ(*stop, stale.handle);
    auto closed = xdsl.read(20000);
    ASSERT_TRUE(closed);
    EXPECT_EQ(closed->body, (Bytes{0, 0, 0, 0, 0}));
    closed = xdsl.read(5000);
    ASSERT_TRUE(closed);
    EXPECT_EQ(closed->body, (Bytes{6, 0}));
    auto commands = dsl.commands();
    ASSERT_GE(commands.size(), 2u);
    EXPECT_EQ(commands[commands.size() - 2], "acs 0 ");
    EXPECT_EQ(commands.back(), "quit ");

    // The expiry of the stopped timer starts no poll; a statistics reset in
    // idle answers from the stored answers, without a command.
    slot0.expire(stale);
    kit::send_to_slot(MODEMD, MSG_XDSL_STAT_RESET, {}, 3, 0, 8);
    auto stats = xdsl.read(5000);
    ASSERT_TRUE(stats);
    EXPECT_EQ(stats->body.size(), 195u);
    EXPECT_EQ(stats->body[0], 2);
    EXPECT_EQ(dsl.commands(), commands);
    EXPECT_FALSE(slot0.next_start(200));
}

TEST_F(Modemd, SigtermInShowtimeStopsTheTimerAndTheDaemon)
{
    start();
    to_showtime();
    kit::TimerRequest running = timer;
    modemd->signal(SIGTERM);
    EXPECT_EQ(modemd->wait(20000), 0) << modemd->err();
    auto stop = slot0.next_stop(5000);
    ASSERT_TRUE(stop);
    EXPECT_EQ(*stop, running.handle);
    auto commands = dsl.commands();
    ASSERT_GE(commands.size(), 2u);
    EXPECT_EQ(commands[commands.size() - 2], "acs 0 ");
    EXPECT_EQ(commands.back(), "quit ");
    EXPECT_TRUE(reports().empty());
}

TEST_F(Modemd, SigtermInIdleEndsAtOnce)
{
    start();
    modemd->signal(SIGTERM);
    EXPECT_EQ(modemd->wait(5000), 0) << modemd->err();
    EXPECT_TRUE(dsl.commands().empty());
}

TEST_F(Modemd, DaemonEndingOnItsOwnClosesTheLine)
{
    start();
    to_showtime();
    ASSERT_EQ(dsl.daemon_pids().size(), 1u);
    pid_t daemon = dsl.daemon_pids()[0];
    ASSERT_EQ(kill_process(daemon, SIGKILL), 0);
    ASSERT_TRUE(kit::eventually(
        [&] {
            std::string stat = kit::read_file("/proc/" + std::to_string(daemon) + "/stat");
            return stat.find(") Z ") != std::string::npos;
        },
        5000));
    slot0.expire(timer);
    auto state = xdsl.read(20000);
    ASSERT_TRUE(state);
    EXPECT_EQ(state->body, (Bytes{0, 0, 0, 0, 0}));
    auto closed = xdsl.read(20000);
    ASSERT_TRUE(closed);
    EXPECT_EQ(closed->body, (Bytes{6, 0}));
    EXPECT_FALSE(slot0.next_start(200));
}

// A refused open is answered as a failed open: line state 0, line closed.
TEST_F(Modemd, RefusedOpenRequests)
{
    start();
    // Too short for its interop count; a count above 16.
    kit::send_to_slot(MODEMD, MSG_XDSL_REQ, {0, 0, ADSL_MODE_ANNEX_A, 0, 2, 1}, 3, 0, 8);
    Bytes many(21, 0);
    many[2] = ADSL_MODE_ANNEX_A;
    many[4] = 17;
    kit::send_to_slot(MODEMD, MSG_XDSL_REQ, many, 3, 0, 8);
    for (int refused = 0; refused < 2; ++refused) {
        for (const Bytes& body : {Bytes{0, 0, 0, 0, 0}, Bytes{6, 0}}) {
            auto report = xdsl.read(5000);
            ASSERT_TRUE(report) << modemd->err();
            EXPECT_EQ(report->type, MSG_XDSL_IND);
            EXPECT_EQ(report->body, body);
        }
    }
    EXPECT_TRUE(dsl.daemon_pids().empty());
    // Still idle: a good open afterwards runs.
    open_line();
    EXPECT_EQ(dsl.daemon_pids().size(), 1u);
}

struct StopCase : kit::NamedRow {
    std::vector<std::pair<std::string, std::string>> daemon; // DSLSIM_ settings
    bool poll;            // the poll timer's expiry starts the work
    const char* busy_with; // the command the daemon has read when SIGTERM comes
};

class ModemdStop : public Modemd, public testing::WithParamInterface<StopCase> {};

// SIGTERM while modemd waits for the daemon: the stop starts within about a
// second ("acs 0" reaches the daemon), then takes its own time and ends
// with status 0.
TEST_P(ModemdStop, StartsWithinASecondWhateverModemdWaitsFor)
{
    const StopCase& c = GetParam();
    for (const auto& [key, value] : c.daemon)
        dsl.set(key, value);
    start();
    if (c.poll) {
        open_line();
        slot0.expire(timer);
    } else {
        kit::send_to_slot(MODEMD, MSG_XDSL_REQ, {0, 0, ADSL_MODE_ANNEX_A, 0, 0}, 3, 0, 8);
    }
    auto has = [&](const std::string& command) {
        auto commands = dsl.commands();
        return std::find(commands.begin(), commands.end(), command) != commands.end();
    };
    ASSERT_TRUE(kit::eventually([&] { return has(c.busy_with); }, 10000)) << modemd->err();
    modemd->signal(SIGTERM);
    EXPECT_TRUE(kit::eventually([&] { return has("acs 0 "); }, 1500)) << "the stop has not started";
    EXPECT_EQ(modemd->wait(20000), 0) << modemd->err();
    auto commands = dsl.commands();
    ASSERT_GE(commands.size(), 2u);
    EXPECT_EQ(commands[commands.size() - 2], "acs 0 ");
    EXPECT_EQ(commands.back(), "quit ");
    EXPECT_TRUE(reports().empty());
}

const StopCase stop_cases[] = {
    {"UnansweredLineState", {{"FAULTS", "lsg:none"}}, true, "lsg "},
    {"BootThatNeverCompletes", {{"BOOT", "1000"}}, false, "asg "},
};

INSTANTIATE_TEST_SUITE_P(Modemd, ModemdStop, testing::ValuesIn(stop_cases), kit::RowName());

struct LineStateFault : kit::NamedRow {
    const char* fault; // DSLSIM_FAULTS
};

class ModemdLineStateFault : public Modemd, public testing::WithParamInterface<LineStateFault> {};

// A daemon whose line state cannot be read: the line is closed as after a
// failed open (line state 0, line closed, daemon stopped, no further poll),
// so that the controller hears of it; modemd stays, idle.
TEST_P(ModemdLineStateFault, ClosesTheLineAsAFailedOpen)
{
    dsl.set("FAULTS", GetParam().fault);
    start();
    open_line();
    slot0.expire(timer);
    for (const Bytes& body : {Bytes{0, 0, 0, 0, 0}, Bytes{6, 0}}) {
        auto report = xdsl.read(30000);
        ASSERT_TRUE(report) << modemd->err();
        EXPECT_EQ(report->body, body);
    }
    EXPECT_NE(modemd->err().find("ifxa_poll_cycle() failed. Can't read the line state!"), std::string::npos)
        << modemd->err();
    EXPECT_FALSE(slot0.next_start(300));
    auto commands = dsl.commands();
    ASSERT_GE(commands.size(), 2u);
    EXPECT_EQ(commands[commands.size() - 2], "acs 0 ");
    EXPECT_EQ(commands.back(), "quit ");
    EXPECT_TRUE(modemd->running());
}

const LineStateFault line_state_faults[] = {
    {"Unanswered", "lsg:none"},          {"EmptyAnswer", "lsg:size:0"}, {"FiveThousandBytes", "lsg:size:5000"},
    {"MalformedText", "lsg:malformed"}, {"NReturnMinusOne", "lsg:nreturn"},
};

INSTANTIATE_TEST_SUITE_P(Modemd, ModemdLineStateFault, testing::ValuesIn(line_state_faults), kit::RowName());

} // namespace
