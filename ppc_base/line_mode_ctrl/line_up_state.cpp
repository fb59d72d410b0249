// The line is up: pppd may end (the line stays up), and renew_gw runs
// after a DHCP renewal.
#include "lmc_data.h"

#include "msg_types.h"
#include "result_codes.h"

// The DHCP and PPP script commands, the MDI requests and the capture
// answers are not part of this build; they leave the line as it is.
void state_line_up()
{
    line_mode_data* lm = pLineMode;
    switch (msg_type(pLmcMsg)) {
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
