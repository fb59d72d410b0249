// The tree's scripts (scripts/), as a user runs them, with the programs that
// do their work (cmake, apt-get, dpkg-query ...) replaced by a spy first in
// PATH: what a script would have started shows in the spy's log, and a
// script works in a TMPDIR of its own.
#include "board_build.h"
#include "board_kit.h"
#include "named_rows.h"

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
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

// Ctrl-C while the demo builds: the demo says that it was interrupted and
// leaves nothing behind. The demo runs in a session of its own, so that
// the signal reaches it and the build together, as from a terminal.
TEST(Demo, CtrlCDuringTheBuildLeavesNothing)
{
    if (kit::board_emulated())
        GTEST_SKIP() << "the scripts run on the PC";
    ScriptRun run;
    kit::Program demo(std::vector<std::string>{"/usr/bin/setsid"}, {run.script("demo")}, run.env({"SPY_HOLD=1"}));
    ASSERT_TRUE(kit::eventually([&] { return run.spied_runs().find("cmake --build") != std::string::npos; }, 20000))
        << run.spied_runs();
    EXPECT_FALSE(run.tmp_is_empty()); // the build's log, until the demo ends
    ASSERT_GT(demo.pid(), 0);
    ASSERT_EQ(killpg(demo.pid(), SIGINT), 0);
    EXPECT_EQ(demo.wait(10000), 130) << demo.err();
    EXPECT_NE(demo.out().find("scripts/demo: interrupted before the first scenario"), std::string::npos) << demo.out();
    EXPECT_TRUE(run.tmp_is_empty());
}

} // namespace
