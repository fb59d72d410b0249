/*
 * Tests the path mapping with and without BOARD_ROOT. The variable belongs to the whole process,
 * so the tests that need it absent unset it first. The resolve cases run as one parameterised test
 * over a small tree of files and links, built anew for each case.
 */
#include "board_path.h"

#include "board_kit.h"
#include "named_rows.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

TEST(BoardPath, StandsAsItIsWithoutBoardRoot)
{
    unsetenv("BOARD_ROOT");
    EXPECT_EQ(board_path("/home/fifo.drv_comm"), "/home/fifo.drv_comm");
}

TEST(BoardPath, IsTakenBelowTheBoardRoot)
{
    // The trailing slash checks that the join yields one slash, not two.
    setenv("BOARD_ROOT", "/tmp/root/", 1);
    EXPECT_EQ(board_path("/home/fifo.drv_comm"), "/tmp/root/home/fifo.drv_comm");
    EXPECT_EQ(board_path("/etc/resolv.conf"), "/tmp/root/etc/resolv.conf");
    unsetenv("BOARD_ROOT");
}

TEST(BoardPathText, NamesTheFileBelowTheRootAndWhetherTheDeviceHostServes)
{
    unsetenv("BOARD_ROOT");
    EXPECT_EQ(board_path_text("/dev/spi0"), "/dev/spi0");
    kit::BoardRoot root;
    EXPECT_EQ(board_path_text("/home/fifo.x"), "/home/fifo.x (" + root("/home/fifo.x") + ")");
    // Nothing is mounted on the new root's /dev, so it shares the root's device number and the
    // text says "does not serve".
    EXPECT_EQ(board_path_text("/dev/spi0"),
              "/dev/spi0 (" + root("/dev/spi0") + "; the device host does not serve " + root("/dev") + ")");
}

namespace {

struct ResolveCase : kit::NamedRow {
    const char* path;
    const char* board_name; // nullptr: refused
};

// Below the root: /home/file.txt, /home/inside -> /home/file.txt,
// /home/outside -> a file of the PC, /home/etc -> a folder of the PC.
const ResolveCase resolve_cases[] = {
    {"PlainFile", "/home/file.txt", "/home/file.txt"},
    {"DotsThatStayInside", "/etc/../home/./file.txt", "/home/file.txt"},
    {"RelativePath", "home/file.txt", "/home/file.txt"},
    {"LinkInsideTheRoot", "/home/inside", "/home/file.txt"},
    {"TheRootItself", "/", "/"},
    {"MissingFile", "/home/none.txt", nullptr},
    {"DotsAboveTheRoot", "/home/../../../../etc/passwd", nullptr},
    {"RelativeDotsAboveTheRoot", "../../etc/passwd", nullptr},
    {"LinkToAFileOutside", "/home/outside", nullptr},
    {"PathThroughALinkOutside", "/home/etc/passwd", nullptr},
};

class ResolveBoardPath : public testing::TestWithParam<ResolveCase> {
protected:
    // The member root is constructed before this body runs, so its paths can be used here.
    ResolveBoardPath()
    {
        std::ofstream(root("/home/file.txt")) << "x";
        std::filesystem::create_symlink(root("/home/file.txt"), root("/home/inside"));
        // The target exists on a usual PC, so the refusal comes from the comparison with the root
        // and not from a missing file.
        std::filesystem::create_symlink("/etc/passwd", root("/home/outside"));
        std::filesystem::create_symlink("/etc", root("/home/etc"));
    }
    kit::BoardRoot root;
};

} // namespace

TEST_P(ResolveBoardPath, StaysInsideTheBoardRoot)
{
    const ResolveCase& c = GetParam();
    std::string path;
    std::string board_name;
    bool resolved = resolve_board_path(c.path, &path, &board_name);
    ASSERT_EQ(resolved, c.board_name != nullptr) << path;
    if (!resolved)
        return;
    EXPECT_EQ(board_name, c.board_name);
    // The root is made canonical because the resolved path has no links left, while the temporary
    // folder's own path may contain some. For "/" nothing is appended, since the path is then the
    // root itself.
    EXPECT_EQ(path, std::filesystem::canonical(root.path()).string() + (board_name == "/" ? "" : board_name));
}

INSTANTIATE_TEST_SUITE_P(BoardPath, ResolveBoardPath, testing::ValuesIn(resolve_cases), kit::RowName());

TEST(BoardPath, ResolvedAsItStandsWithoutBoardRoot)
{
    unsetenv("BOARD_ROOT");
    std::string path;
    std::string board_name;
    // Without a root the prefix is empty, so path and board name are the same; this expects
    // /etc/passwd not to be a link itself.
    ASSERT_TRUE(resolve_board_path("/etc/../etc/passwd", &path, &board_name));
    EXPECT_EQ(path, "/etc/passwd");
    EXPECT_EQ(board_name, "/etc/passwd");
}
