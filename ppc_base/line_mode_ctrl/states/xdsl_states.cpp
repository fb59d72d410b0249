// The xDSL/ATM part of a line mode: the link indication after the ATM
// start, and the two answers to the ATM stop.
#include "records/lmc_records.h"
#include "records/lmc_reports.h"
#include "records/lmc_timers.h"
#include "states/lmc_states.h"
#include "xdsl/lmc_xdsl.h"

#include "byte_order.h"
#include "error_report.h"
#include "msg_types.h"
#include "processes.h"
#include "result_codes.h"


namespace {

void xdsl_stop_answered()
{
    line_mode_data* lm = pLineMode;
    if (!lm->seen_260 || !lm->seen_263)
        return;
    lm->atm_started = 0;
    lmc_teardown_next();
}

void msg_xdsl_stat_stopped_rcvd()
{
    if (!lmc_body_holds(4))
        return;
    uint32_t value = get_be32(msg_body(pLmcMsg));
    if (value != 0) {
        lmc_stop_timer();
        lmc_set_cause(RESULT_ATM_STOP_CONF_ERROR);
        error_log("Can't stop atm, cause %d !", int(value));
        kill_timer_expiry_rcvd();
        return;
    }
    pLineMode->seen_260 = 1;
    xdsl_stop_answered();
}

// The status goes on to the controller, converted; the message stays the
// current one for the steps that follow.
void msg_xdsl_status_rcvd()
{
    pLineMode->seen_263 = 1;
    lmc_forward_xdsl_status();
    xdsl_stop_answered();
}

} // namespace

void state_xdsl_starting()
{
    switch (msg_type(pLmcMsg)) {
    case MSG_ATM_LINK_STATUS:
        if (lmc_body_holds(4) && get_be32(msg_body(pLmcMsg)) != 0)
            lmc_first_atm_step();
        break;
    case MSG_TIMER_EXPIRED:
        if (lmc_is_main_timer_msg()) {
            lmc_set_cause(RESULT_UNKNOWN_ATM_ERROR);
            lmc_teardown_next();
        }
        break;
    default:
        lmc_unlisted_msg_rcvd();
        break;
    }
}

// The ATM stop waits for both answers, in either order. lmc_stop_xdsl
// starts the main timer (kind 1, 10 s), so that a missing answer ends the
// line mode as a stop that did not complete instead of holding it here.
void state_xdsl_stopping()
{
    switch (msg_type(pLmcMsg)) {
    case MSG_XDSL_STATUS:
        msg_xdsl_status_rcvd();
        break;
    case MSG_XDSL_STAT_STOPPED:
        msg_xdsl_stat_stopped_rcvd();
        break;
    case MSG_TIMER_EXPIRED:
        if (lmc_is_main_timer_msg())
            lmc_stop_timeout(nullptr, RESULT_ATM_STOP_ERROR, "Can't stop atm!");
        break;
    default:
        lmc_unlisted_msg_rcvd();
        break;
    }
}
