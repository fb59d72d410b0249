// The board's DHCP client script (/etc/udhcpc.script) run as udhcpc runs it:
// the event as its argument, the lease in its environment, udhcpc as its
// parent (here the test). What it reports reaches line_mode_ctrl's queue as
// msginject's text command; the lease's values are words of their own,
// never shell text.
#include "board_build.h"
#include "board_kit.h"
#include "msg_types.h"
#include "named_rows.h"
#include "processes.h"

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

std::string word(const kit::RawMsg& msg, size_t k)
{
    const char* slot = reinterpret_cast<const char*>(msg.body.data() + 1 + (k - 1) * 25);
    return std::string(slot, strnlen(slot, 25));
}

class UdhcpcScript : public testing::TestWithParam<ScriptCase> {
protected:
    kit::BoardRoot root;
    kit::BoardProgramsInPath board_programs;
    kit::SlotQueue line_mode{LINE_MODE_CTRL};
};

TEST_P(UdhcpcScript, ReportsTheEventToLineModeCtrl)
{
    const ScriptCase& c = GetParam();
    kit::install_board_file("/etc/udhcpc.script");
    std::string work = root("/var/script-work");
    std::filesystem::create_directories(work);
    std::ofstream(work + "/x") << "a name that a glob would find";
    // The script's working directory is the test's: run it from a folder of
    // the board root, so that a command it ran by mistake would leave its
    // file there, and a glob it expanded would find a name.
    std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::current_path(work);
    kit::Program script(root("/etc/udhcpc.script"), {c.event}, c.env);
    auto status = script.wait(5000);
    std::filesystem::current_path(previous);
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, 0) << script.err();
    EXPECT_FALSE(std::filesystem::exists(work + "/pwned"));

    if (c.words.empty()) {
        EXPECT_TRUE(line_mode.quiet(100));
        return;
    }
    auto msg = line_mode.read(2000);
    ASSERT_TRUE(msg);
    EXPECT_EQ(msg->type, MSG_TEXT_COMMAND);
    ASSERT_EQ(msg->body.size(), 251u);
    std::vector<std::string> words;
    for (size_t k = 1; k <= msg->body[0]; ++k)
        words.push_back(word(*msg, k));
    std::vector<std::string> expected = c.words;
    for (std::string& w : expected)
        if (w == PID)
            w = std::to_string(getpid());
    EXPECT_EQ(words, expected);
}

INSTANTIATE_TEST_SUITE_P(Board, UdhcpcScript, testing::ValuesIn(script_cases), kit::RowName());

} // namespace
