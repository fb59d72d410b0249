// The test kit's reading of the stand-ins' log: the order in which the
// programs were started, also when the kernel's process ids wrapped
// between two of them, and the runs started after a mark.
#include "board_kit.h"
#include "named_rows.h"
#include "processes.h"
#include "standin_kit.h"

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

struct OrderCase : kit::NamedRow {
    std::vector<long> logged_pids;  // in the order the programs logged themselves
    std::vector<long> start_order;
};

long pid_max() { return atol(kit::read_file("/proc/sys/kernel/pid_max").c_str()); }

class StandinRuns : public testing::TestWithParam<OrderCase> {};

TEST_P(StandinRuns, StartOrderFollowsTheIdsAcrossTheirWrap)
{
    const OrderCase& c = GetParam();
    kit::BoardRoot root;
    std::string log = root.path() + "/standin.log";
    {
        std::ofstream out(log);
        for (long pid : c.logged_pids)
            out << (pid < 0 ? pid_max() + pid : pid) << " \"p" << (pid < 0 ? pid_max() + pid : pid) << "\"\n";
    }
    kit::Standins standins(log);
    std::vector<long> order;
    for (const kit::StandinRun& run : standins.runs_in_start_order())
        order.push_back(long(run.pid));
    std::vector<long> expected;
    for (long pid : c.start_order)
        expected.push_back(pid < 0 ? pid_max() + pid : pid);
    EXPECT_EQ(order, expected);
}

// A negative id stands for pid_max less its value: the top of the range.
const OrderCase order_cases[] = {
    {"OneRun", {400}, {400}},
    {"LoggedOutOfOrder", {402, 400, 401}, {400, 401, 402}},
    {"WrappedBetweenTwoRuns", {-3, 301, -2, 300}, {-3, -2, 300, 301}},
    {"WrappedAfterTheLast", {301, -1, 300}, {-1, 300, 301}},
};

INSTANTIATE_TEST_SUITE_P(Log, StandinRuns, testing::ValuesIn(order_cases), kit::RowName());

// Under its own name the stand-in program lists every setting with its
// default and does nothing else; under an outside program's name "--list"
// is that program's argument.
TEST(StandinProgram, ListsEverySettingWithItsDefault)
{
    kit::BoardRoot root;
    std::string log = root("/standins.log");
    kit::Program list(std::string(KORVA_STANDIN_DIR) + "/standin", {"--list"}, {"STANDIN_LOG=" + log});
    EXPECT_EQ(list.wait(5000), 0) << list.err();
    std::string out = list.out();
    for (const char* row : {"ping                         ANSWERS      default r\n",
                            "udhcpc                       EVENTS       default bound\n",
                            "traceroute                   HOPS         default (see below)\n",
                            "*                            IGNORE       default (unset)\n"})
        EXPECT_NE(out.find(row), std::string::npos) << row << out;
    kit::Program help(std::string(KORVA_STANDIN_DIR) + "/standin", {"--help"}, {"STANDIN_LOG=" + log});
    EXPECT_EQ(help.wait(5000), 0);
    EXPECT_NE(help.out().find("usage: standin --list | --help"), std::string::npos) << help.out();
    EXPECT_FALSE(std::filesystem::exists(log)) << "the lister ran as a stand-in";

    kit::Program as_ping(std::string(KORVA_STANDIN_DIR) + "/ping", {"--list"},
                         {"STANDIN_LOG=" + log, "STANDIN_PING_RUN=none"});
    EXPECT_EQ(as_ping.wait(5000), 0);
    EXPECT_EQ(as_ping.out(), "");
    EXPECT_NE(kit::read_file(log).find("/ping\" \"--list\""), std::string::npos) << kit::read_file(log);
}

// Under its own name a wrong word is named and nothing else is done.
struct WrongWordCase : kit::NamedRow {
    std::vector<std::string> args;
    const char* named;
};

const WrongWordCase wrong_words[] = {
    {"UnknownOption", {"--bogus"}, "standin: unknown option --bogus\n"},
    {"UnknownOptionAfterList", {"--list", "--bogus"}, "standin: unknown option --bogus\n"},
    {"Argument", {"ping"}, "standin: unexpected argument ping\n"},
    {"NoOption", {}, "standin: no option\n"},
};

class StandinCommandLine : public testing::TestWithParam<WrongWordCase> {};

TEST_P(StandinCommandLine, NamesTheWrongWordAndDoesNothing)
{
    const WrongWordCase& c = GetParam();
    kit::BoardRoot root;
    std::string log = root("/standins.log");
    kit::Program standin(std::string(KORVA_STANDIN_DIR) + "/standin", c.args, {"STANDIN_LOG=" + log});
    EXPECT_EQ(standin.wait(5000), 2);
    EXPECT_EQ(standin.err().rfind(c.named, 0), 0u) << standin.err();
    EXPECT_NE(standin.err().find("usage: standin --list | --help"), std::string::npos) << standin.err();
    EXPECT_EQ(standin.out(), "");
    EXPECT_FALSE(std::filesystem::exists(log));
}

INSTANTIATE_TEST_SUITE_P(Standin, StandinCommandLine, testing::ValuesIn(wrong_words), kit::RowName());

// Each decision that a setting makes is one line of the log, after the
// command line and apart from it: the kit reads one run. A refused login
// names the setting that refused it, never the password.
struct DecisionCase : kit::NamedRow {
    const char* program;
    std::vector<std::string> args;
    std::vector<std::pair<const char*, const char*>> settings;
    int exit_code;
    std::vector<std::string> decisions;
};

const DecisionCase decision_cases[] = {
    {"RefusedDownloadPassword",
     "axel",
     {"http://anna:sesam@192.0.2.7/pub/file.bin", "-x", "0", "-y", "1"},
     {{"PASSWORD", "other"}},
     43,
     {"axel: login of \"anna\" at 192.0.2.7 refused: the password is not PASSWORD, exit code 43"}},
    {"RefusedUploadUser",
     "cmdftp",
     {"0", "1", "192.0.2.7", "f", "1000", "bert", "sesam"},
     {{"USER", "anna"}},
     43,
     {"cmdftp: login of \"bert\" at 192.0.2.7 refused: the user name is not USER, exit code 43"}},
    {"ChosenExitCode",
     "init_if",
     {"UP"},
     {{"IGNORE", "TERM,HUP"}, {"EXIT", "3"}},
     3,
     {"init_if: ignores SIGTERM, SIGHUP (IGNORE)", "init_if: ends with exit code 3 (EXIT; the run's own: 0)"}},
    {"SkippedRun", "ping", {"192.0.2.1"}, {{"RUN", "none"}}, 0, {"ping: skips its own run (RUN=none)"}},
    // A PPP scenario that leaves its RUN line out: the line mode goes down
    // at once, and the log says why.
    {"PppdWithoutRun",
     "pppd",
     {"file", "/home/line_mode_0/ppp_options"},
     {},
     0,
     {"pppd: RUN is unset: no session, it ends at once with exit code 0 (RUN=session plays one)"}},
    {"PptpWithAMisspeltRun",
     "pptp",
     {"203.0.113.9", "--linemodeid", "0", "file", "/home/line_mode_0/ppp_options"},
     {{"RUN", "sesion"}},
     0,
     {"pptp: STANDIN_PPTP_RUN: pptp's RUN takes session or none (or empty), not \"sesion\" (standin --list); it "
      "keeps its default (unset)",
      "pptp: RUN is unset: no session, it ends at once with exit code 0 (RUN=session plays one)"}},
};

class StandinDecisions : public testing::TestWithParam<DecisionCase> {};

TEST_P(StandinDecisions, AreLoggedOneLineEach)
{
    const DecisionCase& c = GetParam();
    kit::BoardRoot root;
    kit::Standins standins(root("/var/standins.log"));
    for (const auto& [key, value] : c.settings)
        standins.set(c.program, key, value);
    kit::Program program(std::string(KORVA_STANDIN_DIR) + "/" + c.program, c.args);
    EXPECT_EQ(program.wait(5000), c.exit_code) << program.err();
    EXPECT_EQ(standins.decisions(), c.decisions);
    EXPECT_EQ(standins.runs().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Standin, StandinDecisions, testing::ValuesIn(decision_cases), kit::RowName());

// A setting given in the environment is checked as a scenario's is: a value
// that the setting does not take is one line of the log, naming the
// variable, the value in quotes and the values taken, and the program goes
// on with the setting's default, which the exit code, the signals and the
// times show.
struct EnvironmentValueCase : kit::NamedRow {
    const char* program;
    std::vector<std::string> args;
    std::vector<std::pair<const char*, const char*>> settings; // the wrong one last
    std::vector<std::string> decisions;                          // all of the run's
    int exit_code;
    int ends_on = 0;          // a signal that ends the run, sent once it waits
    int waits_with = 0;       // the signal whose handler is in place once it waits
    size_t after_the_end = 0; // decisions that follow the signal
    int not_ignored = 0;      // a signal that the program must not ignore
    long at_least_ms = 0;     // the run takes the default's time
};

const char* const PPP_OPTIONS = "/home/line_mode_0/ppp_options";

const EnvironmentValueCase environment_value_cases[] = {
    {"DropTimeWithAUnit",
     "pppd",
     {"file", PPP_OPTIONS},
     {{"RUN", "session"}, {"UP_MS", "0"}, {"FAIL", "drop"}, {"DROP_MS", "1s"}},
     {"pppd: no /etc/ppp/ip-up below the board root: not run",
      "pppd: STANDIN_PPPD_DROP_MS: pppd's DROP_MS takes a whole number from 0 to 3600000, not \"1s\" (standin "
      "--list); it keeps its default (3000)",
      "pppd: the link drops 3000 ms after ip-up (FAIL=drop): ip-down, exit code 16",
      "pppd: no /etc/ppp/ip-down below the board root: not run"},
     16,
     0,
     0,
     0,
     0,
     3000},
    {"FailureWithATrailingBlank",
     "pppd",
     {"file", PPP_OPTIONS},
     {{"RUN", "session"}, {"UP_MS", "0"}, {"FAIL", "auth "}},
     {"pppd: STANDIN_PPPD_FAIL: pppd's FAIL takes auth, pads, end or drop (or empty), not \"auth \" (standin "
      "--list); it keeps its default (unset)",
      "pppd: no /etc/ppp/ip-up below the board root: not run",
      "pppd: no /etc/ppp/ip-down below the board root: not run"},
     5,
     SIGTERM,
     SIGTERM,
     1},
    {"ExitCodeAbove255",
     "init_if",
     {"UP"},
     {{"EXIT", "300"}},
     {"init_if: STANDIN_INIT_IF_EXIT: init_if's EXIT takes a whole number from 0 to 255, not \"300\" (standin "
      "--list); it keeps its default (unset)"},
     0},
    {"NegativeExitCode",
     "init_if",
     {"UP"},
     {{"EXIT", "-1"}},
     {"init_if: STANDIN_INIT_IF_EXIT: init_if's EXIT takes a whole number from 0 to 255, not \"-1\" (standin "
      "--list); it keeps its default (unset)"},
     0},
    {"SignalNameRunOn",
     "init_if",
     {"UP"},
     {{"WAIT", "signal"}, {"IGNORE", "USR12"}},
     {"init_if: STANDIN_INIT_IF_IGNORE: init_if's IGNORE takes a comma-separated list, each TERM, INT, QUIT, HUP, "
      "USR1 or USR2 (or empty), not \"USR12\" (standin --list); it keeps its default (unset)"},
     0,
     SIGUSR1,
     SIGUSR1,
     0,
     SIGUSR1},
    {"SignalNameMisspelt",
     "init_if",
     {"UP"},
     {{"WAIT", "signal"}, {"IGNORE", "TREM"}},
     {"init_if: STANDIN_INIT_IF_IGNORE: init_if's IGNORE takes a comma-separated list, each TERM, INT, QUIT, HUP, "
      "USR1 or USR2 (or empty), not \"TREM\" (standin --list); it keeps its default (unset)"},
     -SIGTERM,
     SIGTERM,
     SIGUSR1,
     0,
     SIGTERM},
    {"SignalNameInSmallLetters",
     "init_if",
     {"UP"},
     {{"WAIT", "signal"}, {"IGNORE", "term"}},
     {"init_if: STANDIN_INIT_IF_IGNORE: init_if's IGNORE takes a comma-separated list, each TERM, INT, QUIT, HUP, "
      "USR1 or USR2 (or empty), not \"term\" (standin --list); it keeps its default (unset)"},
     -SIGTERM,
     SIGTERM,
     SIGUSR1,
     0,
     SIGTERM},
    // Waiting is not the default: the run ends by itself.
    {"WaitMisspelt",
     "init_if",
     {"UP"},
     {{"WAIT", "signl"}},
     {"init_if: STANDIN_INIT_IF_WAIT: init_if's WAIT takes signal (or empty), not \"signl\" (standin --list); it "
      "keeps its default (unset)"},
     0},
    // The program's own run is not skipped: fw_printenv without its
    // arguments ends with its usage error.
    {"RunNoneCapitalised",
     "fw_printenv",
     {},
     {{"RUN", "None"}},
     {"fw_printenv: STANDIN_FW_PRINTENV_RUN: fw_printenv's RUN takes none (or empty), not \"None\" (standin "
      "--list); it keeps its default (unset)"},
     2},
    {"LineBreakInAValue",
     "init_if",
     {"UP"},
     {{"EXIT", "3\n4"}},
     {"init_if: STANDIN_INIT_IF_EXIT: init_if's EXIT takes a whole number from 0 to 255, not \"3\\x0a4\" "
      "(standin --list); it keeps its default (unset)"},
     0},
};

class StandinEnvironmentValue : public testing::TestWithParam<EnvironmentValueCase> {
protected:
    kit::BoardRoot root;
    kit::SlotQueue line_mode{LINE_MODE_CTRL}; // pppd's session reports there
};

TEST_P(StandinEnvironmentValue, IsLoggedAndTheDefaultHolds)
{
    const EnvironmentValueCase& c = GetParam();
    kit::Standins standins(root("/var/standins.log"));
    for (const auto& [key, value] : c.settings)
        standins.set(c.program, key, value);
    auto started = std::chrono::steady_clock::now();
    kit::Program program(std::string(KORVA_STANDIN_DIR) + "/" + c.program, c.args);
    if (c.ends_on != 0) {
        // It waits once it logged what comes before the signal and has its
        // handler of the signal that marks the wait in place.
        std::vector<std::string> before(c.decisions.begin(), c.decisions.end() - long(c.after_the_end));
        ASSERT_TRUE(kit::eventually(
            [&] { return standins.decisions() == before && kit::catches(program.pid(), c.waits_with); }, 5000))
            << testing::PrintToString(standins.decisions());
        if (c.not_ignored != 0) {
            EXPECT_FALSE(kit::ignores(program.pid(), c.not_ignored));
        }
        program.signal(c.ends_on);
    }
    EXPECT_EQ(program.wait(10000), c.exit_code) << program.err();
    long took_ms = long(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count());
    EXPECT_GE(took_ms, c.at_least_ms);
    EXPECT_EQ(standins.decisions(), c.decisions);
    EXPECT_EQ(standins.runs().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Standin, StandinEnvironmentValue, testing::ValuesIn(environment_value_cases),
                         kit::RowName());

// A program of an earlier part of a test that logs itself only after the
// mark is not the run that the later part started.
TEST(StandinMark, RunStartedBeforeTheMarkIsPassedOverThoughItLogsLater)
{
    kit::BoardRoot root;
    kit::Standins standins(root("/var/standin.log"));
    standins.set("ping", "RUN", "none");
    std::string gate = root("/tmp/gate");
    ASSERT_EQ(mkfifo(gate.c_str(), 0600), 0);
    // Started now, it runs ping once the gate opens.
    kit::Program earlier("/bin/sh", {"-c", "read line < \"$0\"; exec ping earlier", gate});
    kit::StandinMark mark = standins.mark();
    std::ofstream(gate) << "go\n";
    auto logged_late = standins.wait_for_run("ping");
    ASSERT_TRUE(logged_late);
    EXPECT_EQ(logged_late->pid, earlier.pid());
    kit::Program later("/bin/sh", {"-c", "exec ping later"});
    auto run = standins.wait_for_run("ping", mark);
    ASSERT_TRUE(run);
    EXPECT_EQ(run->pid, later.pid());
    EXPECT_EQ(run->argv, (std::vector<std::string>{"ping", "later"}));
}

} // namespace
