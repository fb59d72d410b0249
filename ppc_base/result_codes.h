// Result codes: body byte 1 of the test result message 11 and the causes of
// line_mode_ctrl's line status reports, with the texts the controller shows.
#pragma once

#include "helpers.h"

#include <cstdint>

enum : uint8_t {
    RESULT_NONE = 0,
    RESULT_WRONG_TEST = 3,
    RESULT_KORVA_STOP = 6,
    RESULT_NO_PING_ERROR = 7,
    RESULT_UNEXPECTED_PING_END = 9,
    RESULT_NO_TRACEROUTE_ERROR = 11,
    RESULT_TRACEROUTE_TIMEOUT = 12,
    RESULT_DOWNLOAD_TIMEOUT = 15,
    RESULT_NO_DOWNLOAD_ERROR = 16,
    RESULT_TRACEROUTE_UNREACH = 18,
    RESULT_PING_TIMEOUT = 21,
    RESULT_PING_MSG_TOO_LONG = 32,
    RESULT_PING_UNKNOWN_LOCAL_ERROR = 33,
    RESULT_PING_UNKNOWN_NET_ERROR = 34,
    RESULT_PING_ICMP_FRAG_NEEDED = 35,
    RESULT_PING_UNKNOWN_ERROR = 36,
    RESULT_LINE_MODE_ID_ERROR = 41,
    RESULT_TEST_ID_ERROR = 42,
    RESULT_TRACEROUTE_UNKNOWN_HOST = 43,
    RESULT_PING_UNKNOWN_HOST = 44,
    RESULT_NO_PING_ANSWER = 45,
    RESULT_NO_UPLOAD_ERROR = 48,
    RESULT_UPLOAD_TIMEOUT = 49,
    RESULT_NO_FTP_SERVER_ERROR = 50,
};

// Every code with its text; codes 4, 22 and 82 have none.
extern const tIdText a1tTestResultText[];
