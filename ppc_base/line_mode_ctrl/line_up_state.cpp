// The line is up: pppd may end (the line stays up), and renew_gw runs
// after a DHCP renewal.
#include "lmc_data.h"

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

} // namespace

// The DHCP and PPP script commands are not part of this build; they leave
// the line as it is.
void state_line_up()
{
    line_mode_data* lm = pLineMode;
    switch (msg_type(pLmcMsg)) {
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
            kill_timer_expiry_rcvd();
        }
        break;
    default:
        lmc_unlisted_msg_rcvd();
        break;
    }
}
