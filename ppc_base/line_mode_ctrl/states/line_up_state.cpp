// The line is up: pppd may end (the line stays up), and renew_gw runs
// after a DHCP renewal.
#include "capture/lmc_capture.h"
#include "programs/lmc_programs.h"
#include "records/lmc_records.h"
#include "records/lmc_reports.h"
#include "records/lmc_timers.h"
#include "states/lmc_states.h"
#include "text_commands/lmc_text.h"

#include "msg_types.h"
#include "result_codes.h"

#include <cstring>

namespace {

// MSG_MDI_START: the request's ten bytes and its tCtrl, which addresses the
// results to the test that asked.
void msg_mdi_start_rcvd()
{
    if (!lmc_body_holds(MDI_REQUEST_LEN))
        return;
    memcpy(pLineMode->mdi_request, msg_body(pLmcMsg), MDI_REQUEST_LEN);
    memcpy(pLineMode->mdi_ctrl, msg_tctrl(pLmcMsg), sizeof pLineMode->mdi_ctrl);
    lmc_mdi_capture_start();
}

// The scripts' reports while the line is up: the PPP link going down, a
// renewed or refused DHCP lease. The line stays up.
void line_up_text_command_rcvd()
{
    line_mode_data* lm = pLineMode;
    if (lmc_is_text_command("LC-pppd-ip-down")) {
        lm->ip_down_seen = 1;
        lmc_pppd_ip_down();
        return;
    }
    bool renew = lmc_is_text_command("LC-dhcp-renew");
    if (!renew && !lmc_is_text_command("LC-dhcp-nak"))
        return;
    int client = lmc_dhcp_client_of_command();
    if (client < 0)
        return;
    lm->dhcp_client = uint32_t(client);
    if (renew) {
        lmc_dhcp_renew();
    } else {
        lmc_set_cause(client == DHCP_LAN_CLIENT ? RESULT_DHCPC_NAK_LAN : RESULT_DHCPC_NAK_WAN);
        lm->dhcp[client].status = 2;
    }
    lmc_send_dhcp_lease();
}

} // namespace

void state_line_up()
{
    line_mode_data* lm = pLineMode;
    switch (msg_type(pLmcMsg)) {
    case MSG_TEXT_COMMAND:
        line_up_text_command_rcvd();
        break;
    case MSG_PPPD_LOG:
    case MSG_PPPOE_LOG:
        if (lmc_from_current_pppd())
            lmc_pppd_msg_rcvd();
        break;
    case MSG_MDI_START:
        msg_mdi_start_rcvd();
        break;
    case MSG_MDI_STOP:
        lmc_mdi_capture_stop();
        break;
    case MSG_CAPTURE_STARTED:
        lmc_capture_started_while_up();
        break;
    case MSG_CAPTURE_ENDED:
        lmc_capture_ended_while_up();
        break;
    case MSG_PPPD_ENDED:
        if (lmc_body_holds(4) && lmc_program_ended(&lm->pppd))
            lmc_pppd_end(lmc_ended_status(0));
        break;
    case MSG_RENEW_GW_STARTED:
        lmc_program_started(&lm->renew_gw, 0);
        break;
    case MSG_RENEW_GW_ENDED:
        if (lmc_body_holds(4) && lmc_program_ended(&lm->renew_gw))
            lmc_stop_renew_gw_timer();
        break;
    case MSG_TIMER_EXPIRED:
        // A renew_gw that hangs ends the line mode; the report names it
        // instead of reporting a line that ended well.
        if (lmc_is_renew_gw_timer_msg()) {
            lmc_set_cause(RESULT_STOP_RENEW_SCRIPT_ERROR);
            lmc_end_program(&lm->renew_gw);
            kill_timer_expiry_rcvd();
        }
        break;
    default:
        lmc_unlisted_msg_rcvd();
        break;
    }
}
