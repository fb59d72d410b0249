/*
 * Checks the recorded text of a known local time under a board root.
 */
#include "board_clock.h"

#include "board_kit.h"

#include <gtest/gtest.h>

TEST(BoardClock, UnderABoardRootTheTimeIsRecordedNotSet)
{
    kit::BoardRoot root;
    tm local{};
    local.tm_year = 2024 - 1900;
    local.tm_mon = 11;
    local.tm_mday = 31;
    local.tm_hour = 23;
    local.tm_min = 59;
    // mktime works out daylight saving itself, so the hour reads back as 23.
    local.tm_isdst = -1;
    time_t before = time(nullptr);
    ASSERT_EQ(set_board_clock(mktime(&local)), 0);
    EXPECT_EQ(kit::read_file(root(BOARD_CLOCK_RECORD)), "2024-12-31 23:59:00\n");
    EXPECT_LT(time(nullptr) - before, 60);
}
