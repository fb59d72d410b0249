// The activation of a stored configuration: validation, and the choice of
// each step after the one that succeeded. The choice of the steps is not
// part of this build: a line mode that passes the validation is refused at
// its first step with cause 1 ("Wrong Mode") and the record is taken down,
// as is a record that a state handler would take to a next step.
#include "lmc_data.h"

#include "error_report.h"
#include "result_codes.h"

namespace {

void step_not_built(const char* step)
{
    error_report(REPORT_SYSLOG | REPORT_STDERR, 0, LMC_SRC " %s(): line mode %u of record %u refused: no %s step",
                 __func__, cfg_byte(CFG_LINE_MODE), line_mode_id_of(pLineMode), step);
    lmc_set_cause(RESULT_WRONG_MODE);
    lmc_teardown_next();
}

void lmc_first_step() { step_not_built("first"); }

} // namespace

void lmc_activate_line_mode()
{
    if (pLineMode->deactivation)
        return;
    if (!lmc_prepare_line_mode()) {
        lmc_report_line_status(pLineMode->status[ST_CAUSE]);
        return;
    }
    lmc_first_step();
}

void lmc_first_atm_step() { step_not_built("ATM"); }
void lmc_next_after_br2684() { step_not_built("after-bridge"); }
void lmc_next_after_atmarpd() { step_not_built("after-atmarpd"); }
void lmc_next_after_lease() { step_not_built("after-lease"); }
void lmc_next_after_init_if(uint32_t) { step_not_built("after-init_if"); }
void lmc_next_after_udhcpd() { step_not_built("after-udhcpd"); }
void lmc_init_if_select() { step_not_built("init_if"); }
void lmc_after_init_if() { step_not_built("final"); }
void lmc_start_capture() { step_not_built("capture"); }
