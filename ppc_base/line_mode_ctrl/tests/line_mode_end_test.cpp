// What keeps common_ctrl's count, the records and their files sound: one
// count and one report a record, no second activation over a running one,
// the other record's name servers, the directory's mode; the capture
// answers and the MDI requests; the ATM bridges torn down from the highest
// PVC.
#include "lmc_fixture.h"

#include "board_path.h"
#include "byte_order.h"
#include "msg_types.h"
#include "named_rows.h"
#include "records/lmc_records.h"
#include "records/lmc_timers.h"
#include "states/lmc_states.h"

#include <filesystem>
#include <fstream>
#include <sys/stat.h>

using kit::Bytes;
using lmc_test::LineConfig;
using lmc_test::LineConfigExt;
using lmc_test::init_if_lan_addresses;

namespace {

LineConfig eth_static(uint8_t capture = 0)
{
    LineConfig c(14, PROT_IP);
    c.address(CFG_LAN_ADDR, {192, 168, 1, 1}).address(CFG_LAN_MASK, {255, 255, 255, 0});
    c.address(CFG_DNS1, {198, 51, 100, 53}).byte(CFG_CAPTURE, capture);
    return c;
}

class LineModeEnd : public lmc_test::LineModeTask {
protected:
    // Configuration and activation of record 0 up to its line up report.
    void bring_up(const LineConfig& config)
    {
        send(MSG_LINE_CONFIG, config.bytes, 0);
        send(MSG_LINE_CONFIG_EXT, LineConfigExt().bytes, 0);
        ASSERT_TRUE(drv.wait_for(MSG_LINE_UP)) << task->err();
    }

    // The task started with record 0's Ethernet line up and its LAN
    // capture running.
    void start_up_with_lan_capture()
    {
        start([] {
            lmc_test::prepare_record(0, eth_static(1));
            pLineMode->capture_running[CAPTURE_LAN] = 1;
            pLineMode->clear_done = 1;
            pLineMode->state = LM_LINE_UP;
        });
    }

    kit::SlotQueue capture{TCPDUMP};
    kit::SlotQueue xdsl{XDSL_CTRL}; // the ATM start and stop
};

// A second configuration of a counted record is not counted again; a
// deactivation of a record that was never configured ends with its report
// to the controller only; each counted record ends with one report there.
TEST_F(LineModeEnd, CommonCtrlCountsEachRecordOnce)
{
    start();
    send(MSG_LINE_CONFIG, eth_static().bytes, 0);
    send(MSG_LINE_CONFIG, eth_static().bytes, 0);
    ASSERT_TRUE(common.wait_for(MSG_LINE_CONFIG));
    send(MSG_LINE_DEACTIVATE, {}, 1);
    auto idle_end = line_status(drv);
    ASSERT_TRUE(idle_end);
    EXPECT_EQ(idle_end->ctrl[1], 1);
    EXPECT_EQ(idle_end->body, (Bytes{0, 6, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_TRUE(common.quiet(300)) << "neither the second configuration nor the unconfigured record's end";

    send(MSG_LINE_DEACTIVATE, {}, 0);
    auto counted_end = line_status(common);
    ASSERT_TRUE(counted_end);
    EXPECT_EQ(counted_end->ctrl[1], 0);
    send(MSG_LINE_DEACTIVATE, {}, 0);
    ASSERT_TRUE(line_status(drv));
    ASSERT_TRUE(line_status(drv));
    EXPECT_TRUE(common.quiet(300)) << "a record ends once for common_ctrl";
}

LineConfig eth_static_next()
{
    LineConfig c = eth_static();
    c.address(CFG_LAN_ADDR, {192, 168, 7, 1});
    return c;
}

// A configuration and an activation request for a record whose line is up
// start nothing over it and end nothing: no report until the line's own
// end, whose teardown takes down what the line came up with; common_ctrl
// counted the line once and hears of its end once. The configuration that
// came meanwhile is the one that the next activation brings up, counted.
TEST_F(LineModeEnd, ConfigurationForARunningLineWaitsForItsEnd)
{
    start();
    bring_up(eth_static());
    auto counted = common.wait_for(MSG_LINE_CONFIG);
    ASSERT_TRUE(counted);
    size_t runs = standins.runs().size();
    std::string resolver = kit::read_file(root("/etc/resolv.conf"));
    send(MSG_LINE_CONFIG, eth_static_next().bytes, 0);
    send(MSG_LINE_CONFIG_EXT, LineConfigExt().bytes, 0);
    EXPECT_TRUE(drv.quiet(300)) << "no report for a line that runs";
    EXPECT_TRUE(common.quiet(0));
    EXPECT_EQ(standins.runs().size(), runs);
    EXPECT_EQ(kit::read_file(root("/etc/resolv.conf")), resolver);

    send(MSG_LINE_DEACTIVATE, {}, 0);
    auto ended = line_status(common);
    ASSERT_TRUE(ended) << task->err();
    EXPECT_EQ(ended->body, (Bytes{1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0}));
    auto reported = line_status(drv);
    ASSERT_TRUE(reported);
    EXPECT_EQ(reported->body, ended->body);
    EXPECT_EQ(init_if_lan_addresses(standins, "DOWN"), (std::vector<std::string>{"192.168.1.1"}));
    EXPECT_TRUE(common.quiet(300)) << "the kept configuration is counted at its activation";

    send(MSG_LINE_CONFIG_EXT, LineConfigExt().bytes, 0);
    auto next = common.wait_for(MSG_LINE_CONFIG);
    ASSERT_TRUE(next) << task->err();
    EXPECT_EQ(next->body, eth_static_next().bytes);
    EXPECT_EQ(Bytes(next->ctrl, next->ctrl + 3), (Bytes{1, 0, 8}));
    ASSERT_TRUE(drv.wait_for(MSG_LINE_UP)) << task->err();
    EXPECT_EQ(init_if_lan_addresses(standins, "UP"),
              (std::vector<std::string>{"192.168.1.1", "192.168.7.1"}));
    send(MSG_LINE_DEACTIVATE, {}, 0);
    ASSERT_TRUE(line_status(common)) << task->err();
    ASSERT_TRUE(line_status(drv));
    EXPECT_TRUE(common.quiet(300));
}

// A configuration that comes during a teardown, and an activation request
// with it, wait for the teardown's end; the request after the end brings
// up the new configuration, counted before it starts, and its own
// deactivation ends that count.
TEST_F(LineModeEnd, ConfigurationDuringATeardownComesUpAfterIt)
{
    start_up_with_lan_capture();
    send(MSG_LINE_DEACTIVATE, {}, 0);
    ASSERT_TRUE(capture.wait_for(MSG_CAPTURE_STOP));
    send(MSG_LINE_CONFIG, eth_static_next().bytes, 0);
    send(MSG_LINE_CONFIG_EXT, LineConfigExt().bytes, 0);
    EXPECT_FALSE(drv.wait_for(MSG_LINE_STATUS, 300)) << "no report before the teardown's end";
    EXPECT_TRUE(common.quiet(0));
    send(MSG_CAPTURE_ENDED, {CAPTURE_LAN}, 0, 1, 0);
    auto ended = line_status(common);
    ASSERT_TRUE(ended) << task->err();
    ASSERT_TRUE(line_status(drv));
    EXPECT_FALSE(drv.wait_for(MSG_LINE_UP, 300)) << "the request during the teardown started nothing";

    send(MSG_LINE_CONFIG_EXT, LineConfigExt().bytes, 0);
    auto counted = common.wait_for(MSG_LINE_CONFIG);
    ASSERT_TRUE(counted) << task->err();
    EXPECT_EQ(counted->body, eth_static_next().bytes);
    ASSERT_TRUE(drv.wait_for(MSG_LINE_UP)) << task->err();
    EXPECT_EQ(init_if_lan_addresses(standins, "UP"), (std::vector<std::string>{"192.168.7.1"}));
    send(MSG_LINE_DEACTIVATE, {}, 0);
    auto own_end = line_status(common);
    ASSERT_TRUE(own_end) << task->err();
    EXPECT_EQ(own_end->body, (Bytes{1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0}));
    EXPECT_TRUE(common.quiet(300));
    EXPECT_NE(task->err().find("record 0 runs (state "), std::string::npos) << task->err();
}

struct ResolverCase : kit::NamedRow {
    uint32_t other_state;
    const char* after;
};

class ResolverFile : public LineModeEnd, public testing::WithParamInterface<ResolverCase> {};

// The preparation starts the resolver file afresh, but not under the other
// record's running line mode; the directory is the owner's alone.
TEST_P(ResolverFile, KeepsTheOtherRunningRecordsServers)
{
    const ResolverCase& c = GetParam();
    std::ofstream(root("/etc/resolv.conf")) << "nameserver 10.9.9.9\n";
    std::filesystem::create_directories(root("/home/line_mode_0"));
    chmod(root("/home/line_mode_0").c_str(), 0777);
    static uint32_t other_state;
    other_state = c.other_state;
    start([] { tLineMode[1].state = other_state; });
    bring_up(eth_static());
    EXPECT_EQ(kit::read_file(root("/etc/resolv.conf")), c.after);
    struct stat st {};
    ASSERT_EQ(stat(root("/home/line_mode_0").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
}

INSTANTIATE_TEST_SUITE_P(LineModeCtrl, ResolverFile,
                         testing::Values(ResolverCase{"OtherRecordUp", LM_LINE_UP,
                                                      "nameserver 10.9.9.9\nnameserver 198.51.100.53\n"},
                                         ResolverCase{"OtherRecordIdle", LM_IDLE, "nameserver 198.51.100.53\n"}),
                         kit::RowName());

// A capture worker that fails before it captures answers with its end
// alone: the activation goes on, and the teardown stops no capture.
TEST_F(LineModeEnd, CaptureThatFailsAtOnceLetsTheActivationGoOn)
{
    start();
    send(MSG_LINE_CONFIG, eth_static(1).bytes, 0);
    send(MSG_LINE_CONFIG_EXT, LineConfigExt().bytes, 0);
    auto request = capture.wait_for(MSG_CAPTURE_START);
    ASSERT_TRUE(request);
    send(MSG_CAPTURE_ENDED, {CAPTURE_WAN}, 0, 1, 0);
    EXPECT_TRUE(drv.quiet(300)) << "the end of another context is not this request's answer";
    send(MSG_CAPTURE_ENDED, {CAPTURE_LAN}, 0, 1, 0);
    ASSERT_TRUE(drv.wait_for(MSG_LINE_UP));
    send(MSG_LINE_DEACTIVATE, {}, 0);
    ASSERT_TRUE(line_status(drv));
    EXPECT_TRUE(capture.quiet(100)) << "no capture stop";
}

// test_ctrl's MDI start while both file captures run: the LAN capture is
// stopped first, then the WAN capture, then the MDI capture starts on the
// line's first counter interface with the request's bytes and tCtrl.
TEST_F(LineModeEnd, MdiStartStopsTheFileCapturesFirst)
{
    std::filesystem::create_directories(root("/home/line_mode_0"));
    std::ofstream(root("/home/line_mode_0/tcpdumpLAN.log")) << "lan";
    start([] {
        lmc_test::prepare_record(0, LineConfig(13, PROT_IP).byte(CFG_CAPTURE, 1));
        pLineMode->capture_running[CAPTURE_WAN] = pLineMode->capture_running[CAPTURE_LAN] = 1;
        pLineMode->state = LM_LINE_UP;
    });
    Bytes mdi = {0, 0, 0, 1, 0, 30, 239, 1, 2, 3};
    send(MSG_MDI_START, mdi, 0, 2, 5);
    for (uint8_t context : {CAPTURE_LAN, CAPTURE_WAN}) {
        auto stop = capture.wait_for(MSG_CAPTURE_STOP);
        ASSERT_TRUE(stop);
        EXPECT_EQ(stop->body, (Bytes{context}));
        send(MSG_CAPTURE_ENDED, {context}, 0, 1, 0);
    }
    auto request = capture.wait_for(MSG_CAPTURE_START);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->body[0], CAPTURE_WAN);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(request->body.data() + 5)), "nas0");
    EXPECT_EQ(request->body[142], 0) << "no file";
    EXPECT_EQ(request->body[218], 1);
    EXPECT_EQ(Bytes(request->body.begin() + 219, request->body.end()), mdi);
    EXPECT_EQ(Bytes(request->ctrl, request->ctrl + 3), (Bytes{2, 0, 5}));
    EXPECT_EQ(kit::read_file(root("/home/line_mode_0/tcpdumpLANlast.log")), "lan");
    send(MSG_CAPTURE_STARTED, {1, CAPTURE_WAN}, 0, 1, 0);
    send(MSG_MDI_STOP, {}, 0, 2, 5);
    auto stop = capture.wait_for(MSG_CAPTURE_STOP);
    ASSERT_TRUE(stop);
    EXPECT_EQ(stop->body, (Bytes{CAPTURE_WAN}));
}

// ADSL EoA with extra PVC 2: the bridges come up for PVC 0, then PVC 2,
// after the link indication, and go down from PVC 2 to PVC 0 after the
// interfaces; clear_dev_stat comes last.
TEST_F(LineModeEnd, BridgesComeUpInOrderAndGoDownFromTheHighestPvc)
{
    standins.set("brctl2684", "WAIT", "signal");
    start([] {
        lmc_test::prepare_record(0,
                                 LineConfig(11, PROT_EOA)
                                     .byte(CFG_VPI, 8)
                                     .le16(CFG_VCI, 35)
                                     .address(CFG_WAN_ADDR, {198, 51, 100, 7}),
                                 LineConfigExt().pvc(2, 1, 40, 0));
        pLineMode->counted = 1;
        pLineMode->atm_started = 1;
        lmc_start_timer(LMT_SCRIPT_OR_STOP, 10);
        pLineMode->state = LM_XDSL_STARTING;
    });
    Bytes link(4);
    put_be32(link.data(), 1);
    send(MSG_ATM_LINK_STATUS, link, 0, 3);
    ASSERT_TRUE(drv.wait_for(MSG_LINE_UP)) << task->err();
    // Both bridges run as themselves before their stop.
    ASSERT_TRUE(kit::eventually(
        [&] {
            int bridges = 0;
            for (const kit::StandinRun& run : standins.runs())
                bridges += run.argv[0] == "brctl2684";
            return bridges == 2;
        },
        5000));
    send(MSG_LINE_DEACTIVATE, {}, 0);
    // The ATM stop comes last, answered as oam_task and xdsl_ctrl answer it.
    ASSERT_TRUE(xdsl.wait_for(MSG_XDSL_STAT_STOP)) << task->err();
    Bytes status(62, 0);
    send(MSG_XDSL_STATUS, status, 0, 3);
    send(MSG_XDSL_STAT_STOPPED, {0, 0, 0, 0}, 0, 1);
    auto ended = line_status(common);
    ASSERT_TRUE(ended) << task->err();
    EXPECT_EQ(ended->body, (Bytes{1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0}));
    std::vector<std::string> programs;
    for (const kit::StandinRun& run : standins.runs_in_start_order())
        programs.push_back(run.argv[0] == "init_if" ? "init_if " + run.argv[1] : kit::joined(run.argv));
    EXPECT_EQ(programs, (std::vector<std::string>{"brctl2684 -c 0 -e 0 -a 0.8.35", "brctl2684 -c 2 -e 0 -a 0.1.40",
                                                  "init_if UP_MAC", "init_if DOWN", "clear_dev_stat"}));
}

} // namespace

namespace {

// A capture task that does not answer the stop cannot hold the teardown:
// after 10 s the capture counts as ended. A second deactivation meanwhile
// belongs to the teardown that runs and starts nothing again.
TEST_F(LineModeEnd, CaptureStopWithoutAnswerAndASecondDeactivation)
{
    start_up_with_lan_capture();
    send(MSG_LINE_DEACTIVATE, {}, 0);
    auto stop = capture.wait_for(MSG_CAPTURE_STOP);
    ASSERT_TRUE(stop);
    auto supervision = timer_of_kind(LMT_SCRIPT_OR_STOP);
    ASSERT_TRUE(supervision);
    EXPECT_EQ(supervision->delay_ms, 10000u);
    send(MSG_LINE_DEACTIVATE, {}, 0);
    EXPECT_TRUE(capture.quiet(300)) << "no second stop";
    slot0.expire(*supervision);
    auto ended = line_status(common);
    ASSERT_TRUE(ended) << task->err();
    EXPECT_EQ(ended->body, (Bytes{1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
}

} // namespace
