// The states of the long-running programs of the activation (brctl2684,
// atmarpd, dnsproxy, igmpproxy): each counts as up when its started
// message comes within its timer, and is stopped by a signal.
#include "lmc_config_files.h"
#include "lmc_programs.h"
#include "lmc_records.h"
#include "lmc_reports.h"
#include "lmc_states.h"
#include "lmc_timers.h"

#include "msg_types.h"
#include "result_codes.h"

#include <csignal>

namespace {

constexpr uint32_t IGMPPROXY_S = 3;

// Body of MSG_BR2684_STARTED {pid, PVC index} and MSG_BR2684_ENDED
// {status, pid, PVC index}.
constexpr size_t BR2684_STARTED_PVC = 4;
constexpr size_t BR2684_ENDED_PVC = 8;

tProgramIds* br2684_of(size_t pvc_offset)
{
    if (!lmc_body_holds(pvc_offset + 1) || msg_body(pLmcMsg)[pvc_offset] >= NOF_PVCS)
        return nullptr;
    return &pLineMode->br2684[msg_body(pLmcMsg)[pvc_offset]];
}

void start_not_reported()
{
    lmc_set_cause(RESULT_PROGRAM_NOT_STARTED);
    lmc_teardown_next();
}

} // namespace

void state_br2684_starting()
{
    switch (msg_type(pLmcMsg)) {
    case MSG_BR2684_STARTED: {
        tProgramIds* ids = br2684_of(BR2684_STARTED_PVC);
        if (ids != nullptr && lmc_program_started(ids, 0)) {
            lmc_stop_timer();
            lmc_next_after_br2684();
        }
        break;
    }
    case MSG_TIMER_EXPIRED:
        if (lmc_is_main_timer_msg())
            start_not_reported();
        break;
    default:
        lmc_unlisted_msg_rcvd();
        break;
    }
}

void state_br2684_stopping()
{
    switch (msg_type(pLmcMsg)) {
    case MSG_BR2684_ENDED: {
        tProgramIds* ids = br2684_of(BR2684_ENDED_PVC);
        if (ids != nullptr && lmc_program_ended(ids)) {
            lmc_stop_timer();
            lmc_teardown_next();
        }
        break;
    }
    case MSG_BR2684_STARTED: {
        tProgramIds* ids = br2684_of(BR2684_STARTED_PVC);
        if (ids != nullptr)
            lmc_started_while_stopping(ids, 0, SIGTERM);
        break;
    }
    case MSG_TIMER_EXPIRED:
        if (lmc_is_main_timer_msg())
            lmc_stop_expired(&pLineMode->br2684[pLineMode->pvc_index], RESULT_BR2684_STOP_ERROR, "Can't stop br2684!",
                             lmc_teardown_next);
        break;
    default:
        lmc_unlisted_msg_rcvd();
        break;
    }
}

void state_atmarpd_starting()
{
    switch (msg_type(pLmcMsg)) {
    case MSG_ATMARPD_STARTED:
        if (lmc_program_started(&pLineMode->atmarpd, 0)) {
            lmc_stop_timer();
            lmc_next_after_atmarpd();
        }
        break;
    case MSG_TIMER_EXPIRED:
        if (lmc_is_main_timer_msg())
            start_not_reported();
        break;
    default:
        lmc_unlisted_msg_rcvd();
        break;
    }
}

void state_atmarpd_stopping()
{
    switch (msg_type(pLmcMsg)) {
    case MSG_ATMARPD_ENDED:
        if (lmc_program_ended(&pLineMode->atmarpd)) {
            lmc_stop_timer();
            lmc_teardown_next();
        }
        break;
    case MSG_ATMARPD_STARTED:
        lmc_started_while_stopping(&pLineMode->atmarpd, 0, SIGKILL);
        break;
    case MSG_TIMER_EXPIRED:
        if (lmc_is_main_timer_msg())
            lmc_stop_expired(&pLineMode->atmarpd, RESULT_ATMARPD_STOP_ERROR, "Can't stop atmarpd!", lmc_teardown_next);
        break;
    default:
        lmc_unlisted_msg_rcvd();
        break;
    }
}

void state_dnsproxy_starting()
{
    switch (msg_type(pLmcMsg)) {
    case MSG_DNSPROXY_STARTED:
        if (lmc_program_started(&pLineMode->dnsproxy, 0)) {
            lmc_stop_timer();
            lmc_run_ipmasq(MODE_START);
        }
        break;
    case MSG_TIMER_EXPIRED:
        if (lmc_is_main_timer_msg())
            start_not_reported();
        break;
    default:
        lmc_unlisted_msg_rcvd();
        break;
    }
}

// dnsproxy is stopped after ipmasq's STOP; igmpproxy follows it.
void state_dnsproxy_stopping()
{
    switch (msg_type(pLmcMsg)) {
    case MSG_DNSPROXY_ENDED:
        if (lmc_program_ended(&pLineMode->dnsproxy)) {
            lmc_stop_timer();
            lmc_teardown_next();
        }
        break;
    case MSG_DNSPROXY_STARTED:
        lmc_started_while_stopping(&pLineMode->dnsproxy, 0, SIGTERM);
        break;
    case MSG_TIMER_EXPIRED:
        if (lmc_is_main_timer_msg())
            lmc_stop_expired(&pLineMode->dnsproxy, RESULT_DNSPROXY_STOP_ERROR, "Can't stop dnsproxy!",
                             lmc_teardown_next);
        break;
    default:
        lmc_unlisted_msg_rcvd();
        break;
    }
}

void state_igmpproxy_delay()
{
    if (msg_type(pLmcMsg) == MSG_TIMER_EXPIRED) {
        if (!lmc_is_main_timer_msg())
            return;
        lmc_write_igmpproxy_conf();
        start_igmpproxy_ctrl_process();
        lmc_start_timer(LMT_IGMPPROXY, IGMPPROXY_S);
        pLineMode->state = LM_IGMPPROXY_STARTING;
        return;
    }
    lmc_unlisted_msg_rcvd();
}

void state_igmpproxy_starting()
{
    switch (msg_type(pLmcMsg)) {
    case MSG_IGMPPROXY_STARTED:
        if (lmc_program_started(&pLineMode->igmpproxy, 0)) {
            lmc_stop_timer();
            lmc_write_dnsproxy_conf();
        }
        break;
    case MSG_TIMER_EXPIRED:
        if (lmc_is_main_timer_msg())
            start_not_reported();
        break;
    default:
        lmc_unlisted_msg_rcvd();
        break;
    }
}

// igmpproxy's end is taken by the dispatcher in every state.
void state_igmpproxy_stopping()
{
    switch (msg_type(pLmcMsg)) {
    case MSG_IGMPPROXY_STARTED:
        lmc_started_while_stopping(&pLineMode->igmpproxy, 0, SIGTERM);
        break;
    case MSG_TIMER_EXPIRED:
        if (lmc_is_main_timer_msg())
            lmc_stop_expired(&pLineMode->igmpproxy, RESULT_IGMPPROXY_STOP_ERROR, "Can't stop igmpproxy!",
                             lmc_teardown_next);
        break;
    default:
        lmc_unlisted_msg_rcvd();
        break;
    }
}
