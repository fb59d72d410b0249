// A line that ends leaves nothing of it behind: no counter report after its
// final report, no program of its activation, no MDI capture; a running
// line keeps the configuration it came up with until its teardown ends.
#include "lmc_fixture.h"

#include "board_build.h"
#include "byte_order.h"
#include "msg_types.h"
#include "named_rows.h"
#include "programs/lmc_programs.h"
#include "records/lmc_records.h"
#include "records/lmc_reports.h"
#include "records/lmc_timers.h"
#include "states/lmc_states.h"

#include <csignal>
#include <fstream>

using kit::Bytes;
using lmc_test::LineConfig;
using lmc_test::LineConfigExt;

namespace {

LineConfig eth_static(kit::Ipv4 lan, kit::Ipv4 dns)
{
    LineConfig c(14, PROT_IP);
    c.address(CFG_LAN_ADDR, lan).address(CFG_LAN_MASK, {255, 255, 255, 0}).address(CFG_DNS1, dns);
    return c;
}

// An ATM router line whose activation has reached the pause before
// igmpproxy: igmpproxy, dnsproxy and ipmasq START follow.
LineConfig router()
{
    LineConfig c(12, PROT_EOA);
    c.byte(CFG_VPI, 8).le16(CFG_VCI, 35).byte(CFG_LAN_IP_MODE, STATIC_IP);
    c.address(CFG_LAN_ADDR, {192, 168, 1, 1}).address(CFG_LAN_MASK, {255, 255, 255, 0});
    c.address(CFG_WAN_ADDR, {198, 51, 100, 7}).address(CFG_WAN_MASK, {255, 255, 255, 0});
    return c;
}

class LineEnd : public lmc_test::LineModeTask {
protected:
    // The first run of the program that is not among the ones seen.
    std::optional<kit::StandinRun> run_of(const std::string& program, const std::string& first_argument)
    {
        std::optional<kit::StandinRun> found;
        kit::eventually(
            [&] {
                for (const kit::StandinRun& run : standins.runs())
                    if (run.argv[0] == program && (first_argument.empty() || run.argv.at(1) == first_argument))
                        return found = run, true;
                return false;
            },
            5000);
        return found;
    }

    std::vector<std::string> programs()
    {
        std::vector<std::string> names;
        for (const kit::StandinRun& run : standins.runs_in_start_order())
            names.push_back(run.argv[0] == "ipmasq" ? "ipmasq " + run.argv[1] : run.argv[0]);
        return names;
    }

    kit::SlotQueue capture{TCPDUMP};
    kit::BoardProgramsInPath board_programs;
};

} // namespace

// renew_gw hangs while the line is up: the line ends where it stands, and
// its counter report ends with it.
TEST_F(LineEnd, CounterReportEndsWithTheFinalReport)
{
    start([] {
        lmc_test::prepare_record(0, eth_static({192, 168, 1, 1}, {198, 51, 100, 53}));
        pLineMode->state = LM_LINE_UP;
        pLineMode->activating = 0;
        lmc_start_counters();
        lmc_start_renew_gw_timer();
    });
    auto tick = timer_of_kind(LMT_COUNTERS);
    ASSERT_TRUE(tick);
    auto renew_gw = timer_of_kind(LMT_RENEW_GW);
    ASSERT_TRUE(renew_gw);
    slot0.expire(*renew_gw);
    auto ended = line_status(common);
    ASSERT_TRUE(ended) << task->err();
    EXPECT_EQ(ended->body[ST_CAUSE], 60);
    EXPECT_EQ(ended->body[ST_STOP_TIMEOUT], 1);
    slot0.expire(*tick);
    EXPECT_FALSE(drv.wait_for(MSG_IF_STATISTICS, 300)) << "no counters of a line reported ended";
    EXPECT_FALSE(timer_of_kind(LMT_COUNTERS, 100));
}

// Configurations for a record whose line runs get no answer and leave the
// line its own: its teardown takes out its own name server. The last one
// to come, here the operator's test configuration (line mode 32, which the
// validation refuses), is what the next activation request takes, counted.
TEST_F(LineEnd, ConfigurationsForARunningLineAreKeptForAfterItsEnd)
{
    start();
    send(MSG_LINE_CONFIG, eth_static({192, 168, 1, 1}, {198, 51, 100, 53}).bytes, 0);
    send(MSG_LINE_CONFIG_EXT, LineConfigExt().bytes, 0);
    ASSERT_TRUE(drv.wait_for(MSG_LINE_UP)) << task->err();
    ASSERT_TRUE(common.wait_for(MSG_LINE_CONFIG));

    send(MSG_LINE_CONFIG, eth_static({10, 1, 1, 1}, {203, 0, 113, 53}).bytes, 0);
    inject({"LC-line-activate", "0"});
    const std::string kept = "configuration kept for after its end";
    ASSERT_TRUE(kit::eventually(
        [&] {
            std::string err = task->err();
            size_t first = err.find(kept);
            return first != std::string::npos && err.find(kept, first + 1) != std::string::npos;
        },
        5000))
        << task->err();
    EXPECT_TRUE(drv.quiet(200)) << "no report for a line that runs";
    EXPECT_TRUE(common.quiet(0));

    send(MSG_LINE_DEACTIVATE, {}, 0);
    auto ended = line_status(common);
    ASSERT_TRUE(ended) << task->err();
    EXPECT_EQ(ended->body, (Bytes{1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0}));
    ASSERT_TRUE(line_status(drv));
    EXPECT_EQ(kit::read_file(root("/etc/resolv.conf")).find("198.51.100.53"), std::string::npos);
    std::vector<std::string> init_if;
    for (const kit::StandinRun& run : standins.runs_in_start_order())
        if (run.argv[0] == "init_if")
            init_if.push_back(run.argv.at(5));
    EXPECT_EQ(init_if, (std::vector<std::string>{"192.168.1.1", "192.168.1.1"}));

    send(MSG_LINE_CONFIG_EXT, LineConfigExt().bytes, 0);
    auto counted = common.wait_for(MSG_LINE_CONFIG);
    ASSERT_TRUE(counted) << task->err();
    EXPECT_EQ(counted->body.at(CFG_LINE_MODE), 32);
    auto refused = line_status(common);
    ASSERT_TRUE(refused) << task->err();
    EXPECT_EQ(refused->body, (Bytes{0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_TRUE(common.quiet(200));
}

namespace {

struct RouterTailCase : kit::NamedRow {
    const char* ipmasq_exit;
    bool deactivate_while_ipmasq_runs;
    std::vector<std::string> programs;
    Bytes status;
};

const RouterTailCase router_tail_cases[] = {
    {"IpmasqStartFails", "1", false,
     {"igmpproxy", "dnsproxy", "ipmasq START", "clear_dev_stat"},
     {0, 17, 0, 0, 0, 0, 1, 1, 0, 0, 0}},
    {"DeactivatedWhileIpmasqStarts", "0", true,
     {"igmpproxy", "dnsproxy", "ipmasq START", "ipmasq STOP", "clear_dev_stat"},
     {0, 6, 0, 0, 0, 0, 1, 0, 0, 0, 0}},
};

class RouterTail : public LineEnd, public testing::WithParamInterface<RouterTailCase> {};

} // namespace

// However the router's activation ends after its proxies started, the
// teardown stops both, and an ipmasq START that it waited for is taken
// back by its STOP.
TEST_P(RouterTail, ProxiesEndWithTheLine)
{
    const RouterTailCase& c = GetParam();
    for (const char* proxy : {"igmpproxy", "dnsproxy"})
        standins.set(proxy, "WAIT", "signal");
    standins.set("ipmasq", "EXIT", c.ipmasq_exit);
    standins.set("ipmasq", "WAIT", "signal");
    start([] {
        lmc_test::prepare_record(0, router());
        lmc_igmpproxy_delay();
    });
    auto delay = timer_of_kind(LMT_IGMPPROXY_DELAY);
    ASSERT_TRUE(delay);
    slot0.expire(*delay);
    // ipmasq holds the line until both proxies have logged their run: a
    // proxy stopped before its stand-in logged would be missing from the
    // list, though it was started and stopped as it should be.
    auto start_run = run_of("ipmasq", "START");
    ASSERT_TRUE(start_run);
    ASSERT_TRUE(kit::eventually([&] { return kit::catches(start_run->pid, SIGUSR1); }, 5000));
    for (const char* proxy : {"igmpproxy", "dnsproxy"})
        ASSERT_TRUE(run_of(proxy, "")) << proxy;
    if (!c.deactivate_while_ipmasq_runs)
        kill(start_run->pid, SIGUSR1);
    else {
        send(MSG_LINE_DEACTIVATE, {}, 0);
        EXPECT_TRUE(common.quiet(200)) << "the teardown waits for ipmasq";
        kill(start_run->pid, SIGUSR1);
        auto stop_run = run_of("ipmasq", "STOP");
        ASSERT_TRUE(stop_run) << task->err();
        ASSERT_TRUE(kit::eventually([&] { return kit::catches(stop_run->pid, SIGUSR1); }, 5000));
        kill(stop_run->pid, SIGUSR1);
    }
    auto ended = line_status(common);
    ASSERT_TRUE(ended) << task->err();
    EXPECT_EQ(ended->body, c.status);
    EXPECT_EQ(programs(), c.programs);
    for (const char* proxy : {"igmpproxy", "dnsproxy"}) {
        auto run = run_of(proxy, "");
        ASSERT_TRUE(run);
        EXPECT_TRUE(kit::eventually([&] { return lmc_test::parent_of(run->pid) == -1; }, 5000)) << proxy;
    }
}

INSTANTIATE_TEST_SUITE_P(LineModeCtrl, RouterTail, testing::ValuesIn(router_tail_cases), kit::RowName());

// An MDI capture that runs when the line goes down is stopped by the
// teardown; an MDI start that waits for a file capture's end is called off
// by the test's stop and never sent later under its tCtrl.
TEST_F(LineEnd, MdiCaptureEndsWithTheLineAndAStoppedStartIsNotSent)
{
    start([] {
        lmc_test::prepare_record(0, eth_static({192, 168, 1, 1}, {198, 51, 100, 53}).byte(CFG_CAPTURE, 1));
        pLineMode->capture_running[CAPTURE_LAN] = 1;
        pLineMode->clear_done = 1;
        pLineMode->activating = 0;
        pLineMode->state = LM_LINE_UP;
    });
    const Bytes mdi = {0, 0, 0, 1, 0, 30, 239, 1, 2, 3};
    send(MSG_MDI_START, mdi, 0, 2, 5);
    auto file_stop = capture.wait_for(MSG_CAPTURE_STOP);
    ASSERT_TRUE(file_stop);
    EXPECT_EQ(file_stop->body, (Bytes{CAPTURE_LAN}));
    send(MSG_MDI_STOP, {}, 0, 2, 5);
    capture.wait_for(MSG_CAPTURE_STOP, 300);
    send(MSG_CAPTURE_ENDED, {CAPTURE_LAN}, 0, 1, 0);
    EXPECT_FALSE(capture.wait_for(MSG_CAPTURE_START, 300)) << "the stopped test's start";

    send(MSG_MDI_START, mdi, 0, 2, 6);
    auto mdi_start = capture.wait_for(MSG_CAPTURE_START);
    ASSERT_TRUE(mdi_start);
    EXPECT_EQ(Bytes(mdi_start->ctrl, mdi_start->ctrl + 3), (Bytes{2, 0, 6}));
    send(MSG_CAPTURE_STARTED, {1, CAPTURE_LAN}, 0, 1, 0);
    send(MSG_LINE_DEACTIVATE, {}, 0);
    auto mdi_stop = capture.wait_for(MSG_CAPTURE_STOP);
    ASSERT_TRUE(mdi_stop) << "the teardown stops the MDI capture";
    EXPECT_EQ(mdi_stop->body, (Bytes{CAPTURE_LAN}));
    send(MSG_CAPTURE_ENDED, {CAPTURE_LAN}, 0, 1, 0);
    ASSERT_TRUE(line_status(common)) << task->err();
}

// Flags of an MDI capture of an earlier run do not outlive the preparation:
// the next line's teardown stops no capture that it never started.
TEST_F(LineEnd, PreparationForgetsAnEarlierMdiCapture)
{
    start([] {
        pLineMode = &tLineMode[0];
        pLineMode->mdi_running[CAPTURE_WAN] = 1;
        pLineMode->mdi_pending = 1;
    });
    send(MSG_LINE_CONFIG, eth_static({192, 168, 1, 1}, {198, 51, 100, 53}).bytes, 0);
    send(MSG_LINE_CONFIG_EXT, LineConfigExt().bytes, 0);
    ASSERT_TRUE(drv.wait_for(MSG_LINE_UP)) << task->err();
    send(MSG_LINE_DEACTIVATE, {}, 0);
    ASSERT_TRUE(line_status(common)) << task->err();
    EXPECT_TRUE(capture.quiet(100)) << "no capture stop";
}

// A renewal while renew_gw still runs starts no second one over it: the
// running one's end is taken and its supervisor reaped.
TEST_F(LineEnd, RenewalWhileRenewGwRunsKeepsItsIds)
{
    standins.set("renew_gw", "WAIT", "signal");
    start([] {
        lmc_test::prepare_record(0, eth_static({192, 168, 1, 1}, {198, 51, 100, 53}));
        pLineMode->dhcp_client = DHCP_LAN_CLIENT;
        pLineMode->activating = 0;
        pLineMode->clear_done = 1;
        pLineMode->state = LM_LINE_UP;
        lmc_run_renew_gw();
        lmc_run_renew_gw();
    });
    auto run = run_of("renew_gw", "");
    ASSERT_TRUE(run);
    ASSERT_TRUE(kit::eventually([&] { return kit::catches(run->pid, SIGUSR1); }, 5000));
    pid_t supervisor = lmc_test::parent_of(run->pid);
    EXPECT_FALSE(kit::eventually([&] { return standins.runs().size() > 1; }, 300)) << "one renew_gw";
    kill(run->pid, SIGUSR1);
    EXPECT_TRUE(kit::eventually([&] { return lmc_test::parent_of(supervisor) == -1; }, 5000)) << "reaped";
    send(MSG_LINE_DEACTIVATE, {}, 0);
    ASSERT_TRUE(line_status(common)) << task->err();
}

// An ipmasq START that outlives its timer ends the line where it stands,
// killed and its supervisor reaped before the report: no late START can
// succeed after the line's end.
TEST_F(LineEnd, IpmasqStartThatOutlivesItsTimerIsKilled)
{
    standins.set("ipmasq", "WAIT", "signal");
    start([] {
        lmc_test::prepare_record(0, router());
        lmc_run_ipmasq(MODE_START);
    });
    auto start_run = run_of("ipmasq", "START");
    ASSERT_TRUE(start_run);
    ASSERT_TRUE(kit::eventually([&] { return kit::catches(start_run->pid, SIGUSR1); }, 5000));
    pid_t start_supervisor = lmc_test::parent_of(start_run->pid);
    ASSERT_GT(start_supervisor, 1);
    auto timer = timer_of_kind(LMT_SCRIPT_OR_STOP);
    ASSERT_TRUE(timer);
    slot0.expire(*timer);
    auto ended = line_status(common);
    ASSERT_TRUE(ended) << task->err();
    EXPECT_EQ(ended->body[ST_CAUSE], 55);
    EXPECT_EQ(ended->body[ST_STOP_TIMEOUT], 1);
    EXPECT_EQ(lmc_test::parent_of(start_run->pid), -1) << "ipmasq outlived its line";
    EXPECT_EQ(lmc_test::parent_of(start_supervisor), -1) << "its supervisor outlived its line";
    EXPECT_TRUE(common.quiet(300));
    EXPECT_EQ(programs(), (std::vector<std::string>{"ipmasq START"})) << "no STOP after the line's end";
}
