// The board's DHCP client script (/etc/udhcpc.script) run as udhcpc runs it:
// the event as its argument, the lease in its environment, udhcpc as its
// parent (here the test). What it reports reaches line_mode_ctrl's queue as
// msginject's text command; the lease's values are words of their own,
// never shell text.
#include "board_script_check.h"
#include "msg_types.h"
#include "named_rows.h"
#include "standin_kit.h"

#include <csignal>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

const char* const PID = "<pid>"; // udhcpc's pid: the script's parent

struct ScriptCase : kit::NamedRow {
    const char* event;
    std::vector<std::string> env;
    std::vector<std::string> words; // empty: nothing is sent
};

const std::vector<std::string> LEASE = {"linemodeid=1", "interface=eth0.3", "ip=192.168.1.50",
                                        "subnet=255.255.255.0", "router=192.168.1.1 192.168.1.2",
                                        "dns=192.0.2.53 192.0.2.54 192.0.2.55", "lease=600"};

std::vector<std::string> with(std::vector<std::string> env, const std::vector<std::string>& more)
{
    env.insert(env.end(), more.begin(), more.end());
    return env;
}

const ScriptCase script_cases[] = {
    {"Bound", "bound", LEASE,
     {"LC-dhcp-bound", "1", PID, "eth0.3", "192.168.1.50", "255.255.255.0", "192.168.1.1", "600", "192.0.2.53",
      "192.0.2.54"}},
    {"Renew", "renew", with(LEASE, {"linemodeid=0"}),
     {"LC-dhcp-renew", "0", PID, "eth0.3", "192.168.1.50", "255.255.255.0", "192.168.1.1", "600", "192.0.2.53",
      "192.0.2.54"}},
    {"OneDnsServer", "bound", with(LEASE, {"dns=192.0.2.53"}),
     {"LC-dhcp-bound", "1", PID, "eth0.3", "192.168.1.50", "255.255.255.0", "192.168.1.1", "600", "192.0.2.53", ""}},
    {"NoRouterNoDnsServer", "bound", {"linemodeid=1", "interface=eth0", "ip=10.0.0.9", "subnet=255.0.0.0", "lease=60"},
     {"LC-dhcp-bound", "1", PID, "eth0", "10.0.0.9", "255.0.0.0", "", "60", "", ""}},
    {"Nak", "nak", LEASE, {"LC-dhcp-nak", "1", PID}},
    {"Deconfig", "deconfig", {"linemodeid=1", "interface=eth0"}, {"LC-dhcp-deconfig", "1", PID}},
    {"LeasefailIsLeftToTheLeaseWait", "leasefail", LEASE, {}},
    {"UnknownEvent", "ping", LEASE, {}},
    {"WithoutLineModeId", "bound", with(LEASE, {"linemodeid="}), {}},
    // Shell text in the values stays text: nothing runs, nothing expands.
    {"ShellTextStaysText", "bound",
     with(LEASE, {"ip=$(touch pwned)", "subnet=`touch pwned`", "router=;touch pwned; *", "dns=* ?"}),
     {"LC-dhcp-bound", "1", PID, "eth0.3", "$(touch pwned)", "`touch pwned`", ";touch", "600", "*", "?"}},
};

class UdhcpcScript : public BoardScriptFixture, public testing::TestWithParam<ScriptCase> {};

TEST_P(UdhcpcScript, ReportsTheEventToLineModeCtrl)
{
    const ScriptCase& c = GetParam();
    std::vector<std::string> expected = c.words;
    for (std::string& w : expected)
        if (w == PID)
            w = std::to_string(getpid());
    check_board_script_report(line_mode, "/etc/udhcpc.script", {c.event}, c.env, expected);
}

INSTANTIATE_TEST_SUITE_P(Board, UdhcpcScript, testing::ValuesIn(script_cases), kit::RowName());

// udhcpc's stand-in with RUN=lease runs the board's script as busybox's
// udhcpc does: as its own child (the script names the stand-in's pid),
// "deconfig" at the start, the scripted events with the lease after the
// delay, "deconfig" on SIGUSR2 (the release), and SIGTERM ends it.
class UdhcpcStandin : public UdhcpcScript {
protected:
    std::vector<std::string> next_command()
    {
        auto msg = line_mode.read(5000);
        if (!msg || msg->type != MSG_TEXT_COMMAND || msg->body.size() != 251u)
            return {};
        return text_command_words(*msg);
    }
};

TEST_F(UdhcpcStandin, LeasePlaysTheScriptAsItsOwnChild)
{
    kit::install_board_file("/etc/udhcpc.script");
    kit::Standins standins(root("/standins.log"));
    standins.set("udhcpc", "RUN", "lease");
    standins.set("udhcpc", "EVENTS", "bound,renew");
    standins.set("udhcpc", "DELAY_MS", "50");
    standins.set("udhcpc", "IP", "10.9.8.7");
    standins.set("udhcpc", "DNS", "192.0.2.1 192.0.2.2");
    kit::Program client(std::string(KORVA_STANDIN_DIR) + "/udhcpc",
                        {"-f", "-s", "/etc/udhcpc.script", "-i", "eth0", "-x", "1", "-V", "", "-W", "", "-X", "",
                         "-Y", "0", "-Z", ""});
    std::string pid = std::to_string(client.pid());
    EXPECT_EQ(next_command(), (std::vector<std::string>{"LC-dhcp-deconfig", "1", pid}));
    EXPECT_EQ(next_command(), (std::vector<std::string>{"LC-dhcp-bound", "1", pid, "eth0", "10.9.8.7", "255.255.255.0",
                                                        "192.168.1.1", "600", "192.0.2.1", "192.0.2.2"}));
    EXPECT_EQ(next_command(), (std::vector<std::string>{"LC-dhcp-renew", "1", pid, "eth0", "10.9.8.7", "255.255.255.0",
                                                        "192.168.1.1", "600", "192.0.2.1", "192.0.2.2"}));
    ASSERT_TRUE(kit::catches(client.pid(), SIGUSR2));
    client.signal(SIGUSR2);
    EXPECT_EQ(next_command(), (std::vector<std::string>{"LC-dhcp-deconfig", "1", pid}));
    EXPECT_FALSE(client.wait(0)) << "the release ended the client";
    client.signal(SIGTERM);
    EXPECT_EQ(client.wait(5000), 0) << client.err();
    EXPECT_TRUE(line_mode.quiet(100));
    // Each run of the script is in the log with what it was handed.
    const std::string lease = " with interface=eth0 linemodeid=1 ip=10.9.8.7 subnet=255.255.255.0 router=192.168.1.1 "
                              "serverid=192.168.1.1 dns=192.0.2.1 192.0.2.2 lease=600";
    const std::string deconfig = "udhcpc: runs the script /etc/udhcpc.script deconfig with interface=eth0 linemodeid=1";
    EXPECT_EQ(standins.decisions(),
              (std::vector<std::string>{deconfig, "udhcpc: runs the script /etc/udhcpc.script bound" + lease,
                                        "udhcpc: runs the script /etc/udhcpc.script renew" + lease,
                                        "udhcpc: SIGUSR2: releases the lease", deconfig,
                                        "udhcpc: SIGTERM: ends with exit code 0, no lease held any more"}));
}

// A line mode whose DHCP client brings no lease finds why in the log: no
// run at all, no script, a script that cannot run or fails, a nak, or an
// end before the lease.
struct NoLeaseCase : kit::NamedRow {
    std::vector<std::pair<const char*, const char*>> settings;
    const char* script;                    // the board's script's text; nullptr: the board's own, "": none
    std::vector<std::string> decisions;    // "<root>": the board root
    int exit_code;
    size_t after_term = 0;                 // decisions that follow a SIGTERM; 0: the client ends by itself
    std::vector<std::string> args = {"-f", "-s", "/etc/udhcpc.script", "-i", "eth0", "-x", "1"};
};

const char* const DECONFIG = "udhcpc: runs the script /etc/udhcpc.script deconfig with interface=eth0 linemodeid=1";
const char* const NO_LEASE_AT_THE_END = "udhcpc: SIGTERM: ends with exit code 0, no lease handed to the script";

const NoLeaseCase no_lease_cases[] = {
    {"RunUnset", {}, nullptr,
     {"udhcpc: RUN is unset: no lease, it ends at once with exit code 0 (RUN=lease plays one)"}, 0},
    {"NoScriptOption", {{"RUN", "lease"}}, nullptr,
     {"udhcpc: no script (-s) on the command line: no lease, exit code 1"}, 1, 0,
     {"-f", "-i", "eth0", "-x", "1"}},
    {"ScriptMissing", {{"RUN", "lease"}, {"DELAY_MS", "0"}}, "",
     {"udhcpc: cannot run the script /etc/udhcpc.script deconfig: <root>/etc/udhcpc.script does not exist, the line "
      "mode hears nothing of it",
      "udhcpc: cannot run the script /etc/udhcpc.script bound: <root>/etc/udhcpc.script does not exist, the line "
      "mode hears nothing of it",
      "udhcpc: no lease after the events (EVENTS=bound): it waits for SIGUSR2 or SIGTERM", NO_LEASE_AT_THE_END},
     0, 1},
    {"ScriptFails", {{"RUN", "lease"}, {"DELAY_MS", "0"}, {"IP", "10.9.8.7"}}, "#!/bin/sh\nexit 3\n",
     {DECONFIG, "udhcpc: the script /etc/udhcpc.script deconfig ended with exit code 3",
      "udhcpc: runs the script /etc/udhcpc.script bound with interface=eth0 linemodeid=1 ip=10.9.8.7 "
      "subnet=255.255.255.0 router=192.168.1.1 serverid=192.168.1.1 dns=192.0.2.53 lease=600",
      "udhcpc: the script /etc/udhcpc.script bound ended with exit code 3",
      "udhcpc: SIGTERM: ends with exit code 0, holding a lease"},
     0, 1},
    {"Nak", {{"RUN", "lease"}, {"DELAY_MS", "0"}, {"EVENTS", "nak"}}, nullptr,
     {DECONFIG, "udhcpc: the server refuses the lease (nak)",
      "udhcpc: runs the script /etc/udhcpc.script nak with interface=eth0 linemodeid=1",
      "udhcpc: no lease after the events (EVENTS=nak): it waits for SIGUSR2 or SIGTERM", NO_LEASE_AT_THE_END},
     0, 1},
    {"EndBeforeTheLease", {{"RUN", "lease"}, {"DELAY_MS", "60000"}}, nullptr, {DECONFIG, NO_LEASE_AT_THE_END}, 0, 1},
};

class UdhcpcNoLease : public BoardScriptFixture, public testing::TestWithParam<NoLeaseCase> {};

TEST_P(UdhcpcNoLease, SaysWhyInTheLog)
{
    const NoLeaseCase& c = GetParam();
    if (c.script == nullptr) {
        kit::install_board_file("/etc/udhcpc.script");
    } else if (*c.script != '\0') {
        std::filesystem::create_directories(root("/etc"));
        std::ofstream(root("/etc/udhcpc.script")) << c.script;
        std::filesystem::permissions(root("/etc/udhcpc.script"), std::filesystem::perms::owner_all);
    }
    kit::Standins standins(root("/standins.log"));
    for (const auto& [key, value] : c.settings)
        standins.set("udhcpc", key, value);
    std::vector<std::string> decisions = c.decisions;
    for (std::string& d : decisions)
        if (size_t at = d.find("<root>"); at != std::string::npos)
            d.replace(at, 6, root.path());
    kit::Program client(std::string(KORVA_STANDIN_DIR) + "/udhcpc", c.args);
    if (c.after_term > 0) {
        std::vector<std::string> before(decisions.begin(), decisions.end() - long(c.after_term));
        ASSERT_TRUE(kit::eventually(
            [&] { return standins.decisions() == before && kit::catches(client.pid(), SIGTERM); }, 5000))
            << testing::PrintToString(standins.decisions());
        client.signal(SIGTERM);
    }
    EXPECT_EQ(client.wait(5000), c.exit_code) << client.err();
    EXPECT_EQ(standins.decisions(), decisions);
}

INSTANTIATE_TEST_SUITE_P(Standin, UdhcpcNoLease, testing::ValuesIn(no_lease_cases), kit::RowName());

} // namespace
