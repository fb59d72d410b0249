// The DHCP clients of the line mode: client 0 on the WAN side, client 1 on
// the LAN side. The DHCP server udhcpd's states are with the other
// long-running programs (daemon_states.cpp).
#include "programs/lmc_programs.h"
#include "records/lmc_records.h"
#include "records/lmc_reports.h"
#include "records/lmc_timers.h"
#include "states/lmc_states.h"
#include "text_commands/lmc_text.h"

#include "byte_order.h"
#include "msg_types.h"
#include "result_codes.h"

#include <csignal>

namespace {

// MSG_DHCPC_STARTED {client, pid}, MSG_DHCPC_ENDED {client, status}.
constexpr size_t DHCPC_CLIENT = 0;
constexpr size_t DHCPC_VALUE = 4;
constexpr size_t DHCPC_LEN = 8;
constexpr uint16_t DHCP_CLIENT_GONE_LEN = 4;
constexpr uint32_t STOP_S = 10;

// The client that the message names becomes the current one.
tProgramIds* dhcpc_of_msg()
{
    if (!lmc_body_holds(DHCPC_LEN))
        return nullptr;
    uint32_t client = get_be32(msg_body(pLmcMsg) + DHCPC_CLIENT);
    if (client >= NOF_DHCP_CLIENTS)
        return nullptr;
    pLineMode->dhcp_client = client;
    return &pLineMode->dhcpc[client];
}

bool dhcpc_ended()
{
    tProgramIds* ids = dhcpc_of_msg();
    if (ids == nullptr || !lmc_program_ended(ids))
        return false;
    line_mode_data* lm = pLineMode;
    lmc_stop_timer();
    lm->bound[lm->dhcp_client] = 0;
    lm->dhcp_if[lm->dhcp_client] = IF_NONE;
    return true;
}

// The lease wait is over. With DHCP_AUTO on eth0 or eth0.3 the DHCP server
// takes the LAN client's place, and the wait is no failure.
void lease_wait_over()
{
    line_mode_data* lm = pLineMode;
    uint32_t lan_if = lm->dhcp_if[DHCP_LAN_CLIENT];
    if (cfg_byte(CFG_LAN_IP_MODE) == DHCP_AUTO && (lan_if == IF_ETH0 || lan_if == 7)) {
        lm->fall_back_pending = 1;
        lmc_set_cause(0);
    }
    lmc_stop_dhcpc();
}

void dhcpc_stop_expired(uint8_t cause, const char* text)
{
    lmc_stop_expired(&pLineMode->dhcpc[pLineMode->dhcp_client], cause, text, lmc_teardown_next);
}

// The DHCP client script: a lease for a client of the record, or its
// refusal; a command that names no client of the record changes nothing.
void dhcpc_text_command_rcvd()
{
    line_mode_data* lm = pLineMode;
    bool bound = lmc_is_text_command("LC-dhcp-bound");
    if (!bound && !lmc_is_text_command("LC-dhcp-nak"))
        return;
    int client = lmc_dhcp_client_of_command();
    if (client < 0)
        return;
    if (!bound) {
        lmc_stop_timer();
        lmc_set_cause(client == DHCP_LAN_CLIENT ? RESULT_DHCPC_NAK_LAN : RESULT_DHCPC_NAK_WAN);
        lmc_teardown_next();
        return;
    }
    lm->bound[client] = 1;
    lm->dhcp_client = uint32_t(client);
    lmc_set_cause(0);
    lmc_dhcp_bound();
    if (lm->dhcpc[client].program != 0) {
        lmc_stop_timer();
        lmc_next_after_lease();
    }
}

} // namespace

void state_dhcpc_running()
{
    switch (msg_type(pLmcMsg)) {
    case MSG_TEXT_COMMAND:
        dhcpc_text_command_rcvd();
        break;
    case MSG_DHCPC_STARTED: {
        tProgramIds* ids = dhcpc_of_msg();
        if (ids != nullptr && lmc_program_started(ids, DHCPC_VALUE) && pLineMode->bound[pLineMode->dhcp_client]) {
            lmc_stop_timer();
            lmc_next_after_lease();
        }
        break;
    }
    case MSG_DHCPC_ENDED:
        if (dhcpc_ended()) {
            lmc_set_cause(RESULT_PROGRAM_NOT_STARTED);
            lmc_teardown_next();
        }
        break;
    case MSG_TIMER_EXPIRED:
        if (lmc_is_main_timer_msg())
            lease_wait_over();
        break;
    default:
        lmc_unlisted_msg_rcvd();
        break;
    }
}

// The client script's deconfig: the release is done, the client is
// stopped now.
void state_dhcpc_releasing()
{
    line_mode_data* lm = pLineMode;
    if (lmc_is_text_command("LC-dhcp-deconfig")) {
        int client = lmc_dhcp_client_of_command();
        if (client < 0)
            return;
        lm->bound[client] = 0;
        lmc_remove_lease_dns(uint32_t(client));
        lm->dhcp_client = uint32_t(client);
        lmc_stop_timer();
        lmc_stop_dhcpc();
        return;
    }
    if (msg_type(pLmcMsg) == MSG_TIMER_EXPIRED) {
        if (lmc_is_main_timer_msg())
            dhcpc_stop_expired(RESULT_DHCPC_RELEASE_ERROR, "Can't dhcpc release!");
        return;
    }
    lmc_unlisted_msg_rcvd();
}

void state_dhcpc_stopping()
{
    line_mode_data* lm = pLineMode;
    switch (msg_type(pLmcMsg)) {
    case MSG_DHCPC_ENDED:
        if (!dhcpc_ended())
            break;
        if (lm->fall_back_pending) {
            const uint8_t body[DHCP_CLIENT_GONE_LEN] = {};
            lmc_send_to_controller(MSG_DHCP_CLIENT_GONE, body, DHCP_CLIENT_GONE_LEN);
            lmc_init_if_select();
        } else {
            lmc_teardown_next();
        }
        break;
    case MSG_DHCPC_STARTED: {
        tProgramIds* ids = dhcpc_of_msg();
        if (ids != nullptr && lmc_program_started(ids, DHCPC_VALUE)) {
            lmc_stop_timer();
            lmc_signal_program(*ids, SIGUSR2);
            lmc_signal_program(*ids, SIGTERM);
            lmc_start_timer(LMT_SCRIPT_OR_STOP, STOP_S);
        }
        break;
    }
    case MSG_TIMER_EXPIRED:
        if (lmc_is_main_timer_msg())
            dhcpc_stop_expired(RESULT_DHCPC_STOP_ERROR, "Can't stop dhcp client!");
        break;
    default:
        lmc_unlisted_msg_rcvd();
        break;
    }
}
