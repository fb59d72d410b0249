// The tree's scripts (scripts/), as a user runs them, with the programs that
// do their work (cmake, apt-get, dpkg-query ...) replaced by a spy first in
// PATH: what a script would have started shows in the spy's log, and a
// script works in a TMPDIR of its own.
#include "board_build.h"
#include "board_kit.h"
#include "named_rows.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>
#include <gtest/gtest.h>

namespace {

// The programs that the scripts' work starts.
const char* const spied[] = {"cmake", "ctest",  "make", "apt-get",  "apt-cache",          "dpkg-query", "dpkg-deb",
                             "sudo",  "flock",  "clang", "ip", "ffmpeg", "qemu-system-x86_64", "insmod"};

// Each run of a spied program is one line of SPY_LOG: its name and
// arguments. dpkg-query says every package is installed; the build
// (cmake --build) fails at once, or with SPY_HOLD set runs until a signal
// ends it.
const char* const spy_text = "#!/bin/sh\n"
                             "echo \"${0##*/} $*\" >>\"$SPY_LOG\"\n"
                             "case \"${0##*/} $*\" in\n"
                             "dpkg-query*) printf 'install ok installed' ;;\n"
                             "'cmake --build'*) [ -z \"$SPY_HOLD\" ] || exec sleep 60; exit 1 ;;\n"
                             "esac\n";

class ScriptRun {
public:
    ScriptRun()
    {
        std::filesystem::create_directories(tmp_);
        std::filesystem::create_directories(spies_);
        std::ofstream(spies_ + "/spy") << spy_text;
        std::filesystem::permissions(spies_ + "/spy", std::filesystem::perms::owner_all);
        for (const char* name : spied)
            std::filesystem::create_symlink("spy", spies_ + "/" + name);
    }

    std::string script(const std::string& name) const { return std::string(KORVA_SOURCE_DIR) + "/scripts/" + name; }
    std::vector<std::string> env(const std::vector<std::string>& more = {}) const
    {
        const char* path = std::getenv("PATH");
        std::vector<std::string> all = {"PATH=" + spies_ + ":" + (path ? path : "/usr/bin:/bin"), "TMPDIR=" + tmp_,
                                        "SPY_LOG=" + spy_log(), "JOBS=1"};
        all.insert(all.end(), more.begin(), more.end());
        return all;
    }
    std::string spy_log() const { return folder_("/spy.log"); }
    // A file of the test's own, outside TMPDIR.
    std::string file(const std::string& name) const { return folder_("/" + name); }
    const std::string& tmp() const { return tmp_; }
    std::string spied_runs() const
    {
        return std::filesystem::exists(spy_log()) ? kit::read_file(spy_log()) : std::string();
    }
    bool tmp_is_empty() const { return std::filesystem::is_empty(tmp_); }

private:
    kit::BoardRoot folder_;
    std::string tmp_ = folder_("/tmp");
    std::string spies_ = folder_("/spies");
};

// Every script, and every program that a user starts by hand, refuses a
// word it does not take, naming it, before it starts anything.
struct UsageErrorCase : kit::NamedRow {
    const char* program; // scripts/NAME of the tree, or a program of the build
    std::vector<std::string> args;
    const char* says = "unknown option --bogus";
};

class UsageError : public testing::TestWithParam<UsageErrorCase> {};

TEST_P(UsageError, IsNamedAndNothingIsDone)
{
    if (kit::board_emulated())
        GTEST_SKIP() << "the scripts and the PC's programs run on the PC";
    const UsageErrorCase& c = GetParam();
    ScriptRun run;
    std::string program = c.program;
    bool script = program.starts_with("scripts/");
    kit::Program run_program(script ? std::string(KORVA_SOURCE_DIR) + "/" + program : kit::bin_path(program), c.args,
                             run.env());
    EXPECT_EQ(run_program.wait(10000), 2) << run_program.err();
    std::string named = program.substr(program.rfind('/') + 1) + ": " + c.says;
    EXPECT_NE(run_program.err().find(named), std::string::npos) << run_program.err();
    EXPECT_EQ(run_program.out(), "");
    EXPECT_EQ(run.spied_runs(), "");
    EXPECT_TRUE(run.tmp_is_empty());
}

const UsageErrorCase usage_errors[] = {
    {"Setup", "scripts/setup", {"--bogus"}},
    {"Build", "scripts/build", {"--bogus"}},
    {"BuildAfterPrograms", "scripts/build", {"--programs", "--bogus"}},
    {"Test", "scripts/test", {"--bogus"}},
    {"Demo", "scripts/demo", {"--bogus"}},
    {"DemoAfterFull", "scripts/demo", {"--full", "--bogus"}},
    {"RunScenario", "scripts/run-scenario", {"--bogus", "scenario.txt"}},
    {"RunScenarioAfterTheFile", "scripts/run-scenario", {"--keep", "scenario.txt", "--bogus"}},
    {"Fuzz", "scripts/fuzz", {"--bogus"}},
    {"FuzzCi", "scripts/fuzz", {"--ci", "--bogus"}},
    {"FuzzTarget", "scripts/fuzz", {"messages", "--bogus"}},
    {"FuzzMergeWithoutAName", "scripts/fuzz", {"--merge"}, "--merge needs a NAME"},
    {"BoardLibpcap", "scripts/board-libpcap", {"--bogus"}},
    {"BoardLibpcapSecondFolder", "scripts/board-libpcap", {"folder", "extra"}, "unexpected argument extra"},
    {"VmTest", "scripts/vm-test", {"--bogus"}},
    {"VmSystem", "scripts/vm-system", {"--bogus"}},
    {"VmSystemAfterACase", "scripts/vm-system", {"startup", "--bogus"}},
    {"Bench", "scripts/bench", {"--bogus"}},
    {"BenchAfterAName", "scripts/bench", {"soak", "--bogus"}},
    {"Benchmark", "messages_bench", {"--bogus"}},
    {"DeviceHost", "devhost", {"--bogus"}},
    {"CtrlsimListOfATypeOutsideTheCatalogue", "ctrlsim", {"--list", "9999"},
     "9999 is no message type of the catalogue"},
};

INSTANTIATE_TEST_SUITE_P(Commands, UsageError, testing::ValuesIn(usage_errors), kit::RowName());

// vm-system names a case it does not have before the machine boots, and its
// help lists the cases.
TEST(VmSystem, RefusesAnUnknownCaseAndListsItsOwn)
{
    if (kit::board_emulated())
        GTEST_SKIP() << "the scripts run on the PC";
    ScriptRun run;
    kit::Program typo(run.script("vm-system"), {"startup", "pnig"}, run.env());
    EXPECT_EQ(typo.wait(10000), 2) << typo.err();
    EXPECT_NE(typo.err().find("vm-system: no such case pnig"), std::string::npos) << typo.err();
    EXPECT_EQ(run.spied_runs(), "");
    EXPECT_TRUE(run.tmp_is_empty());

    kit::Program help(run.script("vm-system"), {"--help"}, run.env());
    EXPECT_EQ(help.wait(10000), 0) << help.err();
    // A case is a line of its own: its name, "* " before it when it is
    // played without arguments.
    std::set<std::string> cases;
    for (const std::string& line : kit::lines_of(help.out())) {
        size_t name = line.find_first_not_of(" *");
        if (name != std::string::npos && name > 0 && line.find(' ', name) == std::string::npos)
            cases.insert(line.substr(name));
    }
    for (const char* name : {"startup", "xdsl"})
        EXPECT_TRUE(cases.count(name)) << name << " in " << help.out();
}

// The demo builds only what it plays: the programs, the stand-ins, the
// device host and the simulators, no test and no benchmark; it says so
// before the build starts, and a failed build leaves nothing behind.
TEST(Demo, BuildsOnlyWhatItPlays)
{
    if (kit::board_emulated())
        GTEST_SKIP() << "the scripts run on the PC";
    ScriptRun run;
    kit::Program demo(run.script("demo"), {}, run.env());
    EXPECT_EQ(demo.wait(30000), 1) << demo.err();
    EXPECT_NE(demo.out().find("scripts/demo: building the programs, the stand-ins, the device host and the simulators"),
              std::string::npos)
        << demo.out();
    EXPECT_NE(demo.err().find("scripts/demo: the build failed (above); no scenario was played"), std::string::npos)
        << demo.err();
    std::string build;
    for (const std::string& line : kit::lines_of(run.spied_runs()))
        if (line.starts_with("cmake --build"))
            build = line + " ";
    ASSERT_NE(build, "") << run.spied_runs();
    EXPECT_NE(build.find(" --target "), std::string::npos) << build;
    for (const char* played : {"ctrlhost", "modemd", "korva_ethmon", "msginject", "linkknob", "jumperd", "standin",
                               "devhost", "ctrlsim", "dslsim"})
        EXPECT_NE(build.find(std::string(" ") + played + " "), std::string::npos) << played << " in " << build;
    EXPECT_EQ(build.find("_test"), std::string::npos) << build;
    EXPECT_EQ(build.find("_bench"), std::string::npos) << build;
    EXPECT_TRUE(run.tmp_is_empty());
}

// The processes that a run left behind: those of its session (the script
// runs in a session of its own, as from a terminal) and those with its
// TMPDIR in their environment (a program that made a session of its own),
// the dead aside.
std::vector<std::string> processes_left(pid_t session, const std::string& tmp)
{
    std::vector<std::string> left;
    std::string tmp_setting = "TMPDIR=" + tmp;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::string stat = kit::read_file(entry.path().string() + "/stat");
        size_t end = stat.rfind(") ");
        if (end == std::string::npos)
            continue;
        char state = 0;
        long ppid = 0, group = 0, sid = 0;
        if (sscanf(stat.c_str() + end + 2, "%c %ld %ld %ld", &state, &ppid, &group, &sid) != 4 || state == 'Z')
            continue;
        // The settings, each ended by a zero byte.
        std::string environ = std::string(1, '\0') + kit::read_file(entry.path().string() + "/environ");
        if (sid == session || environ.find('\0' + tmp_setting + '\0') != std::string::npos)
            left.push_back(name + " " + stat.substr(stat.find('('), end + 1 - stat.find('(')));
    }
    return left;
}

// The network namespaces named after the run (the demo's korva-demo-PID-N).
std::vector<std::string> namespaces_left(pid_t run)
{
    std::vector<std::string> left;
    std::string prefix = "korva-demo-" + std::to_string(run) + "-";
    if (std::filesystem::is_directory("/run/netns"))
        for (const auto& entry : std::filesystem::directory_iterator("/run/netns"))
            if (entry.path().filename().string().starts_with(prefix))
                left.push_back(entry.path().filename());
    return left;
}

// A script's command in a session of its own, with the signals' own
// actions (a test runner may ignore SIGINT), as from a terminal: a signal to
// its process group reaches it and all that it started.
std::vector<std::string> as_from_a_terminal(const std::string& script)
{
    return {"/usr/bin/setsid", "/usr/bin/env", "--default-signal=INT,TERM", script};
}

std::string build_dir() { return std::filesystem::path(kit::bin_path("ctrlsim")).parent_path().parent_path().string(); }

// The scenarios that the moments are taken from: one that passes, and one
// whose PPPoE line is up, pppd's stand-in running, when it waits.
const char* const passing_scenario = "expect 15 10\nsend 104 0 0 0\nexpect 105\n";
const char* const line_up_scenario =
    "expect 15 10\nstandin pppd RUN=session\n"
    "send 5 1 0 8 line-mode=KORVA_ETH_LINE_MODE protocol=PPPOE PPP-user=anna PPP-password=s3cret "
    "LAN-IP-mode=STATIC_IP LAN-address=192.168.1.1 LAN-netmask=255.255.255.0\n"
    "send 130 1 0 8 00*192\nexpect 7 10\nexpect 999 30\n";

// Ctrl-C (SIGINT to the process group, as a terminal sends it) or SIGTERM
// at a moment of a run: the run ends with the signal's status, or with its
// own when it came after the run's verdict, and leaves nothing behind: no
// board root (TMPDIR empty), no process, no network namespace; and
// run-scenario --clean then finds nothing to remove.
struct InterruptCase : kit::NamedRow {
    const char* script;   // scripts/NAME
    const char* scenario; // run-scenario's file; none for the demo
    const char* moment;   // on its standard output, or of the spied build
    int signal;
    bool again = false;        // a second signal once the cleanup has begun
    bool after_verdict = false; // its own status 0 is the run's as well
};

class Interrupt : public testing::TestWithParam<InterruptCase> {};

TEST_P(Interrupt, LeavesNothingBehind)
{
    if (kit::board_emulated())
        GTEST_SKIP() << "the scripts run on the PC";
    const InterruptCase& c = GetParam();
    ScriptRun run;
    std::vector<std::string> args;
    std::vector<std::string> env = {"KORVA_BUILD=" + build_dir()};
    bool demo = std::string(c.script) == "demo";
    if (demo) {
        env.push_back("SPY_HOLD=1");
    } else {
        std::ofstream(run.file("scenario.txt")) << c.scenario;
        args.push_back(run.file("scenario.txt"));
    }
    kit::Program script(as_from_a_terminal(run.script(c.script)), args, run.env(env));
    ASSERT_GT(script.pid(), 0);
    auto seen = [&] {
        return (demo ? run.spied_runs() : script.out()).find(c.moment) != std::string::npos || !script.running();
    };
    ASSERT_TRUE(kit::eventually(seen, 40000)) << script.out() << script.err();
    auto moment = std::chrono::steady_clock::now();
    bool running = script.running();
    bool in_tmp = !run.tmp_is_empty();
    killpg(script.pid(), c.signal);
    bool again_running = false;
    if (c.again) {
        ASSERT_TRUE(kit::eventually(
            [&] { return script.out().find("interrupted; stopping the system") != std::string::npos || !script.running(); },
            10000));
        again_running = script.running();
        killpg(script.pid(), c.signal);
    }
    std::optional<int> status = script.wait(30000);
    auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - moment);
    std::printf("%s: the signal %s the run (TMPDIR %s)%s; it ended %lld ms after the moment with status %d\n",
                c.name, running ? "came during" : "came after", in_tmp ? "in use" : "empty",
                c.again ? (again_running ? ", the second one inside its cleanup" : ", the second one after it") : "",
                static_cast<long long>(took.count()), status.value_or(-1));
    ASSERT_TRUE(status) << script.out() << script.err();
    int signalled = 128 + c.signal;
    if (c.after_verdict)
        EXPECT_TRUE(*status == 0 || *status == signalled) << *status << script.out() << script.err();
    else
        EXPECT_EQ(*status, signalled) << script.out() << script.err();
    if (demo) {
        EXPECT_TRUE(in_tmp); // the build's log, until the demo ends
        EXPECT_NE(script.out().find("scripts/demo: interrupted before the first scenario"), std::string::npos)
            << script.out();
    }
    EXPECT_TRUE(run.tmp_is_empty()) << script.out() << script.err();
    std::vector<std::string> left;
    EXPECT_TRUE(kit::eventually([&] { return (left = processes_left(script.pid(), run.tmp())).empty(); }, 3000))
        << testing::PrintToString(left);
    EXPECT_EQ(namespaces_left(script.pid()), std::vector<std::string>{});

    kit::Program clean(run.script("run-scenario"), {"--clean"}, run.env(env));
    EXPECT_EQ(clean.wait(10000), 0) << clean.err();
    EXPECT_EQ(clean.out(), "run-scenario: 0 board root(s) of ended runs removed\n") << clean.out();
}

const InterruptCase interrupts[] = {
    // while the build runs (the spied build waits for the signal)
    {"DemoDuringTheBuildInt", "demo", nullptr, "cmake --build", SIGINT},
    {"DemoDuringTheBuildTerm", "demo", nullptr, "cmake --build", SIGTERM},
    // the root made, the device host starting, the scenario not yet begun
    {"BeforeTheScenarioInt", "run-scenario", passing_scenario, "run-scenario: board root", SIGINT},
    {"BeforeTheScenarioTerm", "run-scenario", passing_scenario, "run-scenario: board root", SIGTERM},
    // a PPPoE line up, pppd's stand-in running under ctrlhost
    {"InsideTheScenarioInt", "run-scenario", line_up_scenario, "7 MSG_LINE_UP", SIGINT},
    {"InsideTheScenarioTerm", "run-scenario", line_up_scenario, "7 MSG_LINE_UP", SIGTERM},
    // the verdict in; the device host being stopped and the root removed
    {"AfterCtrlhostStoppedInt", "run-scenario", passing_scenario, "ctrlhost stopped after the shutdown", SIGINT,
     false, true},
    {"AfterCtrlhostStoppedTerm", "run-scenario", passing_scenario, "ctrlhost stopped after the shutdown", SIGTERM,
     false, true},
    // pressed twice: the second comes while ctrlhost and the device host
    // are being stopped
    {"InsideTheCleanupInt", "run-scenario", line_up_scenario, "7 MSG_LINE_UP", SIGINT, true},
    {"InsideTheCleanupTerm", "run-scenario", line_up_scenario, "7 MSG_LINE_UP", SIGTERM, true},
};

INSTANTIATE_TEST_SUITE_P(Moments, Interrupt, testing::ValuesIn(interrupts), kit::RowName());

// pid's start time (field 22 of /proc/PID/stat), as run-scenario's mark
// names a run.
std::string started_at(pid_t pid)
{
    std::string stat = kit::read_file("/proc/" + std::to_string(pid) + "/stat");
    std::istringstream fields(stat.substr(stat.rfind(") ") + 2));
    std::string field;
    for (int i = 3; i <= 22; ++i)
        fields >> field;
    return field;
}

// --clean removes the roots of this tree whose run has ended, and never one
// whose run goes on: a run under way, or one whose mark names a process
// that still runs since the moment the mark gives; a mark whose pid came to
// another process since, or names none, is of a run that has ended.
TEST(RunScenarioRoots, CleanLeavesARunThatGoesOn)
{
    if (kit::board_emulated())
        GTEST_SKIP() << "run-scenario runs the PC build";
    ScriptRun run;
    std::vector<std::string> env = {"KORVA_BUILD=" + build_dir()};
    std::ofstream(run.file("scenario.txt")) << "expect 15 10\nexpect 999 30\n";
    kit::Program going(as_from_a_terminal(run.script("run-scenario")), {run.file("scenario.txt")}, run.env(env));
    ASSERT_TRUE(kit::eventually([&] { return going.out().find("15 MSG_APPL_STARTED") != std::string::npos; }, 30000))
        << going.out() << going.err();
    std::smatch made;
    std::string out = going.out();
    ASSERT_TRUE(std::regex_search(out, made, std::regex("board root (\\S+) "))) << out;
    std::string going_root = made[1].str();

    std::string tree = std::filesystem::path(KORVA_SOURCE_DIR).string();
    tree = std::filesystem::canonical(tree).string();
    pid_t gone = fork();
    if (gone == 0)
        _exit(0);
    waitpid(gone, nullptr, 0);
    struct Root {
        const char* name;
        std::string mark;
        bool stays;
    };
    const Root roots[] = {
        {"alive", tree + "\n" + std::to_string(getpid()) + " " + started_at(getpid()) + "\ns.txt\n", true},
        {"reused", tree + "\n" + std::to_string(getpid()) + " 1\ns.txt\n", false},
        {"ended", tree + "\n" + std::to_string(gone) + " " + started_at(getpid()) + "\ns.txt\n", false},
        {"clone", "/elsewhere/korva\n" + std::to_string(gone) + " 1\ns.txt\n", true},
    };
    for (const Root& root : roots) {
        std::filesystem::create_directories(run.tmp() + "/korva-board." + root.name + "/logs");
        std::ofstream(run.tmp() + "/korva-board." + root.name + "/.made-by-run-scenario") << root.mark;
    }

    kit::Program clean(run.script("run-scenario"), {"--clean"}, run.env(env));
    EXPECT_EQ(clean.wait(10000), 0) << clean.err();
    EXPECT_NE(clean.out().find("run-scenario: 2 board root(s) of ended runs removed; 2 whose run goes on left as they "
                               "are; 1 of other trees left as they are"),
              std::string::npos)
        << clean.out();
    for (const Root& root : roots)
        EXPECT_EQ(std::filesystem::exists(run.tmp() + "/korva-board." + root.name), root.stays) << root.name;
    EXPECT_TRUE(std::filesystem::exists(going_root + "/logs/ctrlsim.log"));
    EXPECT_TRUE(going.running());

    // The run, ended, removes its own root.
    ASSERT_EQ(killpg(going.pid(), SIGINT), 0);
    EXPECT_EQ(going.wait(30000), 130) << going.err();
    EXPECT_FALSE(std::filesystem::exists(going_root));
}

} // namespace
