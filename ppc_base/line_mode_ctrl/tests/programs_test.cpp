// The network programs under their supervisors, through real processes:
// command lines from the stand-in log, the step timers, the end of a
// script, and the stops.
#include "lmc_fixture.h"

#include "board_path.h"
#include "byte_order.h"
#include "msg_types.h"
#include "named_rows.h"
#include "programs/lmc_programs.h"
#include "records/lmc_records.h"
#include "records/lmc_timers.h"
#include "result_codes.h"

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>

using kit::Bytes;
using lmc_test::LineConfig;
using lmc_test::LineConfigExt;
using lmc_test::prepare_record;

namespace {

// A complete record that the rows change field by field: a later setter on the returned object
// replaces the value given here. These values come back in the expected command lines, such as VPI
// 8 and VCI 35 as 8.35, so a change here changes many rows of argv_cases.
LineConfig full(uint8_t line_mode, uint8_t protocol)
{
    LineConfig c(line_mode, protocol);
    c.byte(CFG_VPI, 8).le16(CFG_VCI, 35).byte(CFG_ENCAPS, 1);
    c.text(CFG_PPP_USER, CFG_PPP_USER_LEN, "anna").text(CFG_PPP_PASSWORD, CFG_PPP_PASSWORD_LEN, "pw");
    c.address(CFG_LAN_ADDR, {192, 168, 1, 1}).address(CFG_LAN_MASK, {255, 255, 255, 0}).address(CFG_LAN_GW, {192, 168, 1, 254});
    c.address(CFG_POOL_START, {192, 168, 1, 100}).address(CFG_POOL_END, {192, 168, 1, 200});
    c.address(CFG_WAN_ADDR, {198, 51, 100, 7}).address(CFG_WAN_MASK, {255, 255, 255, 0}).address(CFG_WAN_GW, {198, 51, 100, 1});
    c.address(CFG_PPTP_SERVER, {203, 0, 113, 9});
    // The two waits differ so that the timer shows whose lease is awaited: the WAN client's udhcpc
    // row expects 30 s as 30000 ms, the LAN client's 20 s as 20000 ms.
    c.le16(CFG_LAN_LEASE_WAIT, 20).le16(CFG_WAN_LEASE_WAIT, 30);
    // The last WAN byte, 0x0f, and the letters check the format: init_if must get
    // AA:BB:CC:DD:EE:0F, in capitals and with the leading zero kept. The WAN address stands before
    // the LAN address on that command line.
    c.mac(CFG_LAN_MAC, {0x00, 0x11, 0x22, 0x33, 0x44, 0x55}).mac(CFG_WAN_MAC, {0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0x0f});
    return c;
}

// VLAN 7 on the LAN and 9 on the WAN show up in two ways: as interface suffixes (eth0.7, nas0.9)
// for ipmasq and udhcpc, and as the closing groups 1 7 1 and 1 9 2 for init_if. ppp0 gets no
// suffix even with these VLANs set.
LineConfigExt vlans() { return LineConfigExt().pvc(2, 1, 40, 0).lan_vlan(7, 1).wan_vlan(9, 2); }

// One row is a seed that prepares the record and makes the call under test, then the program, its
// whole command line and the timer that the step must ask for. The command line is compared as one
// joined text, so an empty argument shows up as two spaces in a row and must not be tidied away.
struct ArgvCase : kit::NamedRow {
    std::function<void()> seed;
    const char* program;
    const char* argv;
    uint16_t timer_kind;
    uint32_t timer_ms;
};

const ArgvCase argv_cases[] = {
    {"Br2684Pvc0",
     [] {
         prepare_record(0, full(11, PROT_EOA));
         lmc_start_br2684(0, 8, 35, 0);
     },
     "brctl2684", "brctl2684 -c 0 -e 0 -a 0.8.35", LMT_BR2684, 4000},
    {"Br2684Pvc3",
     [] {
         prepare_record(1, full(11, PROT_EOA));
         // The arguments come back in another order: 3 as -c, 1 and 32 behind the leading 0 of -a,
         // and the last one as -e. That last 4 is expected as -e 1, while the 0 of the row above
         // gives -e 0.
         lmc_start_br2684(3, 1, 32, 4);
     },
     "brctl2684", "brctl2684 -c 3 -e 1 -a 0.1.32", LMT_BR2684, 4000},
    {"Atmarpd",
     [] {
         prepare_record(0, full(11, PROT_IPOA));
         lmc_start_atmarpd();
     },
     "atmarpd", "atmarpd", LMT_ATMARPD, 2000},
    {"InitIfRouterWithVlans",
     [] {
         // With the encapsulation byte left at 1, the argument after 8.35 is the word null. The
         // two init_if rows below set it to 0 and 2 and expect an empty argument in that place.
         prepare_record(0, full(12, PROT_PPPOE).byte(CFG_LAN_IP_MODE, DHCP_SERVER), vlans());
         lmc_run_init_if(PHASE_UP_MAC);
     },
     "init_if",
     "init_if UP_MAC KORVA_ROUTER_LINE_MODE PPPOE DHCP_SERVER 192.168.1.1 255.255.255.0 192.168.1.254 STATIC_IP "
     "198.51.100.7 255.255.255.0 198.51.100.1 AA:BB:CC:DD:EE:0F 00:11:22:33:44:55 8.35 null 0 1 0 1 7 1 1 9 2",
     LMT_SCRIPT_OR_STOP, 10000},
    {"InitIfBridgeNamesItsProtocolIp",
     [] {
         // The record says PPPoE, but the bridge line mode must be named with protocol IP. The
         // record's own protocol would make this row fail.
         prepare_record(1, full(22, PROT_PPPOE).byte(CFG_ENCAPS, 0).byte(CFG_WAN_IP_MODE, DHCP_CLIENT));
         lmc_run_init_if(PHASE_PRE_UP);
     },
     "init_if",
     "init_if PRE_UP KORVA_BRIDGE_LINE_MODE IP STATIC_IP 192.168.1.1 255.255.255.0 192.168.1.254 DHCP_CLIENT "
     "198.51.100.7 255.255.255.0 198.51.100.1 AA:BB:CC:DD:EE:0F 00:11:22:33:44:55 8.35  0 0 0 0 0 0 0 0 0",
     LMT_SCRIPT_OR_STOP, 10000},
    {"InitIfValuesWithoutNames",
     [] {
         // Line mode 28 and protocol 9 have no names here and become two empty arguments, which is
         // why three spaces follow DOWN. The IP modes 7 and 3 become UNKNOWN instead. No argument
         // is left out, so the later ones keep their positions for the script.
         prepare_record(0, full(28, 9).byte(CFG_ENCAPS, 2).byte(CFG_LAN_IP_MODE, 7).byte(CFG_WAN_IP_MODE, 3));
         lmc_run_init_if(PHASE_DOWN);
     },
     "init_if",
     "init_if DOWN   UNKNOWN 192.168.1.1 255.255.255.0 192.168.1.254 UNKNOWN 198.51.100.7 255.255.255.0 198.51.100.1 "
     "AA:BB:CC:DD:EE:0F 00:11:22:33:44:55 8.35  0 0 0 0 0 0 0 0 0",
     LMT_SCRIPT_OR_STOP, 10000},
    {"IpmasqPppoeFixedAddress",
     [] {
         prepare_record(0, full(12, PROT_PPPOE)
                               .byte(CFG_FIXED_PPP_ON, 1)
                               .address(CFG_FIXED_PPP_ADDR, {203, 0, 113, 5})
                               .byte(CFG_NAT_MODE, 1),
                        vlans());
         lmc_run_ipmasq(MODE_START);
     },
     "ipmasq", "ipmasq START eth0.7 ppp0 STATIC 203.0.113.5 ALL NAT_DISABLED", LMT_SCRIPT_OR_STOP, 10000},
    {"IpmasqPppoaDynamic",
     [] {
         // Without a fixed address the PPP line is DYNAMIC, yet the record's WAN address is still
         // passed, so the argument count stays the same as for STATIC.
         prepare_record(0, full(12, PROT_PPPOA));
         lmc_run_ipmasq(MODE_STOP);
     },
     "ipmasq", "ipmasq STOP eth0 ppp0 DYNAMIC 198.51.100.7 ALL NAT_ENABLED", LMT_SCRIPT_OR_STOP, 10000},
    {"IpmasqEoaLeaseWithWanVlan",
     [] {
         prepare_record(1, full(25, PROT_EOA).byte(CFG_WAN_IP_MODE, DHCP_CLIENT).address(CFG_WAN_ADDR, {0, 0, 0, 0}),
                        vlans());
         lmc_run_ipmasq(MODE_START);
     },
     "ipmasq", "ipmasq START eth0.7 nas0.9 DYNAMIC 0.0.0.0 ALL NAT_ENABLED", LMT_SCRIPT_OR_STOP, 10000},
    {"IpmasqIpoa",
     [] {
         prepare_record(0, full(12, PROT_IPOA));
         lmc_run_ipmasq(MODE_START);
     },
     "ipmasq", "ipmasq START eth0 atm0 STATIC 198.51.100.7 ALL NAT_ENABLED", LMT_SCRIPT_OR_STOP, 10000},
    {"WanIpAliasPppoe",
     [] {
         // With the alias byte set, the script gets the WAN address with a host mask,
         // 255.255.255.255. The two rows below do not set it and expect the LAN address with the
         // LAN mask, on the interface of their own protocol.
         prepare_record(0, full(11, PROT_PPPOE).byte(CFG_WAN_ALIAS, 1));
         lmc_run_wan_ip_alias(MODE_START);
     },
     "wan_ip_alias", "wan_ip_alias START 198.51.100.7 255.255.255.255 ppp0", LMT_SCRIPT_OR_STOP, 10000},
    {"WanIpAliasIpoaStop",
     [] {
         prepare_record(1, full(11, PROT_IPOA));
         lmc_run_wan_ip_alias(MODE_STOP);
     },
     "wan_ip_alias", "wan_ip_alias STOP 192.168.1.1 255.255.255.0 atm0", LMT_SCRIPT_OR_STOP, 10000},
    {"WanIpAliasEoa",
     [] {
         prepare_record(1, full(20, PROT_EOA));
         lmc_run_wan_ip_alias(MODE_START);
     },
     "wan_ip_alias", "wan_ip_alias START 192.168.1.1 255.255.255.0 nas0", LMT_SCRIPT_OR_STOP, 10000},
    {"RenewGwWanClient",
     [] {
         prepare_record(0, full(11, PROT_EOA).byte(CFG_WAN_IP_MODE, DHCP_CLIENT));
         lmc_run_renew_gw();
     },
     "renew_gw", "renew_gw 198.51.100.1", LMT_RENEW_GW, 4000},
    {"RenewGwLanClient",
     [] {
         prepare_record(0, full(12, PROT_PPPOE).byte(CFG_LAN_IP_MODE, DHCP_CLIENT));
         pLineMode->dhcp_client = DHCP_LAN_CLIENT;
         lmc_run_renew_gw();
     },
     "renew_gw", "renew_gw 192.168.1.254", LMT_RENEW_GW, 4000},
    {"UdhcpcWanClientWithVlanAndCountedTexts",
     [] {
         // The counted texts test both sides of a count: 3 of "abcdef" gives abc, while 200 is
         // more than the 39 characters present and must not read on past them. The empty -X text
         // stays as an empty argument, so that -Y is not taken for its value.
         prepare_record(0, full(11, PROT_EOA).byte(CFG_WAN_IP_MODE, DHCP_CLIENT),
                        vlans()
                            .option_text(EXT_OPTION_V, "vendor")
                            .option_counted(EXT_OPTION_W, 3, "abcdef")
                            .option_text(EXT_OPTION_X, "")
                            .byte(EXT_OPTION_Y, 60)
                            .option_counted(EXT_OPTION_Z, 200, std::string(39, 'z')));
         // The field holds the plain interface; the .9 of nas0.9 is added from the WAN VLAN when
         // the command line is built. dhcp_client then picks which entry of dhcp_if is used, and
         // the -x value and lease wait go with that choice.
         pLineMode->dhcp_if[DHCP_WAN_CLIENT] = IF_NAS0;
         pLineMode->dhcp_client = DHCP_WAN_CLIENT;
         lmc_start_dhcpc();
     },
     "udhcpc",
     "udhcpc -f -s /etc/udhcpc.script -i nas0.9 -x 0 -V vendor -W abc -X  -Y 60 -Z zzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzz",
     LMT_LEASE_WAIT, 30000},
    {"UdhcpcLanClientOption255",
     [] {
         prepare_record(1, full(12, PROT_PPPOE).byte(CFG_LAN_IP_MODE, DHCP_CLIENT),
                        LineConfigExt()
                            .option_text(EXT_OPTION_V, std::string(40, 'v'))
                            .option_text(EXT_OPTION_W, "w")
                            .option_text(EXT_OPTION_X, "x")
                            .byte(EXT_OPTION_Y, 255)
                            .option_text(EXT_OPTION_Z, "never"));
         pLineMode->dhcp_if[DHCP_LAN_CLIENT] = IF_ETH0;
         pLineMode->dhcp_client = DHCP_LAN_CLIENT;
         lmc_start_dhcpc();
     },
     "udhcpc",
     "udhcpc -f -s /etc/udhcpc.script -i eth0 -x 1 -V vvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvv -W w -X x -Y 255 -Z unknown",
     LMT_LEASE_WAIT, 20000},
    {"Udhcpd",
     [] {
         // Writing the configuration is the step that leads on to the start of udhcpd, so no
         // separate start call is needed. The dnsproxy row works the same way.
         prepare_record(0, full(12, PROT_PPPOE).byte(CFG_LAN_IP_MODE, DHCP_SERVER));
         lmc_write_udhcpd_conf();
     },
     "udhcpd", "udhcpd", LMT_DHCPD, 3000},
    {"Pppd",
     [] {
         prepare_record(0, full(11, PROT_PPPOE));
         lmc_start_pppd();
     },
     "pppd", "pppd file /home/line_mode_0/ppp_options", LMT_PPP, 40000},
    {"Pptp",
     [] {
         // Record 1 must show up twice, as the --linemodeid value and in the directory of the
         // options file. The pppd row uses record 0 and expects line_mode_0.
         prepare_record(1, full(14, PROT_PPTP));
         lmc_start_pptp();
     },
     "pptp", "pptp 203.0.113.9 --linemodeid 1 file /home/line_mode_1/ppp_options", LMT_PPP, 40000},
    {"ClearDevStat",
     [] {
         prepare_record(0, full(11, PROT_PPPOE));
         lmc_start_clear_stat();
     },
     "clear_dev_stat", "clear_dev_stat", LMT_SCRIPT_OR_STOP, 10000},
    {"Dnsproxy",
     [] {
         prepare_record(0, full(12, PROT_PPPOE));
         lmc_write_dnsproxy_conf();
     },
     "dnsproxy", "dnsproxy -c /etc/dnsproxy.conf", LMT_DNSPROXY, 3000},
};

class Programs : public lmc_test::LineModeTask {};
class ProgramArgv : public Programs, public testing::WithParamInterface<ArgvCase> {};

} // namespace

TEST_P(ProgramArgv, CommandLineAndStepTimer)
{
    const ArgvCase& c = GetParam();
    start(c.seed);
    auto timer = timer_of_kind(c.timer_kind);
    ASSERT_TRUE(timer);
    EXPECT_EQ(timer->delay_ms, c.timer_ms);
    auto run = standins.wait_for_run(c.program);
    ASSERT_TRUE(run);
    EXPECT_EQ(kit::joined(run->argv), c.argv);
}

INSTANTIATE_TEST_SUITE_P(LineModeCtrl, ProgramArgv, testing::ValuesIn(argv_cases), kit::RowName());

// igmpproxy starts after a pause of 2 s, with its file written.
TEST_F(Programs, IgmpproxyAfterItsDelay)
{
    start([] {
        prepare_record(0, full(12, PROT_PPPOE));
        lmc_igmpproxy_delay();
    });
    auto delay = timer_of_kind(LMT_IGMPPROXY_DELAY);
    ASSERT_TRUE(delay);
    EXPECT_EQ(delay->delay_ms, 2000u);
    // The request for the pause has arrived by now, so a program started without waiting for it
    // would be a failure. The test plays the timer slot and sends the expiry itself, so no real 2
    // s pass.
    EXPECT_TRUE(standins.runs().empty());
    slot0.expire(*delay);
    auto guard = timer_of_kind(LMT_IGMPPROXY);
    ASSERT_TRUE(guard);
    EXPECT_EQ(guard->delay_ms, 3000u);
    auto run = standins.wait_for_run("igmpproxy");
    ASSERT_TRUE(run);
    EXPECT_EQ(kit::joined(run->argv), "igmpproxy /etc/igmpproxy.conf");
    EXPECT_NE(kit::read_file(root("/etc/igmpproxy.conf")).find("phyint ppp0 upstream"), std::string::npos);
}

namespace {

struct ScriptCase : kit::NamedRow {
    std::function<void()> seed;
    const char* program;
    const char* exit_code; // nullptr: the program cannot be executed
    // Byte 0 is 1 for a good end and byte 1 is the cause. Then come pairs of a ran flag and an
    // exit code: bytes 4 and 5 for init_if, 6 and 7 for ipmasq, 8 and 9 for wan_ip_alias. So {0,
    // 10, 0, 0, 1, 3, ...} is cause 10 with init_if ended by exit code 3. Byte 10 marks a stop
    // time-out.
    Bytes status;          // MSG_LINE_STATUS body
};

void router_seed() { prepare_record(0, full(12, PROT_PPPOE)); }

// Exit code 1 and a failed exec must give the same body for a script, so the rows come in pairs.
// clear_dev_stat differs from the others: its failure leaves byte 0 at 1 and the cause at 0.
const ScriptCase script_cases[] = {
    {"InitIfExit1", [] { router_seed(); lmc_run_init_if(PHASE_UP); }, "init_if", "1",
     {0, 10, 0, 0, 1, 1, 0, 0, 0, 0, 0}},
    {"InitIfExecFails", [] { router_seed(); lmc_run_init_if(PHASE_PRE_UP); }, "init_if", nullptr,
     {0, 10, 0, 0, 1, 1, 0, 0, 0, 0, 0}},
    {"InitIfDownExit3", [] { router_seed(); lmc_run_init_if(PHASE_DOWN); }, "init_if", "3",
     {0, 10, 0, 0, 1, 3, 0, 0, 0, 0, 0}},
    {"IpmasqExit1", [] { router_seed(); lmc_run_ipmasq(MODE_START); }, "ipmasq", "1",
     {0, 17, 0, 0, 0, 0, 1, 1, 0, 0, 0}},
    {"IpmasqExecFails", [] { router_seed(); lmc_run_ipmasq(MODE_START); }, "ipmasq", nullptr,
     {0, 17, 0, 0, 0, 0, 1, 1, 0, 0, 0}},
    {"WanIpAliasExit1", [] { router_seed(); lmc_run_wan_ip_alias(MODE_START); }, "wan_ip_alias", "1",
     {0, 46, 0, 0, 0, 0, 0, 0, 1, 1, 0}},
    {"WanIpAliasExecFails", [] { router_seed(); lmc_run_wan_ip_alias(MODE_STOP); }, "wan_ip_alias", nullptr,
     {0, 46, 0, 0, 0, 0, 0, 0, 1, 1, 0}},
    {"ClearDevStatExit1EndsTheLineWell", [] { router_seed(); lmc_start_clear_stat(); }, "clear_dev_stat", "1",
     {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    {"ClearDevStatExecFailsEndsTheLineWell", [] { router_seed(); lmc_start_clear_stat(); }, "clear_dev_stat", nullptr,
     {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
};

class ScriptEnd : public Programs, public testing::WithParamInterface<ScriptCase> {};

} // namespace

// A script's failure, an exec failure included (exit code 1: the program
// child's own report of it goes to the system log, its standard error is
// already gone), gives the table's cause in the final report, with its
// wait status.
TEST_P(ScriptEnd, GivesTheTablesCause)
{
    const ScriptCase& c = GetParam();
    std::filesystem::create_directories(root("/nobin"));
    // The directory stays empty, so a PATH that names nothing else makes the exec fail. This has
    // to be done before start(), because the task and its children inherit the environment as it
    // is then.
    if (c.exit_code)
        standins.set(c.program, "EXIT", c.exit_code);
    else
        setenv("PATH", root("/nobin").c_str(), 1);
    start(c.seed);
    auto shown = line_status(drv);
    ASSERT_TRUE(shown) << task->err();
    EXPECT_EQ(shown->body, c.status);
    // The middle byte is the record's index, 0 for router_seed(). The init_if DOWN test below uses
    // record 1 and expects {1, 1, 8}.
    EXPECT_EQ(Bytes(shown->ctrl, shown->ctrl + 3), (Bytes{1, 0, 8}));
    auto counted = line_status(common);
    ASSERT_TRUE(counted);
    EXPECT_EQ(counted->body, c.status);
}

INSTANTIATE_TEST_SUITE_P(LineModeCtrl, ScriptEnd, testing::ValuesIn(script_cases), kit::RowName());

// A forward mode without a name fails the step without executing anything.
TEST_F(Programs, IpmasqWithAWrongForwardModeRunsNothing)
{
    start([] {
        prepare_record(0, full(12, PROT_PPPOE).byte(CFG_NAT_MODE, 2));
        lmc_run_ipmasq(MODE_START);
    });
    auto shown = line_status(drv);
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->body, (Bytes{0, 17, 0, 0, 0, 0, 1, 1, 0, 0, 0}));
    // Other programs may run while the line is taken down, so the log is searched for ipmasq and
    // not expected to be empty. The body alone would not do, as it is the same as for an ipmasq
    // that ran and failed with 1.
    for (const kit::StandinRun& run : standins.runs())
        EXPECT_NE(run.argv[0], "ipmasq");
    EXPECT_NE(task->err().find("init_ipmasq_ok_ctrl_process(): wrong forward mode"), std::string::npos);
}

// init_if DOWN of a router line mode: test_ctrl hears that the Ethernet
// interface is down, and the configured servers leave the resolver file.
TEST_F(Programs, InitIfDownTellsTestCtrlAndDropsTheConfiguredServers)
{
    // One server is the record's DNS1 and the other is foreign to it. The second must survive,
    // which shows that the file is filtered by the configured addresses and not simply emptied.
    std::ofstream(root("/etc/resolv.conf")) << "nameserver 198.51.100.53\nnameserver 10.9.9.9\n";
    start([] {
        prepare_record(1, full(25, PROT_PPPOA).address(CFG_DNS1, {198, 51, 100, 53}));
        lmc_run_init_if(PHASE_DOWN);
    });
    auto down = test.wait_for(MSG_ETH_IF_DOWN);
    ASSERT_TRUE(down);
    EXPECT_EQ(Bytes(down->ctrl, down->ctrl + 3), (Bytes{1, 1, 8}));
    auto shown = line_status(drv);
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->body, (Bytes{1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(kit::read_file(root("/etc/resolv.conf")), "nameserver 10.9.9.9\n");
}

// A stop that comes before the started message sends no signal; the
// started message is answered with the signal and the stop's timer at
// once.
TEST_F(Programs, StopBeforeTheStartedMessageIsCarriedOutWhenItComes)
{
    standins.set("udhcpd", "WAIT", "signal");
    start([] {
        prepare_record(0, full(12, PROT_PPPOE).byte(CFG_LAN_IP_MODE, DHCP_SERVER));
        lmc_write_udhcpd_conf();
        // Waiting inside the seed keeps the task from reading its queue, so the supervisor's
        // started message is still unread when the stop is called. That gives the order this test
        // needs.
        lmc_test::await_standin("udhcpd", false);
        lmc_stop_dhcpd();
    });
    ASSERT_TRUE(timer_of_kind(LMT_DHCPD));
    auto at_stop = timer_of_kind(LMT_SCRIPT_OR_STOP);
    ASSERT_TRUE(at_stop);
    auto at_started = timer_of_kind(LMT_SCRIPT_OR_STOP);
    ASSERT_TRUE(at_started) << "the started message restarts the stop's timer";
    EXPECT_EQ(at_started->delay_ms, 10000u);
    auto shown = line_status(drv);
    ASSERT_TRUE(shown) << "udhcpd ended on its SIGTERM";
    EXPECT_EQ(shown->body, (Bytes{1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    ASSERT_EQ(standins.runs().size(), 2u);
    EXPECT_EQ(standins.runs()[0].argv[0], "udhcpd");
    // parent_of() gives -1 once the process no longer exists, so this checks that udhcpd is gone
    // and not merely signalled.
    EXPECT_EQ(lmc_test::parent_of(standins.runs()[0].pid), -1);
    EXPECT_EQ(standins.runs()[1].argv[0], "clear_dev_stat") << "the teardown's last step";
}

// A program that ignores its SIGTERM: the stop's timer ends the line mode
// with the program's stop cause and the stop time-out byte, the program
// killed and its supervisor reaped before that report.
TEST_F(Programs, ProgramThatIgnoresItsStopIsKilledAtTheStopTimeout)
{
    standins.set("udhcpd", "WAIT", "signal");
    standins.set("udhcpd", "IGNORE", "TERM");
    start([] {
        prepare_record(0, full(12, PROT_PPPOE).byte(CFG_LAN_IP_MODE, DHCP_SERVER));
        lmc_write_udhcpd_conf();
        lmc_test::await_standin("udhcpd", true);
        lmc_stop_dhcpd();
    });
    // The first request comes from the stop itself and is passed over. The started message
    // restarts the timer, so the expiry must be sent for the second request.
    ASSERT_TRUE(timer_of_kind(LMT_SCRIPT_OR_STOP));
    auto stop = timer_of_kind(LMT_SCRIPT_OR_STOP);
    ASSERT_TRUE(stop);
    auto run = standins.wait_for_run("udhcpd");
    ASSERT_TRUE(run);
    // The supervisor has to be looked up while the program is alive, since afterwards there is no
    // parent to read. A value above 1 rules out both a missing process and one already handed over
    // to init.
    pid_t supervisor = lmc_test::parent_of(run->pid);
    ASSERT_GT(supervisor, 1);
    slot0.expire(*stop);
    auto shown = line_status(drv);
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->body, (Bytes{0, 69, 0, 0, 0, 0, 0, 0, 0, 0, 1}));
    EXPECT_NE(task->err().find("kill_timer_expiry_rcvd(): LMC Kill Timer Expiry"), std::string::npos);
    // These two checks do not wait, on purpose: killing and reaping must come before the report,
    // so both processes have to be gone as soon as it has been read.
    EXPECT_EQ(lmc_test::parent_of(run->pid), -1) << "the program outlived its line";
    EXPECT_EQ(lmc_test::parent_of(supervisor), -1) << "its supervisor outlived its line";
}

// A stop that the program outlives: each long-running program's own stop
// signal, and, when it is ignored, its own cause when the stop's timer runs
// out. atmarpd's SIGKILL cannot be ignored.
namespace {

struct DaemonStopCase : kit::NamedRow {
    const char* program;
    std::function<void()> start_and_stop;
    uint8_t cause; // 0: the program ends on its signal
};

const DaemonStopCase daemon_stop_cases[] = {
    {"Br2684",
     "brctl2684",
     [] {
         prepare_record(0, full(11, PROT_EOA));
         lmc_start_br2684(0, 8, 35, 0);
         lmc_test::await_standin("brctl2684", true);
         lmc_stop_br2684(0);
     },
     62},
    {"Atmarpd",
     "atmarpd",
     [] {
         prepare_record(0, full(11, PROT_IPOA));
         lmc_start_atmarpd();
         lmc_test::await_standin("atmarpd", true);
         lmc_stop_atmarpd();
     },
     0},
    {"Udhcpd",
     "udhcpd",
     [] {
         prepare_record(0, full(12, PROT_PPPOE).byte(CFG_LAN_IP_MODE, DHCP_SERVER));
         lmc_write_udhcpd_conf();
         lmc_test::await_standin("udhcpd", true);
         lmc_stop_dhcpd();
     },
     69},
    {"Dnsproxy",
     "dnsproxy",
     [] {
         prepare_record(0, full(12, PROT_PPPOE));
         lmc_write_dnsproxy_conf();
         lmc_test::await_standin("dnsproxy", true);
         lmc_stop_dnsproxy();
     },
     68},
    {"Igmpproxy",
     "igmpproxy",
     [] {
         prepare_record(0, full(12, PROT_PPPOE));
         // The start function is called directly, without lmc_igmpproxy_delay(), so no pause timer
         // has to be expired before the program runs.
         start_igmpproxy_ctrl_process();
         lmc_test::await_standin("igmpproxy", true);
         lmc_stop_igmpproxy();
     },
     76},
};

class DaemonStop : public Programs, public testing::WithParamInterface<DaemonStopCase> {};

} // namespace

TEST_P(DaemonStop, SignalThenTheProgramsOwnTimeout)
{
    const DaemonStopCase& c = GetParam();
    standins.set(c.program, "WAIT", "signal");
    standins.set(c.program, "IGNORE", "TERM");
    start(c.start_and_stop);
    // The stop comes before the started message; the started message
    // brings the signal and the stop's timer again.
    ASSERT_TRUE(timer_of_kind(LMT_SCRIPT_OR_STOP));
    auto stop = timer_of_kind(LMT_SCRIPT_OR_STOP);
    ASSERT_TRUE(stop);
    EXPECT_EQ(stop->delay_ms, 10000u);
    auto run = standins.wait_for_run(c.program);
    ASSERT_TRUE(run);
    // No expiry is sent for a program that its signal can end. Its death is polled for up to 5 s
    // instead, because the signal takes effect in another process.
    if (c.cause == 0) {
        EXPECT_TRUE(kit::eventually([&] { return lmc_test::parent_of(run->pid) == -1; }, 5000))
            << "ended by its stop signal";
        return;
    }
    pid_t supervisor = lmc_test::parent_of(run->pid);
    ASSERT_GT(supervisor, 1);
    slot0.expire(*stop);
    auto shown = line_status(drv);
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->body[0], 0);
    EXPECT_EQ(shown->body[1], c.cause);
    EXPECT_EQ(shown->body[10], 1) << "the stop time-out byte";
    // Killed before the report, its supervisor reaped.
    EXPECT_EQ(lmc_test::parent_of(run->pid), -1) << "the program outlived its line";
    EXPECT_EQ(lmc_test::parent_of(supervisor), -1) << "the supervisor outlived its line";
}

INSTANTIATE_TEST_SUITE_P(LineModeCtrl, DaemonStop, testing::ValuesIn(daemon_stop_cases), kit::RowName());

// A supervisor that has gone without its ended message can send none: the
// stop's timer finds it gone and the line mode ends without a stop
// time-out, instead of waiting for a report that cannot come.
TEST_F(Programs, StopOfAProgramWhoseSupervisorIsGone)
{
    standins.set("udhcpd", "WAIT", "signal");
    standins.set("udhcpd", "IGNORE", "TERM");
    start([] {
        prepare_record(0, full(12, PROT_PPPOE).byte(CFG_LAN_IP_MODE, DHCP_SERVER));
        lmc_write_udhcpd_conf();
        lmc_test::await_standin("udhcpd", true);
        lmc_stop_dhcpd();
    });
    ASSERT_TRUE(timer_of_kind(LMT_SCRIPT_OR_STOP));
    auto stop = timer_of_kind(LMT_SCRIPT_OR_STOP);
    ASSERT_TRUE(stop);
    auto run = standins.wait_for_run("udhcpd");
    ASSERT_TRUE(run);
    pid_t supervisor = lmc_test::parent_of(run->pid);
    ASSERT_GT(supervisor, 1);
    kill(supervisor, SIGKILL);
    // kill() returns before the supervisor is really gone. Once the program has another parent,
    // the supervisor has exited, and the expiry sent next will find it missing.
    ASSERT_TRUE(kit::eventually([&] { return lmc_test::parent_of(run->pid) != supervisor; }, 5000));
    slot0.expire(*stop);
    auto shown = line_status(drv);
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->body, (Bytes{1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    // The program ignores SIGTERM and has lost the supervisor that would have killed it, so the
    // test has to end it here or it would stay behind.
    kill(run->pid, SIGKILL);
}

// An init_if DOWN that does not end within its 10 s (it ignores SIGTERM) is
// killed before the report, which keeps its cause and the stop time-out
// byte; nothing of it is left to meet the record's next line.
TEST_F(Programs, InitIfDownThatDoesNotEndIsKilledBeforeTheReport)
{
    standins.set("init_if", "WAIT", "signal");
    standins.set("init_if", "IGNORE", "TERM");
    start([] {
        prepare_record(0, full(14, PROT_IP));
        lmc_run_init_if(PHASE_DOWN);
        lmc_test::await_standin("init_if", true);
    });
    // A script has one limit, set when it starts, so the first request is the one to expire. The
    // daemon tests above get a second one from the started message.
    auto limit = timer_of_kind(LMT_SCRIPT_OR_STOP);
    ASSERT_TRUE(limit);
    EXPECT_EQ(limit->delay_ms, 10000u);
    auto run = standins.wait_for_run("init_if");
    ASSERT_TRUE(run);
    EXPECT_EQ(run->argv.at(1), "DOWN");
    pid_t supervisor = lmc_test::parent_of(run->pid);
    ASSERT_GT(supervisor, 1);
    slot0.expire(*limit);
    auto shown = line_status(drv);
    ASSERT_TRUE(shown) << task->err();
    EXPECT_EQ(shown->body[0], 0);
    EXPECT_EQ(shown->body[1], RESULT_STOP_IF_SCRIPT_ERROR);
    EXPECT_EQ(shown->body[10], 1) << "the stop time-out byte";
    EXPECT_EQ(lmc_test::parent_of(run->pid), -1) << "init_if outlived its line";
    EXPECT_EQ(lmc_test::parent_of(supervisor), -1) << "its supervisor outlived its line";
}

// A daemon that ends where no state awaits it fails the activation with
// cause 4, so the line is not reported up without it; the ipmasq START
// that runs meanwhile is waited for and taken back by its STOP.
TEST_F(Programs, DaemonThatEndsAtOnceFailsTheActivation)
{
    standins.set("ipmasq", "WAIT", "signal");
    start([] {
        prepare_record(0, full(12, PROT_PPPOE));
        lmc_write_dnsproxy_conf();
    });
    for (const char* mode : {"START", "STOP"}) {
        std::optional<kit::StandinRun> run;
        ASSERT_TRUE(kit::eventually(
            [&] {
                for (const kit::StandinRun& r : standins.runs())
                    if (r.argv[0] == "ipmasq" && r.argv.at(1) == mode)
                        return run = r, kit::catches(r.pid, SIGUSR1);
                return false;
            },
            5000))
            << mode;
        // While ipmasq is held, no report may reach the controller, neither during START nor
        // during the STOP that takes it back. The signal then lets this run end and the next one
        // begin.
        EXPECT_TRUE(drv.quiet(100));
        kill(run->pid, SIGUSR1);
    }
    auto shown = line_status(drv);
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->body[0], 0);
    EXPECT_EQ(shown->body[1], 4);
}
