// LC-line-activate: the operator's activation without the controller. It
// activates a canned test configuration as if the controller had sent it,
// so that the path of a real configuration (common_ctrl's copy, the
// validation, the report) runs unchanged. The test account's password is a
// setting: LMC_TEST_LINE_PASSWORD, "kemu" when unset.
#include "records/lmc_records.h"
#include "records/lmc_reports.h"
#include "states/lmc_states.h"
#include "text_commands/lmc_text.h"

#include "byte_order.h"
#include "msg_types.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr const char* TEST_USER = "user";
constexpr const char* TEST_PASSWORD_SETTING = "LMC_TEST_LINE_PASSWORD";
constexpr const char* TEST_PASSWORD_DEFAULT = "kemu";
constexpr const char* TEST_DHCP_OPTION = "KORVA";

// The test network, dotted order; stored last octet first as the
// controller sends it.
constexpr uint8_t TEST_LAN_ADDR[4] = {192, 168, 100, 1};
constexpr uint8_t TEST_LAN_GW[4] = {192, 168, 100, 254};
constexpr uint8_t TEST_WAN_ADDR[4] = {10, 20, 0, 2};
constexpr uint8_t TEST_NETMASK[4] = {255, 255, 255, 0};
constexpr uint8_t TEST_LAN_MAC[6] = {0x02, 0x4b, 0x4f, 0x52, 0x56, 0x01};
constexpr uint8_t TEST_WAN_MAC[6] = {0x02, 0x4b, 0x4f, 0x52, 0x56, 0x02};

constexpr uint8_t TEST_LINE_MODE = 32;
constexpr uint16_t TEST_VCI = 32;
constexpr uint16_t TEST_LEASE_WAIT_S = 20;
constexpr uint8_t TEST_OPTION_Y = 78;

void put_reversed(uint8_t* field, const uint8_t* value, size_t len)
{
    for (size_t i = 0; i < len; ++i)
        field[i] = value[len - 1 - i];
}

void put_text(uint8_t* field, size_t len, const char* text) { strncpy(reinterpret_cast<char*>(field), text, len - 1); }

const char* test_password()
{
    const char* value = getenv(TEST_PASSWORD_SETTING);
    return value != nullptr ? value : TEST_PASSWORD_DEFAULT;
}

// The message in hand becomes a canned one of the type, addressed to the
// record; the bytes that the configuration does not name stay zero.
uint8_t* replace_lmc_msg(uint16_t type, uint16_t len)
{
    release_msg(&pLmcMsg);
    pLmcMsg = create_msg(type, len);
    set_msg_tctrl(pLmcMsg, 1, line_mode_id_of(pLineMode), LINE_MODE_TEST_ID);
    memset(msg_body(pLmcMsg), 0, len);
    return msg_body(pLmcMsg);
}

void fill_line_config(uint8_t* b)
{
    b[CFG_LINE_MODE] = TEST_LINE_MODE;
    b[CFG_PROTOCOL] = PROT_IP;
    b[CFG_VPI] = 1;
    put_le16(b + CFG_VCI, TEST_VCI);
    put_text(b + CFG_PPP_USER, CFG_PPP_USER_LEN, TEST_USER);
    put_text(b + CFG_PPP_PASSWORD, CFG_PPP_PASSWORD_LEN, test_password());
    b[CFG_LAN_IP_MODE] = DHCP_CLIENT;
    put_reversed(b + CFG_LAN_ADDR, TEST_LAN_ADDR, 4);
    put_reversed(b + CFG_LAN_MASK, TEST_NETMASK, 4);
    put_reversed(b + CFG_LAN_GW, TEST_LAN_GW, 4);
    put_le16(b + CFG_LAN_LEASE_WAIT, TEST_LEASE_WAIT_S);
    put_reversed(b + CFG_LAN_MAC, TEST_LAN_MAC, 6);
    b[CFG_WAN_IP_MODE] = STATIC_IP;
    put_reversed(b + CFG_WAN_ADDR, TEST_WAN_ADDR, 4);
    put_reversed(b + CFG_WAN_MASK, TEST_NETMASK, 4);
    put_reversed(b + CFG_WAN_MAC, TEST_WAN_MAC, 6);
    put_reversed(b + CFG_DNS1, TEST_LAN_GW, 4);
}

void fill_line_config_ext(uint8_t* b)
{
    for (uint16_t option : {EXT_OPTION_V, EXT_OPTION_W, EXT_OPTION_X, EXT_OPTION_Z})
        put_text(b + option + 1, EXT_OPTION_LEN - 1, TEST_DHCP_OPTION);
    b[EXT_OPTION_Y] = TEST_OPTION_Y;
}

} // namespace

void lmc_test_line_activate()
{
    fill_line_config(replace_lmc_msg(MSG_LINE_CONFIG, LINE_CONFIG_LEN));
    if (lmc_line_config_kept_while_running(msg_body(pLmcMsg)))
        return;
    lmc_pass_line_config();
    lmc_store_line_config(msg_body(pLmcMsg));
    fill_line_config_ext(replace_lmc_msg(MSG_LINE_CONFIG_EXT, LINE_CONFIG_EXT_LEN));
    lmc_store_line_config_ext(msg_body(pLmcMsg));
    lmc_activate_line_mode();
}
