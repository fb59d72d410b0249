// The boot-loader environment against the tool stand-ins (PC programs, so
// these tests run in the PC build only) and a partition below the board
// root: the tools themselves, the two helpers, and common_ctrl keeping
// "ethaddr" in step.
#include "uboot_env.h"

#include "common_ctrl_fixture.h"
#include "named_rows.h"
#include "standin_kit.h"

#include <filesystem>
#include <fstream>

namespace {

// The blank after the address is deliberate: the get test shows that the tool's output keeps it
// and the returned value does not.
constexpr const char* ENVIRONMENT = "bootcmd=run boot\nethaddr=00:11:22:33:44:55 \nbaudrate=115200\n";
const char* const TOOLS[] = {"fw_printenv", "fw_setenv_file", "eraseall"};

std::string standin_path(const std::string& tool) { return std::string(KORVA_STANDIN_DIR) + "/" + tool; }

// The board keeps the tools in /home and the environment in /dev/mtd/2.
void install_tools(const kit::BoardRoot& root, const std::string& environment)
{
    for (const char* tool : TOOLS)
        std::filesystem::create_symlink(standin_path(tool), root(std::string("/home/") + tool));
    // An ofstream creates no directories, so without this step the partition would silently stay
    // missing. The temporary stream closes at the end of its statement, so the text is on disk
    // before a tool reads it.
    std::filesystem::create_directories(root("/dev/mtd"));
    std::ofstream(root("/dev/mtd/2")) << environment;
}

// The logged runs in order, one string per run with the tool's path first. Comparing the whole
// list also catches an extra, missing or reordered run.
std::vector<std::string> command_lines(const kit::Standins& standins)
{
    std::vector<std::string> lines;
    for (const kit::StandinRun& run : standins.runs())
        lines.push_back(kit::joined(run.argv));
    return lines;
}

// Fixture for running the tools directly. The members' order matters: root must exist before
// standins, whose log path comes from it, and the constructor's body fills the root after both.
class EnvironmentTools : public testing::Test {
protected:
    EnvironmentTools() { install_tools(root, ENVIRONMENT); }

    // Leaves the tool's error output in err, replacing that of the run before. An empty result
    // equals no exit code, so it fails an EXPECT_EQ against any number.
    std::optional<int> run(const std::string& tool, const std::vector<std::string>& args)
    {
        kit::Program program(standin_path(tool), args);
        auto status = program.wait(5000);
        err = program.err();
        return status;
    }

    kit::BoardRoot root;
    kit::Standins standins{root("/var/standin.log")};
    std::string err;
};

TEST_F(EnvironmentTools, EraseallErasesLikeFlash)
{
    EXPECT_EQ(run("eraseall", {root("/dev/mtd/2")}), 0) << err;
    // Erasing keeps the length: the 60 bytes of ENVIRONMENT become 60 bytes of 0xff, in which no
    // variable can be found.
    EXPECT_EQ(kit::read_file(root("/dev/mtd/2")), std::string(strlen(ENVIRONMENT), '\xff'));
    EXPECT_EQ(run("fw_printenv", {"-n", "ethaddr"}), 1);
    EXPECT_EQ(err, "## Error: \"ethaddr\" not defined\n");
}

TEST_F(EnvironmentTools, RefuseAFileOutsideTheBoardRoot)
{
    kit::BoardRoot other;
    std::string outside = other("/home/part");
    std::ofstream(outside) << "ethaddr=1\n";
    // The tools must see the first root here; with the second one in BOARD_ROOT, the outside file
    // would count as inside.
    setenv("BOARD_ROOT", root.path().c_str(), 1);
    // Builds a path that starts with the root's text yet leaves it, which a plain prefix
    // comparison would accept. With roots /tmp/a and /tmp/b, outside is /tmp/b/home/part, the
    // substring is /b/home/part and the result is /tmp/a/../b/home/part.
    std::string climbing = root("/..") + outside.substr(outside.rfind('/', outside.rfind("/home") - 1));
    for (const std::string& path : {outside, climbing}) {
        EXPECT_EQ(run("eraseall", {path}), 1) << path;
        EXPECT_NE(err.find("is not below the board root"), std::string::npos) << err;
        EXPECT_EQ(run("fw_setenv_file", {path, "ethaddr", "2"}), 1) << path;
    }
    EXPECT_EQ(kit::read_file(outside), "ethaddr=1\n");
}

TEST_F(EnvironmentTools, RefuseToRunWithoutABoardRoot)
{
    std::string partition = root("/dev/mtd/2");
    unsetenv("BOARD_ROOT");
    for (const char* tool : TOOLS) {
        EXPECT_EQ(run(tool, {partition}), 1) << tool;
        EXPECT_NE(err.find("refused: no BOARD_ROOT"), std::string::npos) << err;
    }
    // Put back for whatever uses the root after the loop; the unset applies to the whole test
    // process.
    setenv("BOARD_ROOT", root.path().c_str(), 1);
    EXPECT_EQ(kit::read_file(partition), ENVIRONMENT);
}

// Fixture for the two helpers, called in the test process; partition() reads the file afresh at
// each call, so it shows the state after the last change.
class UbootEnv : public EnvironmentTools {
protected:
    std::string partition() { return kit::read_file(root("/dev/mtd/2")); }
};

TEST_F(UbootEnv, GetGivesTheFirstWordOfTheValue)
{
    char value[UBOOT_ENV_VALUE_MAX] = "";
    ASSERT_EQ(get_uboot_env("ethaddr", value, sizeof value), 1);
    EXPECT_STREQ(value, "00:11:22:33:44:55");
    // The tool's raw output stays in this file; the helper cuts the value at the blank.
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
    // The tool edits a copy in /home/env.bin, and the partition is erased after that edit has
    // succeeded. A failed edit therefore costs nothing, as the next test shows.
    EXPECT_EQ(command_lines(standins),
              (std::vector<std::string>{root("/home/fw_setenv_file") + " " + root("/home/env.bin") +
                                            " ethaddr 00:11:22:AA:BB:CC",
                                        root("/home/eraseall") + " " + root("/dev/mtd/2")}));
}

TEST_F(UbootEnv, RefusedChangeLeavesThePartitionUntouched)
{
    standins.set("fw_setenv_file", "RUN", "none");
    standins.set("fw_setenv_file", "EXIT", "1");
    EXPECT_EQ(set_uboot_env("ethaddr", "00:11:22:AA:BB:CC"), 0);
    EXPECT_EQ(partition(), ENVIRONMENT);
    EXPECT_EQ(command_lines(standins).size(), 1u); // no eraseall
}

TEST_F(UbootEnv, UnreadablePartitionIsNeverErased)
{
    std::filesystem::remove(root("/dev/mtd/2"));
    EXPECT_EQ(set_uboot_env("ethaddr", "00:11:22:AA:BB:CC"), 0);
    EXPECT_FALSE(std::filesystem::exists(root("/dev/mtd/2")));
    // The helper gives up before its first tool, since without a readable partition there is no
    // copy to edit.
    EXPECT_TRUE(command_lines(standins).empty());
}

// The partition written through a link below the board root: followed
// while it stays inside the root, and nothing is done when it leads out.
TEST_F(UbootEnv, LinkInThePartitionsPlaceStaysInsideTheBoardRoot)
{
    std::filesystem::remove(root("/dev/mtd/2"));
    std::ofstream(root("/home/env.img")) << ENVIRONMENT;
    std::filesystem::create_symlink(root("/home/env.img"), root("/dev/mtd/2"));
    EXPECT_EQ(set_uboot_env("ethaddr", "00:11:22:AA:BB:CC"), 1);
    EXPECT_EQ(kit::read_file(root("/home/env.img")), "bootcmd=run boot\nethaddr=00:11:22:AA:BB:CC\nbaudrate=115200\n");
    // The new text must go through the link; replacing the link by a plain file would also satisfy
    // a read of the partition's path.
    EXPECT_TRUE(std::filesystem::is_symlink(root("/dev/mtd/2")));

    {
        kit::BoardRoot other;
        std::string outside = other("/home/env.img");
        std::ofstream(outside) << ENVIRONMENT;
        setenv("BOARD_ROOT", root.path().c_str(), 1);
        std::filesystem::remove(root("/dev/mtd/2"));
        std::filesystem::create_symlink(outside, root("/dev/mtd/2"));
        // The log still holds the runs of the successful change above, so the check compares
        // counts instead of expecting an empty log.
        size_t runs_before = command_lines(standins).size();
        EXPECT_EQ(set_uboot_env("ethaddr", "00:11:22:DD:EE:FF"), 0);
        EXPECT_EQ(kit::read_file(outside), ENVIRONMENT);
        EXPECT_EQ(command_lines(standins).size(), runs_before) << "a tool ran on the outside file";
    }
}

// One environment before and after the message; rewritten tells whether the two writing tools are
// expected after the reading one.
struct MacCase : kit::NamedRow {
    const char* before;
    const char* after;
    bool rewritten;
};

class CommonCtrlMac : public CommonCtrl, public testing::WithParamInterface<MacCase> {
protected:
    kit::Standins standins{root("/var/standin.log")};
};

// Date and time with the MAC address 00:11:22:AA:BB:CC.
TEST_P(CommonCtrlMac, BootLoaderAddressFollowsTheController)
{
    // The environment has to be in place before common_ctrl starts and can look for it.
    install_tools(root, GetParam().before);
    start();
    // The address takes bytes 5 to 10, after five bytes of date and time.
    kit::Bytes date_time{5, 3, 24, 14, 7, 0x00, 0x11, 0x22, 0xAA, 0xBB, 0xCC, 0, 0, 0, 0, 0};
    kit::send_to_slot(COMMON_CTRL, MSG_DATE_TIME, date_time);
    // The partition and the log are read after the acknowledgement; reading them earlier would
    // race with common_ctrl's work.
    ASSERT_TRUE(drv.wait_for(MSG_DATE_TIME_ACK));
    EXPECT_EQ(kit::read_file(root("/dev/mtd/2")), GetParam().after);
    // The address is read in all cases, even when nothing is written afterwards.
    std::vector<std::string> expected{root("/home/fw_printenv") + " -n ethaddr"};
    if (GetParam().rewritten) {
        expected.push_back(root("/home/fw_setenv_file") + " " + root("/home/env.bin") + " ethaddr 00:11:22:AA:BB:CC");
        expected.push_back(root("/home/eraseall") + " " + root("/dev/mtd/2"));
    }
    EXPECT_EQ(command_lines(standins), expected);
}

// The last row shows that a missing ethaddr is not added: the failed read ends the matter.
const MacCase mac_cases[] = {
    {"SameAddressWritesNothing", "bootcmd=run boot\nethaddr=00:11:22:AA:BB:CC\n",
     "bootcmd=run boot\nethaddr=00:11:22:AA:BB:CC\n", false},
    {"OtherAddressRewritesTheEnvironment", "bootcmd=run boot\nethaddr=00:11:22:33:44:55\nbaudrate=115200\n",
     "bootcmd=run boot\nethaddr=00:11:22:AA:BB:CC\nbaudrate=115200\n", true},
    {"NoAddressWritesNothing", "bootcmd=run boot\n", "bootcmd=run boot\n", false},
};

INSTANTIATE_TEST_SUITE_P(Environments, CommonCtrlMac, testing::ValuesIn(mac_cases), kit::RowName());

} // namespace
