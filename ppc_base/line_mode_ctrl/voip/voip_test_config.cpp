// LC-voip-line-activate: the operator's VoIP line configuration without the
// controller. A canned configuration takes the text command's place and
// goes the way of the controller's (stored, and a copy to test_ctrl); the
// controller's activation (92) still starts the line.
#include "records/lmc_records.h"
#include "voip/voip_line.h"

#include "byte_order.h"
#include "msg_types.h"

#include <cstring>

namespace {

constexpr const char* TEST_SIP_USER = "korva";
constexpr uint8_t TEST_ANSWER_MODE = 1; // answers by itself
constexpr uint16_t TEST_JB_FIXED_MS = 60;
constexpr uint16_t TEST_JB_MIN_MS = 20;
constexpr uint16_t TEST_JB_MAX_MS = 200;
constexpr uint8_t CODEC_G711_ULAW = 0;

// As the controller sends it: 16-bit fields little-endian.
void fill_voip_line_config(uint8_t* b)
{
    b[VC_LINE_KIND] = 0;
    strncpy(reinterpret_cast<char*>(b + VC_SIP_USER), TEST_SIP_USER, VC_SIP_USER_LEN - 1);
    b[VC_ANSWER_MODE] = TEST_ANSWER_MODE;
    put_le16(b + VC_JB_FIXED, TEST_JB_FIXED_MS);
    put_le16(b + VC_JB_MIN, TEST_JB_MIN_MS);
    put_le16(b + VC_JB_MAX, TEST_JB_MAX_MS);
    b[VC_CODECS] = CODEC_G711_ULAW;
    b[VC_CODECS + 1] = 1;
}

} // namespace

void lmc_test_voip_line_activate()
{
    release_msg(&pLmcMsg);
    pLmcMsg = create_msg(MSG_VOIP_LINE_CONFIG, VOIP_CONFIG_LEN);
    set_msg_tctrl(pLmcMsg, MSG_TYPE_ID_VOIP_LINE, line_mode_id_of(pLineMode), LINE_MODE_TEST_ID);
    memset(msg_body(pLmcMsg), 0, VOIP_CONFIG_LEN);
    fill_voip_line_config(msg_body(pLmcMsg));
    lmc_voip_line_config();
}
