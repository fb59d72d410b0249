/*
 * Runs real programs through run_command and checks their wait status and the file that takes
 * their output.
 */
#include "run_command.h"

#include "board_kit.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

TEST(RunCommand, GivesTheWaitStatusAndKeepsArgumentsWhole)
{
    kit::BoardRoot root;
    std::string out = root("/home/out.txt");
    // printf repeats its format for each argument, so a split or expanded argument would change
    // the bars.
    const char* const echo[] = {"printf", "%s|", "a b", "$(id)", ";x", nullptr};
    ASSERT_EQ(run_command(echo, out.c_str()), 0);
    EXPECT_EQ(kit::read_file(out), "a b|$(id)|;x|");

    const char* const fail[] = {"sh", "-c", "exit 3", nullptr};
    int status = run_command(fail);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 3);

    // The exec fails in the child, after a successful fork.
    const char* const missing[] = {"/nonexistent/program", nullptr};
    EXPECT_NE(run_command(missing), 0);
}
