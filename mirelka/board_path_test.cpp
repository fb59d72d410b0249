#include "board_path.h"

#include <cstdlib>
#include <gtest/gtest.h>

TEST(BoardPath, StandsAsItIsWithoutBoardRoot)
{
    unsetenv("BOARD_ROOT");
    EXPECT_EQ(board_path("/home/fifo.drv_comm"), "/home/fifo.drv_comm");
}

TEST(BoardPath, IsTakenBelowTheBoardRoot)
{
    setenv("BOARD_ROOT", "/tmp/root/", 1);
    EXPECT_EQ(board_path("/home/fifo.drv_comm"), "/tmp/root/home/fifo.drv_comm");
    EXPECT_EQ(board_path("/etc/resolv.conf"), "/tmp/root/etc/resolv.conf");
    unsetenv("BOARD_ROOT");
}
