// A line mode brought up and down through the task's queue, as the
// controller does it: the configuration (5, 130), the programs started
// (stand-in log), the capture requests answered as the capture task
// answers them, the line up and counter reports, the deactivation (6) and
// the teardown in its order, and the final report to the controller and
// common_ctrl. linkknob runs as it is, against the device host's PHY; the
// counters come from the device host's /dev/sdrv2.
#include "lmc_fixture.h"

#include "board_build.h"
#include "board_devices.h"
#include "board_path.h"
#include "byte_order.h"
#include "lmc_data.h"
#include "msg_types.h"

#include <fstream>
#include <sys/stat.h>
#include <utility>

using kit::Bytes;
using lmc_test::LineConfig;
using lmc_test::LineConfigExt;

namespace {

LineConfig eth(uint8_t line_mode, uint8_t protocol, uint8_t lan_ip_mode, uint8_t capture)
{
    LineConfig c(line_mode, protocol);
    c.byte(CFG_LAN_IP_MODE, lan_ip_mode).byte(CFG_CAPTURE, capture);
    c.text(CFG_PPP_USER, CFG_PPP_USER_LEN, "anna").text(CFG_PPP_PASSWORD, CFG_PPP_PASSWORD_LEN, "pw");
    c.addr(CFG_LAN_ADDR, {192, 168, 1, 1}).addr(CFG_LAN_MASK, {255, 255, 255, 0}).addr(CFG_LAN_GW, {192, 168, 1, 254});
    c.addr(CFG_POOL_START, {192, 168, 1, 100}).addr(CFG_POOL_END, {192, 168, 1, 200});
    c.addr(CFG_WAN_ADDR, {198, 51, 100, 7}).addr(CFG_WAN_MASK, {255, 255, 255, 0}).addr(CFG_WAN_GW, {198, 51, 100, 1});
    c.addr(CFG_DNS1, {198, 51, 100, 53});
    c.le32(CFG_LEASE_TIME, 3600).le16(CFG_LAN_LEASE_WAIT, 20).le16(CFG_WAN_LEASE_WAIT, 30);
    c.mac(CFG_LAN_MAC, {0x00, 0x11, 0x22, 0x33, 0x44, 0x55}).mac(CFG_WAN_MAC, {0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0x0f});
    return c;
}

// init_if's command line for the configurations above.
std::string init_if(const char* phase, const char* name, const char* protocol, const char* lan_mode,
                    const char* wan_mode = "STATIC_IP")
{
    return std::string("init_if ") + phase + " " + name + " " + protocol + " " + lan_mode +
           " 192.168.1.1 255.255.255.0 192.168.1.254 " + wan_mode +
           " 198.51.100.7 255.255.255.0 198.51.100.1 AA:BB:CC:DD:EE:0F 00:11:22:33:44:55 0.0  0 0 0 0 0 0 0 0 0";
}

const char* const UDHCPC_LAN = "udhcpc -f -s /etc/udhcpc.script -i eth0 -x 0 -V  -W  -X  -Y 0 -Z ";

struct UpDownCase {
    const char* name;
    LineConfig config;
    LineConfigExt ext;
    const char* waiting;           // stand-ins that run until a signal ends them
    std::vector<uint8_t> captures; // contexts requested during the activation, in order
    bool comes_up;
    uint16_t fire_kind;            // a line that does not come up: the step timer that ends it
    std::vector<std::string> programs;
    std::vector<uint8_t> stops;    // contexts stopped in the teardown, in order
    Bytes status;                  // MSG_LINE_STATUS body
    const char* phy;               // the PHY request of the set-up
    Bytes counters;                // the first counter record's head: interface id
    char link = 0;                 // 'p': PPP, 'd': DHCP lease, from the scripts' commands
};

void PrintTo(const UpDownCase& c, std::ostream* os) { *os << c.name; }

const Bytes UP_AND_STOPPED = {1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0};

std::vector<UpDownCase> up_down_cases()
{
    const char* eth_name = "KORVA_ETH_LINE_MODE";
    return {
        {"EthStaticAddress", eth(14, PROT_IP, STATIC_IP, 0), {}, "", {}, true, 0,
         {init_if("UP_MAC", eth_name, "IP", "STATIC_IP"), init_if("DOWN", eth_name, "IP", "STATIC_IP"), "clear_dev_stat"},
         {}, UP_AND_STOPPED, "config 0x2e\n", {IF_ETH0}},
        {"EthStaticAddressWithCapture", eth(14, PROT_IP, STATIC_IP, 1), {}, "", {CAPTURE_LAN}, true, 0,
         {init_if("UP_MAC", eth_name, "IP", "STATIC_IP"), init_if("DOWN", eth_name, "IP", "STATIC_IP"), "clear_dev_stat"},
         {CAPTURE_LAN}, UP_AND_STOPPED, "config 0x2e\n", {IF_ETH0}},
        {"EthDhcpServerFixedPhy", eth(14, PROT_IP, DHCP_SERVER, 0),
         LineConfigExt().byte(EXT_PHY_FIXED, 1).byte(EXT_PHY_SPEED, 1).byte(EXT_PHY_FLOW, 1), "udhcpd", {}, true, 0,
         {init_if("UP_MAC", eth_name, "IP", "DHCP_SERVER"), "udhcpd", init_if("DOWN", eth_name, "IP", "DHCP_SERVER"),
          "clear_dev_stat"},
         {}, UP_AND_STOPPED, "config 0x04\n", {IF_ETH0}},
        {"EthDhcpServerWithCapture", eth(14, PROT_IP, DHCP_SERVER, 1), {}, "udhcpd", {CAPTURE_LAN}, true, 0,
         {init_if("UP_MAC", eth_name, "IP", "DHCP_SERVER"), "udhcpd", init_if("DOWN", eth_name, "IP", "DHCP_SERVER"),
          "clear_dev_stat"},
         {CAPTURE_LAN}, UP_AND_STOPPED, "config 0x2e\n", {IF_ETH0}},
        {"EthWithoutProtocol", eth(15, PROT_NO_PROT, STATIC_IP, 0), {}, "", {}, true, 0,
         {init_if("UP_MAC", "KORVA_ETH_NO_PROTOCOL_LINE_MODE", "NO_PROT", "STATIC_IP"),
          init_if("DOWN", "KORVA_ETH_NO_PROTOCOL_LINE_MODE", "NO_PROT", "STATIC_IP"), "clear_dev_stat"},
         {}, UP_AND_STOPPED, "config 0x2e\n", {}},
        // A bridge captures its WAN side, then its LAN side, before it is up.
        {"VdslBridgeCapturesBothSides", eth(38, PROT_IP, STATIC_IP, 1), {}, "", {CAPTURE_WAN, CAPTURE_LAN}, true, 0,
         {init_if("UP_MAC", "KORVA_VDSL_BRIDGE_LINE_MODE", "IP", "STATIC_IP"),
          init_if("DOWN", "KORVA_VDSL_BRIDGE_LINE_MODE", "IP", "STATIC_IP"), "clear_dev_stat"},
         {CAPTURE_LAN, CAPTURE_WAN}, UP_AND_STOPPED, "", {IF_ETH0}},
        {"VdslStaticWan", eth(36, PROT_IP, STATIC_IP, 0), {}, "", {}, true, 0,
         {init_if("UP_MAC", "KORVA_VDSL_LINE_MODE", "IP", "STATIC_IP"),
          init_if("DOWN", "KORVA_VDSL_LINE_MODE", "IP", "STATIC_IP"), "clear_dev_stat"},
         {}, UP_AND_STOPPED, "", {}},
        // The DHCP client waits for its lease, which the client script's
        // commands bring; without them the lease wait ends the line mode.
        {"EthDhcpClientUntilItsLeaseWait", eth(14, PROT_IP, DHCP_CLIENT, 1), {}, "udhcpc", {CAPTURE_LAN}, false,
         LMT_LEASE_WAIT,
         {init_if("PRE_UP", eth_name, "IP", "DHCP_CLIENT"), UDHCPC_LAN, init_if("DOWN", eth_name, "IP", "DHCP_CLIENT"),
          "clear_dev_stat"},
         {CAPTURE_LAN}, {0, 13, 0, 0, 1, 0, 0, 0, 0, 0, 0}, "config 0x2e\n", {}},
        // pppd ends before its link is up.
        {"EthPppoeUntilPppdEnds", eth(14, PROT_PPPOE, DHCP_SERVER, 0), {}, "", {}, false, 0,
         {init_if("UP_MAC", eth_name, "PPPOE", "STATIC_IP"), "pppd file /home/line_mode_0/ppp_options",
          init_if("DOWN", eth_name, "PPPOE", "STATIC_IP"), "clear_dev_stat"},
         {}, {0, 5, 1, 0, 1, 0, 0, 0, 0, 0, 0}, "config 0x2e\n", {}},
        // The link data come as the scripts send them: the DHCP client
        // script's lease, released again by its deconfig; pppd's up script.
        {"EthDhcpClientLeaseFromItsScript", eth(14, PROT_IP, DHCP_CLIENT, 1), {}, "udhcpc", {CAPTURE_LAN}, true, 0,
         {init_if("PRE_UP", eth_name, "IP", "DHCP_CLIENT"), UDHCPC_LAN, init_if("UP", eth_name, "IP", "DHCP_CLIENT"),
          init_if("DOWN", eth_name, "IP", "DHCP_CLIENT"), "clear_dev_stat"},
         {CAPTURE_LAN}, UP_AND_STOPPED, "config 0x2e\n", {IF_ETH0}, 'd'},
        {"EthPppoeLinkFromItsScripts", eth(14, PROT_PPPOE, DHCP_SERVER, 0), {}, "pppd", {}, true, 0,
         {init_if("UP_MAC", eth_name, "PPPOE", "STATIC_IP"), "pppd file /home/line_mode_0/ppp_options",
          init_if("DOWN", eth_name, "PPPOE", "STATIC_IP"), "clear_dev_stat"},
         {}, UP_AND_STOPPED, "config 0x2e\n", {IF_ETH0}, 'p'},
        // The xDSL start is not part of this build: an ATM line mode ends there.
        {"AdslEndsAtItsXdslStart", eth(11, PROT_NO_PROT, STATIC_IP, 0), {}, "", {}, false, 0, {"clear_dev_stat"}, {},
         {0, 40, 0, 0, 0, 0, 0, 0, 0, 0, 0}, "", {}},
        // Line modes 28 and 29 have no activation steps: refused, not left
        // without a report.
        {"LineMode28IsRefused", eth(28, PROT_IP, STATIC_IP, 0), {}, "", {}, false, 0, {"clear_dev_stat"}, {},
         {0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0}, "", {}},
    };
}

class LineUpAndDown : public lmc_test::LineModeTask, public testing::WithParamInterface<UpDownCase> {
protected:
    void SetUp() override { ASSERT_TRUE(host.serving()); }

    // The capture task's answer to a request of the context.
    void answer_capture_start(uint8_t context)
    {
        auto request = capture.wait_for(MSG_CAPTURE_START);
        ASSERT_TRUE(request);
        ASSERT_EQ(request->body.size(), 229u);
        EXPECT_EQ(request->body[0], context);
        EXPECT_EQ(get_be32(request->body.data() + 1), uint32_t(LINE_MODE_CTRL));
        std::string iface(reinterpret_cast<const char*>(request->body.data() + 5));
        std::string file(reinterpret_cast<const char*>(request->body.data() + 142));
        EXPECT_EQ(file, context == CAPTURE_LAN ? "/home/line_mode_0/tcpdumpLAN.log" : "/home/line_mode_0/tcpdumpWAN.log");
        EXPECT_EQ(get_be16(request->body.data() + 73), 0xFFFF);
        EXPECT_EQ(get_be16(request->body.data() + 76), 10);
        EXPECT_EQ(get_be32(request->body.data() + 206), 500000u);
        EXPECT_EQ(get_be32(request->body.data() + 210), 1u);
        EXPECT_EQ(get_be32(request->body.data() + 214), 0xFFFFFFFFu);
        EXPECT_EQ(request->body[218], 0);
        EXPECT_EQ(Bytes(request->ctrl, request->ctrl + 3), (Bytes{1, 0, 8}));
        std::ofstream(root(file)) << "capture of " << iface;
        send(MSG_CAPTURE_STARTED, {1, context}, 0, 1, 0);
    }

    void answer_capture_stop(uint8_t context)
    {
        auto stop = capture.wait_for(MSG_CAPTURE_STOP);
        ASSERT_TRUE(stop);
        EXPECT_EQ(stop->body, (Bytes{context}));
        send(MSG_CAPTURE_ENDED, {context}, 0, 1, 0);
    }

    void expect_counters(const Bytes& head, uint32_t delay_ms)
    {
        auto tick = early_tick ? std::exchange(early_tick, std::nullopt) : timer_of_kind(LMT_COUNTERS);
        ASSERT_TRUE(tick);
        EXPECT_EQ(tick->delay_ms, delay_ms);
        slot0.expire(*tick);
        auto report = drv.wait_for(MSG_IF_STATISTICS);
        ASSERT_TRUE(report);
        ASSERT_EQ(report->body.size(), 212u);
        expect_record(report->body, head);
    }

    static void expect_record(const Bytes& body, const Bytes& head)
    {
        if (head.empty()) {
            EXPECT_EQ(body, Bytes(212, 0));
            return;
        }
        EXPECT_EQ(body[0], head[0]);
        EXPECT_EQ(get_le32(body.data() + 1), 10u) << "rx packets";
        EXPECT_EQ(get_le32(body.data() + 21), 1500u) << "rx bytes";
        EXPECT_EQ(get_le32(body.data() + 45), 2u) << "collisions";
        EXPECT_EQ(get_le32(body.data() + 49), 999u) << "tx bytes";
        EXPECT_EQ(Bytes(body.begin() + 53, body.end()), Bytes(212 - 53, 0));
    }

    // The counter timer of a line mode whose counters start before its
    // last step (pppd's hold time).
    std::optional<kit::TimerRequest> early_tick;
    kit::DevHost host;
    kit::BoardProgramsInPath board_programs;
    kit::SlotQueue capture{TCPDUMP};
};

TEST_P(LineUpAndDown, StepsReportsAndTeardownOrder)
{
    const UpDownCase& c = GetParam();
    host.sdrv2_counters("eth0", "rx_packets 10\nrx_bytes 1500\ncollisions 2\ntx_bytes 999\n");
    for (const char* program : {"udhcpd", "udhcpc", "pppd"})
        if (std::string(c.waiting) == program)
            standins.set(program, "WAIT", "signal");
    // The bound client's release is a SIGUSR2 that udhcpc takes.
    standins.set("udhcpc", "IGNORE", "USR2");
    start();
    send(MSG_LINE_CONFIG, c.config.bytes, 0);
    send(MSG_LINE_CONFIG_EXT, c.ext.bytes, 0);
    auto counted = common.wait_for(MSG_LINE_CONFIG);
    ASSERT_TRUE(counted);
    EXPECT_EQ(counted->body, c.config.bytes);

    for (uint8_t context : c.captures)
        answer_capture_start(context);
    // A program that runs on is signalled as itself, not as the child that
    // has yet to exec it.
    std::optional<kit::StandinRun> waiting;
    if (*c.waiting) {
        waiting = standins.wait_for_run(c.waiting);
        ASSERT_TRUE(waiting);
    }
    std::string pid = waiting ? std::to_string(waiting->pid) : "";
    if (c.link == 'd') {
        inject({"LC-dhcp-bound", "0", pid, "eth0", "192.168.1.1", "255.255.255.0", "192.168.1.254", "600",
                "192.168.1.254"});
    } else if (c.link == 'p') {
        inject({"LC-pppd-ip-up", "0", "ppp0", "10.0.0.1", "10.0.0.254", "192.0.2.53"});
        std::optional<kit::TimerRequest> hold;
        while ((hold = slot0.next_start()) && hold->user_id() >> 16 != LMT_PPP_HOLD)
            if (hold->user_id() >> 16 == LMT_COUNTERS)
                early_tick = hold;
        ASSERT_TRUE(hold);
        slot0.expire(*hold);
    }
    if (c.comes_up) {
        auto up = drv.wait_for(MSG_LINE_UP);
        ASSERT_TRUE(up) << task->err();
        EXPECT_EQ(Bytes(up->ctrl, up->ctrl + 3), (Bytes{1, 0, 8}));
        if (!c.counters.empty()) {
            expect_counters(c.counters, 100);
            expect_counters(c.counters, 1000);
        }
        send(MSG_LINE_DEACTIVATE, {}, 0);
        auto last = drv.wait_for(MSG_IF_STATISTICS);
        ASSERT_TRUE(last);
        expect_record(last->body, c.counters);
        if (c.link == 'd') {
            ASSERT_TRUE(timer_of_kind(LMT_SCRIPT_OR_STOP));
            inject({"LC-dhcp-deconfig", "0", pid});
        }
    } else if (c.fire_kind != 0) {
        auto wait = timer_of_kind(c.fire_kind);
        ASSERT_TRUE(wait);
        slot0.expire(*wait);
    }
    for (uint8_t context : c.stops)
        answer_capture_stop(context);

    auto shown = line_status(drv);
    ASSERT_TRUE(shown) << task->err();
    EXPECT_EQ(shown->body, c.status);
    auto ended = line_status(common);
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->body, c.status);

    std::vector<std::string> programs;
    for (const kit::StandinRun& run : standins.runs())
        programs.push_back(kit::joined(run.argv));
    EXPECT_EQ(programs, c.programs);
    EXPECT_EQ(host.ephy_requests(), c.phy);
    for (uint8_t context : c.stops) {
        const char* last = context == CAPTURE_LAN ? "/home/line_mode_0/tcpdumpLANlast.log" : "/home/line_mode_0/tcpdumpWANlast.log";
        EXPECT_NE(kit::read_file(root(last)).find("capture of "), std::string::npos) << last;
    }
}

INSTANTIATE_TEST_SUITE_P(LineModeCtrl, LineUpAndDown, testing::ValuesIn(up_down_cases()),
                         [](const testing::TestParamInfo<UpDownCase>& info) { return std::string(info.param.name); });

} // namespace
