// The requests about the xDSL/ATM part of a line mode to xdsl_ctrl (the ATM
// start and stop). They are not part of this build: an ATM line mode ends
// at its xDSL start with cause 40 ("unknown atm error"), as when no link
// comes, and since nothing was asked of xdsl_ctrl there is nothing to stop
// there. The record's ATM-started flag is cleared, so the teardown goes on.
#include "lmc_data.h"

#include "error_report.h"
#include "result_codes.h"

void lmc_start_xdsl()
{
    error_report(REPORT_SYSLOG | REPORT_STDERR, 0, LMC_SRC " %s(): record %u: no xDSL start in this build", __func__,
                 line_mode_id_of(pLineMode));
    pLineMode->atm_started = 0;
    lmc_set_cause(RESULT_UNKNOWN_ATM_ERROR);
    lmc_teardown_next();
}

void lmc_stop_xdsl()
{
    pLineMode->atm_started = 0;
    lmc_teardown_next();
}
