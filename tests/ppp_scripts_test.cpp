// The board's PPP up and down scripts (/etc/ppp/ip-up, /etc/ppp/ip-down) run
// as pppd runs them: IFNAME DEVICE SPEED LOCAL REMOTE IPPARAM as their
// arguments, the peer's DNS servers or the link's statistics in their
// environment. What they report reaches line_mode_ctrl's queue as
// msginject's text command; the line-mode id is IPPARAM; the values are
// words of their own, never shell text.
#include "board_script_check.h"
#include "byte_order.h"
#include "msg_types.h"
#include "named_rows.h"
#include "standin_kit.h"

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sstream>
#include <unistd.h>

namespace {

struct PppScriptCase : kit::NamedRow {
    const char* script; // board path
    std::vector<std::string> args;
    std::vector<std::string> env;
    std::vector<std::string> words; // empty: nothing is sent
};

const std::vector<std::string> LINK = {"ppp0", "eth0.7", "0", "10.9.0.10", "10.9.0.1", "1"};

std::vector<std::string> ipparam(const std::string& value)
{
    std::vector<std::string> args = LINK;
    args[5] = value;
    return args;
}

const PppScriptCase script_cases[] = {
    {"IpUp", "/etc/ppp/ip-up", LINK, {"DNS1=10.9.0.53", "DNS2=10.9.0.54"},
     {"LC-pppd-ip-up", "1", "ppp0", "10.9.0.10", "10.9.0.1", "10.9.0.53", "10.9.0.54"}},
    {"IpUpWithoutPeerDns", "/etc/ppp/ip-up", ipparam("0"), {},
     {"LC-pppd-ip-up", "0", "ppp0", "10.9.0.10", "10.9.0.1", "", ""}},
    {"IpDown", "/etc/ppp/ip-down", LINK, {"CONNECT_TIME=120", "BYTES_SENT=4096", "BYTES_RCVD=8192"},
     {"LC-pppd-ip-down", "1", "120", "4096", "8192"}},
    {"IpDownWithoutStatistics", "/etc/ppp/ip-down", LINK, {}, {"LC-pppd-ip-down", "1", "0", "0", "0"}},
    {"IpUpWithoutIpparam", "/etc/ppp/ip-up", ipparam(""), {"DNS1=10.9.0.53"}, {}},
    {"IpDownWithoutIpparam", "/etc/ppp/ip-down", {"ppp0", "eth0.7", "0", "10.9.0.10", "10.9.0.1"}, {}, {}},
    // Shell text in the values stays text: nothing runs, nothing expands.
    {"ShellTextStaysText", "/etc/ppp/ip-up", {"$(touch pwned)", "eth0.7", "0", "`touch pwned`", "*", "1 ;touch pwned"},
     {"DNS1=;touch pwned", "DNS2=?"},
     {"LC-pppd-ip-up", "1 ;touch pwned", "$(touch pwned)", "`touch pwned`", "*", ";touch pwned", "?"}},
};

class PppScript : public BoardScriptFixture, public testing::TestWithParam<PppScriptCase> {};

TEST_P(PppScript, ReportsTheLinkToLineModeCtrl)
{
    const PppScriptCase& c = GetParam();
    check_board_script_report(line_mode, c.script, c.args, c.env, c.words);
}

INSTANTIATE_TEST_SUITE_P(Board, PppScript, testing::ValuesIn(script_cases), kit::RowName());

// pppd's and pptp's stand-ins with RUN=session run /etc/ppp/ip-up and
// ip-down as Debian's pppd runs its scripts (man pppd, SCRIPTS): IFNAME
// DEVICE SPEED LOCAL REMOTE IPPARAM, IPPARAM the line-mode id that the
// board's build passes on; an environment of pppd's variables and the "set"
// lines of board/debian_pppd (PATH, BOARD_ROOT), nothing else. Here the
// scripts record what they were given. The log lines reach line_mode_ctrl's
// queue with the program's pid in bytes 0-1; SIGTERM: ip-down, exit code 5.
struct SessionCase : kit::NamedRow {
    const char* program;
    std::vector<std::string> args;
    const char* options; // golden options file of line_mode_ctrl's tests
    const char* device;
    const char* line_mode_id;
    size_t discovery_lines; // 53: the PPPoE plugin's
};

const SessionCase session_cases[] = {
    {"PppdOverPppoe", "pppd", {"file", "/home/line_mode_1/ppp_options"}, "PppoeEthernetLanVlan", "eth0.7", "1", 4},
    // pptp's options name line-mode id 1 too: --linemodeid counts.
    {"Pptp", "pptp", {"203.0.113.9", "--linemodeid", "0", "file", "/home/line_mode_1/ppp_options"}, "Pptp", "", "0", 0},
};

class PppSession : public BoardScriptFixture, public testing::TestWithParam<SessionCase> {
protected:
    void SetUp() override
    {
        std::filesystem::create_directories(root("/home/line_mode_1"));
        std::filesystem::copy_file(std::string(KORVA_SOURCE_DIR) + "/ppc_base/line_mode_ctrl/tests/golden/" +
                                       GetParam().options + ".txt",
                                   root("/home/line_mode_1/ppp_options"));
        std::filesystem::create_directories(root("/etc/ppp"));
        for (const char* script : {"/etc/ppp/ip-up", "/etc/ppp/ip-down"}) {
            std::ofstream(root(script)) << "#!/bin/sh\n"
                                           "out=$BOARD_ROOT/var/${0##*/}\n"
                                           "{ printf '%s\\n' \"$@\"; env | LC_ALL=C sort; } >\"$out.part\"\n"
                                           "mv \"$out.part\" \"$out\"\n";
            std::filesystem::permissions(root(script), std::filesystem::perms::owner_all);
        }
    }

    // What the script was given: its arguments, then its environment
    // sorted, without the PWD that the shell adds.
    std::vector<std::string> recorded(const std::string& script)
    {
        std::string path = root("/var/" + script);
        if (!kit::eventually([&] { return std::filesystem::exists(path); }, 5000))
            return {};
        std::vector<std::string> lines = kit::lines_of(kit::read_file(path));
        lines.erase(std::remove_if(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("PWD=", 0) == 0; }),
                    lines.end());
        return lines;
    }

    std::vector<std::string> expected(pid_t pid, const std::vector<std::string>& more_env)
    {
        const SessionCase& c = GetParam();
        const passwd* pw = getpwuid(getuid());
        std::vector<std::string> env = {"BOARD_ROOT=" + root.path(),
                                        std::string("DEVICE=") + c.device,
                                        "DNS1=10.9.0.53",
                                        "DNS2=10.9.0.54",
                                        "IFNAME=ppp0",
                                        "IPLOCAL=10.9.0.10",
                                        "IPREMOTE=10.9.0.1",
                                        "ORIG_UID=" + std::to_string(getuid()),
                                        std::string("PATH=") + getenv("PATH"),
                                        "PPPD_PID=" + std::to_string(pid),
                                        std::string("PPPLOGNAME=") + (pw ? pw->pw_name : ""),
                                        "SPEED=0",
                                        "USEPEERDNS=1"};
        env.insert(env.end(), more_env.begin(), more_env.end());
        std::sort(env.begin(), env.end());
        std::vector<std::string> lines = {"ppp0", c.device, "0", "10.9.0.10", "10.9.0.1", c.line_mode_id};
        lines.insert(lines.end(), env.begin(), env.end());
        return lines;
    }
};

TEST_P(PppSession, RunsTheScriptsAsPppdDoes)
{
    const SessionCase& c = GetParam();
    kit::Standins standins(root("/var/standins.log"));
    standins.set(c.program, "RUN", "session");
    standins.set(c.program, "UP_MS", "50");
    kit::Program ppp(std::string(KORVA_STANDIN_DIR) + "/" + c.program, c.args);
    std::vector<std::string> up = recorded("ip-up");
    EXPECT_EQ(up, expected(ppp.pid(), {}));

    // Every log line of the session, from the program's own pid, to the
    // line mode of its id; the first ones are the discovery's.
    size_t discovery = 0, negotiation = 0;
    while (auto msg = line_mode.read(300)) {
        ASSERT_TRUE(msg->type == MSG_PPPOE_LOG || msg->type == MSG_PPPD_LOG) << msg->type;
        if (msg->type == MSG_PPPOE_LOG) {
            EXPECT_EQ(negotiation, 0u) << "the discovery comes first";
            ++discovery;
        } else {
            ++negotiation;
        }
        ASSERT_GT(msg->body.size(), 3u);
        EXPECT_EQ(get_be16(msg->body.data()), uint16_t(ppp.pid()));
        EXPECT_EQ(msg->body.back(), 0) << "the text ends with its NUL";
        EXPECT_EQ((std::vector<uint8_t>(msg->ctrl, msg->ctrl + 3)),
                  (std::vector<uint8_t>{MSG_TYPE_ID_LINE_MODE, uint8_t(atoi(c.line_mode_id)), 8}));
    }
    EXPECT_EQ(discovery, c.discovery_lines);
    EXPECT_GT(negotiation, 0u);
    EXPECT_FALSE(ppp.wait(0)) << "the link holds until SIGTERM";
    EXPECT_FALSE(std::filesystem::exists(root("/var/ip-down")));

    ASSERT_TRUE(kit::catches(ppp.pid(), SIGTERM));
    ppp.signal(SIGTERM);
    EXPECT_EQ(ppp.wait(5000), 5) << ppp.err();
    // pppd waits for ip-down before it ends.
    ASSERT_TRUE(std::filesystem::exists(root("/var/ip-down")));
    std::vector<std::string> down = recorded("ip-down");
    std::string connect_time;
    for (const std::string& line : down)
        if (line.rfind("CONNECT_TIME=", 0) == 0)
            connect_time = line;
    EXPECT_EQ(down, expected(ppp.pid(), {connect_time, "BYTES_RCVD=0", "BYTES_SENT=0"}));
    EXPECT_NE(connect_time, "");
    std::string log = kit::read_file(root("/home/line_mode_1/qur57log.txt"));
    EXPECT_NE(log.find("sent [LCP ConfReq"), std::string::npos) << log;
    EXPECT_NE(log.find("Terminating on signal 15"), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(Standin, PppSession, testing::ValuesIn(session_cases), kit::RowName());

} // namespace
