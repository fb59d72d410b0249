// modemd's reports to xdsl_ctrl (slot 8), stamped with tCtrl {3, 2, 8}.
#pragma once

#include <cstdint>

// Sub-ids of message 252 (MSG_XDSL_IND).
enum : uint8_t {
    XDSL_IND_LINE_STATE = 0,
    XDSL_IND_LINE_INFO = 1,
    XDSL_IND_STATISTICS = 2,
    XDSL_IND_BIT_ALLOCATION = 3,
    XDSL_IND_LINE_INFO_END = 4,
    XDSL_IND_LINE_INFO_COPY = 5,
    XDSL_IND_LINE_CLOSED = 6,
    XDSL_IND_SNR = 8,
    XDSL_IND_HLOG = 9,
    XDSL_IND_INVENTORY = 11,
    XDSL_IND_QLN = 13,
};

// Message 252 with the sub-id as body byte 0 and the data behind it.
void ifxa_send_data(uint8_t sub_id, const uint8_t* data, uint16_t len);
