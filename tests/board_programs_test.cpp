// A program of the board that starts another one by name (a supervisor
// running modemd) gets the build under test: the PC build's program, or,
// under qemu-user, the board's build through the PC wrapper, in the same
// process and with the same arguments. env plays the starting program: it
// execs by name through PATH, as the supervisor does.
#include "board_build.h"
#include "board_kit.h"
#include "msg_types.h"
#include "processes.h"

#include <csignal>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

std::string exe_of(pid_t pid)
{
    std::error_code ec;
    return std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec).string();
}

class BoardProgramByName : public testing::Test {
protected:
    kit::BoardRoot root;
    kit::BoardProgramsInPath programs;
};

TEST_F(BoardProgramByName, NameStartsTheBuildUnderTestInTheSameProcess)
{
    // drv_comm and common_ctrl open their devices at start.
    mkfifo(root("/dev/spi0").c_str(), 0600);
    mkfifo(root("/dev/sdrv1").c_str(), 0600);
    kit::Program host(std::string("/usr/bin/env"), {"ctrlhost", "12345678901234567890"});
    std::string expected = std::filesystem::canonical(kit::board_command("ctrlhost").front()).string();
    EXPECT_TRUE(kit::eventually([&] { return exe_of(host.pid()) == expected; }, 5000)) << exe_of(host.pid());
    EXPECT_TRUE(kit::eventually([] { return kit::queue_ready(TEST_CTRL); }, 10000)) << host.err();
    host.signal(SIGTERM);
    EXPECT_EQ(host.wait(5000), 0) << host.err();
}

TEST_F(BoardProgramByName, ArgumentsPassUnchanged)
{
    kit::SlotQueue test_ctrl(TEST_CTRL);
    const std::string words[] = {"TC-two words", "\"quoted\"", "$HOME", ""};
    kit::Program inject(std::string("/usr/bin/env"), {"msginject", words[0], words[1], words[2], words[3]});
    EXPECT_EQ(inject.wait(5000), 0) << inject.err();
    auto msg = test_ctrl.read(2000);
    ASSERT_TRUE(msg);
    EXPECT_EQ(msg->type, MSG_TEXT_COMMAND);
    ASSERT_EQ(msg->body.size(), 251u);
    EXPECT_EQ(msg->body[0], 4);
    for (int k = 0; k < 4; ++k) {
        const char* word = reinterpret_cast<const char*>(msg->body.data() + 1 + k * 25);
        EXPECT_EQ(std::string(word, strnlen(word, 25)), words[k]) << "word " << k + 1;
    }
}

// The PC build of the board's programs refuses to run without a board root,
// before it touches anything of the PC; the board's build runs without one.
class BoardProgramWithoutRoot : public testing::TestWithParam<const char*> {};

TEST_P(BoardProgramWithoutRoot, RefusesAndNamesTheVariable)
{
    if (kit::board_emulated())
        GTEST_SKIP() << "the board's build runs without a board root";
    kit::BoardRoot root; // its folder, not in the program's environment
    kit::Program program(kit::board_command(GetParam()), {"12345678901234567890"}, {"BOARD_ROOT="});
    EXPECT_EQ(program.wait(5000), 2);
    EXPECT_NE(program.err().find(std::string(GetParam()) + ": BOARD_ROOT is not set"), std::string::npos)
        << program.err();
    EXPECT_EQ(program.out(), "");
}

INSTANTIATE_TEST_SUITE_P(Programs, BoardProgramWithoutRoot, testing::Values("ctrlhost", "msginject"),
                         [](const testing::TestParamInfo<const char*>& item) { return std::string(item.param); });

} // namespace
