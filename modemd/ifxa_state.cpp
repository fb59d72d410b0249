/*
 * Holds the one program state object that the daemon's code shares, and turns numeric line states
 * into text for messages. The lookup needs an exact match in its table and falls back to printing
 * the number.
 */
#include "ifxa_state.h"

#include <cstdio>

tIfxaProgram ifxa;

namespace {

struct tLineStateName {
    uint32_t value;
    const char* name;
};

// Sub-states have rows of their own, as 0x800 and 0x801 do; a value between two rows has no name.
const tLineStateName ifxa_line_state_names[] = {
    {0x0, "NOT_INITIALIZED"},
    {0x1, "EXCEPTION"},
    {0xFF, "IDLE_REQUEST"},
    {0x100, "IDLE"},
    {0x1FF, "SILENT_REQUEST"},
    {0x200, "SILENT"},
    {0x300, "HANDSHAKE"},
    {0x380, "FULL_INIT"},
    {0x400, "DISCOVERY"},
    {0x500, "TRAINING"},
    {0x600, "ANALYSIS"},
    {0x700, "EXCHANGE"},
    {0x800, "SHOWTIME_NO_SYNC"},
    {0x801, "SHOWTIME_TC_SYNC"},
    {0x900, "FASTRETRAIN"},
    {0xA00, "LOWPOWER_L2"},
    {0xB00, "LOOPDIAGNOSTIC_ACTIVE"},
    {0xB10, "LOOPDIAGNOSTIC_DATA_EXCHANGE"},
    {0xB20, "LOOPDIAGNOSTIC_DATA_REQUEST"},
    {0xC00, "LOOPDIAGNOSTIC_COMPLETE"},
    {0xD00, "RESYNC"},
    {0x1000000, "TEST"},
    {0x1000001, "TEST_LOOP"},
    {0x1000010, "TEST_REVERB"},
    {0x1000020, "TEST_MEDLEY"},
    {0x1000030, "TEST_SHOWTIME_LOCK"},
    {0x1000100, "SELT_ACTIVE"},
    {0x1000101, "SELT_DATA_REQUEST"},
    {0x1000102, "SELT_COMPLETE"},
    {0x2000000, "LOWPOWER_L3"},
    {0x3000000, "UNKNOWN"},
};

} // namespace

const char* ifxa_line_state_name(uint32_t line_state)
{
    for (const tLineStateName& row : ifxa_line_state_names)
        if (row.value == line_state)
            return row.name;
    // An unlisted 0x802 becomes "'802'". The longest text is eight digits, two quotes and the
    // terminator, 11 bytes. The next unlisted value overwrites it, so use the text before calling
    // again.
    static char text[16];
    snprintf(text, sizeof text, "'%X'", line_state);
    return text;
}
