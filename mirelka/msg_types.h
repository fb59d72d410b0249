// The system-wide message type catalogue, shared by every program and by
// the controller.
#pragma once

#include <cstdint>

enum : uint16_t {
    MSG_PROCESS_READY = 1,
    MSG_PROCESS_START = 2,
    MSG_CLOSE_QUEUE = 3,
    MSG_LINE_CONFIG = 5,
    MSG_LINE_STATUS = 8,
    MSG_TEST_START = 9,
    MSG_TEST_STOP = 10,
    MSG_TEST_RESULT = 11,
    MSG_TEXT_FILE_REQ = 12,
    MSG_DATE_TIME = 13,
    MSG_ECHO_REQ = 14,
    MSG_APPL_STARTED = 15,
    MSG_ECHO_RSP = 16,
    MSG_PING_TIMEOUT = 19,
    MSG_PING_REPLY = 20,
    MSG_PING_END = 21,
    MSG_TRACEROUTE_HOP = 22,
    MSG_TEXT_FILE_LINE = 23,
    MSG_FILE_CHUNK = 27,
    MSG_FILE_CHUNK_REQ = 28,
    MSG_TEXT_COMMAND = 41,
    MSG_TRACEROUTE_END = 46,
    MSG_PING_ABORTED = 47,
    MSG_TRACEROUTE_TARGET = 51,
    MSG_ETH_IF_UP = 64,
    MSG_ETH_IF_DOWN = 68,
    MSG_TEST_PROGRAM_STARTED = 81,
    MSG_TEST_PROGRAM_ENDED = 82,
    MSG_VOIP_LINE_CONFIG = 91,
    MSG_SHUTDOWN_REQ = 104,
    MSG_SHUTDOWN_ACK = 105,
    MSG_TEST_ID_REQ = 107,
    MSG_TEST_ID_ASSIGNED = 108,
    MSG_DISPLAY_BITMAP_START = 122,
    MSG_DISPLAY_BITMAP_SEGMENT = 123,
    MSG_TEST_START_EXT = 129,
    MSG_ETH_LINK_STATUS = 153,
    MSG_DATE_TIME_ACK = 155,
    MSG_BEEP = 160,
    MSG_BEEP_DEST = 161,
    MSG_SDRV_STATUS = 179,
    MSG_VOIP_RELAY_A = 183,
    MSG_VOIP_RELAY_B = 184,
    MSG_DISPLAY_BITMAP_DONE = 209,
    MSG_DPRAM_CTRL = 221,
    MSG_TIMER_EXPIRED = 232,
    MSG_TIMER_START = 233,
    MSG_TIMER_STOP = 234,
    MSG_TIMER_TASK_END = 235,
    MSG_ONLINE_DEBUG_TEXT = 237,
    MSG_XDSL_IND = 252,
};

// Routing class of a controller message (tCtrl[0]): names the task that
// drv_comm hands it to.
enum eMsgTypeID : uint8_t {
    MSG_TYPE_ID_COMMON = 0,
    MSG_TYPE_ID_LINE_MODE = 1,
    MSG_TYPE_ID_TEST = 2,
    MSG_TYPE_ID_XDSL = 3,
    MSG_TYPE_ID_VOIP_LINE = 4,
    MSG_TYPE_ID_5 = 5,
    MSG_TYPE_ID_OAM_LOOPBACK = 6,
    MSG_TYPE_ID_7 = 7,
    MSG_TYPE_ID_REMOTE_DISPLAY = 8,
    NOF_MSG_TYPE_IDS = 9,
};

// Catalogue name of a type, or nullptr for a type the catalogue lacks.
const char* msg_type_name(uint16_t type);
