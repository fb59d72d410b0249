// A build with the debugger (KORVA_DEBUGGER): the debugger server is started
// by name with an argument vector, once per process, also from a failed
// assertion where the program asks for it. The gdbserver stand-in logs its
// command line.
#include "qvdbg.h"

#include "board_kit.h"
#include "standin_kit.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <sys/wait.h>

namespace {

// Reaps every child of the test; their number.
int reap_children()
{
    int n = 0;
    int status;
    while (waitpid(-1, &status, 0) > 0)
        ++n;
    return n;
}

} // namespace

TEST(QvdbgDebugger, AFailedAssertionStartsTheServerOnceWithTheOwnPid)
{
    kit::BoardRoot root;
    kit::Standins standins(root("/tmp/standins.log"));
    boAssertStartsDebugger = 1;
    testing::internal::CaptureStdout();
    ASSERT_HANDLER("fec_tool.cpp", 7);
    EXPECT_EQ(debuger_started, 1u);
    EXPECT_EQ(start_debugger(qvdbg_debug_endpoint), 1);
    ASSERT_HANDLER("fec_tool.cpp", 8);
    std::string out = testing::internal::GetCapturedStdout();
    boAssertStartsDebugger = 0;

    EXPECT_EQ(out, "Assertion failed (fec_tool.cpp: 7)\n*** DEBUGEE PREPARED\nAssertion failed (fec_tool.cpp: 8)\n");
    auto run = standins.wait_for_run("gdbserver");
    ASSERT_TRUE(run);
    EXPECT_EQ(kit::joined(run->argv),
              std::string("gdbserver ") + qvdbg_debug_endpoint + " --attach " + std::to_string(getpid()));
    EXPECT_EQ(reap_children(), 1);
}
