// The validation of a stored configuration: one table by line mode and
// protocol, giving the interfaces of the counter report or the cause of a
// refusal. Texts that go into the programs' files and the timers that the
// configuration sets are checked here too, before anything is started.
#include "records/lmc_records.h"

#include "result_codes.h"


namespace {

constexpr uint8_t ANY_PROTOCOL = 0xff;

struct tValidationRow {
    uint8_t line_modes[6]; // ended by 0
    uint8_t protocol;
    uint8_t counters[NOF_COUNTER_IFS];
    uint8_t (*check)(); // the cause of a refusal, 0 when accepted
};

// The PPP account goes into pppd's options and secrets files inside
// double quotes: a text that could end the quotes or the line is refused.
uint8_t ppp_account_usable()
{
    if (!lmc_text_is_safe(cfg_text(CFG_PPP_USER, CFG_PPP_USER_LEN)) ||
        !lmc_text_is_safe(cfg_text(CFG_PPP_PASSWORD, CFG_PPP_PASSWORD_LEN)))
        return RESULT_WRONG_PROTOCOL;
    return 0;
}

// A lease wait of 0 would ask for a timer of no time, which ends the task.
uint8_t wan_client_usable()
{
    pLineMode->dhcp[DHCP_WAN_CLIENT].auto_flag = 0;
    return cfg_u16(CFG_WAN_LEASE_WAIT) == 0 ? RESULT_DHCPC_TIMEOUT_WAN : 0;
}

uint8_t lan_client_usable()
{
    return cfg_u16(CFG_LAN_LEASE_WAIT) == 0 ? RESULT_DHCPC_TIMEOUT_LAN : 0;
}

uint8_t wan_address_set() { return cfg_addr_set(CFG_WAN_ADDR) ? 0 : RESULT_STATIC_IP_ERROR_WAN; }

// The LAN side of the router and Ethernet line modes.
uint8_t lan_ip_mode_usable()
{
    line_mode_data* lm = pLineMode;
    switch (cfg_byte(CFG_LAN_IP_MODE)) {
    case STATIC_IP:
        return cfg_addr_set(CFG_LAN_ADDR) ? 0 : RESULT_STATIC_IP_ERROR_LAN;
    case DHCP_CLIENT:
        lm->dhcp[DHCP_LAN_CLIENT].auto_flag = 0;
        return lan_client_usable();
    case DHCP_SERVER:
    case DHCP_AUTO:
        if (cfg_byte(CFG_LAN_IP_MODE) == DHCP_AUTO) {
            lm->dhcp[DHCP_LAN_CLIENT].auto_flag = 1;
            if (uint8_t cause = lan_client_usable())
                return cause;
        }
        if (!cfg_addr_set(CFG_LAN_ADDR))
            return RESULT_LAN_IP_ERROR;
        if (!cfg_addr_set(CFG_POOL_START) || !cfg_addr_set(CFG_POOL_END))
            return RESULT_DHCP_IP_BLOCK_ERROR;
        // The domain goes into the DHCP server's file as a line of its own.
        return lmc_text_is_safe(cfg_text(CFG_DOMAIN, CFG_DOMAIN_LEN)) ? 0 : RESULT_DHCP_IP_BLOCK_ERROR;
    default:
        return RESULT_IP_MODE_NOT_SUPPORTED;
    }
}

uint8_t adsl_ppp()
{
    if (cfg_byte(CFG_WAN_ALIAS)) {
        pLineMode->wan_alias = 1;
        if (uint8_t cause = wan_address_set())
            return cause;
    }
    return ppp_account_usable();
}

uint8_t adsl_static_wan_with_alias()
{
    if (cfg_byte(CFG_WAN_ALIAS)) {
        pLineMode->wan_alias = 1;
        if (!cfg_addr_set(CFG_LAN_ADDR))
            return RESULT_STATIC_IP_ERROR_LAN;
    }
    return wan_address_set();
}

uint8_t adsl_ipoa()
{
    if (cfg_byte(CFG_WAN_IP_MODE) != STATIC_IP)
        return RESULT_IP_MODE_NOT_SUPPORTED;
    return adsl_static_wan_with_alias();
}

uint8_t adsl_eoa()
{
    switch (cfg_byte(CFG_WAN_IP_MODE)) {
    case STATIC_IP:
        return adsl_static_wan_with_alias();
    case DHCP_CLIENT:
        return wan_client_usable();
    default:
        return RESULT_IP_MODE_NOT_SUPPORTED;
    }
}

uint8_t accepted() { return 0; }

uint8_t router_ppp()
{
    if (uint8_t cause = lan_ip_mode_usable())
        return cause;
    if (cfg_byte(CFG_NAT_MODE) == 0 && cfg_byte(CFG_WAN_ALIAS)) {
        pLineMode->wan_alias = 1;
        if (uint8_t cause = wan_address_set())
            return cause;
    }
    return ppp_account_usable();
}

uint8_t router_ipoa()
{
    if (uint8_t cause = lan_ip_mode_usable())
        return cause;
    if (cfg_byte(CFG_WAN_IP_MODE) != STATIC_IP)
        return RESULT_IP_MODE_NOT_SUPPORTED;
    return wan_address_set();
}

uint8_t wan_static_or_client()
{
    switch (cfg_byte(CFG_WAN_IP_MODE)) {
    case STATIC_IP:
        return wan_address_set();
    case DHCP_CLIENT:
        return wan_client_usable();
    default:
        return RESULT_IP_MODE_NOT_SUPPORTED;
    }
}

uint8_t router_eoa()
{
    if (uint8_t cause = lan_ip_mode_usable())
        return cause;
    return wan_static_or_client();
}

// The LAN IP mode comes first in the router line modes, whatever the
// protocol.
uint8_t router_other_protocol()
{
    if (uint8_t cause = lan_ip_mode_usable())
        return cause;
    return RESULT_WRONG_PROTOCOL;
}

uint8_t eth_pppoe()
{
    pLineMode->config[CFG_LAN_IP_MODE] = STATIC_IP;
    return ppp_account_usable();
}

uint8_t eth_pptp()
{
    if (uint8_t cause = lan_ip_mode_usable())
        return cause;
    return ppp_account_usable();
}

uint8_t vdsl_pppoe()
{
    pLineMode->config[CFG_WAN_IP_MODE] = STATIC_IP;
    return ppp_account_usable();
}

const tValidationRow a1tValidation[] = {
    {{11, 20, 21}, PROT_PPPOE, {IF_NAS0, IF_PPP0}, adsl_ppp},
    {{11, 20, 21}, PROT_PPPOA, {IF_PPP0}, adsl_ppp},
    {{11, 20, 21}, PROT_IPOA, {IF_ATM0}, adsl_ipoa},
    {{11, 20, 21}, PROT_EOA, {IF_NAS0}, adsl_eoa},
    {{11, 20, 21}, PROT_NO_PROT, {}, accepted},
    {{12, 25}, PROT_PPPOE, {IF_PPP0, IF_NAS0, IF_ETH0}, router_ppp},
    {{12, 25}, PROT_PPPOA, {IF_PPP0, IF_ETH0}, router_ppp},
    {{12, 25}, PROT_IPOA, {IF_ATM0, IF_ETH0}, router_ipoa},
    {{12, 25}, PROT_EOA, {IF_NAS0, IF_ETH0}, router_eoa},
    {{12, 25}, ANY_PROTOCOL, {}, router_other_protocol},
    {{13, 22, 23, 28, 29}, ANY_PROTOCOL, {IF_NAS0, IF_ETH0}, accepted},
    {{14}, PROT_IP, {IF_ETH0}, lan_ip_mode_usable},
    {{14}, PROT_PPPOE, {IF_ETH0, IF_PPP0}, eth_pppoe},
    {{14}, PROT_PPTP, {IF_ETH0, IF_PPP0}, eth_pptp},
    {{15}, PROT_NO_PROT, {}, accepted},
    {{36}, PROT_PPPOE, {IF_ETH1, IF_PPP0}, vdsl_pppoe},
    {{36}, PROT_IP, {IF_ETH1}, wan_static_or_client},
    {{38}, ANY_PROTOCOL, {IF_ETH1, IF_ETH0}, accepted},
};

bool holds(const uint8_t* line_modes, uint8_t value)
{
    for (; *line_modes != 0; ++line_modes)
        if (*line_modes == value)
            return true;
    return false;
}

// The PPP hold time is a byte; it stops at its largest value instead of
// running over to a timer of no time.
void raise_ppp_hold_time()
{
    uint8_t& hold = pLineMode->config[CFG_PPP_HOLD];
    hold = hold > 253 ? 255 : uint8_t(hold + 2);
}

} // namespace

bool lmc_text_is_safe(const std::string& text)
{
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7f || c == '"' || c == '\\')
            return false;
    return true;
}

bool lmc_validate_line_config()
{
    line_mode_data* lm = pLineMode;
    uint8_t line_mode = cfg_byte(CFG_LINE_MODE);
    uint8_t protocol = cfg_byte(CFG_PROTOCOL);
    uint8_t cause = RESULT_WRONG_MODE;
    for (const tValidationRow& row : a1tValidation) {
        if (!holds(row.line_modes, line_mode))
            continue;
        cause = RESULT_WRONG_PROTOCOL;
        if (row.protocol != ANY_PROTOCOL && row.protocol != protocol)
            continue;
        cause = row.check();
        if (cause == 0)
            for (int i = 0; i < NOF_COUNTER_IFS; ++i)
                lm->counter_if[i] = row.counters[i];
        break;
    }
    if (cause != 0) {
        lm->status[ST_OK] = 0;
        lm->status[ST_CAUSE] = cause;
    }
    return cause == 0;
}

bool lmc_prepare_line_mode()
{
    if (!lmc_validate_line_config())
        return false;
    raise_ppp_hold_time();
    lmc_reset_line_mode();
    return true;
}
