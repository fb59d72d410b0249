// The states of the board scripts (init_if, ipmasq, wan_ip_alias, renew_gw,
// clear_dev_stat): each run must end within its timer, and its wait status
// decides the step. A stop script that fails is not run again: its done
// flag is cleared with the failure's cause recorded, so that the teardown
// goes on instead of running the same stop for ever.
#include "records/line_groups.h"
#include "config_files/lmc_config_files.h"
#include "programs/lmc_programs.h"
#include "records/lmc_records.h"
#include "records/lmc_reports.h"
#include "records/lmc_timers.h"
#include "states/lmc_states.h"

#include "msg_types.h"
#include "processes.h"
#include "result_codes.h"

#include <cstring>

namespace {

// MSG_INIT_IF_ENDED {phase, status}, MSG_IPMASQ_ENDED and
// MSG_WAN_IP_ALIAS_ENDED {mode, status}.
constexpr size_t ENDED_MODE = 0;
// The ended body is two 32-bit words: the phase or mode in bytes 0 to 3, the wait status in bytes
// 4 to 7. Renew_gw and clear_dev_stat report the status alone, so their handlers ask for 4 bytes
// instead of 8.
constexpr size_t ENDED_STATUS = 4;
constexpr size_t ENDED_LEN = 8;
constexpr uint16_t ETH_IF_DOWN_LEN = 1;

// The script's end: its ids cleared and its supervisor reaped; false for a
// message that is not its end.
bool script_ended(tProgramIds* ids, size_t len)
{
    // The length is tested first, so a short message never touches the ids. The timer stops only
    // after both tests pass: a message that is not the awaited end leaves the run's deadline in
    // force.
    if (!lmc_body_holds(len) || !lmc_program_ended(ids))
        return false;
    lmc_stop_timer();
    return true;
}

// The exit code goes into the byte after normal_byte, so each script's two status bytes must stay
// adjacent. The code means something only where the first byte is 1.
void record_result(uint8_t normal_byte, uint32_t status)
{
    pLineMode->status[normal_byte] = exited_normally(status) ? 1 : 0;
    pLineMode->status[normal_byte + 1] = exit_code_of(status);
}

// A script killed by a signal fails here whatever its exit code reads.
bool ok(uint32_t status) { return exited_normally(status) && exit_code_of(status) == 0; }

void init_if_down_done()
{
    line_mode_data* lm = pLineMode;
    // Cleared before lmc_teardown_next, which would otherwise find the flag set and run DOWN
    // again.
    lm->init_if_up_done = 0;
    lmc_remove_resolv_conf_entries(cfg_addr(CFG_DNS1), cfg_addr(CFG_DNS2));
    if (announces_eth_if(cfg_byte(CFG_LINE_MODE))) {
        // Sent before the teardown goes on, so it precedes the line status report that ends it.
        tMsg* msg = create_msg(MSG_ETH_IF_DOWN, ETH_IF_DOWN_LEN);
        set_msg_tctrl(msg, lm->address);
        msg_body(msg)[0] = 0;
        snd_msg_np(TEST_CTRL, &msg, 1);
    }
    lmc_teardown_next();
}

// The phase comes from the message, and its result is recorded before any step is chosen. A failed
// activation phase leaves init_if_up_done as it stands, so the teardown still runs DOWN if the
// flag is set.
void init_if_ended()
{
    if (!script_ended(&pLineMode->init_if, ENDED_LEN))
        return;
    uint32_t phase = lmc_ended_status(ENDED_MODE);
    uint32_t status = lmc_ended_status(ENDED_STATUS);
    record_result(ST_INIT_IF_NORMAL, status);
    if (!ok(status)) {
        lmc_set_cause(RESULT_INTERFACE_ERROR);
        if (phase == PHASE_DOWN)
            pLineMode->init_if_up_done = 0;
        lmc_teardown_next();
        return;
    }
    // This relies on the numbering of the phases: those of the activation must stay below
    // PHASE_DOWN.
    if (phase < PHASE_DOWN)
        lmc_next_after_init_if(phase);
    else if (phase == PHASE_DOWN)
        init_if_down_done();
}

void init_if_expired()
{
    // An expiry carries no phase, so the record's own tells a stop from a start. Either way
    // lmc_stop_timeout puts the record in LM_IDLE and reports; the teardown does not go on.
    if (pLineMode->init_if_phase == PHASE_DOWN)
        lmc_stop_timeout(&pLineMode->init_if, RESULT_STOP_IF_SCRIPT_ERROR, "Can't stop init_if!");
    else
        lmc_stop_timeout(&pLineMode->init_if, RESULT_INIT_IF_SCRIPT_ERROR, "Can't start init_if!");
}

void wan_ip_alias_ended()
{
    line_mode_data* lm = pLineMode;
    if (!script_ended(&lm->wan_ip_alias, ENDED_LEN))
        return;
    uint32_t mode = lmc_ended_status(ENDED_MODE);
    uint32_t status = lmc_ended_status(ENDED_STATUS);
    record_result(ST_WAN_IP_ALIAS_NORMAL, status);
    if (!ok(status)) {
        lmc_set_cause(RESULT_WAN_IP_ALIAS_ERROR);
        if (mode == MODE_STOP)
            lm->wan_alias_done = 0;
        lmc_teardown_next();
    } else if (mode == MODE_START) {
        // The flag is what makes a later teardown run the STOP form; a START that fails does not
        // set it.
        lm->wan_alias_done = 1;
        lmc_after_init_if();
    } else {
        lm->wan_alias_done = 0;
        lmc_teardown_next();
    }
}

} // namespace

// Also called without a run, for a forward mode that ipmasq has no name for.
void lmc_ipmasq_result(uint32_t mode, uint32_t status)
{
    line_mode_data* lm = pLineMode;
    // A call made without a run has not passed through script_ended, which stops the timer for the
    // others.
    lmc_stop_timer();
    record_result(ST_IPMASQ_NORMAL, status);
    if (!ok(status)) {
        lmc_set_cause(RESULT_MASQUERADE_ERROR);
        if (mode == MODE_STOP)
            lm->ipmasq_done = 0;
        lmc_teardown_next();
    } else if (mode == MODE_START) {
        // A START that the teardown waited for is taken back by its STOP.
        lm->ipmasq_done = 1;
        // The teardown clears activating, so a START that ends after that must not report the line
        // up. The next teardown call finds no ipmasq running but ipmasq_done set, and runs STOP.
        if (lm->activating)
            lmc_line_up();
        else
            lmc_teardown_next();
    } else if (mode == MODE_STOP) {
        lm->ipmasq_done = 0;
        lmc_teardown_next();
    }
}

void state_init_if_running()
{
    switch (msg_type(pLmcMsg)) {
    case MSG_INIT_IF_STARTED:
        lmc_program_started(&pLineMode->init_if, 0);
        break;
    case MSG_INIT_IF_ENDED:
        init_if_ended();
        break;
    case MSG_TIMER_EXPIRED:
        // Other timers, such as renew_gw's own, also arrive as MSG_TIMER_EXPIRED and must not end
        // this run.
        if (lmc_is_main_timer_msg())
            init_if_expired();
        break;
    default:
        lmc_unlisted_msg_rcvd();
        break;
    }
}

// Entered from lmc_teardown_next while a run is still going. That run's result is neither examined
// nor recorded: DOWN follows even if it failed, and the DOWN run is judged in
// state_init_if_running.
void state_init_if_awaiting_end()
{
    switch (msg_type(pLmcMsg)) {
    case MSG_INIT_IF_STARTED:
        lmc_program_started(&pLineMode->init_if, 0);
        break;
    case MSG_INIT_IF_ENDED:
        if (script_ended(&pLineMode->init_if, ENDED_LEN))
            lmc_run_init_if(PHASE_DOWN);
        break;
    case MSG_TIMER_EXPIRED:
        if (lmc_is_main_timer_msg())
            lmc_stop_timeout(&pLineMode->init_if, RESULT_STOP_IF_SCRIPT_ERROR, "Can't stop init_if!");
        break;
    default:
        lmc_unlisted_msg_rcvd();
        break;
    }
}

// Serves START, STOP and the teardown's wait for a run already under way. No separate waiting
// state is needed, because the mode in the ended message picks the next step.
void state_ipmasq_running()
{
    switch (msg_type(pLmcMsg)) {
    case MSG_IPMASQ_STARTED:
        lmc_program_started(&pLineMode->ipmasq, 0);
        break;
    case MSG_IPMASQ_ENDED:
        if (script_ended(&pLineMode->ipmasq, ENDED_LEN))
            lmc_ipmasq_result(lmc_ended_status(ENDED_MODE), lmc_ended_status(ENDED_STATUS));
        break;
    case MSG_TIMER_EXPIRED:
        if (lmc_is_main_timer_msg())
            lmc_stop_timeout(&pLineMode->ipmasq, RESULT_IPMASQ_SCRIPT_ERROR, "Can't start ipmasq!");
        break;
    default:
        lmc_unlisted_msg_rcvd();
        break;
    }
}

void state_wan_ip_alias_running()
{
    switch (msg_type(pLmcMsg)) {
    case MSG_WAN_IP_ALIAS_STARTED:
        lmc_program_started(&pLineMode->wan_ip_alias, 0);
        break;
    case MSG_WAN_IP_ALIAS_ENDED:
        wan_ip_alias_ended();
        break;
    case MSG_TIMER_EXPIRED:
        if (lmc_is_main_timer_msg())
            lmc_stop_timeout(&pLineMode->wan_ip_alias, RESULT_WAN_IP_SCRIPT_ERROR, "Can't start wan ip alias!");
        break;
    default:
        lmc_unlisted_msg_rcvd();
        break;
    }
}

// As with init_if, STOP follows however the awaited run ended, so a START that got only part of
// the way is also taken back.
void state_wan_ip_alias_awaiting_end()
{
    switch (msg_type(pLmcMsg)) {
    case MSG_WAN_IP_ALIAS_STARTED:
        lmc_program_started(&pLineMode->wan_ip_alias, 0);
        break;
    case MSG_WAN_IP_ALIAS_ENDED:
        if (script_ended(&pLineMode->wan_ip_alias, ENDED_LEN))
            lmc_run_wan_ip_alias(MODE_STOP);
        break;
    case MSG_TIMER_EXPIRED:
        if (lmc_is_main_timer_msg())
            lmc_stop_timeout(&pLineMode->wan_ip_alias, RESULT_WAN_IP_STOP_ERROR, "Can't stop wan ip alias!");
        break;
    default:
        lmc_unlisted_msg_rcvd();
        break;
    }
}

void state_renew_gw_awaiting_end()
{
    switch (msg_type(pLmcMsg)) {
    case MSG_RENEW_GW_STARTED:
        lmc_program_started(&pLineMode->renew_gw, 0);
        break;
    case MSG_RENEW_GW_ENDED:
        // script_ended is not used here because it stops the main timer, while renew_gw runs under
        // its own. The teardown leaves that timer running, or starts it if it was not, before
        // entering this state.
        if (lmc_body_holds(4) && lmc_program_ended(&pLineMode->renew_gw)) {
            lmc_stop_renew_gw_timer();
            lmc_teardown_next();
        }
        break;
    case MSG_TIMER_EXPIRED:
        if (lmc_is_renew_gw_timer_msg())
            lmc_stop_timeout(&pLineMode->renew_gw, RESULT_STOP_RENEW_SCRIPT_ERROR, "Can't stop dhcpc renew script!");
        break;
    default:
        lmc_unlisted_msg_rcvd();
        break;
    }
}

void state_clear_stat_running()
{
    switch (msg_type(pLmcMsg)) {
    case MSG_CLEAR_STAT_STARTED:
        lmc_program_started(&pLineMode->clear_stat, 0);
        break;
    case MSG_CLEAR_STAT_ENDED:
        if (script_ended(&pLineMode->clear_stat, 4)) {
            // Set whatever the exit status, so a failed clear is not repeated. The next
            // lmc_teardown_next call then finds nothing left to stop and reports the line status.
            pLineMode->clear_done = 1;
            lmc_teardown_next();
        }
        break;
    case MSG_TIMER_EXPIRED:
        if (lmc_is_main_timer_msg())
            lmc_stop_timeout(&pLineMode->clear_stat, RESULT_STOP_CLEAR_SCRIPT_ERROR, "Can't stop stat clear script!");
        break;
    default:
        lmc_unlisted_msg_rcvd();
        break;
    }
}
