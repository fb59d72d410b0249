// The daemon's lifecycle against its stand-in, from the working directory
// /usr/appl/danube below a board root: driver scripts, relays, the daemon's
// command line and the modem script, its boot, deactivation and stop. The
// polling intervals of the boot and the stop are shortened (the pipes' only
// where they never come); the number of checks is the system's.
#include "ifxa_daemon.h"
#include "ifxa_pipe.h"
#include "ifxa_records.h"
#include "ifxa_state.h"
#include "qvdbg.h"

#include "dsl_daemon_fixture.h"
#include "named_rows.h"
#include "processes.h"
#include "standin_kit.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Signal 0 only asks whether the process exists. A zombie still does, so true also means that the
// process has been reaped.
bool process_gone(pid_t pid) { return kill(pid, 0) != 0 && errno == ESRCH; }

// Without a count the number of ids is used. A given count is stored as it stands, even if it
// differs from the list, so a test can announce more or fewer ids than it supplies.
tIfxaRequest request(std::vector<uint8_t> ids, int count = -1)
{
    tIfxaRequest r{};
    r.interop_count = uint8_t(count < 0 ? int(ids.size()) : count);
    for (size_t i = 0; i < ids.size() && i < IFXA_MAX_INTEROP_IDS; ++i)
        r.interop_ids[i] = ids[i];
    return r;
}

// Works from inside the DSL package's directory, because the start names its driver scripts,
// firmware and daemon relative to the working directory.
class Lifecycle : public DslDaemonTest {
protected:
    void SetUp() override
    {
        // Program state and answers are globals that outlast a test. A boot answer left from an
        // earlier one could end the boot polling too soon.
        ifxa = tIfxaProgram{};
        ifxa_invalidate_answers();
        // Forty boot queries then pause for 200 ms in all and not 10 s, and the 32 quit checks
        // take 1.6 s and not 8 s.
        ifxa_daemon_waits.boot_query_ms = 5;
        ifxa_daemon_waits.quit_check_ms = 50;
        char cwd[4096];
        ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
        old_cwd = cwd;
        ASSERT_EQ(chdir(dsl.dir().c_str()), 0);
    }
    void TearDown() override
    {
        // Collects a daemon that the test left running. Without the condition a pid of -1 would
        // make waitpid wait for any child.
        if (ifxa.daemon_pid > 0) {
            kill_process(ifxa.daemon_pid, SIGKILL);
            waitpid(ifxa.daemon_pid, nullptr, 0);
        }
        ifxa_daemon_waits = tIfxaDaemonWaits{};
        qvdebug_level = QV_ERR;
        // Leaves the package's directory while the board root still exists; the fixture's members
        // are destroyed after TearDown.
        EXPECT_EQ(chdir(old_cwd.c_str()), 0);
    }

    // jumperd, the driver scripts and the daemon log into one file, so that
    // their order shows.
    void one_log()
    {
        std::filesystem::remove(root("/usr/appl/jumperd"));
        std::filesystem::create_symlink(std::string(KORVA_STANDIN_DIR) + "/standin", root("/usr/appl/jumperd"));
        dsl.set("LOG", root("/standins.log"));
    }
    std::vector<std::string> log() const { return kit::lines_of(kit::read_file(root("/standins.log"))); }
    // Builds the logged form of a call, each word in quotation marks; an empty argument is left
    // out altogether.
    std::string run_line(const std::string& program, const std::string& arg = "") const
    {
        return "\"" + program + "\"" + (arg.empty() ? "" : " \"" + arg + "\"");
    }

    kit::Standins standins{root("/standins.log")};
    std::string old_cwd;
};

// A standin log line without its pid.
std::string without_pid(const std::string& line)
{
    size_t blank = line.find(' ');
    // A line without a blank comes back unchanged.
    return blank == std::string::npos ? line : line.substr(blank + 1);
}

// This row clears its bit: the mask is inverted and ANDed, so a value of 0x0A21 would be written
// back as 0x0821. The two blanks before $0 arise because the 11 characters of the cmv already end
// in one.
const char* const script_of_id_17 =
    "# The script was created by modemd\n"
    "[WaitForConfiguration]={\n}\n\n"
    "[WaitForLinkActivate]={\n"
    "# Set Interop bit #9:INTEROP_PERFORMANCE_IMPROVEMENT (CMV:optn 25  0 , Mask 0x200) => 0\n"
    "#--------------------------\n"
    "cr optn 25  0  $0\nmov $1 0x0200\nnot $1\nand $0 $1\ncw optn 25  0  $0\n"
    "}\n\n"
    "[Common]={\n}\n";

} // namespace

TEST_F(Lifecycle, Mode0LoadsDriverASwitchesRelaysAndStartsTheDaemon)
{
    one_log();
    ifxa.request = request({17});
    int result = -1;
    std::string out = printed([&] { result = ifxa_start_dsl_daemon(0); });
    EXPECT_EQ(result, 0) << out;
    EXPECT_GT(ifxa.daemon_pid, 0);
    std::vector<std::string> lines = log();
    // At least five, as a further boot query may add lines; the size is asserted because the
    // entries are indexed below.
    ASSERT_GE(lines.size(), 5u);
    EXPECT_EQ(without_pid(lines[0]), run_line("./load_drv_a"));
    EXPECT_EQ(without_pid(lines[1]), run_line(root("/usr/appl/jumperd"), "-a"));
    // The pid that modemd recorded is the one the daemon logs for itself, so no shell or helper
    // process stands between them.
    EXPECT_EQ(lines[2], "pid " + std::to_string(ifxa.daemon_pid));
    EXPECT_EQ(lines[3], "argv ./dsl_cpe_control_a -f ifxa_anx_a.bin -i5_1_4_0_C_1_0_0 -a /home/adsl_scr");
    EXPECT_EQ(lines[4], "cmd asg ");
    EXPECT_EQ(kit::read_file(root("/home/adsl_scr")), script_of_id_17);
    EXPECT_NE(out.find("Setup (a-)dsl_control 'ifxa_anx_a.bin' XTSE '-i5_1_4_0_C_1_0_0' Filter '-a',ADSL Script: "
                       "/home/adsl_scr\n"),
              std::string::npos)
        << out;

    out = printed([] { ifxa_stop_dsl_daemon(); });
    EXPECT_EQ(ifxa.daemon_pid, -1);
    // The answer to "quit" has no line end, so the trace of the daemon's exit follows it directly.
    // substr(4) cuts "pid " off the logged line.
    EXPECT_EQ(out, "nReturn=0Child dsl_daemon (" + lines[2].substr(4) + ") exited\n");
    lines = log();
    ASSERT_GE(lines.size(), 3u);
    // Counted from the end, because the number of lines before the stop depends on the boot.
    EXPECT_EQ(lines[lines.size() - 3], "cmd quit ");
    EXPECT_EQ(without_pid(lines[lines.size() - 2]), run_line("./unload_drv"));
    EXPECT_EQ(without_pid(lines[lines.size() - 1]), run_line(root("/usr/appl/jumperd"), "-d"));
}

TEST_F(Lifecycle, AnnexBModeUsesTheBDriverFirmwareAndRelays)
{
    one_log();
    ifxa.request = request({});
    // The driver script, the daemon program, the firmware and the relay letter must all change
    // together, since they come from one table row.
    EXPECT_EQ(ifxa_start_dsl_daemon(4), 0);
    std::vector<std::string> lines = log();
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(without_pid(lines[0]), run_line("./load_drv_b"));
    EXPECT_EQ(without_pid(lines[1]), run_line(root("/usr/appl/jumperd"), "-b"));
    EXPECT_EQ(lines[3], "argv ./dsl_cpe_control_b -f ifxa_anx_b.bin -i10_0_10_40_0_4_1_0 -a /home/adsl_scr");
}

struct ScriptCase : kit::NamedRow {
    tIfxaRequest request;
    std::string link_activate; // the section's lines between its braces
    // Whether an assertion trace is expected on standard output. The check compares both ways, so
    // an unexpected trace fails the case as well.
    bool asserted = false;
};

// Calls the script writer alone, so a board root is enough and no daemon is started.
class ModemScript : public testing::TestWithParam<ScriptCase> {
protected:
    kit::BoardRoot root;
};

TEST_P(ModemScript, WaitForLinkActivateSection)
{
    const ScriptCase& c = GetParam();
    ifxa.request = c.request;
    std::string path = root("/home/adsl_scr");
    testing::internal::CaptureStdout();
    // The result is 0 even for the case that asserts: the writer limits the count and carries on.
    EXPECT_EQ(ifxa_write_modem_script(path.c_str()), 0);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(kit::read_file(path), std::string("# The script was created by modemd\n[WaitForConfiguration]={\n}\n\n"
                                                 "[WaitForLinkActivate]={\n") +
                                        c.link_activate + "}\n\n[Common]={\n}\n");
    EXPECT_EQ(out.find("Assertion failed (") != std::string::npos, c.asserted) << out;
}

// Puts together what one interop id adds to the section: read the value into $0, change it by the
// given lines, write it back to the same place.
std::string block(const char* head, const char* cmv, const char* mov)
{
    return std::string(head) + "#--------------------------\ncr " + cmv + " $0\n" + mov + "cw " + cmv + " $0\n";
}

// The heading names only bit 3, but the mask has three bits: 0x4000 + 0x0200 + 0x0008 = 0x4208.
// Setting ORs the mask in, without the inversion that clearing needs.
const std::string block_27 =
    block("# Set Interop bit #3:INTEROP_ENABLE_ADSL1_2_2P_ANXB (CMV:optn 0   0 , Mask 0x4208) => 1\n", "optn 0   0 ",
          "mov $1 0x4208\nor $0 $1\n");
const std::string block_12 = block("# Set Interop bit #5:INTEROP_BT_POTS_FILTER (CMV:optn 25  0 , Mask 0x20) => 1\n",
                                   "optn 25  0 ", "mov $1 0x0020\nor $0 $1\n");
const std::string block_0 = block("# Set Interop bit #7:INTEROP_FT_BIT (CMV:info 103 1 , Mask 0x80) => 1\n",
                                  "info 103 1 ", "mov $1 0x0080\nor $0 $1\n");
// Built from block_0 during static initialisation. That works because objects of one source file
// are initialised in the order of their definition, so this must stay below block_0 and above
// script_cases.
const std::string sixteen_blocks_of_0 = [] {
    std::string s;
    for (int i = 0; i < 16; ++i)
        s += block_0;
    return s;
}();

// The rows run from 0 to 27, so 28 is the first id without one; such ids are skipped and those
// after them still written. The last case announces 200 ids and gets 16 blocks, and as all its ids
// are 0 it also shows that duplicates are not merged.
const ScriptCase script_cases[] = {
    {"NoInteropIds", request({}), ""},
    {"MaskSetOf27", request({27}), block_27},
    {"BlocksInRequestOrder", request({12, 0}), block_12 + block_0},
    {"IdsWithoutARowWriteNothing", request({28, 255, 12}), block_12},
    {"OnlyTheCountedIds", request({12, 0}, 1), block_12},
    {"CountAboveSixteenReadsSixteen", request(std::vector<uint8_t>(16, 0), 200), sixteen_blocks_of_0, true},
};

INSTANTIATE_TEST_SUITE_P(Ifxa, ModemScript, testing::ValuesIn(script_cases), kit::RowName());

TEST_F(Lifecycle, ADebugScriptIsUsedInsteadAndTheModemScriptLeftAlone)
{
    // Its presence in the working directory is enough to select it; no setting is needed.
    std::ofstream(dsl.dir() + "/debug_scr") << "[Common]={\n}\n";
    // The old content is the proof: any write of the modem script would replace it.
    std::ofstream(root("/home/adsl_scr")) << "earlier";
    std::string out = printed([] { EXPECT_EQ(ifxa_start_dsl_daemon(0), 0); });
    EXPECT_EQ(kit::read_file(root("/home/adsl_scr")), "earlier");
    EXPECT_NE(out.find("WARNING! instead of the automatic created adsl script you are using: 'debug_scr'\n"),
              std::string::npos);
    std::vector<std::string> lines = dsl.log();
    ASSERT_GE(lines.size(), 2u);
    // The daemon has its own log here, since one_log was not called, so its arguments are in the
    // second line, after the pid.
    EXPECT_EQ(lines[1], "argv ./dsl_cpe_control_a -f ifxa_anx_a.bin -i5_1_4_0_C_1_0_0 -a debug_scr");
}

struct FatalCase : kit::NamedRow {
    uint32_t mode;
    // nullptr leaves the firmware files as they are.
    const char* missing_firmware;
    const char* text;
};

class FatalStart : public Lifecycle, public testing::WithParamInterface<FatalCase> {};

TEST_P(FatalStart, EndsBeforeAnyScriptOrDriverStep)
{
    const FatalCase& c = GetParam();
    if (c.missing_firmware != nullptr)
        std::filesystem::remove(dsl.dir() + "/" + c.missing_firmware);
    // The fatal report ends the process that makes the call, so the start runs in a child and its
    // exit status and stderr are examined.
    kit::ChildResult r = kit::run_in_child([&] { ifxa_start_dsl_daemon(c.mode); });
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(c.text), std::string::npos) << r.err;
    EXPECT_TRUE(standins.runs().empty());
    EXPECT_FALSE(std::filesystem::exists(root("/home/adsl_scr")));
    EXPECT_TRUE(dsl.log().empty());
}

// Mode 22 is the first beyond the 22 rows. The message prints the mode as a signed number, so
// 0xFFFFFFFF appears as -1.
const FatalCase fatal_cases[] = {
    {"ModeAboveTheTable", 22, nullptr, "WARNING! required adsl mode is not supported [22]!\n"},
    {"ModeFarAboveTheTable", 0xFFFFFFFF, nullptr, "WARNING! required adsl mode is not supported [-1]!\n"},
    {"FirmwareMissing", 1, "ifxa_anx_b.bin", "WARNING! required firmware file 'ifxa_anx_b.bin' (for mode 1) not found!\n"},
};

INSTANTIATE_TEST_SUITE_P(Ifxa, FatalStart, testing::ValuesIn(fatal_cases), kit::RowName());

TEST_F(Lifecycle, PipesThatNeverAppearEndModemdAndTheDaemonWithIt)
{
    // No pipes of an earlier daemon may stand in for the new one's.
    std::filesystem::remove_all(root("/tmp/pipe"));
    dsl.set("PIPES", "never");
    // A daemon deaf to SIGTERM makes sure that it is the SIGKILL of the failed start that ends it.
    dsl.set("TERM", "ignore");
    ifxa_daemon_waits.pipe_check_ms = 10;
    auto start = std::chrono::steady_clock::now();
    kit::ChildResult r = kit::run_in_child([] { ifxa_start_dsl_daemon(0); });
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Can't open vinax pipe interface\n"), std::string::npos) << r.err;
    // All 50 checks must have been made, each followed by at least 10 ms, before the start gives
    // up.
    EXPECT_GE(took, std::chrono::milliseconds(50 * 10));
    ASSERT_TRUE(kit::eventually([&] { return dsl.daemon_pids().size() == 1; }, 5000));
    pid_t daemon_pid = dsl.daemon_pids()[0];
    // The daemon was a child of the process that ran the start, so the test cannot wait for it and
    // asks for its pid instead.
    EXPECT_TRUE(kit::eventually([&] { return process_gone(daemon_pid); }, 5000)) << "daemon " << daemon_pid;
}

TEST_F(Lifecycle, BootIsPolledUntilTheFirmwareReportsIt)
{
    // Three queries are answered as not yet booted and the fourth as booted, hence three "Try to
    // start" lines and four commands.
    dsl.set("BOOT", "3");
    qvdebug_level = QV_ERR | QV_PROGRESS;
    int result = -1;
    std::string out = printed([&] { result = ifxa_start_dsl_daemon(0); });
    EXPECT_EQ(result, 0);
    EXPECT_NE(out.find("Wait for driver initialization\nTry to start ...\nTry to start ...\nTry to start ...\n"
                       "Driver started ... \n"),
              std::string::npos)
        << out;
    EXPECT_EQ(dsl.commands(), std::vector<std::string>(4, "asg "));
}

TEST_F(Lifecycle, NoBootWithinFortyQueriesFailsTheStart)
{
    // Far more than the 40 queries, so the limit ends the polling and not the boot.
    dsl.set("BOOT", "1000");
    int result = 0;
    std::string out = printed([&] { result = ifxa_start_dsl_daemon(0); });
    EXPECT_LT(result, 0);
    EXPECT_NE(out.find("Timeout by starting of the driver ... \n"), std::string::npos) << out;
    EXPECT_EQ(dsl.commands(), std::vector<std::string>(40, "asg "));
}

TEST_F(Lifecycle, ADaemonEndedBeforeItsBootFailsTheStart)
{
    dsl.set("FAULTS", "asg:die");
    // The dead daemon leaves queries unanswered, and each of them would otherwise wait for the
    // full answer time. The normal limit is restored before the checks.
    ifxa_answer_timeout_ms = 1000;
    int result = 0;
    std::string out = printed([&] { result = ifxa_start_dsl_daemon(0); });
    ifxa_answer_timeout_ms = IFXA_ANSWER_TIMEOUT_MS;
    EXPECT_LT(result, 0);
    // The start fails through its query limit, which does not reap the child, so the pid is still
    // set. The next ifxa_check_daemon collects it and returns -1 once; after that the activation
    // sees no daemon and returns 0.
    EXPECT_NE(ifxa.daemon_pid, -1);
    EXPECT_TRUE(kit::eventually([] { return ifxa_check_daemon() == -1; }, 5000));
    EXPECT_EQ(ifxa.daemon_pid, -1);
    EXPECT_EQ(ifxa_activate_line(), 0);
}

TEST_F(Lifecycle, ADaemonIgnoringQuitIsKilledAfterItsGraceTime)
{
    one_log();
    dsl.set("FAULTS", "quit:ignore");
    ASSERT_EQ(ifxa_start_dsl_daemon(0), 0);
    // Kept aside, because the stop resets the recorded pid.
    pid_t daemon_pid = ifxa.daemon_pid;
    auto start = std::chrono::steady_clock::now();
    std::string out = printed([] { ifxa_stop_dsl_daemon(); });
    // The stop has to wait through 32 checks of 50 ms, 1600 ms together, before it may kill.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(32 * 50));
    EXPECT_NE(out.find("The vdsl demon stay runs ... killing it yet\n"), std::string::npos) << out;
    EXPECT_EQ(ifxa.daemon_pid, -1);
    // Holds directly after the stop only because kill_daemon also waits for the process it has
    // killed.
    EXPECT_TRUE(process_gone(daemon_pid));
    std::vector<std::string> lines = log();
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[lines.size() - 3], "cmd quit ");
    EXPECT_EQ(without_pid(lines[lines.size() - 2]), run_line("./unload_drv"));
    EXPECT_EQ(without_pid(lines[lines.size() - 1]), run_line(root("/usr/appl/jumperd"), "-d"));
}

TEST_F(Lifecycle, StopWithoutADaemonOnlyUnloadsAndResetsTheRelays)
{
    one_log();
    ifxa_stop_dsl_daemon();
    std::vector<std::string> lines = log();
    // Exactly two lines, so neither "quit" nor anything else was sent on the way.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(without_pid(lines[0]), run_line("./unload_drv"));
    EXPECT_EQ(without_pid(lines[1]), run_line(root("/usr/appl/jumperd"), "-d"));
}

TEST_F(Lifecycle, DeactivationStopsTheLineOnlyWhileOneIsOpen)
{
    ASSERT_EQ(ifxa_start_dsl_daemon(0), 0);
    // Compared again after the first deactivation: with the state as SetUp left it, the command
    // list must not grow.
    std::vector<std::string> boot_commands = dsl.commands();
    qvdebug_level = QV_ERR | QV_PROGRESS;
    EXPECT_EQ(printed([] { ifxa_deactivate_line(); }), "Deactivate DSL line\n");
    EXPECT_EQ(dsl.commands(), boot_commands);

    // Set by hand, as the deactivation looks only at this state and not at the line itself.
    ifxa.state = IFXA_STATE_OPEN;
    EXPECT_EQ(printed([] { ifxa_deactivate_line(); }), "Deactivate DSL line\n");
    EXPECT_EQ(dsl.commands().back(), "acs 0 ");

    dsl.answer("acs 0", "nReturn=-1");
    std::string out = printed([] { ifxa_deactivate_line(); });
    // rfind with position 0 tests for a prefix; the text after it names a source position and is
    // left open.
    EXPECT_EQ(out.rfind("Deactivate DSL line\n<!> Last 'acs' failed\nAssertion failed (", 0), 0u) << out;
}

TEST_F(Lifecycle, ActivationMarksTheLineStateChangedAndChecksTheDaemon)
{
    ASSERT_EQ(ifxa_start_dsl_daemon(0), 0);
    qvdebug_level = QV_ERR | QV_PROGRESS;
    EXPECT_EQ(printed([] { EXPECT_EQ(ifxa_activate_line(), 0); }), "Activate DSL line\n");
    EXPECT_EQ(ifxa.line_state_changed, 1);
    kill_process(ifxa.daemon_pid, SIGKILL);
    // Still the daemon's pid after the kill, because it is reset only when the child is reaped.
    pid_t pid = ifxa.daemon_pid;
    std::string out;
    // The end after SIGKILL is not immediate, so the activation is repeated until one call reaps
    // the daemon. Each call replaces out, which thus holds the trace of the last one.
    ASSERT_TRUE(kit::eventually(
        [&] {
            out = printed([] { ifxa_activate_line(); });
            return ifxa.daemon_pid == -1;
        },
        5000));
    EXPECT_NE(out.find("Child dsl_daemon (" + std::to_string(pid) + ") exited\n"), std::string::npos) << out;
}

TEST_F(Lifecycle, PipesThatComeLateAreWaitedFor)
{
    // The fixture leaves the pipe interval at its default of 100 ms, so a delay of 200 ms takes
    // several checks but stays far below the limit of about 5 s.
    dsl.set("PIPES", "late:200");
    int result = -1;
    std::string out = printed([&] { result = ifxa_start_dsl_daemon(0); });
    EXPECT_EQ(result, 0) << out;
    EXPECT_FALSE(dsl.commands().empty());
}
