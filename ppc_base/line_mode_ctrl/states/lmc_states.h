// The main line-mode machine: its states, one handler each, and the
// activation and teardown that move a record through them.
#pragma once

#include "records/lmc_records.h"

#include <array>
#include <cstdint>

// Main states: the waiting points of the activation and the teardown.
enum tLineModeState : uint32_t {
    LM_IDLE = 0,                  // no line mode
    LM_BR2684_STARTING = 1,       // brctl2684 started, awaiting its start report
    LM_BR2684_STOPPING = 2,       // brctl2684 being stopped
    LM_XDSL_STARTING = 3,         // ATM start asked of xdsl_ctrl, awaiting the link
    LM_STATE_4 = 4,               // not used: no step enters it
    LM_XDSL_STOPPING = 5,         // ATM stop asked, awaiting 260 and 263
    LM_PPP_RUNNING = 6,           // pppd or pptp running, the link not yet up or held
    LM_PPPD_STOPPING = 7,         // pppd or pptp being stopped
    LM_ATMARPD_STARTING = 8,      // atmarpd started, awaiting its start report
    LM_ATMARPD_STOPPING = 9,      // atmarpd being stopped
    LM_DHCPC_RUNNING = 10,        // DHCP client awaiting its lease
    LM_DHCPC_RELEASING = 11,      // a bound DHCP client releasing its lease
    LM_DHCPC_STOPPING = 12,       // DHCP client being stopped
    LM_CAPTURE_STARTING = 13,     // capture requested of the capture task
    LM_CAPTURE_STOPPING = 14,     // capture stop requested
    LM_DHCPD_STARTING = 15,       // udhcpd started, awaiting its start report
    LM_DHCPD_STOPPING = 16,       // udhcpd being stopped
    LM_INIT_IF_RUNNING = 17,      // init_if running (any phase)
    LM_INIT_IF_AWAITING_END = 18, // teardown waits for a running init_if before DOWN
    LM_IPMASQ_RUNNING = 19,       // ipmasq START or STOP running
    LM_WAN_IP_ALIAS_RUNNING = 20, // wan_ip_alias START or STOP running
    LM_WAN_IP_ALIAS_AWAITING_END = 21, // teardown waits for a running wan_ip_alias before STOP
    LM_RENEW_GW_AWAITING_END = 22,     // teardown waits for renew_gw
    LM_CLEAR_STAT_RUNNING = 23,   // clear_dev_stat running, the teardown's last step
    LM_DNSPROXY_STARTING = 24,    // dnsproxy started, awaiting its start report
    LM_DNSPROXY_STOPPING = 25,    // dnsproxy being stopped
    LM_IGMPPROXY_DELAY = 26,      // the pause before igmpproxy
    LM_IGMPPROXY_STARTING = 27,   // igmpproxy started, awaiting its start report
    LM_IGMPPROXY_STOPPING = 28,   // igmpproxy being stopped
    LM_LINE_UP = 29,              // line reported up
    NOF_LINE_MODE_STATES = 30,
};

// Main state machine.
void lmc_line_mode_dispatch();
void kill_timer_expiry_rcvd();
void lmc_stop_timeout(tProgramIds* awaited, uint8_t cause, const char* text);
extern const std::array<void (*)(), NOF_LINE_MODE_STATES> a1fnLineModeState;
// What every state does with a message it does not list.
void lmc_unlisted_msg_rcvd();
// A program of the line mode has ended where nothing awaited its end.
void lmc_program_lost();
// The expiry of a stop's timer: a supervisor that has gone without its
// reports stopped nothing that is left, and `go_on` continues; otherwise
// the stop timed out.
void lmc_stop_expired(tProgramIds* ids, uint8_t cause, const char* text, void (*go_on)());
uint16_t lmc_expired_kind();
// Each state's handler.
void state_br2684_starting();
void state_br2684_stopping();
void state_xdsl_starting();
void state_xdsl_stopping();
void state_ppp_running();
void state_pppd_stopping();
void state_atmarpd_starting();
void state_atmarpd_stopping();
void state_dhcpc_running();
void state_dhcpc_releasing();
void state_dhcpc_stopping();
void state_dhcpd_starting();
void state_dhcpd_stopping();
void state_init_if_running();
void state_init_if_awaiting_end();
void state_ipmasq_running();
void state_wan_ip_alias_running();
void state_wan_ip_alias_awaiting_end();
void state_renew_gw_awaiting_end();
void state_clear_stat_running();
void state_dnsproxy_starting();
void state_dnsproxy_stopping();
void state_igmpproxy_delay();
void state_igmpproxy_starting();
void state_igmpproxy_stopping();
void state_line_up();
// pppd's end in states 6, 7 and 29: its exit report and its files.
void lmc_pppd_end(uint32_t status);

// Activation and teardown.
void lmc_activate_line_mode();
void lmc_pre_up();
void lmc_run_atm_arp_commands();
void lmc_phy_setup();
void lmc_deactivate_line_mode();
void lmc_teardown_next();
void lmc_first_atm_step();
void lmc_next_after_br2684();
void lmc_next_after_atmarpd();
void lmc_next_after_lease();
void lmc_next_after_init_if(uint32_t phase);
void lmc_next_after_udhcpd();
void lmc_init_if_select();
void lmc_after_init_if();
