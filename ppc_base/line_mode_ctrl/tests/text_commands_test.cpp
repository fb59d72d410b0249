// The text commands of line_mode_ctrl as the scripts and the operator send
// them: through msginject, into the task's queue. The link data they bring
// go to the controller, the record and the resolver file (compared with
// golden files); pppd's own log lines and events become PPP events.
#include "lmc_fixture.h"

#include "board_build.h"
#include "board_path.h"
#include "byte_order.h"
#include "msg_types.h"
#include "named_rows.h"
#include "programs/lmc_programs.h"
#include "records/lmc_records.h"
#include "records/lmc_timers.h"

#include <csignal>
#include <cstdlib>
#include <fstream>

using kit::Bytes;
using lmc_test::LineConfig;
using lmc_test::prepare_record;

namespace {

constexpr const char* CONFIGURED_RESOLV = "search example.net\nnameserver 198.51.100.53\n";

std::string golden_path(const std::string& name) { return std::string(KORVA_GOLDEN_DIR) + "/" + name + ".txt"; }

class TextCommands : public lmc_test::LineModeTask {
protected:
    // The resolver file against its golden file; KORVA_UPDATE_GOLDEN=1
    // writes the golden file anew.
    void expect_resolv(const std::string& golden)
    {
        std::string written = kit::read_file(root("/etc/resolv.conf"));
        if (std::getenv("KORVA_UPDATE_GOLDEN") != nullptr)
            std::ofstream(golden_path(golden)) << written;
        EXPECT_EQ(written, kit::read_file(golden_path(golden))) << golden;
    }

    // A message of the pppd build: its pid in 16 bits, then the text. The
    // body as sent.
    Bytes pppd_msg(uint16_t type, pid_t pid, const std::string& text, uint8_t line_mode_id, bool nul = true)
    {
        Bytes body = {uint8_t(uint32_t(pid) >> 8), uint8_t(pid)};
        body.insert(body.end(), text.begin(), text.end());
        if (nul)
            body.push_back(0);
        send(type, body, line_mode_id);
        return body;
    }

    kit::BoardProgramsInPath board_programs;
};

// --- The operator's commands ---

struct ActivateCase : kit::NamedRow {
    const char* password_setting; // nullptr: unset
    const char* password;         // in the configuration
};

const ActivateCase activate_cases[] = {
    {"DefaultPassword", nullptr, "kemu"},
    {"PasswordFromTheSetting", "s3cret", "s3cret"},
};

class LineActivate : public TextCommands, public testing::WithParamInterface<ActivateCase> {
protected:
    void TearDown() override
    {
        unsetenv("LMC_TEST_LINE_PASSWORD");
        TextCommands::TearDown();
    }
};

// The canned configuration names line mode 32, which the validation
// refuses: common_ctrl gets its copy, and the report says "Wrong Mode".
TEST_P(LineActivate, PassesTheCannedConfigurationAndIsRefused)
{
    const ActivateCase& c = GetParam();
    if (c.password_setting)
        setenv("LMC_TEST_LINE_PASSWORD", c.password_setting, 1);
    start();
    inject({"LC-line-activate", "0"});
    auto copy = common.wait_for(MSG_LINE_CONFIG);
    ASSERT_TRUE(copy) << task->err();
    EXPECT_EQ(Bytes(copy->ctrl, copy->ctrl + 3), (Bytes{1, 0, 8}));
    ASSERT_EQ(copy->body.size(), size_t(LINE_CONFIG_LEN));
    const uint8_t* b = copy->body.data();
    EXPECT_EQ(b[CFG_LINE_MODE], 32);
    EXPECT_EQ(b[CFG_PROTOCOL], PROT_IP);
    EXPECT_EQ(Bytes(b + CFG_VPI, b + CFG_ENCAPS + 1), (Bytes{1, 32, 0, 0}));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(b + CFG_PPP_USER)), "user");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(b + CFG_PPP_PASSWORD)), c.password);
    EXPECT_EQ(b[CFG_LAN_IP_MODE], DHCP_CLIENT);
    EXPECT_EQ(Bytes(b + CFG_LAN_MASK, b + CFG_LAN_MASK + 4), (Bytes{0, 255, 255, 255}));
    EXPECT_EQ(get_le16(b + CFG_LAN_LEASE_WAIT), 20);
    EXPECT_EQ(Bytes(b + CFG_DNS1, b + CFG_DNS1 + 4), Bytes(b + CFG_LAN_GW, b + CFG_LAN_GW + 4));

    auto shown = line_status(drv);
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->body, (Bytes{0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    auto ended = line_status(common);
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->body, shown->body);
}

INSTANTIATE_TEST_SUITE_P(LineModeCtrl, LineActivate, testing::ValuesIn(activate_cases), kit::RowName());

// A command whose word 2 names no record is dropped: the next command is
// the first that the task answers.
TEST_F(TextCommands, LineIdOutsideTheRecordsIsDropped)
{
    start();
    for (const char* id : {"7", "256", "-1", ""})
        inject({"LC-line-activate", id});
    inject({"LC-line-deactivate", "1"});
    auto first = drv.read();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->type, MSG_IF_STATISTICS);
    EXPECT_EQ(first->ctrl[1], 1);
    EXPECT_FALSE(common.wait_for(MSG_LINE_CONFIG, 200));
}

// On an idle record the deactivation still reports the counters, runs the
// last teardown step and ends with a final report.
TEST_F(TextCommands, LineDeactivateOnAnIdleRecord)
{
    start();
    inject({"LC-line-deactivate", "0"});
    auto counters = drv.wait_for(MSG_IF_STATISTICS);
    ASSERT_TRUE(counters) << task->err();
    auto shown = line_status(drv);
    ASSERT_TRUE(shown) << task->err();
    EXPECT_EQ(shown->body[ST_CAUSE], 0);
    auto run = standins.wait_for_run("clear_dev_stat");
    EXPECT_TRUE(run);
}

// --- PPP ---

LineConfig ppp_config(uint8_t wan_alias)
{
    LineConfig c(11, PROT_PPPOE);
    c.text(CFG_PPP_USER, CFG_PPP_USER_LEN, "anna@isp").text(CFG_PPP_PASSWORD, CFG_PPP_PASSWORD_LEN, "pw");
    c.address(CFG_DNS1, {198, 51, 100, 53}).byte(CFG_WAN_ALIAS, wan_alias).byte(CFG_PPP_HOLD, 3);
    c.address(CFG_WAN_ADDR, {198, 51, 100, 7}).address(CFG_WAN_MASK, {255, 255, 255, 255});
    return c;
}

void start_pppd(uint8_t wan_alias)
{
    prepare_record(1, ppp_config(wan_alias));
    pLineMode->pppoe_if = IF_NAS0;
    std::ofstream(board_path("/etc/resolv.conf")) << CONFIGURED_RESOLV;
    lmc_start_pppd();
}

const std::vector<std::string> IP_UP = {"LC-pppd-ip-up", "1",        "ppp0",       "10.0.0.1",
                                        "10.0.0.254",    "192.0.2.53", "192.0.2.54"};

// ip-up: the link data to the controller (last octet first), the PPP DNS
// servers in place of the configured ones; ip-down: they go again.
TEST_F(TextCommands, PppUpAndDownRewriteTheResolverFile)
{
    standins.set("pppd", "WAIT", "signal");
    start([] { start_pppd(0); });
    ASSERT_TRUE(standins.wait_for_run("pppd"));
    inject(IP_UP);
    auto up = drv.wait_for(MSG_PPP_IP_UP);
    ASSERT_TRUE(up) << task->err();
    EXPECT_EQ(Bytes(up->ctrl, up->ctrl + 3), (Bytes{1, 1, 8}));
    EXPECT_EQ(up->body, (Bytes{1, 0, 0, 10, 254, 0, 0, 10, 53, 2, 0, 192, 54, 2, 0, 192}));
    expect_resolv("ResolvPppIpUp");
    // The link up step: the hold timer of the configuration (3 + 2 s).
    auto hold = timer_of_kind(LMT_PPP_HOLD);
    ASSERT_TRUE(hold);
    EXPECT_EQ(hold->delay_ms, 5000u);

    inject({"LC-pppd-ip-down", "1", "120", "4096", "8192"});
    auto down = drv.wait_for(MSG_PPP_IP_DOWN);
    ASSERT_TRUE(down);
    EXPECT_EQ(down->body, (Bytes{120, 0, 0, 0, 0, 16, 0, 0, 0, 32, 0, 0}));
    expect_resolv("ResolvPppIpDown");
}

TEST_F(TextCommands, PppUpWithWanAliasLeavesTheResolverFile)
{
    standins.set("pppd", "WAIT", "signal");
    start([] { start_pppd(1); });
    ASSERT_TRUE(standins.wait_for_run("pppd"));
    inject(IP_UP);
    ASSERT_TRUE(drv.wait_for(MSG_PPP_IP_UP));
    EXPECT_EQ(kit::read_file(root("/etc/resolv.conf")), CONFIGURED_RESOLV);
}

// An ip-down while the line is up marks the line mode: when it is taken
// down, pppd, whose link is gone and which ends by itself, gets no stop
// signal, and the final report says "Unexpected IP down Error" (8).
TEST_F(TextCommands, PppIpDownWhileUpEndsTheLineModeWithCause8)
{
    standins.set("pppd", "WAIT", "signal");
    start([] { start_pppd(0); });
    auto run = standins.wait_for_run("pppd");
    ASSERT_TRUE(run);
    inject(IP_UP);
    auto hold = timer_of_kind(LMT_PPP_HOLD);
    ASSERT_TRUE(hold);
    slot0.expire(*hold);
    ASSERT_TRUE(drv.wait_for(MSG_LINE_UP)) << task->err();
    inject({"LC-pppd-ip-down", "1", "0", "0", "0"});
    ASSERT_TRUE(drv.wait_for(MSG_PPP_IP_DOWN));

    send(MSG_LINE_DEACTIVATE, {}, 1);
    ASSERT_TRUE(timer_of_kind(LMT_SCRIPT_OR_STOP));
    ASSERT_TRUE(kit::eventually([&] { return kit::catches(run->pid, SIGUSR1); }, 5000));
    kill(run->pid, SIGUSR1);
    auto exit_report = drv.wait_for(MSG_PPPD_EXIT);
    ASSERT_TRUE(exit_report) << task->err();
    EXPECT_EQ(exit_report->body, (Bytes{1, 0})) << "pppd ended by itself, not by a signal";
    auto shown = line_status(drv);
    ASSERT_TRUE(shown) << task->err();
    EXPECT_EQ(Bytes(shown->body.begin(), shown->body.begin() + 2), (Bytes{0, 8}));
    EXPECT_EQ(shown->body[ST_STOP_TIMEOUT], 0);
}

// pppd runs on record 1 with its link up.
class PppLinkUp : public TextCommands {
protected:
    void SetUp() override
    {
        standins.set("pppd", "WAIT", "signal");
        start([] { start_pppd(0); });
        auto run = standins.wait_for_run("pppd");
        ASSERT_TRUE(run);
        pppd = run->pid;
        // The hold timer comes once pppd's pid is known too.
        inject(IP_UP);
        ASSERT_TRUE(drv.wait_for(MSG_PPP_IP_UP));
        ASSERT_TRUE(timer_of_kind(LMT_PPP_HOLD));
    }

    pid_t pppd = 0;
};

struct EventCase : kit::NamedRow {
    uint16_t type;
    const char* text;
    bool other_pid;
    bool nul;
    Bytes event;          // empty: none
    bool relayed = false; // the message itself goes on to the controller
};

const EventCase event_cases[] = {
    {"ReceivedEchoRequest", MSG_PPPD_LOG, "rcvd [LCP EchoReq id=0x1 magic=0x5]", false, true, {18, 1}},
    {"SentPapRequest", MSG_PPPD_LOG, "sent [PAP AuthReq id=0x1 user=\"anna\"]", false, true, {21, 0}},
    {"FirstOfTheListWins", MSG_PPPD_LOG, "rcvd [IPCP ConfReq] [LCP ConfAck]", false, true, {11, 1}},
    {"CcpIsNoEvent", MSG_PPPD_LOG, "sent [CCP ConfReq id=0x1]", false, true, {}},
    {"TextUpToTheBodyEnd", MSG_PPPD_LOG, "rcvd [CHAP Challenge", false, false, {24, 1}},
    {"AnotherPppd", MSG_PPPD_LOG, "rcvd [LCP EchoReq id=0x1]", true, true, {}},
    {"PadiSent", MSG_PPPOE_LOG, "pppoe: Sent PADI to the access concentrator", false, true, {6, 0}},
    {"PadsReceived", MSG_PPPOE_LOG, "pppoe: PADS rcvd", false, true, {9, 1}},
    {"PadoTimeoutIsNoEvent", MSG_PPPOE_LOG, "Timeout waiting for PADO packets", false, true, {}},
    {"PppdEvent", MSG_PPPD_EVENT, "", false, false, {5, 0}},
    {"PppdInfoIsRelayed", MSG_PPPD_INFO, "rx 1200 tx 800", false, true, {}, true},
    {"PppdInfoOfAnotherPppd", MSG_PPPD_INFO, "rx 1200 tx 800", true, true, {}},
};

class PppEvents : public PppLinkUp, public testing::WithParamInterface<EventCase> {};

// Each message is followed by an ip-down, whose report shows that the
// task has taken the message before it: an event or the relayed message
// comes first, or nothing.
TEST_P(PppEvents, LogLinesBecomeEvents)
{
    const EventCase& c = GetParam();
    Bytes sent = pppd_msg(c.type, c.other_pid ? pppd + 1 : pppd, c.text, 1, c.nul);
    inject({"LC-pppd-ip-down", "1", "0", "0", "0"});
    auto next = drv.read();
    ASSERT_TRUE(next) << task->err();
    if (c.relayed) {
        EXPECT_EQ(next->type, MSG_PPPD_INFO);
        EXPECT_EQ(next->body, sent);
        EXPECT_EQ(Bytes(next->ctrl, next->ctrl + 3), (Bytes{1, 1, 8}));
        return;
    }
    if (c.event.empty()) {
        EXPECT_EQ(next->type, MSG_PPP_IP_DOWN);
        return;
    }
    EXPECT_EQ(next->type, MSG_PPP_EVENT);
    EXPECT_EQ(next->body, c.event);
}

INSTANTIATE_TEST_SUITE_P(LineModeCtrl, PppEvents, testing::ValuesIn(event_cases), kit::RowName());

// pppd's information goes to the controller whole: one longer than a frame
// to the controller would end drv_comm and is dropped with a report; the
// next, of a whole frame, goes on as it came.
TEST_F(PppLinkUp, PppdInfoLongerThanAFrameIsDropped)
{
    // pppd's pid in two bytes, then the information: bodies of 282 and
    // 281 bytes.
    pppd_msg(MSG_PPPD_INFO, pppd, std::string(280, 'x'), 1, false);
    Bytes fits = pppd_msg(MSG_PPPD_INFO, pppd, std::string(279, 'y'), 1, false);
    auto next = drv.read();
    ASSERT_TRUE(next) << task->err();
    EXPECT_EQ(next->type, MSG_PPPD_INFO);
    EXPECT_EQ(Bytes(next->ctrl, next->ctrl + 3), (Bytes{1, 1, 8}));
    EXPECT_EQ(next->body, fits);
    EXPECT_NE(task->err().find("message 212 of 282 body bytes dropped"), std::string::npos) << task->err();
}

// --- DHCP ---

LineConfig dhcp_lan_config()
{
    LineConfig c(14, PROT_IP);
    c.byte(CFG_LAN_IP_MODE, DHCP_CLIENT);
    c.address(CFG_LAN_ADDR, {192, 168, 1, 1}).address(CFG_LAN_MASK, {255, 255, 255, 0}).address(CFG_LAN_GW, {192, 168, 1, 254});
    c.address(CFG_WAN_ADDR, {198, 51, 100, 7}).address(CFG_WAN_MASK, {255, 255, 255, 0}).address(CFG_WAN_GW, {198, 51, 100, 1});
    c.address(CFG_DNS1, {198, 51, 100, 53});
    c.le16(CFG_LAN_LEASE_WAIT, 20).le16(CFG_WAN_LEASE_WAIT, 30);
    return c;
}

std::vector<std::string> lease(const char* command, pid_t pid, const char* gateway, const char* dns1)
{
    return {command, "0", std::to_string(pid), "eth0", "192.168.1.50", "255.255.255.0", gateway, "600", dns1,
            "192.0.2.99"};
}

// The LAN client's lease in Ethernet line mode 14, through the whole life
// of the line mode: bound (the configured DNS servers give way to the
// lease's, the LAN fields and the PPTP server take the lease), renew (new
// DNS servers and gateway, renew_gw), the release at the deactivation
// (deconfig: the lease's DNS lines go), and init_if DOWN at the end.
TEST_F(TextCommands, DhcpLeaseThroughTheLineModesLife)
{
    standins.set("udhcpc", "WAIT", "signal");
    standins.set("udhcpc", "IGNORE", "USR2");
    start();
    send(MSG_LINE_CONFIG, dhcp_lan_config().bytes, 0);
    send(MSG_LINE_CONFIG_EXT, lmc_test::LineConfigExt().bytes, 0);
    auto udhcpc = standins.wait_for_run("udhcpc");
    ASSERT_TRUE(udhcpc) << task->err();
    // A command of a pid that is no client of the record changes nothing.
    inject(lease("LC-dhcp-bound", udhcpc->pid + 1, "192.168.1.1", "192.168.1.1"));
    inject(lease("LC-dhcp-bound", udhcpc->pid, "192.168.1.1", "192.168.1.1"));
    auto bound = drv.wait_for(MSG_DHCP_LEASE);
    ASSERT_TRUE(bound) << task->err();
    EXPECT_EQ(bound->body, (Bytes{IF_ETH0, 0, 0, 50, 1, 168, 192, 0, 255, 255, 255, 1, 1, 168, 192, 88, 2, 0, 0,
                                  1, 1, 168, 192, 99, 2, 0, 192}));
    expect_resolv("ResolvDhcpBound");
    auto up = drv.wait_for(MSG_LINE_UP);
    ASSERT_TRUE(up) << task->err();
    // init_if UP ran with the lease's LAN address.
    bool lease_used = false;
    for (const kit::StandinRun& run : standins.runs())
        if (run.argv.size() > 5 && run.argv[0] == "init_if" && run.argv[1] == "UP")
            lease_used = run.argv[5] == "192.168.1.50";
    EXPECT_TRUE(lease_used);

    inject(lease("LC-dhcp-renew", udhcpc->pid, "192.168.1.2", "192.168.1.2"));
    auto renewed = drv.wait_for(MSG_DHCP_LEASE);
    ASSERT_TRUE(renewed);
    EXPECT_EQ(renewed->body[1], 1);
    EXPECT_EQ(Bytes(renewed->body.begin() + 11, renewed->body.begin() + 15), (Bytes{2, 1, 168, 192}));
    expect_resolv("ResolvDhcpRenew");
    auto renew_gw = standins.wait_for_run("renew_gw");
    ASSERT_TRUE(renew_gw);
    EXPECT_EQ(kit::joined(renew_gw->argv), "renew_gw 192.168.1.2");

    send(MSG_LINE_DEACTIVATE, {}, 0);
    // The bound client releases its lease first (SIGUSR2, 10 s); its
    // script's deconfig lets the stop go on.
    ASSERT_TRUE(timer_of_kind(LMT_SCRIPT_OR_STOP));
    inject({"LC-dhcp-deconfig", "0", std::to_string(udhcpc->pid)});
    auto shown = line_status(drv, 10000);
    ASSERT_TRUE(shown) << task->err();
    EXPECT_EQ(shown->body[ST_OK], 1);
    EXPECT_EQ(shown->body[ST_STOP_TIMEOUT], 0);
    expect_resolv("ResolvDhcpDeconfig");
}

// A lease for the LAN client of ATM router line mode 12 takes the LAN
// address, netmask and gateway of the stored configuration, which the
// following init_if UP gets; the WAN fields and the resolver file stay.
TEST_F(TextCommands, RouterLanLeaseGoesIntoTheLanFieldsForInitIf)
{
    standins.set("udhcpc", "WAIT", "signal");
    start([] {
        LineConfig c = dhcp_lan_config();
        c.byte(CFG_LINE_MODE, 12).byte(CFG_PROTOCOL, PROT_EOA).byte(CFG_VPI, 8).le16(CFG_VCI, 35);
        prepare_record(0, c);
        pLineMode->dhcp_if[DHCP_LAN_CLIENT] = IF_ETH0;
        pLineMode->dhcp_client = DHCP_LAN_CLIENT;
        pLineMode->pre_up_done = 1;
        lmc_start_dhcpc();
    });
    auto udhcpc = standins.wait_for_run("udhcpc");
    ASSERT_TRUE(udhcpc) << task->err();
    std::string resolv = kit::read_file(root("/etc/resolv.conf"));
    inject(lease("LC-dhcp-bound", udhcpc->pid, "192.168.1.2", "192.168.1.3"));
    auto bound = drv.wait_for(MSG_DHCP_LEASE);
    ASSERT_TRUE(bound) << task->err();
    EXPECT_EQ(bound->body, (Bytes{IF_ETH0, 0, 0, 50, 1, 168, 192, 0, 255, 255, 255, 2, 1, 168, 192, 88, 2, 0, 0,
                                  3, 1, 168, 192, 99, 2, 0, 192}));
    auto init_if = standins.wait_for_run("init_if");
    ASSERT_TRUE(init_if) << task->err();
    EXPECT_EQ(std::vector<std::string>(init_if->argv.begin(), init_if->argv.begin() + 12),
              (std::vector<std::string>{"init_if", "UP", "KORVA_ROUTER_LINE_MODE", "EOA", "DHCP_CLIENT", "192.168.1.50",
                                        "255.255.255.0", "192.168.1.2", "STATIC_IP", "198.51.100.7", "255.255.255.0",
                                        "198.51.100.1"}));
    EXPECT_EQ(kit::read_file(root("/etc/resolv.conf")), resolv);
}

// A NAK while the client awaits its lease ends the line mode with the
// client's cause.
TEST_F(TextCommands, DhcpNakBeforeTheLease)
{
    standins.set("udhcpc", "WAIT", "signal");
    start();
    send(MSG_LINE_CONFIG, dhcp_lan_config().bytes, 0);
    send(MSG_LINE_CONFIG_EXT, lmc_test::LineConfigExt().bytes, 0);
    auto udhcpc = standins.wait_for_run("udhcpc");
    ASSERT_TRUE(udhcpc) << task->err();
    inject({"LC-dhcp-nak", "0", std::to_string(udhcpc->pid)});
    auto shown = line_status(drv, 10000);
    ASSERT_TRUE(shown) << task->err();
    EXPECT_EQ(shown->body[ST_CAUSE], 14);
}

} // namespace
