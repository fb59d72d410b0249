// The boot-loader environment helpers against the tool stand-ins and an
// environment partition below the board root.
#include "uboot_env.h"

#include "board_kit.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

namespace {

constexpr const char* ENVIRONMENT = "bootcmd=run boot\nethaddr=00:11:22:33:44:55 \nbaudrate=115200\n";

class UbootEnv : public testing::Test {
protected:
    UbootEnv()
    {
        for (const char* tool : {"fw_printenv", "fw_setenv_file", "eraseall"})
            std::filesystem::create_symlink(std::string(KORVA_STANDIN_DIR) + "/" + tool,
                                            root(std::string("/home/") + tool));
        std::filesystem::create_directories(root("/dev/mtd"));
        std::ofstream(root("/dev/mtd/2")) << ENVIRONMENT;
    }
    ~UbootEnv() override { unsetenv("KORVA_FW_SETENV_FILE_EXIT"); }

    std::string partition() { return kit::read_file(root("/dev/mtd/2")); }

    kit::BoardRoot root;
};

TEST_F(UbootEnv, GetGivesTheFirstWordOfTheValue)
{
    char value[UBOOT_ENV_VALUE_MAX] = "";
    ASSERT_EQ(get_uboot_env("ethaddr", value, sizeof value), 1);
    EXPECT_STREQ(value, "00:11:22:33:44:55");
    EXPECT_EQ(kit::read_file(root("/home/env_var.txt")), "00:11:22:33:44:55 \n");
    EXPECT_EQ(get_uboot_env("serverip", value, sizeof value), 0);
}

TEST_F(UbootEnv, GetWithoutTheToolFails)
{
    std::filesystem::remove(root("/home/fw_printenv"));
    char value[UBOOT_ENV_VALUE_MAX] = "";
    EXPECT_EQ(get_uboot_env("ethaddr", value, sizeof value), 0);
}

TEST_F(UbootEnv, SetRewritesThePartitionKeepingTheOtherVariables)
{
    EXPECT_EQ(set_uboot_env("ethaddr", "00:11:22:AA:BB:CC"), 1);
    EXPECT_EQ(partition(), "bootcmd=run boot\nethaddr=00:11:22:AA:BB:CC\nbaudrate=115200\n");
}

TEST_F(UbootEnv, RefusedChangeLeavesThePartitionUntouched)
{
    setenv("KORVA_FW_SETENV_FILE_EXIT", "1", 1);
    EXPECT_EQ(set_uboot_env("ethaddr", "00:11:22:AA:BB:CC"), 0);
    EXPECT_EQ(partition(), ENVIRONMENT);
    EXPECT_EQ(kit::read_file(root("/var/log/standins.log")).find("eraseall"), std::string::npos);
}

TEST_F(UbootEnv, UnreadablePartitionIsNeverErased)
{
    std::filesystem::remove(root("/dev/mtd/2"));
    EXPECT_EQ(set_uboot_env("ethaddr", "00:11:22:AA:BB:CC"), 0);
    EXPECT_FALSE(std::filesystem::exists(root("/dev/mtd/2")));
    EXPECT_EQ(kit::read_file(root("/var/log/standins.log")), "");
}

} // namespace
