// Supervised test programs: exit codes, stop signals and the kill watchdog,
// through real supervisor and stand-in processes.
#include "test_ctrl_fixture.h"

#include "byte_order.h"
#include "msg_types.h"
#include "named_rows.h"

#include <csignal>

using kit::Bytes;

namespace {

class Programs : public tc::TestCtrlTask {};

tc::StartBody start_of(const std::string& program)
{
    return program == "ping" ? tc::ping_start(1, 1000, 64, 1) : tc::traceroute_start(30, 3, 5000);
}

struct ExitCase : kit::NamedRow {
    const char* program;
    const char* exit_code;
    uint8_t exited_with_code;
    uint8_t reported_code;
    uint8_t result;
};

// Only codes above 200 are the programs' own error numbers.
const ExitCase exit_cases[] = {
    {"Ping209", "ping", "209", 1, 10, 7},
    {"Ping208IsUnknownHost", "ping", "208", 1, 9, 44},
    {"Ping255", "ping", "255", 1, 56, 7},
    {"Ping200", "ping", "200", 0, 0, 7},
    {"Ping1", "ping", "1", 0, 0, 7},
    {"Traceroute223IsUnknownHost", "traceroute", "223", 1, 23, 43},
    {"Traceroute201", "traceroute", "201", 1, 1, 11},
    {"Traceroute200", "traceroute", "200", 0, 0, 11},
};

class ExitCodes : public Programs, public testing::WithParamInterface<ExitCase> {};

} // namespace

TEST_P(ExitCodes, ReportedInTheResult)
{
    const ExitCase& c = GetParam();
    standins.set(c.program, "RUN", "none");
    standins.set(c.program, "EXIT", c.exit_code);
    start();
    send(MSG_TEST_START, start_of(c.program).bytes, 0, 2);
    auto shown = expect_result({0, c.result, 1, 1, c.exited_with_code, c.reported_code});
    ASSERT_TRUE(shown);
    EXPECT_EQ(result(common)->body, shown->body);
}

INSTANTIATE_TEST_SUITE_P(TestCtrl, ExitCodes, testing::ValuesIn(exit_cases), kit::RowName());

namespace {

struct WatchdogCase : kit::NamedRow {
    const char* program;
    const char* stop_signal;
    uint32_t watchdog_ms;
};

const WatchdogCase watchdog_cases[] = {
    {"Ping", "ping", "INT", 30000},
    {"Traceroute", "traceroute", "TERM", 10000},
};

class Watchdog : public Programs, public testing::WithParamInterface<WatchdogCase> {};

} // namespace

// A program that ignores its stop signal: the watchdog gives a first
// result (program ended 0), the program's end a second one (1). common_ctrl
// counted the test once and gets the first result only.
TEST_P(Watchdog, ProgramThatIgnoresItsStopGivesTwoResults)
{
    const WatchdogCase& c = GetParam();
    standins.set(c.program, "RUN", "none");
    standins.set(c.program, "WAIT", "signal");
    standins.set(c.program, "IGNORE", c.stop_signal);
    start();
    send(MSG_TEST_START, start_of(c.program).bytes, 1, 4);
    auto run = standins.wait_for_run(c.program);
    ASSERT_TRUE(run);
    send(MSG_TEST_STOP, {}, 1, 4);
    auto watchdog = timer_of_kind(TIMER_KIND_KILL);
    ASSERT_TRUE(watchdog);
    EXPECT_EQ(watchdog->delay_ms, c.watchdog_ms);
    slot0.expire(*watchdog);

    auto first = expect_result({0, 6, 0, 0, 0, 0});
    ASSERT_TRUE(first);
    EXPECT_EQ(common.read()->type, MSG_TEST_START);
    EXPECT_EQ(common.read()->body, first->body);

    EXPECT_EQ(kill(run->pid, 0), 0) << "the program still runs";
    kill(run->pid, SIGKILL);
    auto second = expect_result({0, 6, 1, 1, 0, 0});
    ASSERT_TRUE(second);
    EXPECT_EQ(Bytes(second->ctrl, second->ctrl + 3), (Bytes{2, 1, 4}));

    // The record is gone: the ids start a new test, and only its messages
    // reach common_ctrl.
    send(MSG_TEST_START, tc::StartBody(23).bytes, 1, 4);
    EXPECT_EQ(common.read()->type, MSG_TEST_START);
    EXPECT_EQ(common.read()->body[1], 3);
}

INSTANTIATE_TEST_SUITE_P(TestCtrl, Watchdog, testing::ValuesIn(watchdog_cases), kit::RowName());

// A started message carries no sender: a pid that is not the child of the
// test's supervisor never becomes a signal target.
TEST_F(Programs, ForgedProgramPidIsNotSignalled)
{
    standins.set("ping", "PACE_MS", "60000");
    start();
    send(MSG_TEST_START, tc::ping_start(0, 1000, 64, 1).bytes, 0, 1);
    ASSERT_TRUE(standins.wait_for_run("ping"));
    kit::Program bystander("/bin/sleep", {"30"});
    Bytes forged(4);
    put_be32(forged.data(), uint32_t(bystander.pid()));
    send(MSG_TEST_PROGRAM_STARTED, forged, 0, 1);
    send(MSG_TEST_STOP, {}, 0, 1);
    ASSERT_TRUE(drv.wait_for(MSG_PING_END)) << "ping had its SIGINT";
    auto shown = result(drv);
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->body[1], 6);
    EXPECT_TRUE(bystander.running());
}

namespace {

struct ForgedEndCase : kit::NamedRow {
    bool with_pid;         // the pid of a process that is not the test's program follows the status
    bool right_after_start; // before test_ctrl knows the program's pid
    const char* report;
};

const ForgedEndCase forged_end_cases[] = {
    {"StatusOnly", false, false, "message 82 with 4 body bytes dropped"},
    {"OtherProgramsPid", true, false, "is not the end of the test's program"},
    {"BeforeTheProgramIsKnown", true, true, "is not the end of the test's program"},
};

class ForgedEnd : public Programs, public testing::WithParamInterface<ForgedEndCase> {};

} // namespace

// An 82 that is not from the test's own program (a stale one of an earlier
// run on the same ids, or a forged one) neither ends the test nor holds
// test_ctrl up: the stop that follows ends the test as usual.
TEST_P(ForgedEnd, LeavesTheTestRunning)
{
    const ForgedEndCase& c = GetParam();
    standins.set("ping", "PACE_MS", "60000");
    start();
    kit::Program bystander("/bin/sleep", {"30"});
    Bytes forged(c.with_pid ? 8 : 4, 0);
    if (c.with_pid)
        put_be32(forged.data() + 4, uint32_t(bystander.pid()));
    send(MSG_TEST_START, tc::ping_start(0, 1000, 64, 1).bytes, 0, 1);
    if (!c.right_after_start) {
        ASSERT_TRUE(standins.wait_for_run("ping"));
        ASSERT_TRUE(drv.wait_for(MSG_PING_REPLY));
    }
    send(MSG_TEST_PROGRAM_ENDED, forged, 0, 1);
    auto run = standins.wait_for_run("ping");
    ASSERT_TRUE(run);
    send(MSG_TEST_STOP, {}, 0, 1);
    auto shown = result(drv);
    ASSERT_TRUE(shown) << task->err();
    EXPECT_EQ(tc::head6(*shown), (Bytes{0, 6, 1, 1, 0, 0}));
    EXPECT_EQ(parent_of(run->pid), -1) << "ping had its SIGINT and ended";
    EXPECT_TRUE(bystander.running());
    EXPECT_NE(task->err().find(c.report), std::string::npos) << task->err();
}

INSTANTIATE_TEST_SUITE_P(TestCtrl, ForgedEnd, testing::ValuesIn(forged_end_cases), kit::RowName());

namespace {

struct GoneSupervisorCase : kit::NamedRow {
    const char* program;
    tc::StartBody start;
    uint8_t test_id;
};

const GoneSupervisorCase gone_supervisor_cases[] = {
    {"Ping", "ping", tc::ping_start(0, 1000, 64, 1), 1},
    {"Traceroute", "traceroute", tc::traceroute_start(30, 3, 5000), 2},
    {"Download", "axel", tc::download_start(tc::TYPE_HTTP_DOWNLOAD, "192.0.2.7", "big.bin"), 3},
    {"FtpServer", "betaftpd", tc::StartBody(tc::TYPE_FTP_SERVER), 4},
};

class GoneSupervisor : public Programs, public testing::WithParamInterface<GoneSupervisorCase> {};

} // namespace

// A supervisor killed from outside sends no ended message any more, and its
// program is out of reach (no longer its child, so never signalled): the
// stop ends the test at once, the dead supervisor is reaped, and the ids
// take a new start.
TEST_P(GoneSupervisor, StopEndsTheTestAtOnce)
{
    const GoneSupervisorCase& c = GetParam();
    standins.set(c.program, "RUN", "none");
    standins.set(c.program, "WAIT", "signal");
    start();
    send(MSG_TEST_START, c.start.bytes, 0, c.test_id);
    auto run = standins.wait_for_run(c.program);
    ASSERT_TRUE(run);
    pid_t supervisor = parent_of(run->pid);
    ASSERT_GT(supervisor, 1);
    kill(supervisor, SIGKILL);
    ASSERT_TRUE(kit::eventually([&] { return parent_of(run->pid) != supervisor; }, 5000));
    send(MSG_TEST_STOP, {}, 0, c.test_id);
    auto shown = result(drv);
    ASSERT_TRUE(shown) << "no result without the watchdog";
    EXPECT_EQ(tc::head6(*shown), (Bytes{0, 6, 1, 0, 0, 0}));
    EXPECT_EQ(result(common)->body, shown->body);
    EXPECT_EQ(parent_of(supervisor), -1) << "the supervisor is reaped";

    send(MSG_TEST_START, tc::StartBody(23).bytes, 0, c.test_id);
    auto again = result(drv);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->body[1], 3);
}

INSTANTIATE_TEST_SUITE_P(TestCtrl, GoneSupervisor, testing::ValuesIn(gone_supervisor_cases), kit::RowName());

// A program that ignored the SIGTERM of its supervisor's end would run on
// under the next test of the same ids: the stop that finds the supervisor
// gone kills it before the result.
TEST_F(Programs, OrphanThatIgnoresSigtermIsKilledBeforeTheResult)
{
    standins.set("ping", "RUN", "none");
    standins.set("ping", "WAIT", "signal");
    standins.set("ping", "IGNORE", "TERM");
    start();
    send(MSG_TEST_START, tc::ping_start(0, 1000, 64, 1).bytes, 0, 1);
    auto run = standins.wait_for_run("ping");
    ASSERT_TRUE(run);
    ASSERT_TRUE(kit::eventually([&] { return kit::ignores(run->pid, SIGTERM); }, 5000));
    // The answer to a start that starts nothing comes after 81 is taken.
    send(MSG_TEST_START, tc::StartBody(23).bytes, 0, 2);
    auto refused = result(drv);
    ASSERT_TRUE(refused);
    ASSERT_EQ(refused->ctrl[2], 2);
    pid_t supervisor = parent_of(run->pid);
    ASSERT_GT(supervisor, 1);
    kill(supervisor, SIGKILL);
    ASSERT_TRUE(kit::eventually([&] { return parent_of(run->pid) != supervisor; }, 5000));
    send(MSG_TEST_STOP, {}, 0, 1);
    auto shown = result(drv);
    ASSERT_TRUE(shown) << task->err();
    EXPECT_EQ(tc::head6(*shown), (Bytes{0, 6, 1, 0, 0, 0}));
    EXPECT_TRUE(kit::eventually([&] { return kit::process_ended(run->pid); }, 2000)) << "ping outlived its test";
}

namespace {

struct HostCase : kit::NamedRow {
    const char* program;
    const char* host;
    uint8_t result;
};

const HostCase refused_hosts[] = {
    {"PingOption", "ping", "-f", 44},
    {"TracerouteOption", "traceroute", "--help", 43},
    {"PingEmptyText", "ping", "", 44},
    {"TracerouteEmptyText", "traceroute", "", 43},
};

class RefusedHost : public Programs, public testing::WithParamInterface<HostCase> {};

} // namespace

// A host text that names no host, or would be read as an option, never
// reaches a command line.
TEST_P(RefusedHost, EndsTheTestWithoutAProgram)
{
    const HostCase& c = GetParam();
    start();
    send(MSG_TEST_START, start_of(c.program).host_text(c.host).bytes, 0, 0);
    auto shown = expect_result({0, c.result, 1, 0, 0, 0});
    ASSERT_TRUE(shown);
    EXPECT_EQ(result(common)->body, shown->body);
    EXPECT_TRUE(standins.runs().empty());
}

INSTANTIATE_TEST_SUITE_P(TestCtrl, RefusedHost, testing::ValuesIn(refused_hosts), kit::RowName());
