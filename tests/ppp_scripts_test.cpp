// The board's PPP up and down scripts (/etc/ppp/ip-up, /etc/ppp/ip-down) run
// as pppd runs them: IFNAME DEVICE SPEED LOCAL REMOTE IPPARAM as their
// arguments, the peer's DNS servers or the link's statistics in their
// environment. What they report reaches line_mode_ctrl's queue as
// msginject's text command; the line-mode id is IPPARAM; the values are
// words of their own, never shell text.
#include "board_script_check.h"
#include "named_rows.h"

#include <gtest/gtest.h>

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

} // namespace
