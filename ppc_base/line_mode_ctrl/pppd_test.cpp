// pppd started by the line-mode machine through its supervisor, the stand-in
// in its place: its end, the exit code corrected from its log, the exit
// report and the final report, and the files it leaves.
#include "lmc_fixture.h"

#include "lmc_data.h"
#include "msg_types.h"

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

struct EndCase {
    const char* name;
    const char* exit_code; // nullptr: killed by a signal
    const char* log;
    Bytes exit_report;
    Bytes status;
};

void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }

const EndCase end_cases[] = {
    {"AuthnakBeforeTheLinkWasUpIs19", "16", "rcvd [PAP Authnak id=0x1 \"Authentication failure\"]", {1, 19},
     {0, 5, 1, 19, 0, 0, 0, 0, 0, 0, 0}},
    {"Exit16WithoutAuthnakStays", "16", "Connection terminated.", {1, 16}, {0, 5, 1, 16, 0, 0, 0, 0, 0, 0, 0}},
    {"AuthnakWithAnotherCodeStays", "1", "rcvd [PAP Authnak id=0x1]", {1, 1}, {0, 5, 1, 1, 0, 0, 0, 0, 0, 0, 0}},
    {"Exit0", "0", "", {1, 0}, {0, 5, 1, 0, 0, 0, 0, 0, 0, 0, 0}},
    {"KilledBySignal", nullptr, "", {0, 0}, {0, 5, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
};

class Pppd : public lmc_test::LineModeTask {};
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

INSTANTIATE_TEST_SUITE_P(LineModeCtrl, PppdEnd, testing::ValuesIn(end_cases),
                         [](const testing::TestParamInfo<EndCase>& info) { return std::string(info.param.name); });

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
    Bytes log_line = {uint8_t(uint32_t(run->pid) >> 8), uint8_t(run->pid)};
    for (char ch : std::string("sent [LCP TermReq id=0x2]"))
        log_line.push_back(uint8_t(ch));
    log_line.push_back(0);
    send(MSG_PPPD_LOG, log_line, 1);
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
    for (const kit::StandinRun& run : standins.runs())
        kill(run.pid, SIGKILL);
}
