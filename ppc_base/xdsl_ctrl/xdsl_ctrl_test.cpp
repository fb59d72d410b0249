// xdsl_ctrl started the way slot 0 starts it (kit::TaskChild) under a
// private board root: modemd, started by xdsl_ctrl's watcher, is the real
// program with the DSL daemon's stand-in behind it, or, where a test needs
// a modemd that misbehaves or records what it received, modemd's stand-in;
// the test plays slot 0 (timers), the controller's side (drv_comm),
// oam_task, common_ctrl and line_mode_ctrl through their queues.
#include "xdsl_ctrl.h"
#include "xdsl_ctrl_data.h"

#include "board_build.h"
#include "board_kit.h"
#include "dsl_kit.h"
#include "byte_order.h"
#include "c161_comm.h"
#include "msg_types.h"
#include "named_rows.h"
#include "processes.h"
#include "standin_kit.h"
#include "system_run.h"
#include "task_child.h"

#include <csignal>
#include <cstring>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <sstream>

namespace {

using kit::Bytes;

constexpr uint8_t LINE_MODE_ID = 1;

Bytes ctrl_of(const kit::RawMsg& msg) { return Bytes(msg.ctrl, msg.ctrl + 3); }

Bytes text_file_request(uint8_t mode, const std::string& path)
{
    Bytes body(105, 0);
    body[0] = mode;
    memcpy(body.data() + 1, path.data(), path.size());
    body[103] = 5;
    return body;
}

// What comes back of a request whose command failed: the path's first
// byte cleared, an empty file name for common_ctrl.
Bytes failed_request(const std::string& path)
{
    Bytes body = text_file_request(0, path);
    body[1] = 0;
    return body;
}

class XdslCtrl : public testing::Test {
protected:
    void start()
    {
        standins.set("modemd", "RECEIVED", received_path);
        task = std::make_unique<kit::TaskChild>(XDSL_CTRL, nullptr, xdsl_ctrl, slot0.queue());
        ASSERT_TRUE(task->started()) << task->err();
    }

    void TearDown() override
    {
        if (task) {
            EXPECT_FALSE(task->wait(0)) << "xdsl_ctrl ended:\n" << task->err();
        }
        task.reset();
    }

    void from_controller(uint16_t type, const Bytes& body)
    {
        kit::send_to_slot(XDSL_CTRL, type, body, 3, LINE_MODE_ID, 8);
    }

    std::optional<kit::TimerRequest> timer_of_kind(uint16_t kind) { return slot0.next_start_of_kind(kind); }

    // 247 to modemd's ready message passed to line_mode_ctrl: the record
    // runs.
    void start_modemd()
    {
        from_controller(MSG_XDSL_START, {0});
        auto start_timer = slot0.next_start();
        ASSERT_TRUE(start_timer);
        EXPECT_EQ(start_timer->kind(), 1u);
        EXPECT_EQ(start_timer->delay_ms, 20000u);
        auto ready = lmc().wait_for(MSG_XDSL_CTRL_READY);
        ASSERT_TRUE(ready);
        EXPECT_EQ(ctrl_of(*ready), (Bytes{3, LINE_MODE_ID, 8}));
        auto run = standins.wait_for_run("modemd");
        ASSERT_TRUE(run);
        EXPECT_EQ(kit::joined(run->argv), "modemd");
        EXPECT_EQ(get_be32(ready->body.data()), uint32_t(run->pid));
    }

    // The messages modemd received, one line each: "TYPE T0.T1.T2 HEX".
    bool modemd_received(const std::string& line)
    {
        return kit::eventually(
            [&] { return kit::read_file(received_path).find(line + "\n") != std::string::npos; }, 5000);
    }

    // 250 to the controller: ended, exited normally, exit code.
    void expect_state(const Bytes& body)
    {
        auto state = drv().wait_for(MSG_XDSL_CTRL_STATE);
        ASSERT_TRUE(state);
        EXPECT_EQ(state->body, body);
        EXPECT_EQ(ctrl_of(*state), (Bytes{3, LINE_MODE_ID, 8}));
    }

    kit::SlotQueue& drv() { return peers.at(DRV_COMM); }
    kit::SlotQueue& oam() { return peers.at(OAM_TASK); }
    kit::SlotQueue& common() { return peers.at(COMMON_CTRL); }
    kit::SlotQueue& lmc() { return peers.at(LINE_MODE_CTRL); }

    kit::BoardRoot root;
    std::string received_path = root("/var/modemd.received");
    kit::Slot0Player slot0;
    kit::SlotQueues peers{DRV_COMM, OAM_TASK, COMMON_CTRL, LINE_MODE_CTRL};
    kit::Standins standins{root("/var/standin.log")};
    std::unique_ptr<kit::TaskChild> task;
};

// The real modemd before its stand-in in PATH.
class XdslCtrlWithModemd : public XdslCtrl {
protected:
    kit::DslPackage dsl{root};
    kit::BoardProgramsInPath board_programs;
};

} // namespace

TEST_F(XdslCtrlWithModemd, OpenRelaysTheLineStateAndStopEndsModemdCleanly)
{
    task = std::make_unique<kit::TaskChild>(XDSL_CTRL, nullptr, xdsl_ctrl, slot0.queue());
    ASSERT_TRUE(task->started()) << task->err();
    from_controller(MSG_XDSL_START, {0});
    auto ready = lmc().wait_for(MSG_XDSL_CTRL_READY, 10000);
    ASSERT_TRUE(ready);
    EXPECT_EQ(ctrl_of(*ready), (Bytes{3, LINE_MODE_ID, 8}));
    EXPECT_TRUE(standins.runs().empty()) << "not the stand-in";

    // modemd's poll timer runs in slot 0: its first expiry reads the line
    // state, which comes to the controller restamped with the line-mode id.
    from_controller(MSG_XDSL_REQ, {0, 0, 5, 0, 0});
    std::optional<kit::TimerRequest> poll;
    for (;;) {
        poll = slot0.next_start(20000);
        ASSERT_TRUE(poll);
        if (poll->owner == MODEMD)
            break;
    }
    slot0.expire(*poll);
    auto ind = drv().wait_for(MSG_XDSL_IND, 10000);
    ASSERT_TRUE(ind);
    EXPECT_EQ(ctrl_of(*ind), (Bytes{3, LINE_MODE_ID, 8}));
    EXPECT_EQ(ind->body, (Bytes{0, 0x00, 0x03, 0, 0}));

    // The stop in the open line: modemd closes it and ends with status 0.
    from_controller(MSG_XDSL_STOP, {});
    expect_state({1, 1, 0});
    auto commands = dsl.commands();
    ASSERT_GE(commands.size(), 2u);
    EXPECT_EQ(commands[commands.size() - 2], "acs 0 ");
    EXPECT_EQ(commands.back(), "quit ");
}

// The watcher killed: modemd gets its stop (the end of its parent), closes
// the line and stops the daemon, and the controller hears that modemd has
// ended, as when it ends by itself; a new start runs.
TEST_F(XdslCtrlWithModemd, KilledWatcherEndsModemdAndTheControllerHearsOfIt)
{
    task = std::make_unique<kit::TaskChild>(XDSL_CTRL, nullptr, xdsl_ctrl, slot0.queue());
    ASSERT_TRUE(task->started()) << task->err();
    from_controller(MSG_XDSL_START, {0});
    auto ready = lmc().wait_for(MSG_XDSL_CTRL_READY, 10000);
    ASSERT_TRUE(ready);
    pid_t modemd = pid_t(get_be32(ready->body.data()));
    from_controller(MSG_XDSL_REQ, {0, 0, 5, 0, 0});
    ASSERT_TRUE(kit::eventually([&] { return dsl.daemon_pids().size() == 1 && !dsl.commands().empty(); }, 20000));
    pid_t daemon = dsl.daemon_pids()[0];
    std::map<pid_t, std::string> watchers = kit::children_of(task->pid());
    ASSERT_EQ(watchers.size(), 1u);
    ASSERT_EQ(kill_process(watchers.begin()->first, SIGKILL), 0);

    expect_state({1, 0, 0});
    EXPECT_TRUE(kit::eventually([&] { return kit::process_ended(modemd); }, 20000)) << "modemd runs on";
    EXPECT_TRUE(kit::eventually([&] { return kit::process_ended(daemon); }, 20000)) << "the daemon runs on";
    auto commands = dsl.commands();
    ASSERT_GE(commands.size(), 2u);
    EXPECT_EQ(commands[commands.size() - 2], "acs 0 ");
    EXPECT_EQ(commands.back(), "quit ");
    EXPECT_NE(task->err().find("the watcher of modemd has gone without a report"), std::string::npos) << task->err();

    from_controller(MSG_XDSL_START, {0});
    EXPECT_TRUE(lmc().wait_for(MSG_XDSL_CTRL_READY, 10000));
    from_controller(MSG_XDSL_STOP, {});
    expect_state({1, 1, 0});
}

TEST_F(XdslCtrl, FullCycleFromStartToStopAndAgain)
{
    start();
    start_modemd();
    ASSERT_TRUE(slot0.next_stop()) << "the ready message stops the start timer";
    bool close_queue_seen = false;
    for (const kit::RawMsg& m : slot0.others)
        close_queue_seen |= m.type == MSG_CLOSE_QUEUE && m.body == Bytes{0, 0, 0, MODEMD};
    EXPECT_TRUE(close_queue_seen) << "modemd asks slot 0 to drop its descriptor to slot 11";

    from_controller(MSG_XDSL_REQ, {0, 0, 5});
    ASSERT_TRUE(modemd_received("251 3.1.8 000005"));
    auto ind = drv().wait_for(MSG_XDSL_IND);
    ASSERT_TRUE(ind);
    EXPECT_EQ(ctrl_of(*ind), (Bytes{3, LINE_MODE_ID, 8})) << "restamped with the line-mode id";
    EXPECT_EQ(ind->body[0], 1);
    EXPECT_EQ(get_le32(ind->body.data() + 1), 0x801u);

    from_controller(MSG_XDSL_STOP, {});
    auto stop_timer = timer_of_kind(XDSL_TIMER_STOP);
    ASSERT_TRUE(stop_timer);
    EXPECT_EQ(stop_timer->delay_ms, 10000u);
    expect_state({1, 1, 0});

    from_controller(MSG_XDSL_START, {0});
    ASSERT_TRUE(lmc().wait_for(MSG_XDSL_CTRL_READY));
    EXPECT_EQ(standins.runs().size(), 2u);
}

// drv_comm ends the system on a message longer than a frame to the
// controller: such an indication goes no further than xdsl_ctrl.
TEST_F(XdslCtrl, IndicationLongerThanAControllerFrameIsDropped)
{
    start();
    start_modemd();
    kit::send_to_slot(XDSL_CTRL, MSG_XDSL_IND, Bytes(MAX_LINUX_2_TRAVEN_MSG_LENGTH - MSG_HEAD_LEN + 1, 0x55), 3, 0, 8);
    kit::send_to_slot(XDSL_CTRL, MSG_XDSL_IND, Bytes{7}, 3, 0, 8);
    auto ind = drv().wait_for(MSG_XDSL_IND);
    ASSERT_TRUE(ind);
    EXPECT_EQ(ind->body, Bytes{7});
}

TEST_F(XdslCtrl, ModemdThatIsNeverReadyIsStoppedAfterTwentySeconds)
{
    standins.set("modemd", "READY", "never");
    start();
    from_controller(MSG_XDSL_START, {0});
    auto start_timer = timer_of_kind(XDSL_TIMER_START);
    ASSERT_TRUE(start_timer);
    ASSERT_TRUE(kit::eventually([] { return kit::queue_ready(MODEMD); }, 5000));
    slot0.expire(*start_timer);
    expect_state({1, 1, 0});
    EXPECT_TRUE(lmc().quiet(100));

    from_controller(MSG_XDSL_START, {0});
    ASSERT_TRUE(timer_of_kind(XDSL_TIMER_START));
    EXPECT_TRUE(kit::eventually([&] { return standins.runs().size() == 2; }, 5000)) << "idle again";
}

// 247 and 249 reach the queue together, before the watcher can report
// modemd's pid: the stop waits for the pid and then signals.
TEST_F(XdslCtrl, StopBeforeThePidIsKnownSignalsWhenItArrives)
{
    standins.set("modemd", "READY", "never");
    start();
    Bytes both = kit::encode(MSG_XDSL_START, {0}, 3, LINE_MODE_ID, 8);
    Bytes stop = kit::encode(MSG_XDSL_STOP, {}, 3, LINE_MODE_ID, 8);
    both.insert(both.end(), stop.begin(), stop.end());
    kit::write_to_slot(XDSL_CTRL, both);
    ASSERT_TRUE(timer_of_kind(XDSL_TIMER_START));
    ASSERT_TRUE(slot0.next_stop()) << "the start timer is stopped by 249";
    auto stop_timer = slot0.next_start();
    ASSERT_TRUE(stop_timer);
    EXPECT_EQ(stop_timer->kind(), 2u);
    auto state = drv().wait_for(MSG_XDSL_CTRL_STATE);
    ASSERT_TRUE(state);
    EXPECT_EQ(state->body[0], 1) << "ended (by its SIGTERM, which may come before the stand-in handles it)";
}

TEST_F(XdslCtrl, ModemdEndingByItselfIsReportedAndCanBeStartedAgain)
{
    standins.set("modemd", "END_ON", std::to_string(MSG_XDSL_REQ));
    standins.set("modemd", "EXIT", "7");
    start();
    start_modemd();
    from_controller(MSG_XDSL_REQ, {1});
    expect_state({1, 1, 7});
    from_controller(MSG_XDSL_START, {0});
    EXPECT_TRUE(lmc().wait_for(MSG_XDSL_CTRL_READY));
}

// A modemd that ignores SIGTERM is reported as still running after ten
// seconds, gets the rest of its stop time and is then killed: the record
// does not stay in its stop for ever.
TEST_F(XdslCtrl, ModemdIgnoringSigtermIsKilledAfterItsStopTime)
{
    standins.set("modemd", "IGNORE", "TERM");
    start();
    start_modemd();
    from_controller(MSG_XDSL_STOP, {});
    auto stop_timer = timer_of_kind(XDSL_TIMER_STOP);
    ASSERT_TRUE(stop_timer);
    slot0.expire(*stop_timer);
    expect_state({0, 0, 0});
    auto kill_timer = timer_of_kind(XDSL_TIMER_KILL);
    ASSERT_TRUE(kill_timer);
    EXPECT_EQ(kill_timer->delay_ms, 20000u);
    from_controller(MSG_XDSL_START, {0});
    EXPECT_TRUE(lmc().quiet(200)) << "no start while the stop runs";
    slot0.expire(*kill_timer);
    expect_state({1, 0, 0});
    EXPECT_NE(task->err().find("does not end on SIGTERM, killed"), std::string::npos) << task->err();
    from_controller(MSG_XDSL_START, {0});
    EXPECT_TRUE(lmc().wait_for(MSG_XDSL_CTRL_READY));
}

TEST_F(XdslCtrl, StartOfAnotherProgramIsRefusedWithAReport)
{
    start();
    from_controller(MSG_XDSL_START, {1});
    from_controller(MSG_XDSL_START, {});
    EXPECT_FALSE(slot0.next_start(300));
    EXPECT_FALSE(task->wait(0));
    EXPECT_NE(task->err().find("state_idle(): Wrong xDSL Type! (1), start refused"), std::string::npos)
        << task->err();
    EXPECT_TRUE(standins.runs().empty());
}

TEST_F(XdslCtrl, StatisticsRequestsReachOamTaskAndModemd)
{
    start();
    start_modemd();
    kit::send_to_slot(XDSL_CTRL, MSG_XDSL_STAT_START, {5, 9, 9, 9, 9, 9}, 1, 0, 8);
    auto to_oam = oam().read();
    ASSERT_TRUE(to_oam);
    EXPECT_EQ(to_oam->type, MSG_XDSL_STAT_START);
    EXPECT_EQ(to_oam->body, (Bytes{5, 8, 0, 0, 0, 0}));
    EXPECT_EQ(ctrl_of(*to_oam), (Bytes{1, 0, 8}));
    EXPECT_TRUE(modemd_received("258 1.0.8 050800000000"));

    // Statistics from oam_task go to the requester as 263.
    Bytes statistics(63);
    statistics[0] = 3;
    for (size_t i = 1; i < statistics.size(); ++i)
        statistics[i] = uint8_t(i);
    kit::send_to_slot(XDSL_CTRL, MSG_ATM_STATISTICS, statistics, 1, 0, 8);
    auto status = lmc().wait_for(MSG_XDSL_STATUS);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->body, Bytes(statistics.begin() + 1, statistics.end()));
    EXPECT_EQ(ctrl_of(*status), (Bytes{3, LINE_MODE_ID, 8}));
    statistics[0] = 2;
    kit::send_to_slot(XDSL_CTRL, MSG_ATM_STATISTICS, statistics, 1, 0, 8);

    // Two polls without an answer between them: only the first reaches
    // oam_task, and modemd, which had the 258, gets none.
    kit::send_to_slot(XDSL_CTRL, MSG_XDSL_STAT_REQ, {}, 1, 0, 8);
    kit::send_to_slot(XDSL_CTRL, MSG_XDSL_STAT_REQ, {}, 1, 0, 8);
    kit::send_to_slot(XDSL_CTRL, MSG_XDSL_STAT_RESET, {}, 1, 0, 8);
    kit::send_to_slot(XDSL_CTRL, MSG_XDSL_STAT_STOP, {0}, 1, 0, 8);
    for (uint16_t type : {MSG_XDSL_STAT_REQ, MSG_XDSL_STAT_RESET, MSG_XDSL_STAT_STOP}) {
        auto got = oam().read();
        ASSERT_TRUE(got);
        EXPECT_EQ(got->type, type);
    }
    EXPECT_TRUE(modemd_received("261 1.0.8 "));
    EXPECT_TRUE(modemd_received("259 1.0.8 00"));
    EXPECT_EQ(kit::read_file(received_path).find("262 "), std::string::npos);
    EXPECT_TRUE(lmc().quiet(100)) << "a 264 not tagged 3 makes no 263";
}

TEST_F(XdslCtrl, RequesterSlotOutsideTheTasksIsRefused)
{
    start();
    start_modemd();
    kit::send_to_slot(XDSL_CTRL, MSG_XDSL_STAT_START, {11, 0, 0, 0, 0, 0}, 1, 0, 8);
    kit::send_to_slot(XDSL_CTRL, MSG_XDSL_STAT_START, {5}, 1, 0, 8);
    EXPECT_TRUE(oam().quiet(300));
}

// modemd gone while its line mode still runs: the line mode's stop still
// reaches oam_task, and its last statistics still come back as 263.
TEST_F(XdslCtrl, LineModeStopAfterModemdHasEndedStillReachesOamTask)
{
    standins.set("modemd", "END_ON", std::to_string(MSG_XDSL_REQ));
    start();
    start_modemd();
    kit::send_to_slot(XDSL_CTRL, MSG_XDSL_STAT_START, {5, 0, 0, 0, 0, 0}, 1, 0, 8);
    ASSERT_TRUE(oam().wait_for(MSG_XDSL_STAT_START));
    from_controller(MSG_XDSL_REQ, {1});
    expect_state({1, 1, 0});
    kit::send_to_slot(XDSL_CTRL, MSG_XDSL_STAT_STOP, {0}, 1, 0, 8);
    EXPECT_TRUE(oam().wait_for(MSG_XDSL_STAT_STOP));
    Bytes statistics(63, 0);
    statistics[0] = 3;
    kit::send_to_slot(XDSL_CTRL, MSG_ATM_STATISTICS, statistics, 1, 0, 8);
    EXPECT_TRUE(lmc().wait_for(MSG_XDSL_STATUS));
}

struct CommandCase : kit::NamedRow {
    const char* info_cnf; // modemd's answer to 255, "" for none
    bool expired;         // the 5-second command timer fires
    bool failed;
};

const CommandCase command_cases[] = {
    {"DoneKeepsThePath", "0", false, false},
    {"TimeOutEmptiesThePath", "", true, true},
};

class XdslCommand : public XdslCtrl, public testing::WithParamInterface<CommandCase> {};

TEST_P(XdslCommand, TextFileRequestGoesBackToCommonCtrl)
{
    const CommandCase& c = GetParam();
    if (*c.info_cnf)
        standins.set("modemd", "INFO_CNF", c.info_cnf);
    start();
    start_modemd();
    kit::send_to_slot(XDSL_CTRL, MSG_TEXT_FILE_REQ, text_file_request(1, "/home/adsl_info"));
    auto command_timer = timer_of_kind(XDSL_TIMER_COMMAND);
    ASSERT_TRUE(command_timer);
    EXPECT_EQ(command_timer->delay_ms, 5000u);
    const std::string path = "/home/adsl_info";
    Bytes path_field(path.begin(), path.end());
    path_field.resize(100, 0);
    std::string command = "255 3.1.8 00" + kit::hex_text(path_field);
    EXPECT_TRUE(modemd_received(command));
    if (c.expired)
        slot0.expire(*command_timer);
    auto back = common().wait_for(MSG_TEXT_FILE_REQ);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->body, c.failed ? failed_request("/home/adsl_info") : text_file_request(0, "/home/adsl_info"));
}

INSTANTIATE_TEST_SUITE_P(Commands, XdslCommand, testing::ValuesIn(command_cases), kit::RowName());

// A second request while one waits for its command is answered at once as
// failed; the first keeps its command and is answered when it is done.
TEST_F(XdslCtrl, SecondTextFileRequestIsAnsweredAtOnce)
{
    start();
    start_modemd();
    kit::send_to_slot(XDSL_CTRL, MSG_TEXT_FILE_REQ, text_file_request(1, "/home/first"));
    kit::send_to_slot(XDSL_CTRL, MSG_TEXT_FILE_REQ, text_file_request(1, "/home/second"));
    auto refused = common().wait_for(MSG_TEXT_FILE_REQ);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->body, failed_request("/home/second"));
    kit::send_to_slot(XDSL_CTRL, MSG_XDSL_INFO_CNF, {0});
    auto done = common().wait_for(MSG_TEXT_FILE_REQ);
    ASSERT_TRUE(done);
    EXPECT_EQ(done->body, text_file_request(0, "/home/first"));
}

TEST_F(XdslCtrl, HeldRequestIsAnsweredAsFailedWhenModemdStops)
{
    start();
    start_modemd();
    kit::send_to_slot(XDSL_CTRL, MSG_TEXT_FILE_REQ, text_file_request(1, "/home/adsl_info"));
    ASSERT_TRUE(timer_of_kind(XDSL_TIMER_COMMAND));
    from_controller(MSG_XDSL_STOP, {});
    expect_state({1, 1, 0});
    auto back = common().wait_for(MSG_TEXT_FILE_REQ);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->body, failed_request("/home/adsl_info"));
}

TEST_F(XdslCtrl, DateAndTimeShowsTheHardwareWhileIdle)
{
    start();
    Bytes date_time(16, 0);
    date_time[11] = 3;
    date_time[12] = 4;
    from_controller(MSG_DATE_TIME, date_time);
    EXPECT_TRUE(kit::eventually(
        [&] { return task->err().find("XC: Trelm5HwVersion: 3 Trelm5FilterIdent: 4") != std::string::npos; }, 5000))
        << task->err();
}

// The queue carries no sender: an end report while modemd's watcher still
// runs is not modemd's end, and a second start while it runs is dropped.
TEST_F(XdslCtrl, ForgedEndReportAndSecondStartChangeNothing)
{
    start();
    start_modemd();
    kit::send_to_slot(XDSL_CTRL, MSG_XDSL_CTRL_EXIT, {0, 0, 0, 0}, 3, 2, 8);
    from_controller(MSG_XDSL_START, {0});
    EXPECT_TRUE(kit::eventually(
        [&] { return task->err().find("end report while the watcher of modemd runs, dropped") != std::string::npos; },
        5000))
        << task->err();
    EXPECT_TRUE(drv().quiet(100));
    EXPECT_EQ(standins.runs().size(), 1u);
    from_controller(MSG_XDSL_STOP, {});
    expect_state({1, 1, 0});
}
