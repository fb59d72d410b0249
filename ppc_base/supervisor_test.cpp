// The supervisor through real processes: the test is the owning task, plays
// its queue and runs stand-ins (and the shell) as the supervised programs.
#include "supervisor.h"

#include "board_kit.h"
#include "byte_order.h"
#include "messages.h"
#include "named_rows.h"
#include "processes.h"
#include "standin_kit.h"

#include <chrono>
#include <csignal>
#include <gtest/gtest.h>
#include <memory>
#include <sys/wait.h>

using kit::Bytes;

namespace {

constexpr uint16_t STARTED = 59;
constexpr uint16_t ENDED = 43;

class Supervisor : public testing::Test {
protected:
    void SetUp() override { init_messages_np(); }
    void TearDown() override
    {
        for (uint32_t slot = 0; slot < NOF_PROCESSES; ++slot)
            close_snd_msg_queue_np(slot);
    }

    tSupervision plain(uint32_t owner_slot = LINE_MODE_CTRL)
    {
        tSupervision sv{};
        sv.source = "../ppc_base/source/line_mode_ctrl";
        sv.ctrl_function = "start_x_ctrl_process";
        sv.supervisor_function = "x_ctrl_process";
        sv.program_function = "start_x_process";
        sv.owner = owner_slot;
        sv.ctrl[0] = 1;
        sv.ctrl[1] = 0;
        sv.ctrl[2] = 8;
        sv.started.type = STARTED;
        sv.ended.type = ENDED;
        return sv;
    }

    // Runs a program to its end: its pid from the started report and its
    // wait status from the ended one.
    std::pair<pid_t, int> run(const tSupervision& sv, const std::vector<std::string>& argv)
    {
        pid_t supervisor = start_supervised_program(sv, argv);
        auto started = owner.wait_for(STARTED);
        auto ended = owner.wait_for(ENDED);
        reap_supervisor(supervisor);
        if (!started || !ended)
            return {-1, -1};
        return {pid_t(get_be32(started->body.data())), int(get_be32(ended->body.data()))};
    }

    kit::BoardRoot root;
    kit::SlotQueue owner{LINE_MODE_CTRL};
    kit::Standins standins{root("/var/standin.log")};
};

} // namespace

TEST_F(Supervisor, ReportsCarryTheirExtraFieldsAndTheTaskCtrl)
{
    standins.set("brctl2684", "EXIT", "3");
    tSupervision sv = plain();
    sv.started.tail_len = 1;
    sv.started.tail[0] = 2; // PVC index
    sv.ended.with_pid = 1;
    sv.ended.tail_len = 1;
    sv.ended.tail[0] = 2;
    pid_t supervisor = start_supervised_program(sv, {"brctl2684", "-c", "2", "-e", "0", "-a", "0.8.35"});
    auto started = owner.read();
    auto ended = owner.read();
    reap_supervisor(supervisor);
    ASSERT_TRUE(started && ended);
    auto logged = standins.wait_for_run("brctl2684");
    ASSERT_TRUE(logged);
    EXPECT_EQ(kit::joined(logged->argv), "brctl2684 -c 2 -e 0 -a 0.8.35");

    EXPECT_EQ(started->type, STARTED);
    EXPECT_EQ(Bytes(started->ctrl, started->ctrl + 3), (Bytes{1, 0, 8}));
    ASSERT_EQ(started->body.size(), 5u);
    EXPECT_EQ(pid_t(get_be32(started->body.data())), logged->pid);
    EXPECT_EQ(started->body[4], 2);

    EXPECT_EQ(ended->type, ENDED);
    ASSERT_EQ(ended->body.size(), 9u);
    int status = int(get_be32(ended->body.data()));
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 3);
    EXPECT_EQ(pid_t(get_be32(ended->body.data() + 4)), logged->pid);
    EXPECT_EQ(ended->body[8], 2);
}

TEST_F(Supervisor, LeadingFieldComesFirst)
{
    tSupervision sv = plain();
    sv.started.lead_len = 4;
    put_be32(sv.started.lead, 1); // DHCP client index
    sv.ended.lead_len = 4;
    put_be32(sv.ended.lead, 1);
    pid_t supervisor = start_supervised_program(sv, {"udhcpc", "-f"});
    auto started = owner.read();
    auto ended = owner.read();
    reap_supervisor(supervisor);
    ASSERT_TRUE(started && ended);
    EXPECT_EQ(get_be32(started->body.data()), 1u);
    EXPECT_GT(get_be32(started->body.data() + 4), 0u);
    EXPECT_EQ(Bytes(ended->body.begin(), ended->body.begin() + 4), (Bytes{0, 0, 0, 1}));
    EXPECT_EQ(get_be32(ended->body.data() + 4), 0u);
}

// What a program reports itself reaches the task between the two reports.
TEST_F(Supervisor, ProgramMessagesArriveBetweenStartedAndEnded)
{
    standins.set("pppd", "SEND", "5 52 1.0.8 0 0102; 5 54 1.0.8 10 03");
    pid_t supervisor = start_supervised_program(plain(), {"pppd", "file", "/etc/ppp/options.0"});
    std::vector<uint16_t> types;
    std::vector<Bytes> bodies;
    while (auto msg = owner.read()) {
        types.push_back(msg->type);
        bodies.push_back(msg->body);
        if (msg->type == ENDED)
            break;
    }
    reap_supervisor(supervisor);
    EXPECT_EQ(types, (std::vector<uint16_t>{STARTED, 52, 54, ENDED}));
    ASSERT_EQ(bodies.size(), 4u);
    EXPECT_EQ(bodies[1], (Bytes{1, 2}));
    EXPECT_EQ(bodies[2], (Bytes{3}));
}

TEST_F(Supervisor, ProgramMissingFromThePathEndsWithStatus1)
{
    auto [pid, status] = run(plain(), {"korva-no-such-program"});
    EXPECT_GT(pid, 0);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
}

// A program that ends at once is reaped before its owner reads the started
// report: that report still counts, while nothing may signal the pid; a pid
// that is not the program's does not count.
TEST_F(Supervisor, StartedReportOfAProgramAlreadyGoneStillCounts)
{
    pid_t supervisor = start_supervised_program(plain(), {"korva-no-such-program"});
    auto started = owner.wait_for(STARTED);
    ASSERT_TRUE(started);
    pid_t program = pid_t(get_be32(started->body.data()));
    ASSERT_TRUE(owner.wait_for(ENDED));
    ASSERT_TRUE(kit::eventually([&] { return kill(program, 0) != 0; }, 5000));
    EXPECT_TRUE(is_started_program(supervisor, program));
    EXPECT_FALSE(is_supervised_program(supervisor, program));
    EXPECT_EQ(signal_supervised_program(supervisor, program, SIGTERM), -1);
    EXPECT_FALSE(is_started_program(supervisor, getpid()));
    reap_supervisor(supervisor);
    EXPECT_FALSE(is_started_program(getppid(), program)) << "not a supervisor of this task";
}

namespace {

struct OutputCase : kit::NamedRow {
    uint8_t keep_output;
    bool to_null;
};

class SupervisorOutput : public Supervisor, public testing::WithParamInterface<OutputCase> {};

const OutputCase output_cases[] = {{"ToDevNull", 0, true}, {"Kept", 1, false}};

} // namespace

TEST_P(SupervisorOutput, StandardOutputAndError)
{
    tSupervision sv = plain();
    sv.keep_output = GetParam().keep_output;
    std::string file = root("/var/fds");
    auto [pid, status] = run(sv, {"sh", "-c", "fds=$(readlink /proc/$$/fd/1 /proc/$$/fd/2); echo \"$fds\" > \"$0\"", file});
    ASSERT_EQ(status, 0);
    std::string fds = kit::read_file(file);
    EXPECT_EQ(fds == "/dev/null\n/dev/null\n", GetParam().to_null) << fds;
}

INSTANTIATE_TEST_SUITE_P(Supervisor, SupervisorOutput, testing::ValuesIn(output_cases), kit::RowName());

// The task may run with the stop signals ignored (a background start); the
// program must still be stoppable by them.
TEST_F(Supervisor, StopSignalReachesTheProgramEvenWhenTheTaskIgnoresIt)
{
    standins.set("pppd", "WAIT", "signal");
    auto old_int = signal(SIGINT, SIG_IGN);
    auto old_term = signal(SIGTERM, SIG_IGN);
    pid_t supervisor = start_supervised_program(plain(), {"pppd", "file", "/etc/ppp/options.0"});
    signal(SIGINT, old_int);
    signal(SIGTERM, old_term);
    auto started = owner.read();
    ASSERT_TRUE(started);
    pid_t program = pid_t(get_be32(started->body.data()));
    ASSERT_TRUE(standins.wait_for_run("pppd"));
    EXPECT_EQ(signal_supervised_program(supervisor, program, SIGTERM), 0);
    auto ended = owner.read();
    reap_supervisor(supervisor);
    ASSERT_TRUE(ended);
    int status = int(get_be32(ended->body.data()));
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
}

// The owner may stop a program the moment its started report arrives, while
// the new child has not yet left the supervisor's code: the stop still ends
// it. Many starts make the narrow moment likely to be hit.
TEST_F(Supervisor, StopRightAtTheStartedReportEndsTheProgram)
{
    standins.set("pppd", "WAIT", "signal");
    for (int i = 0; i < 40; ++i) {
        pid_t supervisor = start_supervised_program(plain(), {"pppd", "file", "/etc/ppp/options.0"});
        auto started = owner.read();
        ASSERT_TRUE(started);
        pid_t program = pid_t(get_be32(started->body.data()));
        EXPECT_EQ(signal_supervised_program(supervisor, program, SIGTERM), 0);
        auto ended = owner.read();
        reap_supervisor(supervisor);
        ASSERT_TRUE(ended) << "start " << i << ": the stop was lost";
        int status = int(get_be32(ended->body.data()));
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << "start " << i;
    }
}

// Only the supervisor's own child is a signal target: not the supervisor,
// not another process, not a pid that has gone.
TEST_F(Supervisor, OnlyItsChildIsASignalTarget)
{
    standins.set("dnsproxy", "WAIT", "signal");
    pid_t supervisor = start_supervised_program(plain(), {"dnsproxy", "-c", "/etc/dnsproxy.conf"});
    auto started = owner.read();
    ASSERT_TRUE(started);
    pid_t program = pid_t(get_be32(started->body.data()));
    kit::Program bystander("/bin/sleep", {"30"});

    EXPECT_TRUE(is_supervised_program(supervisor, program));
    EXPECT_FALSE(is_supervised_program(supervisor, supervisor));
    EXPECT_FALSE(is_supervised_program(supervisor, bystander.pid()));
    EXPECT_FALSE(is_supervised_program(supervisor, 0));
    EXPECT_FALSE(is_supervised_program(0, program));
    EXPECT_EQ(signal_supervised_program(supervisor, bystander.pid(), SIGTERM), -1);
    EXPECT_TRUE(bystander.running());

    ASSERT_EQ(signal_supervised_program(supervisor, program, SIGTERM), 0);
    ASSERT_TRUE(owner.read());
    reap_supervisor(supervisor);
    EXPECT_FALSE(is_supervised_program(supervisor, program)) << "the pid has gone with its supervisor";
    EXPECT_TRUE(supervisor_gone(supervisor));
}

namespace {

struct StopCase : kit::NamedRow {
    const char* ignore;    // signals the program ignores
    uint32_t grace_s;
    int ended_by;          // the signal that ends the program
};

class SupervisorStop : public Supervisor, public testing::WithParamInterface<StopCase> {};

const StopCase stop_cases[] = {
    {"ProgramEndsOnItsSigterm", "", 2, SIGTERM},
    {"ProgramIgnoringSigtermIsKilledAfterTheGrace", "TERM", 1, SIGKILL},
    {"NoGraceKillsAtOnce", "TERM", 0, SIGKILL},
};

} // namespace

// A stopped supervisor (its task has ended) takes its program down with it
// and still tells a task that reads its queue.
TEST_P(SupervisorStop, ProgramIsStoppedAndItsEndReported)
{
    const StopCase& c = GetParam();
    standins.set("pppd", "WAIT", "signal");
    standins.set("pppd", "IGNORE", c.ignore);
    tSupervision sv = plain();
    sv.stop_grace_s = c.grace_s;
    pid_t supervisor = start_supervised_program(sv, {"pppd", "file", "/etc/ppp/options.0"});
    auto started = owner.read();
    ASSERT_TRUE(started);
    ASSERT_TRUE(standins.wait_for_run("pppd"));
    auto stopped = std::chrono::steady_clock::now();
    ASSERT_EQ(kill_process(supervisor, SIGTERM), 0);
    auto ended = owner.read(c.grace_s * 1000 + 5000);
    ASSERT_TRUE(ended);
    auto took = std::chrono::steady_clock::now() - stopped;
    if (c.ended_by == SIGKILL)
        EXPECT_GE(took, std::chrono::seconds(c.grace_s)) << "killed before the grace was over";
    else
        EXPECT_LT(took, std::chrono::seconds(c.grace_s)) << "the grace was waited for in vain";
    EXPECT_EQ(ended->type, ENDED);
    int status = int(get_be32(ended->body.data()));
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), c.ended_by);
    EXPECT_TRUE(reap_supervisor(supervisor));
    EXPECT_FALSE(is_supervised_program(supervisor, pid_t(get_be32(started->body.data()))));
}

INSTANTIATE_TEST_SUITE_P(Supervisor, SupervisorStop, testing::ValuesIn(stop_cases), kit::RowName());

// A task that has gone reads no report: the supervisor stops its program
// and ends without one.
TEST_F(Supervisor, StoppedWithoutItsTaskEndsWithoutAReport)
{
    standins.set("pppd", "WAIT", "signal");
    auto gone_owner = std::make_unique<kit::SlotQueue>(TCPDUMP);
    pid_t supervisor = start_supervised_program(plain(TCPDUMP), {"pppd", "file", "/etc/ppp/options.0"});
    auto started = gone_owner->read();
    ASSERT_TRUE(started);
    pid_t program = pid_t(get_be32(started->body.data()));
    ASSERT_TRUE(standins.wait_for_run("pppd"));
    gone_owner.reset();
    ASSERT_EQ(kill_process(supervisor, SIGTERM), 0);
    int status = -1;
    ASSERT_TRUE(kit::eventually([&] { return waitpid(supervisor, &status, WNOHANG) == supervisor; }, 5000));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_NE(kill(program, 0), 0) << "the program outlived its supervisor";
}

// The ended message's wait for the supervisor is short: a supervisor that
// keeps running after it is not its sender.
TEST_F(Supervisor, ReapingALiveSupervisorGivesUp)
{
    standins.set("pppd", "WAIT", "signal");
    pid_t supervisor = start_supervised_program(plain(), {"pppd", "file", "/etc/ppp/options.0"});
    auto started = owner.read();
    ASSERT_TRUE(started);
    EXPECT_FALSE(reap_supervisor(supervisor));
    ASSERT_EQ(signal_supervised_program(supervisor, pid_t(get_be32(started->body.data())), SIGTERM), 0);
    ASSERT_TRUE(owner.wait_for(ENDED));
    EXPECT_TRUE(reap_supervisor(supervisor));
}

namespace {

struct EndCase : kit::NamedRow {
    bool pid_known; // the started report was read
};

class SupervisorEnd : public Supervisor, public testing::WithParamInterface<EndCase> {};

} // namespace

// A program that ignores SIGTERM and outlived its owner's wait is killed,
// and its supervisor is reaped, by the time the call returns; without the
// reported pid the supervisor's child is found, and its ended report is the
// last one.
TEST_P(SupervisorEnd, ProgramThatIgnoresSigtermIsGoneWithItsSupervisor)
{
    standins.set("init_if", "WAIT", "signal");
    standins.set("init_if", "IGNORE", "TERM");
    pid_t supervisor = start_supervised_program(plain(), {"init_if", "DOWN"});
    auto run = standins.wait_for_run("init_if");
    ASSERT_TRUE(run);
    ASSERT_TRUE(kit::eventually([&] { return kit::ignores(run->pid, SIGTERM); }, 5000));
    pid_t reported = 0;
    if (GetParam().pid_known) {
        auto started = owner.wait_for(STARTED);
        ASSERT_TRUE(started);
        reported = pid_t(get_be32(started->body.data()));
        ASSERT_EQ(reported, run->pid);
    }
    end_supervised_program(supervisor, reported);
    EXPECT_NE(kill(run->pid, 0), 0) << "the program outlived the call";
    EXPECT_EQ(waitpid(supervisor, nullptr, WNOHANG), -1) << "the supervisor is not reaped";
    auto ended = owner.wait_for(ENDED);
    ASSERT_TRUE(ended);
    int status = int(get_be32(ended->body.data()));
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
}

INSTANTIATE_TEST_SUITE_P(Supervisor, SupervisorEnd,
                         testing::Values(EndCase{"PidReported", true}, EndCase{"PidNotReadYet", false}),
                         kit::RowName());

// A program left behind by a killed supervisor is signalled only while its
// pid still names the process that started at the time taken with it.
TEST_F(Supervisor, OrphanIsKilledOnlyWhenItsStartTimeMatches)
{
    kit::Program bystander("/bin/sleep", {"30"});
    uint64_t start_time = process_start_time(bystander.pid());
    ASSERT_NE(start_time, 0u);
    EXPECT_EQ(kill_orphaned_program(bystander.pid(), start_time + 1), -1);
    EXPECT_EQ(kill_orphaned_program(bystander.pid(), 0), -1);
    EXPECT_TRUE(bystander.running());
    EXPECT_EQ(kill_orphaned_program(bystander.pid(), start_time), 0);
    auto status = bystander.wait(5000);
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, -SIGKILL);
}
