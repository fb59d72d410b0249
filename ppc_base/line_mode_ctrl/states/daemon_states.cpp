// The states of the long-running programs of the activation (brctl2684,
// atmarpd, udhcpd, dnsproxy, igmpproxy): each counts as up when its started
// message comes within its timer, and is stopped by a signal. Their rows
// (programs.cpp) hold what differs; the two handlers below do the rest.
#include "programs/line_programs.h"
#include "config_files/lmc_config_files.h"
#include "programs/lmc_programs.h"
#include "records/lmc_records.h"
#include "records/lmc_reports.h"
#include "records/lmc_timers.h"
#include "states/lmc_states.h"

#include "msg_types.h"
#include "result_codes.h"

namespace {

// The pid of a started message follows its lead; a brctl2684 report names
// its PVC after the pid (started) or after status and pid (ended).
size_t pid_offset(const tLineProgram& program) { return program.started_lead ? 4 : 0; }
size_t started_pvc_offset(const tLineProgram& program) { return pid_offset(program) + 4; }
size_t ended_pvc_offset(const tLineProgram& program) { return (program.ended_lead ? 4 : 0) + 8; }

// The record's ids of the run that a report names: none when a brctl2684
// report's PVC index is out of range.
tProgramIds* reported_ids(const tProgramStep& step, size_t pvc_offset)
{
    if (!step.program->pvc_tail)
        return step.ids(0);
    if (!lmc_body_holds(pvc_offset + 1) || msg_body(pLmcMsg)[pvc_offset] >= NOF_PVCS)
        return nullptr;
    return step.ids(msg_body(pLmcMsg)[pvc_offset]);
}

} // namespace

void lmc_program_starting(const tProgramStep& step)
{
    const tLineProgram& program = *step.program;
    uint16_t type = msg_type(pLmcMsg);
    if (type == program.started_type) {
        tProgramIds* ids = reported_ids(step, started_pvc_offset(program));
        if (ids != nullptr && lmc_program_started(ids, pid_offset(program))) {
            lmc_stop_timer();
            step.started();
        }
    } else if (type == MSG_TIMER_EXPIRED) {
        if (lmc_is_main_timer_msg()) {
            lmc_set_cause(RESULT_PROGRAM_NOT_STARTED);
            lmc_teardown_next();
        }
    } else {
        lmc_unlisted_msg_rcvd();
    }
}

void lmc_program_stopping(const tProgramStep& step)
{
    const tLineProgram& program = *step.program;
    uint16_t type = msg_type(pLmcMsg);
    if (type == program.ended_type && !step.end_elsewhere) {
        tProgramIds* ids = reported_ids(step, ended_pvc_offset(program));
        if (ids != nullptr && lmc_program_ended(ids)) {
            lmc_stop_timer();
            lmc_teardown_next();
        }
    } else if (type == program.started_type) {
        if (step.late_start != nullptr)
            step.late_start();
        tProgramIds* ids = reported_ids(step, started_pvc_offset(program));
        if (ids != nullptr)
            lmc_step_started_while_stopping(step, ids, pid_offset(program));
    } else if (type == MSG_TIMER_EXPIRED) {
        if (lmc_is_main_timer_msg())
            lmc_stop_expired(step.ids(pLineMode->pvc_index), step.timeout_cause, step.timeout_text, lmc_teardown_next);
    } else {
        lmc_unlisted_msg_rcvd();
    }
}

void state_br2684_starting() { lmc_program_starting(br2684_step); }
void state_br2684_stopping() { lmc_program_stopping(br2684_step); }
void state_atmarpd_starting() { lmc_program_starting(atmarpd_step); }
void state_atmarpd_stopping() { lmc_program_stopping(atmarpd_step); }
void state_dhcpd_starting() { lmc_program_starting(udhcpd_step); }
void state_dhcpd_stopping() { lmc_program_stopping(udhcpd_step); }
void state_dnsproxy_starting() { lmc_program_starting(dnsproxy_step); }
void state_dnsproxy_stopping() { lmc_program_stopping(dnsproxy_step); }
void state_igmpproxy_starting() { lmc_program_starting(igmpproxy_step); }
void state_igmpproxy_stopping() { lmc_program_stopping(igmpproxy_step); }

// The pause before igmpproxy: its file is written and its supervisor
// started only when the pause is over.
void state_igmpproxy_delay()
{
    if (msg_type(pLmcMsg) == MSG_TIMER_EXPIRED) {
        if (!lmc_is_main_timer_msg())
            return;
        lmc_write_igmpproxy_conf();
        start_igmpproxy_ctrl_process();
        lmc_start_timer(igmpproxy_step.timer_kind, igmpproxy_step.timer_s);
        pLineMode->state = igmpproxy_step.starting_state;
        return;
    }
    lmc_unlisted_msg_rcvd();
}
