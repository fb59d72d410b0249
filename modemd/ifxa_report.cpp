/*
 * Packs a sub-id and its data into one MSG_XDSL_IND message, the sub-id as first body byte, and
 * sends it to XDSL_CTRL.
 */
#include "ifxa_report.h"

#include "messages.h"
#include "msg_types.h"
#include "processes.h"

#include <cstring>

namespace {

const uint8_t ifxa_tctrl[MSG_CTRL_LEN] = {MSG_TYPE_ID_XDSL, 2, 8};

} // namespace

void ifxa_send_data(uint8_t sub_id, const uint8_t* data, uint16_t len)
{
    tMsg* msg = create_msg(MSG_XDSL_IND, uint16_t(len + 1));
    set_msg_tctrl(msg, ifxa_tctrl);
    msg_body(msg)[0] = sub_id;
    if (len > 0)
        memcpy(msg_body(msg) + 1, data, len);
    snd_msg_np(XDSL_CTRL, &msg, 1);
}
