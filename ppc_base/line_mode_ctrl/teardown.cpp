// The end of a line mode: the deactivation, and the sequencer that stops
// what still runs, one part a call. The sequencer is not part of this
// build: it ends the line mode with the pending cause at once, and when a
// part of it still runs, the report carries the stop time-out byte, as a
// stop that did not complete does.
#include "lmc_data.h"

#include "error_report.h"
#include "result_codes.h"

namespace {

bool anything_runs()
{
    const line_mode_data* lm = pLineMode;
    for (const tProgramIds* ids :
         {&lm->dhcpc[0], &lm->dhcpc[1], &lm->pppd, &lm->br2684[0], &lm->br2684[1], &lm->br2684[2], &lm->br2684[3],
          &lm->atmarpd, &lm->udhcpd, &lm->init_if, &lm->ipmasq, &lm->renew_gw, &lm->clear_stat, &lm->wan_ip_alias,
          &lm->dnsproxy, &lm->igmpproxy})
        if (ids->supervisor != 0)
            return true;
    return lm->init_if_up_done || lm->ipmasq_done || lm->wan_alias_done || lm->atm_started ||
           lm->capture_running[0] || lm->capture_running[1];
}

} // namespace

void lmc_deactivate_line_mode()
{
    line_mode_data* lm = pLineMode;
    if (lm->state != LM_LINE_UP) {
        lm->status[ST_OK] = 0;
        lm->status[ST_CAUSE] = RESULT_KORVA_STOP;
    }
    lmc_teardown_next();
}

// Its first act in every call: the activation, if any, is over.
void lmc_teardown_next()
{
    line_mode_data* lm = pLineMode;
    lm->activating = 0;
    lmc_stop_timer();
    lmc_stop_renew_gw_timer();
    if (anything_runs()) {
        error_report(REPORT_SYSLOG | REPORT_STDERR, 0, LMC_SRC " %s(): record %u ends with parts still running",
                     __func__, line_mode_id_of(lm));
        lm->status[ST_STOP_TIMEOUT] = 1;
    }
    lm->state = LM_IDLE;
    lmc_report_line_status(lm->status[ST_CAUSE]);
}
