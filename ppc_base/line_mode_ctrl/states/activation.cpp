// The activation of a stored configuration: its first step by line mode,
// and the choice of each step after the one that succeeded (the step after
// the capture is after_capture.cpp's).
#include "records/line_groups.h"
#include "capture/lmc_capture.h"
#include "programs/lmc_programs.h"
#include "records/lmc_records.h"
#include "records/lmc_reports.h"
#include "records/lmc_timers.h"
#include "states/lmc_states.h"
#include "xdsl/lmc_xdsl.h"

#include "error_report.h"
#include "msg_types.h"
#include "processes.h"
#include "result_codes.h"
#include "run_command.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

uint8_t line_mode() { return cfg_byte(CFG_LINE_MODE); }
uint8_t protocol() { return cfg_byte(CFG_PROTOCOL); }
bool lan_client_due() { return one_of(cfg_byte(CFG_LAN_IP_MODE), {DHCP_CLIENT, DHCP_AUTO}); }

void set_capture(uint32_t context, uint32_t interface_id)
{
    pLineMode->capture_if[context] = interface_id;
    pLineMode->capture_context = context;
}

// The DHCP client of that side first: PRE_UP brings the interface up for it.
void client_first(uint32_t client, uint32_t interface_id)
{
    pLineMode->dhcp_if[client] = interface_id;
    pLineMode->dhcp_client = client;
    lmc_pre_up();
}

// The router line modes: the LAN client first when the LAN side takes its
// address by DHCP, else the interfaces at once.
void lan_side_first()
{
    if (lan_client_due())
        client_first(DHCP_LAN_CLIENT, IF_ETH0);
    else
        lmc_init_if_select();
}

void bridge()
{
    line_mode_data* lm = pLineMode;
    lm->pvc_index = 0;
    lmc_start_br2684(0, cfg_byte(CFG_VPI), cfg_u16(CFG_VCI), cfg_byte(CFG_ENCAPS));
}

// A line mode without an activation chain (28, 29 pass the validation but
// have none) is refused with "Wrong Mode", so that the controller and
// common_ctrl hear of its end.
void no_chain()
{
    error_report(REPORT_SYSLOG | REPORT_STDERR, SEV_NOTE, LMC_SRC " %s(): line mode %u has no activation steps", __func__,
                 line_mode());
    lmc_set_cause(RESULT_WRONG_MODE);
    lmc_teardown_next();
}

void eth_first_step()
{
    line_mode_data* lm = pLineMode;
    lmc_phy_setup();
    set_capture(CAPTURE_LAN, IF_ETH0);
    switch (protocol()) {
    case PROT_PPPOE:
        lm->pppoe_if = IF_ETH0;
        lmc_init_if_select();
        return;
    case PROT_PPTP:
        lm->pppoe_if = IF_ETH0;
        [[fallthrough]];
    case PROT_IP:
        if (one_of(cfg_byte(CFG_LAN_IP_MODE), {STATIC_IP, DHCP_SERVER}))
            lmc_init_if_select();
        else if (lan_client_due())
            client_first(DHCP_LAN_CLIENT, IF_ETH0);
        return;
    }
}

void vdsl_first_step()
{
    line_mode_data* lm = pLineMode;
    set_capture(CAPTURE_WAN, IF_ETH1);
    if (protocol() == PROT_PPPOE) {
        lm->pppoe_if = IF_ETH1;
        if (cfg_byte(CFG_WAN_IP_MODE) == STATIC_IP)
            lmc_init_if_select();
    } else if (protocol() == PROT_IP) {
        if (cfg_byte(CFG_WAN_IP_MODE) == STATIC_IP)
            lmc_init_if_select();
        else if (cfg_byte(CFG_WAN_IP_MODE) == DHCP_CLIENT)
            client_first(DHCP_WAN_CLIENT, IF_ETH1);
    }
}

void first_step()
{
    uint8_t mode = line_mode();
    if (is_adsl(mode)) {
        pLineMode->atm_started = 1;
        lmc_start_xdsl();
    } else if (is_atm_router(mode) || is_atm_bridge(mode)) {
        lmc_phy_setup();
        pLineMode->atm_started = 1;
        lmc_start_xdsl();
    } else if (mode == LINE_MODE_ETH) {
        eth_first_step();
    } else if (mode == LINE_MODE_ETH_NO_PROTOCOL) {
        lmc_phy_setup();
        set_capture(CAPTURE_LAN, IF_ETH0);
        lmc_init_if_select();
    } else if (mode == LINE_MODE_VDSL) {
        vdsl_first_step();
    } else if (mode == LINE_MODE_VDSL_BRIDGE) {
        set_capture(CAPTURE_WAN, IF_ETH1);
        lmc_init_if_select();
    } else {
        no_chain();
    }
}

// An extra PVC of the EoA line modes that have them: the next enabled one
// after the current index is started; false when none is left.
bool next_extra_pvc()
{
    line_mode_data* lm = pLineMode;
    if (!has_extra_pvcs(line_mode()) || protocol() != PROT_EOA)
        return false;
    while (lm->pvc_index < NOF_PVCS - 1) {
        ++lm->pvc_index;
        uint16_t entry = uint16_t(EXT_PVC + EXT_PVC_LEN * (lm->pvc_index - 1));
        if (ext_byte(entry) == 0)
            continue;
        lmc_start_br2684(lm->pvc_index, ext_byte(entry + 1), ext_u16(entry + 2), ext_byte(entry + 4));
        return true;
    }
    return false;
}

// The activation's protocol step after the interface is up and no DHCP
// client was due first.
void step_by_protocol()
{
    switch (protocol()) {
    case PROT_PPPOE:
        lmc_start_pppd();
        return;
    case PROT_PPTP:
        lmc_start_pptp();
        return;
    case PROT_PPPOA:
        lmc_start_timer(LMT_PPP_HOLD, cfg_byte(CFG_PPP_HOLD));
        pLineMode->state = LM_PPP_RUNNING;
        return;
    default:
        if (pLineMode->wan_alias && cfg_byte(CFG_WAN_IP_MODE) == STATIC_IP && is_adsl(line_mode()))
            lmc_run_wan_ip_alias(MODE_START);
        else
            lmc_after_init_if();
        return;
    }
}

void send_eth_if_up()
{
    tMsg* msg = create_msg(MSG_ETH_IF_UP, 1);
    set_msg_tctrl(msg, pLineMode->address);
    msg_body(msg)[0] = 0;
    snd_msg_np(TEST_CTRL, &msg, 1);
}

// A short command of a step, waited for; its result is only logged.
void run_and_wait(const char* const* argv)
{
    int status = run_command(argv);
    if (status != 0)
        error_report(REPORT_SYSLOG | REPORT_STDERR, SEV_NOTE, LMC_SRC " %s(): %s ended with status %d", __func__, argv[0],
                     status);
}

} // namespace

// A record whose line mode runs (activation, line up or teardown) takes no
// second activation over it: its programs would be orphaned and its files
// rewritten under them. The running line mode reports its own end.
void lmc_activate_line_mode()
{
    line_mode_data* lm = pLineMode;
    if (lm->deactivation)
        return;
    if (!lmc_oam_bridge_idle()) {
        lmc_stop_oam_bridge();
        return;
    }
    if (lm->state != LM_IDLE) {
        error_report(REPORT_SYSLOG | REPORT_STDERR, SEV_NOTE, LMC_SRC " %s(): record %u runs (state %u): no second activation",
                     __func__, line_mode_id_of(lm), lm->state);
        return;
    }
    if (!lmc_prepare_line_mode()) {
        lmc_report_line_status(lm->status[ST_CAUSE]);
        return;
    }
    lmc_prepare_line_files();
    first_step();
}

// Its result is of no matter: a port that cannot be set runs as it is.
void lmc_phy_setup()
{
    if (ext_byte(EXT_PHY_FIXED) == 0) {
        const char* const argv[] = {"linkknob", "cfg", "on", "100", "full", "on", "off", nullptr};
        run_and_wait(argv);
        return;
    }
    const char* const argv[] = {"linkknob", "cfg", "off", ext_byte(EXT_PHY_SPEED) ? "10" : "100",
                                ext_byte(EXT_PHY_DUPLEX) ? "half" : "full", ext_byte(EXT_PHY_FLOW) ? "off" : "on",
                                "off", nullptr};
    run_and_wait(argv);
}

// The ATM ARP entry of PVC 0 and the multicast route over atm0; their
// results are of no matter.
void lmc_run_atm_arp_commands()
{
    std::string address = "0." + std::to_string(cfg_byte(CFG_VPI)) + "." + std::to_string(cfg_u16(CFG_VCI));
    const char* const atmarp[] = {"atmarp", "-S", "atm0", address.c_str(), nullptr};
    run_and_wait(atmarp);
    const char* const route[] = {"ip", "route", "add", "224.0.0.0/240.0.0.0", "dev", "atm0", nullptr};
    run_and_wait(route);
}

// The link indication after the xDSL start.
void lmc_first_atm_step()
{
    line_mode_data* lm = pLineMode;
    lm->pvc_index = 0;
    uint8_t mode = line_mode();
    if (is_adsl(mode)) {
        switch (protocol()) {
        case PROT_PPPOE:
            lm->pppoe_if = IF_NAS0;
            set_capture(CAPTURE_WAN, IF_NAS0);
            bridge();
            return;
        case PROT_EOA:
            set_capture(CAPTURE_WAN, IF_NAS0);
            bridge();
            return;
        case PROT_PPPOA:
            lmc_init_if_select();
            return;
        case PROT_IPOA:
            set_capture(CAPTURE_WAN, IF_ATM0);
            lmc_start_atmarpd();
            return;
        case PROT_NO_PROT:
            bridge();
            return;
        }
    } else if (is_atm_router(mode)) {
        lm->capture_context = CAPTURE_WAN;
        switch (protocol()) {
        case PROT_PPPOE:
            lm->capture_if[CAPTURE_WAN] = IF_NAS0;
            lm->pppoe_if = IF_NAS0;
            bridge();
            return;
        case PROT_EOA:
            lm->capture_if[CAPTURE_WAN] = IF_NAS0;
            bridge();
            return;
        case PROT_IPOA:
            lm->capture_if[CAPTURE_WAN] = IF_ATM0;
            lmc_start_atmarpd();
            return;
        case PROT_PPPOA:
            lan_side_first();
            return;
        }
    } else if (is_atm_bridge(mode)) {
        set_capture(CAPTURE_WAN, IF_NAS0);
        bridge();
    }
}

void lmc_next_after_br2684()
{
    if (next_extra_pvc())
        return;
    uint8_t wan_ip_mode = cfg_byte(CFG_WAN_IP_MODE);
    uint8_t mode = line_mode();
    if (is_adsl(mode)) {
        if (protocol() == PROT_EOA && wan_ip_mode == DHCP_CLIENT)
            client_first(DHCP_WAN_CLIENT, IF_NAS0);
        else if ((protocol() == PROT_EOA && wan_ip_mode == STATIC_IP) || protocol() == PROT_PPPOE)
            lmc_init_if_select();
        else if (protocol() == PROT_NO_PROT)
            lmc_line_up();
    } else if (is_atm_bridge(mode)) {
        lmc_init_if_select();
    } else if (is_atm_router(mode)) {
        if (protocol() == PROT_EOA && wan_ip_mode == DHCP_CLIENT)
            client_first(DHCP_WAN_CLIENT, IF_NAS0);
        else if (protocol() == PROT_EOA || protocol() == PROT_PPPOE)
            lan_side_first();
        else if (protocol() == PROT_NO_PROT)
            lmc_line_up();
    }
}

void lmc_next_after_atmarpd()
{
    if (protocol() != PROT_IPOA)
        return;
    if (is_adsl(line_mode()))
        lmc_init_if_select();
    else if (is_atm_router(line_mode()))
        lan_side_first();
}

void lmc_next_after_lease()
{
    line_mode_data* lm = pLineMode;
    if (is_router(line_mode())) {
        if (lm->dhcp_client == DHCP_WAN_CLIENT && lan_client_due()) {
            lm->dhcp_if[DHCP_LAN_CLIENT] = IF_ETH0;
            lm->dhcp_client = DHCP_LAN_CLIENT;
            lmc_start_dhcpc();
        } else {
            lmc_init_if_select();
        }
    } else if (leases_wan(line_mode()) || line_mode() == LINE_MODE_ETH) {
        lmc_init_if_select();
    }
}

void lmc_pre_up()
{
    pLineMode->pre_up_done = 1;
    lmc_run_init_if(PHASE_PRE_UP);
}

// UP after PRE_UP; otherwise UP_MAC whenever the LAN MAC address of the
// line modes that have one changed since the last run, so that it is set.
void lmc_init_if_select()
{
    if (pLineMode->pre_up_done) {
        lmc_run_init_if(PHASE_UP);
        return;
    }
    if (!has_lan_mac(line_mode())) {
        lmc_run_init_if(PHASE_UP_MAC);
        return;
    }
    const uint8_t* mac = cfg_addr(CFG_LAN_MAC);
    char text[sizeof a1cLastLanEthAddr];
    snprintf(text, sizeof text, "%02X:%02X:%02X:%02X:%02X:%02X", mac[5], mac[4], mac[3], mac[2], mac[1], mac[0]);
    if (strcmp(text, a1cLastLanEthAddr) == 0) {
        lmc_run_init_if(PHASE_UP);
        return;
    }
    memcpy(a1cLastLanEthAddr, text, sizeof a1cLastLanEthAddr);
    lmc_run_init_if(PHASE_UP_MAC);
}

void lmc_next_after_init_if(uint32_t phase)
{
    line_mode_data* lm = pLineMode;
    if (phase == PHASE_PRE_UP) {
        lmc_start_counters();
        lm->init_if_up_done = 1;
        lmc_start_capture();
        return;
    }
    if (announces_eth_if(line_mode()))
        send_eth_if_up();
    if (!lm->init_if_up_done)
        lmc_start_counters();
    lm->init_if_up_done = 1;
    if (!is_bridging(line_mode()) && protocol() == PROT_PPPOA) {
        lmc_start_pppd();
    } else if (!lm->pre_up_done) {
        lmc_start_capture();
    } else if (line_mode() == LINE_MODE_ETH && (cfg_byte(CFG_LAN_IP_MODE) == DHCP_SERVER || lm->fall_back_pending)) {
        lmc_write_udhcpd_conf();
    } else {
        step_by_protocol();
    }
}

void lmc_after_init_if()
{
    line_mode_data* lm = pLineMode;
    if (is_router(line_mode())) {
        if (cfg_byte(CFG_LAN_IP_MODE) == DHCP_SERVER || lm->fall_back_pending) {
            lmc_write_udhcpd_conf();
            return;
        }
        if (protocol() == PROT_IPOA)
            lmc_run_atm_arp_commands();
        lmc_igmpproxy_delay();
    } else if (is_bridging(line_mode()) || line_mode() == LINE_MODE_ETH) {
        lmc_line_up();
    } else {
        if (protocol() == PROT_IPOA)
            lmc_run_atm_arp_commands();
        lmc_line_up();
    }
}

void lmc_next_after_udhcpd()
{
    if (is_router(line_mode())) {
        if (protocol() == PROT_IPOA)
            lmc_run_atm_arp_commands();
        lmc_igmpproxy_delay();
    } else if (line_mode() == LINE_MODE_ETH) {
        if (protocol() == PROT_IP)
            lmc_line_up();
        else if (protocol() == PROT_PPPOE)
            lmc_start_pppd();
        else if (protocol() == PROT_PPTP)
            lmc_start_pptp();
    }
}
