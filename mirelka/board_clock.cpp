/*
 * Sets the system clock, or with a non-empty BOARD_ROOT writes the local time as text to a record
 * file.
 */
#include "board_clock.h"

#include "board_path.h"

#include <cstdio>
#include <cstdlib>

int set_board_clock(time_t seconds)
{
    const char* root = std::getenv("BOARD_ROOT");
    if (root == nullptr || *root == '\0') {
        timespec now{seconds, 0};
        return clock_settime(CLOCK_REALTIME, &now);
    }
    tm local;
    char text[32];
    if (localtime_r(&seconds, &local) == nullptr || strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local) == 0)
        return -1;
    FILE* record = fopen(board_path(BOARD_CLOCK_RECORD).c_str(), "w");
    if (record == nullptr)
        return -1;
    int written = fprintf(record, "%s\n", text);
    // Buffered text may fail to reach the disk only at fclose, so its result counts too.
    return fclose(record) == 0 && written > 0 ? 0 : -1;
}
