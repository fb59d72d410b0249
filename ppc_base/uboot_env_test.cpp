// The boot-loader environment against the tool stand-ins (PC programs, so
// these tests run in the PC build only) and a partition below the board
// root: the two helpers, and common_ctrl keeping "ethaddr" in step.
#include "uboot_env.h"

#include "common_ctrl_fixture.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

constexpr const char* ENVIRONMENT = "bootcmd=run boot\nethaddr=00:11:22:33:44:55 \nbaudrate=115200\n";

void install_standins(const kit::BoardRoot& root, const std::string& environment)
{
    for (const char* tool : {"fw_printenv", "fw_setenv_file", "eraseall"})
        std::filesystem::create_symlink(std::string(KORVA_STANDIN_DIR) + "/" + tool,
                                        root(std::string("/home/") + tool));
    std::filesystem::create_directories(root("/dev/mtd"));
    std::ofstream(root("/dev/mtd/2")) << environment;
}

class UbootEnv : public testing::Test {
protected:
    UbootEnv() { install_standins(root, ENVIRONMENT); }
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

struct MacCase {
    const char* name;
    const char* before;
    const char* after;
    bool rewritten;
};

class CommonCtrlMac : public CommonCtrl, public testing::WithParamInterface<MacCase> {};

// Date and time with the MAC address 00:11:22:AA:BB:CC.
TEST_P(CommonCtrlMac, BootLoaderAddressFollowsTheController)
{
    install_standins(root, GetParam().before);
    start();
    kit::Bytes date_time{5, 3, 24, 14, 7, 0x00, 0x11, 0x22, 0xAA, 0xBB, 0xCC, 0, 0, 0, 0, 0};
    kit::send_to_slot(COMMON_CTRL, MSG_DATE_TIME, date_time);
    ASSERT_TRUE(drv.wait_for(MSG_DATE_TIME_ACK));
    EXPECT_EQ(kit::read_file(root("/dev/mtd/2")), GetParam().after);
    std::string expected_log = "fw_printenv -n ethaddr\n";
    if (GetParam().rewritten)
        expected_log += "fw_setenv_file " + root("/home/env.bin") + " ethaddr 00:11:22:AA:BB:CC\n" + "eraseall " +
                        root("/dev/mtd/2") + "\n";
    EXPECT_EQ(kit::read_file(root("/var/log/standins.log")), expected_log);
}

const MacCase mac_cases[] = {
    {"SameAddressWritesNothing", "bootcmd=run boot\nethaddr=00:11:22:AA:BB:CC\n",
     "bootcmd=run boot\nethaddr=00:11:22:AA:BB:CC\n", false},
    {"OtherAddressRewritesTheEnvironment", "bootcmd=run boot\nethaddr=00:11:22:33:44:55\nbaudrate=115200\n",
     "bootcmd=run boot\nethaddr=00:11:22:AA:BB:CC\nbaudrate=115200\n", true},
    {"NoAddressWritesNothing", "bootcmd=run boot\n", "bootcmd=run boot\n", false},
};

INSTANTIATE_TEST_SUITE_P(Environments, CommonCtrlMac, testing::ValuesIn(mac_cases),
                         [](const testing::TestParamInfo<MacCase>& info) { return info.param.name; });

} // namespace
