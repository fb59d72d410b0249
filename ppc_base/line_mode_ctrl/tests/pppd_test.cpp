// pppd started by the line-mode machine through its supervisor, the stand-in
// in its place: its end, the exit code corrected from its log and its PPPoE
// discovery, the exit report and the final report, the files it leaves, and
// its stop signal.
#include "lmc_fixture.h"

#include "msg_types.h"
#include "named_rows.h"
#include "programs/lmc_programs.h"
#include "records/lmc_records.h"
#include "records/lmc_timers.h"

#include <csignal>
#include <filesystem>
#include <fstream>

using kit::Bytes;
using lmc_test::LineConfig;
using lmc_test::prepare_record;

namespace {

LineConfig pppoe()
{
    LineConfig c(11, PROT_PPPOE);
    c.text(CFG_PPP_USER, CFG_PPP_USER_LEN, "anna@isp").text(CFG_PPP_PASSWORD, CFG_PPP_PASSWORD_LEN, "pw");
    return c;
}

void start_pppd_on_record_1()
{
    prepare_record(1, pppoe());
    pLineMode->pppoe_if = IF_NAS0;
    lmc_start_pppd();
}

struct EndCase : kit::NamedRow {
    const char* exit_code; // nullptr: killed by a signal
    const char* log;
    Bytes exit_report;
    Bytes status;
};

const EndCase end_cases[] = {
    {"AuthnakBeforeTheLinkWasUpIs19", "16", "rcvd [PAP Authnak id=0x1 \"Authentication failure\"]", {1, 19},
     {0, 5, 1, 19, 0, 0, 0, 0, 0, 0, 0}},
    {"Exit16WithoutAuthnakStays", "16", "Connection terminated.", {1, 16}, {0, 5, 1, 16, 0, 0, 0, 0, 0, 0, 0}},
    {"AuthnakWithAnotherCodeStays", "1", "rcvd [PAP Authnak id=0x1]", {1, 1}, {0, 5, 1, 1, 0, 0, 0, 0, 0, 0, 0}},
    {"Exit0", "0", "", {1, 0}, {0, 5, 1, 0, 0, 0, 0, 0, 0, 0, 0}},
    {"KilledBySignal", nullptr, "", {0, 0}, {0, 5, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
};

class Pppd : public lmc_test::LineModeTask {
protected:
    // A line of pppd's log (52) or of its PPPoE discovery (53), as the
    // board's build sends it: the low 16 bits of its pid, then the text.
    void log_line(uint16_t type, pid_t pid, const std::string& text)
    {
        Bytes body = {uint8_t(uint32_t(pid) >> 8), uint8_t(pid)};
        body.insert(body.end(), text.begin(), text.end());
        body.push_back(0);
        send(type, body, 1);
    }

    // The task knows pppd's pid once a log line of it gives its event.
    void await_pid_known(pid_t pid)
    {
        log_line(MSG_PPPD_LOG, pid, "rcvd [LCP EchoReq id=0x1]");
        auto event = drv.wait_for(MSG_PPP_EVENT);
        ASSERT_TRUE(event) << task->err();
        EXPECT_EQ(event->body, (Bytes{18, 1}));
    }
};
class PppdEnd : public Pppd, public testing::WithParamInterface<EndCase> {};

} // namespace

// pppd ends before its link came up: the exit report goes to the
// controller, and the line mode ends with the cause preset at its start
// (5, "No PPPD Error").
TEST_P(PppdEnd, ReportsTheCorrectedExitCode)
{
    const EndCase& c = GetParam();
    std::ofstream(root("/etc/ppp/pap-secrets")) << "\"bob\" * \"b\"\n";
    standins.set("pppd", "LOGFILE", c.log);
    if (c.exit_code)
        standins.set("pppd", "EXIT", c.exit_code);
    else
        standins.set("pppd", "WAIT", "signal");
    start(start_pppd_on_record_1);
    auto timer = timer_of_kind(LMT_PPP);
    ASSERT_TRUE(timer);
    EXPECT_EQ(timer->delay_ms, 40000u);
    auto run = standins.wait_for_run("pppd");
    ASSERT_TRUE(run);
    EXPECT_EQ(kit::joined(run->argv), "pppd file /home/line_mode_1/ppp_options");
    if (!c.exit_code)
        kill(run->pid, SIGKILL);

    auto exit_report = drv.read();
    ASSERT_TRUE(exit_report);
    EXPECT_EQ(exit_report->type, MSG_PPPD_EXIT);
    EXPECT_EQ(Bytes(exit_report->ctrl, exit_report->ctrl + 3), (Bytes{1, 1, 8}));
    EXPECT_EQ(exit_report->body, c.exit_report);
    auto shown = drv.read();
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->type, MSG_LINE_STATUS);
    EXPECT_EQ(shown->body, c.status);
    auto counted = line_status(common);
    ASSERT_TRUE(counted);
    EXPECT_EQ(counted->body, c.status);

    EXPECT_EQ(kit::read_file(root("/etc/ppp/pap-secrets")), "\"bob\" * \"b\"\n");
    EXPECT_EQ(kit::read_file(root("/etc/ppp/chap-secrets")), "");
    EXPECT_FALSE(std::filesystem::exists(root("/home/line_mode_1/ppp_options")));
    EXPECT_FALSE(std::filesystem::exists(root("/home/line_mode_1/qur57log.txt")));
    if (*c.log) {
        EXPECT_EQ(kit::read_file(root("/home/line_mode_1/qur57loglast.txt")), std::string(c.log) + "\n");
    }
}

INSTANTIATE_TEST_SUITE_P(LineModeCtrl, PppdEnd, testing::ValuesIn(end_cases), kit::RowName());

// The options file that pppd reads while it runs.
TEST_F(Pppd, ReadsTheOptionsOfItsLineMode)
{
    standins.set("pppd", "WAIT", "signal");
    start(start_pppd_on_record_1);
    auto run = standins.wait_for_run("pppd");
    ASSERT_TRUE(run);
    std::string options = kit::read_file(root("/home/line_mode_1/ppp_options"));
    EXPECT_NE(options.find("\nplugin /usr/lib/pppd/rp-pppoe.so\nrp_pppoe_line_mode_id 1\nuser \"anna@isp\"\nnopersist\nnas0\n"),
              std::string::npos)
        << options;
    EXPECT_EQ(kit::read_file(root("/etc/ppp/chap-secrets")), "\"anna@isp\" * \"pw\"\n");
    kill(run->pid, SIGTERM);
    ASSERT_TRUE(line_status(drv));
}

// In its stop, each log line of pppd gives it 10 s more; only the newest
// stop timer ends the line mode, with "Can't stop pppd!" (64).
TEST_F(Pppd, StopIsKeptAliveByItsLogLines)
{
    standins.set("pppd", "WAIT", "signal");
    standins.set("pppd", "IGNORE", "TERM");
    start([] {
        start_pppd_on_record_1();
        lmc_test::await_standin("pppd", true);
        lmc_stop_pppd();
    });
    auto at_stop = timer_of_kind(LMT_SCRIPT_OR_STOP);
    auto at_started = timer_of_kind(LMT_SCRIPT_OR_STOP);
    ASSERT_TRUE(at_stop && at_started);
    // pppd's messages carry the low 16 bits of its pid.
    auto run = standins.wait_for_run("pppd");
    ASSERT_TRUE(run);
    log_line(MSG_PPPD_LOG, run->pid, "sent [LCP TermReq id=0x2]");
    auto at_log = timer_of_kind(LMT_SCRIPT_OR_STOP);
    ASSERT_TRUE(at_log);
    EXPECT_EQ(at_log->delay_ms, 10000u);
    auto event = drv.wait_for(MSG_PPP_EVENT);
    ASSERT_TRUE(event);
    EXPECT_EQ(event->body, (Bytes{14, 0}));
    slot0.expire(*at_stop);
    slot0.expire(*at_started);
    EXPECT_TRUE(drv.quiet(300));
    slot0.expire(*at_log);
    auto shown = line_status(drv);
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->body, (Bytes{0, 64, 0, 0, 0, 0, 0, 0, 0, 0, 1}));
    for (const kit::StandinRun& started : standins.runs())
        kill(started.pid, SIGKILL);
}

namespace {

struct DiscoveryEndCase : kit::NamedRow {
    std::vector<std::string> lines; // pppd's PPPoE discovery lines before its end
    const char* exit_code;
    Bytes exit_report;
};

const char* const PADO_TIMEOUT = "Timeout waiting for PADO packets";
const char* const PADS_TIMEOUT = "Timeout waiting for PADS packets";

const DiscoveryEndCase discovery_end_cases[] = {
    {"PadoTimeoutIs20", {PADO_TIMEOUT}, "1", {1, 20}},
    {"PadsTimeoutIs21", {PADS_TIMEOUT}, "1", {1, 21}},
    {"BothTimeoutsArePado20", {PADS_TIMEOUT, PADO_TIMEOUT}, "1", {1, 20}},
    {"PadoTimeoutWithAnotherCodeStays", {PADO_TIMEOUT}, "16", {1, 16}},
    {"Exit1WithoutTimeoutStays", {"pppoe: Sent PADI"}, "1", {1, 1}},
};

class PppdDiscoveryEnd : public Pppd, public testing::WithParamInterface<DiscoveryEndCase> {};

} // namespace

// pppd's exit code 1 after a PPPoE discovery time-out becomes the time-out's
// own code in the exit report and the final report.
TEST_P(PppdDiscoveryEnd, CorrectsExitCodeOne)
{
    const DiscoveryEndCase& c = GetParam();
    standins.set("pppd", "WAIT", "signal");
    standins.set("pppd", "EXIT", c.exit_code);
    start(start_pppd_on_record_1);
    auto run = standins.wait_for_run("pppd");
    ASSERT_TRUE(run);
    ASSERT_NO_FATAL_FAILURE(await_pid_known(run->pid));
    for (const std::string& line : c.lines)
        log_line(MSG_PPPOE_LOG, run->pid, line);
    ASSERT_TRUE(kit::eventually([&] { return kit::catches(run->pid, SIGUSR1); }, 5000));
    kill(run->pid, SIGUSR1);
    auto exit_report = drv.wait_for(MSG_PPPD_EXIT);
    ASSERT_TRUE(exit_report) << task->err();
    EXPECT_EQ(exit_report->body, c.exit_report);
    auto shown = line_status(drv);
    ASSERT_TRUE(shown);
    EXPECT_EQ(Bytes(shown->body.begin(), shown->body.begin() + 4), (Bytes{0, 5, 1, c.exit_report[1]}));
}

INSTANTIATE_TEST_SUITE_P(LineModeCtrl, PppdDiscoveryEnd, testing::ValuesIn(discovery_end_cases), kit::RowName());

namespace {

struct DiscoveryStopCase : kit::NamedRow {
    std::vector<std::string> lines; // pppd's PPPoE discovery lines before the stop
    bool killed;                    // SIGKILL; otherwise SIGTERM, which this pppd ignores
};

const DiscoveryStopCase discovery_stop_cases[] = {
    {"PadiWithoutPadoIsKilled", {"pppoe: Sent PADI"}, true},
    {"PadoAfterPadiIsTerminated", {"pppoe: Sent PADI", "pppoe: PADO rcvd"}, false},
    {"WithoutDiscoveryIsTerminated", {}, false},
};

class PppdDiscoveryStop : public Pppd, public testing::WithParamInterface<DiscoveryStopCase> {};

} // namespace

// A pppd that sent PADI and has had no PADO since is stopped with SIGKILL:
// the line mode ends with the stop's cause (6). Otherwise the stop is
// SIGTERM, which a pppd that ignores it outlives until the stop time-out,
// "Can't stop pppd!" (64).
TEST_P(PppdDiscoveryStop, SignalFollowsTheDiscovery)
{
    const DiscoveryStopCase& c = GetParam();
    standins.set("pppd", "WAIT", "signal");
    standins.set("pppd", "IGNORE", "TERM");
    start(start_pppd_on_record_1);
    auto run = standins.wait_for_run("pppd");
    ASSERT_TRUE(run);
    lmc_test::await_standin("pppd", true);
    ASSERT_NO_FATAL_FAILURE(await_pid_known(run->pid));
    for (const std::string& line : c.lines) {
        log_line(MSG_PPPOE_LOG, run->pid, line);
        ASSERT_TRUE(drv.wait_for(MSG_PPP_EVENT));
    }
    send(MSG_LINE_DEACTIVATE, {}, 1);
    if (!c.killed) {
        auto stop = timer_of_kind(LMT_SCRIPT_OR_STOP);
        ASSERT_TRUE(stop);
        slot0.expire(*stop);
    }
    auto shown = line_status(drv);
    ASSERT_TRUE(shown) << task->err();
    if (c.killed)
        EXPECT_EQ(shown->body, (Bytes{0, 6, 0, 0, 0, 0, 0, 0, 0, 0, 0})) << "the stop's cause, pppd killed";
    else
        EXPECT_EQ(shown->body, (Bytes{0, 64, 0, 0, 0, 0, 0, 0, 0, 0, 1}));
    kill(run->pid, SIGKILL);
}

INSTANTIATE_TEST_SUITE_P(LineModeCtrl, PppdDiscoveryStop, testing::ValuesIn(discovery_stop_cases), kit::RowName());
