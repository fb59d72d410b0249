// A line mode brought up and down through the task's queue, as the
// controller does it: the configuration (5, 130), the programs started
// (stand-in log), the capture requests answered as the capture task
// answers them, the line up and counter reports, the deactivation (6) and
// the teardown in its order, and the final report to the controller and
// common_ctrl. linkknob runs as it is, against the device host's PHY; the
// counters come from the device host's /dev/sdrv2. The xDSL line modes run
// with xdsl_ctrl, oam_task (against the device host's /dev/oam_atm0) and
// the modemd stand-in beside line_mode_ctrl: modemd's ready message brings
// up the default OAM-loopback bridge, the activation takes it down, and the
// final report waits until it is up again.
#include "lmc_fixture.h"

#include "board_build.h"
#include "board_devices.h"
#include "board_path.h"
#include "byte_order.h"
#include "msg_types.h"
#include "named_rows.h"
#include "oam_task.h"
#include "records/lmc_records.h"
#include "records/lmc_timers.h"
#include "xdsl_ctrl.h"

#include <fstream>
#include <iterator>
#include <sstream>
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
    c.address(CFG_LAN_ADDR, {192, 168, 1, 1}).address(CFG_LAN_MASK, {255, 255, 255, 0}).address(CFG_LAN_GW, {192, 168, 1, 254});
    c.address(CFG_POOL_START, {192, 168, 1, 100}).address(CFG_POOL_END, {192, 168, 1, 200});
    c.address(CFG_WAN_ADDR, {198, 51, 100, 7}).address(CFG_WAN_MASK, {255, 255, 255, 0}).address(CFG_WAN_GW, {198, 51, 100, 1});
    c.address(CFG_DNS1, {198, 51, 100, 53});
    c.le32(CFG_LEASE_TIME, 3600).le16(CFG_LAN_LEASE_WAIT, 20).le16(CFG_WAN_LEASE_WAIT, 30);
    c.mac(CFG_LAN_MAC, {0x00, 0x11, 0x22, 0x33, 0x44, 0x55}).mac(CFG_WAN_MAC, {0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0x0f});
    return c;
}

// init_if's command line for the configurations above.
std::string init_if(const char* phase, const char* name, const char* protocol, const char* lan_mode,
                    const char* wan_mode = "STATIC_IP", const char* pvc = "0.0",
                    const char* wan = "198.51.100.7 255.255.255.0 198.51.100.1")
{
    return std::string("init_if ") + phase + " " + name + " " + protocol + " " + lan_mode +
           " 192.168.1.1 255.255.255.0 192.168.1.254 " + wan_mode + " " + wan +
           " AA:BB:CC:DD:EE:0F 00:11:22:33:44:55 " + pvc + "  0 0 0 0 0 0 0 0 0";
}

// The lease that the client script brings: address, netmask, gateway.
const char* const LEASE = "192.168.1.1 255.255.255.0 192.168.1.254";

const char* const UDHCPC_LAN = "udhcpc -f -s /etc/udhcpc.script -i eth0 -x 0 -V  -W  -X  -Y 0 -Z ";

// The xDSL side of a row.
enum : uint8_t {
    NO_XDSL = 0,      // an Ethernet line mode: no xDSL task is asked
    MODEMD_IDLE = 1,  // xdsl_ctrl and oam_task run, modemd was never started
    MODEMD_READY = 2, // modemd started and ready: the bridge runs
};

struct UpDownCase : kit::NamedRow {
    LineConfig config;
    LineConfigExt ext;
    const char* waiting;           // stand-ins that run until a signal ends them, blank-separated; the
                                   // first one's pid goes into the DHCP client script's commands
    std::vector<uint8_t> captures; // contexts requested during the activation, in order
    bool comes_up;
    uint16_t fire_kind;            // a line that does not come up: the step timer that ends it
    std::vector<std::string> programs;
    std::vector<uint8_t> stops;    // contexts stopped in the teardown, in order
    Bytes status;                  // MSG_LINE_STATUS body
    const char* phy;               // the PHY request of the set-up
    Bytes counters;                // the first counter record's head: interface id
    uint8_t xdsl = NO_XDSL;        // xdsl_ctrl and oam_task beside the task, modemd started or not
    std::vector<uint16_t> fire_up = {}; // step timers fired on the way up, in order
    char link = 0;                 // 'p': PPP, 'd': DHCP lease, from the scripts' commands
    uint16_t notice = 0;           // a message to the controller before the line is up
};

const Bytes UP_AND_STOPPED = {1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0};
const char* const OAM_BRIDGE = "brctl2684 -c 0 -e 0 -a 0.1.32";
const char* const LINE_BRIDGE = "brctl2684 -c 0 -e 0 -a 0.8.35";

LineConfig atm(uint8_t line_mode, uint8_t protocol)
{
    LineConfig c = eth(line_mode, protocol, STATIC_IP, 0);
    c.byte(CFG_VPI, 8).le16(CFG_VCI, 35);
    return c;
}

std::string ipoa_init_if(const char* phase)
{
    return init_if(phase, "KORVA_ADSL_LINE_MODE", "IPOA", "STATIC_IP", "STATIC_IP", "8.35");
}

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
        // Without modemd nothing answers the xDSL start: the line mode ends
        // with "unknown atm error" after 10 s, and the stop that xdsl_ctrl
        // drops ends after 10 s more.
        {"AdslWithoutModemd", atm(11, PROT_NO_PROT), {}, "", {}, false, LMT_SCRIPT_OR_STOP, {}, {},
         {0, 54, 0, 0, 0, 0, 0, 0, 0, 0, 1}, "", {}, MODEMD_IDLE, {LMT_SCRIPT_OR_STOP}},
        {"AdslBridge", atm(13, PROT_EOA), {}, "", {}, true, 0,
         {"modemd", OAM_BRIDGE, LINE_BRIDGE, init_if("UP_MAC", "KORVA_BRIDGE_LINE_MODE", "IP", "STATIC_IP", "STATIC_IP", "8.35"),
          init_if("DOWN", "KORVA_BRIDGE_LINE_MODE", "IP", "STATIC_IP", "STATIC_IP", "8.35"), "clear_dev_stat", OAM_BRIDGE},
         {}, UP_AND_STOPPED, "config 0x2e\n", {IF_ETH0}, MODEMD_READY},
        {"AdslRouter", atm(12, PROT_EOA), {}, "", {}, true, 0,
         {"modemd", OAM_BRIDGE, LINE_BRIDGE, init_if("UP_MAC", "KORVA_ROUTER_LINE_MODE", "EOA", "STATIC_IP", "STATIC_IP", "8.35"),
          "igmpproxy /etc/igmpproxy.conf", "dnsproxy -c /etc/dnsproxy.conf",
          "ipmasq START eth0 nas0 STATIC 198.51.100.7 ALL NAT_ENABLED",
          "ipmasq STOP eth0 nas0 STATIC 198.51.100.7 ALL NAT_ENABLED", init_if("DOWN", "KORVA_ROUTER_LINE_MODE", "EOA", "STATIC_IP", "STATIC_IP", "8.35"),
          "clear_dev_stat", OAM_BRIDGE},
         {}, {1, 0, 0, 0, 1, 0, 1, 0, 0, 0, 0}, "config 0x2e\n", {IF_ETH0}, MODEMD_READY, {LMT_IGMPPROXY_DELAY}},
        // The link data come as the scripts send them: the DHCP client
        // script's lease, released again by its deconfig; pppd's up script.
        {"EthDhcpClientLeaseFromItsScript", eth(14, PROT_IP, DHCP_CLIENT, 1), {}, "udhcpc", {CAPTURE_LAN}, true, 0,
         {init_if("PRE_UP", eth_name, "IP", "DHCP_CLIENT"), UDHCPC_LAN, init_if("UP", eth_name, "IP", "DHCP_CLIENT"),
          init_if("DOWN", eth_name, "IP", "DHCP_CLIENT"), "clear_dev_stat"},
         {CAPTURE_LAN}, UP_AND_STOPPED, "config 0x2e\n", {IF_ETH0}, NO_XDSL, {}, 'd'},
        // The WAN client's lease takes the WAN fields, which init_if then
        // gets.
        {"VdslWanDhcpClientLeaseFromItsScript", eth(36, PROT_IP, STATIC_IP, 0).byte(CFG_WAN_IP_MODE, DHCP_CLIENT), {},
         "udhcpc", {}, true, 0,
         {init_if("PRE_UP", "KORVA_VDSL_LINE_MODE", "IP", "STATIC_IP", "DHCP_CLIENT"),
          "udhcpc -f -s /etc/udhcpc.script -i eth1 -x 0 -V  -W  -X  -Y 0 -Z ",
          init_if("UP", "KORVA_VDSL_LINE_MODE", "IP", "STATIC_IP", "DHCP_CLIENT", "0.0", LEASE),
          init_if("DOWN", "KORVA_VDSL_LINE_MODE", "IP", "STATIC_IP", "DHCP_CLIENT", "0.0", LEASE), "clear_dev_stat"},
         {}, UP_AND_STOPPED, "", {}, NO_XDSL, {}, 'd'},
        {"EthPppoeLinkFromItsScripts", eth(14, PROT_PPPOE, DHCP_SERVER, 0), {}, "pppd", {}, true, 0,
         {init_if("UP_MAC", eth_name, "PPPOE", "STATIC_IP"), "pppd file /home/line_mode_0/ppp_options",
          init_if("DOWN", eth_name, "PPPOE", "STATIC_IP"), "clear_dev_stat"},
         {}, UP_AND_STOPPED, "config 0x2e\n", {IF_ETH0}, NO_XDSL, {}, 'p'},
        {"AdslPppoeLinkFromItsScripts", atm(11, PROT_PPPOE), {}, "pppd", {}, true, 0,
         {"modemd", OAM_BRIDGE, LINE_BRIDGE,
          init_if("UP_MAC", "KORVA_ADSL_LINE_MODE", "PPPOE", "STATIC_IP", "STATIC_IP", "8.35"),
          "pppd file /home/line_mode_0/ppp_options",
          init_if("DOWN", "KORVA_ADSL_LINE_MODE", "PPPOE", "STATIC_IP", "STATIC_IP", "8.35"), "clear_dev_stat",
          OAM_BRIDGE},
         {}, UP_AND_STOPPED, "", {}, MODEMD_READY, {}, 'p'},
        // PPPoA needs no bridge: after the xDSL start, init_if and then pppd
        // on the PVC, whose up script brings the link.
        {"AdslPppoaLinkFromItsScripts", atm(11, PROT_PPPOA), {}, "pppd", {}, true, 0,
         {"modemd", OAM_BRIDGE, init_if("UP_MAC", "KORVA_ADSL_LINE_MODE", "PPPOA", "STATIC_IP", "STATIC_IP", "8.35"),
          "pppd file /home/line_mode_0/ppp_options",
          init_if("DOWN", "KORVA_ADSL_LINE_MODE", "PPPOA", "STATIC_IP", "STATIC_IP", "8.35"), "clear_dev_stat",
          OAM_BRIDGE},
         {}, UP_AND_STOPPED, "", {}, MODEMD_READY, {}, 'p'},
        // The LAN client of DHCP_AUTO finds no server within its lease
        // wait: the controller hears that it is gone, and the DHCP server
        // takes its place.
        {"EthDhcpAutoFallsBackToTheServer", eth(14, PROT_IP, DHCP_AUTO, 0), {}, "udhcpc udhcpd", {}, true, 0,
         {init_if("PRE_UP", eth_name, "IP", "DHCP_AUTO"), UDHCPC_LAN, init_if("UP", eth_name, "IP", "DHCP_AUTO"),
          "udhcpd", init_if("DOWN", eth_name, "IP", "DHCP_AUTO"), "clear_dev_stat"},
         {}, UP_AND_STOPPED, "config 0x2e\n", {IF_ETH0}, NO_XDSL, {LMT_LEASE_WAIT}, 0, MSG_DHCP_CLIENT_GONE},
        // PPTP runs after the interfaces; its up script brings the link.
        {"EthPptpLinkFromItsScripts", eth(14, PROT_PPTP, STATIC_IP, 0).address(CFG_PPTP_SERVER, {192, 0, 2, 10}), {},
         "pptp", {}, true, 0,
         {init_if("UP_MAC", eth_name, "PPTP", "STATIC_IP"),
          "pptp 192.0.2.10 --linemodeid 0 file /home/line_mode_0/ppp_options",
          init_if("DOWN", eth_name, "PPTP", "STATIC_IP"), "clear_dev_stat"},
         {}, UP_AND_STOPPED, "config 0x2e\n", {IF_ETH0}, NO_XDSL, {}, 'p'},
        // IPoA: atmarpd, the interfaces, then the PVC's ARP entry and the
        // multicast route over atm0; with the WAN address alias added in
        // between and taken away in the teardown.
        {"AdslIpoa", atm(11, PROT_IPOA), {}, "atmarpd", {}, true, 0,
         {"modemd", OAM_BRIDGE, "atmarpd", ipoa_init_if("UP_MAC"), "atmarp -S atm0 0.8.35",
          "ip route add 224.0.0.0/240.0.0.0 dev atm0", ipoa_init_if("DOWN"), "clear_dev_stat", OAM_BRIDGE},
         {}, UP_AND_STOPPED, "", {}, MODEMD_READY},
        {"AdslIpoaWithWanAlias", atm(11, PROT_IPOA).byte(CFG_WAN_ALIAS, 1), {}, "atmarpd", {}, true, 0,
         {"modemd", OAM_BRIDGE, "atmarpd", ipoa_init_if("UP_MAC"), "wan_ip_alias START 192.168.1.1 255.255.255.0 atm0",
          "atmarp -S atm0 0.8.35", "ip route add 224.0.0.0/240.0.0.0 dev atm0",
          "wan_ip_alias STOP 192.168.1.1 255.255.255.0 atm0", ipoa_init_if("DOWN"), "clear_dev_stat", OAM_BRIDGE},
         {}, {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0}, "", {}, MODEMD_READY},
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

    // modemd reported ready through xdsl_ctrl: the bridge runs once the
    // controller has the ready answer.
    void start_xdsl(uint8_t xdsl_side)
    {
        oam = std::make_unique<kit::TaskChild>(OAM_TASK, nullptr, oam_task, slot0.queue());
        xdsl = std::make_unique<kit::TaskChild>(XDSL_CTRL, nullptr, xdsl_ctrl, slot0.queue());
        ASSERT_TRUE(oam->started() && xdsl->started());
        if (xdsl_side == MODEMD_IDLE)
            return;
        kit::send_to_slot(XDSL_CTRL, MSG_XDSL_START, {0}, 3, 0, 8);
        auto ready = drv.wait_for(MSG_XDSL_CTRL_READY, 20000);
        ASSERT_TRUE(ready) << task->err() << xdsl->err();
        EXPECT_EQ(Bytes(ready->ctrl, ready->ctrl + 3), (Bytes{3, 0, 8}));
        // The activation's stop reaches the bridge's program, not the child
        // that has yet to exec it.
        ASSERT_TRUE(standins.wait_for_run("brctl2684"));
    }

    void TearDown() override
    {
        LineModeTask::TearDown();
        xdsl.reset();
        oam.reset();
    }

    // The counter timer of a line mode whose counters start before its
    // last step (pppd's hold time).
    std::optional<kit::TimerRequest> early_tick;
    kit::DevHost host;
    // modemd is its stand-in here: it reports ready without a DSL daemon.
    kit::BoardProgramsInPath board_programs{{"modemd"}};
    kit::SlotQueue capture{TCPDUMP};
    std::unique_ptr<kit::TaskChild> oam;
    std::unique_ptr<kit::TaskChild> xdsl;
};

TEST_P(LineUpAndDown, StepsReportsAndTeardownOrder)
{
    const UpDownCase& c = GetParam();
    host.sdrv2_counters("eth0", "rx_packets 10\nrx_bytes 1500\ncollisions 2\ntx_bytes 999\n");
    std::istringstream waiting_names(c.waiting);
    std::vector<std::string> waiting_programs{std::istream_iterator<std::string>(waiting_names), {}};
    for (const std::string& program : waiting_programs)
        standins.set(program, "WAIT", "signal");
    if (c.xdsl == MODEMD_READY)
        for (const char* program : {"brctl2684", "igmpproxy", "dnsproxy"})
            standins.set(program, "WAIT", "signal");
    // The bound client's release is a SIGUSR2 that udhcpc takes.
    standins.set("udhcpc", "IGNORE", "USR2");
    start();
    if (c.xdsl != NO_XDSL) {
        ASSERT_NO_FATAL_FAILURE(start_xdsl(c.xdsl));
    }
    send(MSG_LINE_CONFIG, c.config.bytes, 0);
    send(MSG_LINE_CONFIG_EXT, c.ext.bytes, 0);
    auto counted = common.wait_for(MSG_LINE_CONFIG);
    ASSERT_TRUE(counted);
    EXPECT_EQ(counted->body, c.config.bytes);

    for (uint8_t context : c.captures)
        answer_capture_start(context);
    // The counters start with the interfaces, before the steps fired here.
    bool first_counters_seen = false;
    if (c.comes_up && !c.fire_up.empty() && !c.counters.empty()) {
        expect_counters(c.counters, 100);
        first_counters_seen = true;
    }
    // A step timer that ends the wait of a program fires once the program
    // runs as itself.
    if (!c.fire_up.empty() && !waiting_programs.empty()) {
        ASSERT_TRUE(standins.wait_for_run(waiting_programs[0]));
    }
    for (uint16_t kind : c.fire_up) {
        auto step = timer_of_kind(kind, 20000);
        ASSERT_TRUE(step) << task->err();
        slot0.expire(*step);
    }
    // A program that runs on is signalled as itself, not as the child that
    // has yet to exec it.
    std::optional<kit::StandinRun> waiting;
    for (auto program = waiting_programs.rbegin(); program != waiting_programs.rend(); ++program) {
        waiting = standins.wait_for_run(*program);
        ASSERT_TRUE(waiting) << *program;
    }
    std::string pid = waiting ? std::to_string(waiting->pid) : "";
    if (c.link == 'd') {
        inject({"LC-dhcp-bound", "0", pid, "eth0", "192.168.1.1", "255.255.255.0", "192.168.1.254", "600",
                "192.168.1.254"});
    } else if (c.link == 'p') {
        inject({"LC-pppd-ip-up", "0", "ppp0", "10.0.0.1", "10.0.0.254", "192.0.2.53"});
        std::optional<kit::TimerRequest> hold;
        while ((hold = slot0.next_start()) && hold->kind() != LMT_PPP_HOLD)
            if (hold->kind() == LMT_COUNTERS)
                early_tick = hold;
        ASSERT_TRUE(hold);
        slot0.expire(*hold);
    }
    if (c.notice != 0) {
        ASSERT_TRUE(drv.wait_for(c.notice, 20000)) << task->err();
    }
    if (c.comes_up) {
        auto up = drv.wait_for(MSG_LINE_UP, 20000);
        ASSERT_TRUE(up) << task->err();
        EXPECT_EQ(Bytes(up->ctrl, up->ctrl + 3), (Bytes{1, 0, 8}));
        if (!c.counters.empty()) {
            if (!first_counters_seen)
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

    auto shown = line_status(drv, 20000);
    ASSERT_TRUE(shown) << task->err();
    EXPECT_EQ(shown->body, c.status);
    auto ended = line_status(common);
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->body, c.status);

    // The bridge is up again before the final report; its program may
    // exec just after.
    if (c.xdsl == MODEMD_READY) {
        EXPECT_TRUE(kit::eventually([&] { return standins.runs().back().argv.back() == "0.1.32"; }, 5000));
    }
    std::vector<std::string> programs;
    for (const kit::StandinRun& run : standins.runs_in_start_order())
        programs.push_back(kit::joined(run.argv));
    EXPECT_EQ(programs, c.programs);
    EXPECT_EQ(host.ephy_requests(), c.phy);
    // test_ctrl hears when a router's LAN side is up (its players then bind
    // to eth0) and when it is down again.
    bool router = c.config.bytes[CFG_LINE_MODE] == 12 && c.comes_up;
    auto if_up = test.wait_for(MSG_ETH_IF_UP, router ? 5000 : 100);
    EXPECT_EQ(bool(if_up), router);
    if (if_up) {
        EXPECT_EQ(Bytes(if_up->ctrl, if_up->ctrl + 3), (Bytes{1, 0, 8}));
        EXPECT_TRUE(test.wait_for(MSG_ETH_IF_DOWN));
    }
    for (uint8_t context : c.stops) {
        const char* last = context == CAPTURE_LAN ? "/home/line_mode_0/tcpdumpLANlast.log" : "/home/line_mode_0/tcpdumpWANlast.log";
        EXPECT_NE(kit::read_file(root(last)).find("capture of "), std::string::npos) << last;
    }
}

INSTANTIATE_TEST_SUITE_P(LineModeCtrl, LineUpAndDown, testing::ValuesIn(up_down_cases()), kit::RowName());

} // namespace
