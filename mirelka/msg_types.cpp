/*
 * Finds a message type's name by scanning a fixed table from the top; the names are string
 * literals, so a caller may keep the pointer and must not free it.
 */
#include "msg_types.h"

namespace {

struct tMsgTypeName {
    uint16_t type;
    const char* name;
};

// Rows may stand in any order, but if a type had two, the first would win.
const tMsgTypeName msg_type_names[] = {
    {MSG_PROCESS_READY, "MSG_PROCESS_READY"},
    {MSG_PROCESS_START, "MSG_PROCESS_START"},
    {MSG_CLOSE_QUEUE, "MSG_CLOSE_QUEUE"},
    {MSG_TEXT_COMMAND, "MSG_TEXT_COMMAND"},
    {MSG_DISPLAY_BITMAP_START, "MSG_DISPLAY_BITMAP_START"},
    {MSG_DISPLAY_BITMAP_SEGMENT, "MSG_DISPLAY_BITMAP_SEGMENT"},
    {MSG_DISPLAY_BITMAP_DONE, "MSG_DISPLAY_BITMAP_DONE"},
    {MSG_DPRAM_CTRL, "MSG_DPRAM_CTRL"},
    {MSG_TIMER_EXPIRED, "MSG_TIMER_EXPIRED"},
    {MSG_TIMER_START, "MSG_TIMER_START"},
    {MSG_TIMER_STOP, "MSG_TIMER_STOP"},
    {MSG_TIMER_TASK_END, "MSG_TIMER_TASK_END"},
    {MSG_ONLINE_DEBUG_TEXT, "MSG_ONLINE_DEBUG_TEXT"},
};

} // namespace

const char* msg_type_name(uint16_t type)
{
    for (const tMsgTypeName& row : msg_type_names)
        if (row.type == type)
            return row.name;
    // Reached when no row matches, as for type 0, so test the result before using it as text.
    return nullptr;
}
