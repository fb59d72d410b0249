// The environment tool stand-ins act only below a board root.
#include "board_kit.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

namespace {

std::string standin(const char* tool) { return std::string(KORVA_STANDIN_DIR) + "/" + tool; }

TEST(FwenvStandins, RefuseToRunWithoutABoardRoot)
{
    std::string outside;
    {
        kit::BoardRoot scratch;
        outside = scratch("/home/part");
        std::ofstream(outside) << "ethaddr=1\n";
        unsetenv("BOARD_ROOT");
        kit::Program erase(standin("eraseall"), {outside});
        EXPECT_EQ(erase.wait(5000), 1);
        // Status 1 alone could come from another failure, so the message is checked as well.
        EXPECT_NE(erase.err().find("refuses to run without BOARD_ROOT"), std::string::npos) << erase.err();
        EXPECT_EQ(kit::read_file(outside), "ethaddr=1\n");
    }
}

TEST(FwenvStandins, RefuseAFileOutsideTheBoardRoot)
{
    kit::BoardRoot other;
    std::string outside = other("/home/part");
    std::ofstream(outside) << "ethaddr=1\n";
    kit::BoardRoot root;
    // The second spelling reaches the same file through ".." from the new root, so a check that
    // only compared the start of the text would accept it.
    for (const std::string& path : {outside, root("/../") + outside.substr(outside.rfind("/korva"))}) {
        kit::Program erase(standin("eraseall"), {path});
        EXPECT_EQ(erase.wait(5000), 1) << path;
        kit::Program set(standin("fw_setenv_file"), {path, "ethaddr", "2"});
        EXPECT_EQ(set.wait(5000), 1) << path;
    }
    // An exit status does not prove that nothing was written, so the content is compared after all
    // four runs.
    EXPECT_EQ(kit::read_file(outside), "ethaddr=1\n");
}

TEST(FwenvStandins, EraseallErasesLikeFlash)
{
    kit::BoardRoot root;
    std::filesystem::create_directories(root("/dev/mtd"));
    std::ofstream(root("/dev/mtd/2")) << "ethaddr=1\n";
    kit::Program erase(standin("eraseall"), {root("/dev/mtd/2")});
    ASSERT_EQ(erase.wait(5000), 0) << erase.err();
    // "ethaddr=1\n" is 10 bytes long, and erasing must keep that size.
    EXPECT_EQ(kit::read_file(root("/dev/mtd/2")), std::string(10, '\xff'));
    kit::Program print(standin("fw_printenv"), {"-n", "ethaddr"});
    // Reading stops at the first 0xFF byte, so an erased partition is an empty environment: the
    // tool reports a missing variable, not an unreadable partition.
    EXPECT_EQ(print.wait(5000), 1);
    EXPECT_EQ(print.err(), "## Error: \"ethaddr\" not defined\n");
}

} // namespace
