// The task's main loop and the routing of each message: the configuration
// messages and a few others are the dispatcher's own, everything else goes
// to the machine that the message addresses.
#include "line_mode_ctrl.h"
#include "programs/lmc_programs.h"
#include "records/lmc_records.h"
#include "records/lmc_reports.h"
#include "records/lmc_timers.h"
#include "states/lmc_states.h"
#include "text_commands/lmc_text.h"
#include "xdsl/lmc_xdsl.h"

#include "c161_comm.h"
#include "error_report.h"
#include "msg_types.h"
#include "processes.h"
#include "remote_display/remote_display.h"
#include "result_codes.h"
#include "voip/voip_line.h"

#include <cstring>

tMsg* pLmcMsg = nullptr;
uint8_t boReleaseLmcMsg = 1;

namespace {

// The handle's line-mode byte: {process id, kind (2), line-mode id, 0, ...}.
constexpr size_t TIMER_LINE_MODE_BYTE = 6;

// A configuration that is too short to read touches nothing of the record.
// For an idle record it is refused like one with a bad line-mode id, to the
// controller only. A record whose line runs reports its own end, and an 8
// now would tell the controller that the line ended: there the message is
// only logged, and what is stored or kept aside stays.
bool config_msg_complete(uint16_t len)
{
    if (lmc_body_holds(len))
        return true;
    if (pLineMode->state == LM_IDLE)
        lmc_refuse_line_config(line_mode_id_of(pLineMode), RESULT_WRONG_MODE);
    return false;
}

void msg_line_config_rcvd()
{
    if (!lmc_select_line_mode(msg_tctrl(pLmcMsg)[1]) || !config_msg_complete(LINE_CONFIG_LEN) ||
        lmc_line_config_kept_while_running(msg_body(pLmcMsg)))
        return;
    lmc_pass_line_config();
    lmc_store_line_config(msg_body(pLmcMsg));
}

// The second part of a running line's configuration stays too (its VLANs
// name the interfaces that the teardown takes down): an activation request
// for a running record is only logged.
void msg_line_config_ext_rcvd()
{
    if (!lmc_select_line_mode(msg_tctrl(pLmcMsg)[1]) || !config_msg_complete(LINE_CONFIG_EXT_LEN))
        return;
    if (pLineMode->state != LM_IDLE) {
        error_report(REPORT_SYSLOG | REPORT_STDERR, SEV_NOTE, LMC_SRC " %s(): record %u runs (state %u): no second activation",
                     __func__, line_mode_id_of(pLineMode), pLineMode->state);
        return;
    }
    lmc_store_line_config_ext(msg_body(pLmcMsg));
    lmc_pass_stored_line_config();
    lmc_activate_line_mode();
}

// A deactivation while the record's teardown runs is that teardown's: a
// second one would start the stop in progress again over the first (a
// script run twice, its first run's ids lost) and drop its timer.
bool teardown_runs(const line_mode_data* lm)
{
    return lm->state != LM_IDLE && lm->state != LM_LINE_UP && !lm->activating;
}

void msg_line_deactivate_rcvd()
{
    if (!lmc_select_line_mode(msg_tctrl(pLmcMsg)[1]))
        return;
    if (teardown_runs(pLineMode)) {
        error_report(REPORT_SYSLOG | REPORT_STDERR, SEV_NOTE, LMC_SRC " %s(): record %u is already being taken down",
                     __func__, line_mode_id_of(pLineMode));
        return;
    }
    pLineMode->deactivation = 1;
    lmc_stop_timer();
    lmc_deactivate_line_mode();
}

// igmpproxy's end is taken in every state: outside its stopping state
// nothing waits for it, and its ids must not outlive it.
void msg_igmpproxy_ended_rcvd()
{
    if (!lmc_select_line_mode(msg_tctrl(pLmcMsg)[1]) || !lmc_program_ended(&pLineMode->igmpproxy))
        return;
    if (pLineMode->state == LM_IGMPPROXY_STOPPING) {
        lmc_stop_timer();
        lmc_teardown_next();
    } else {
        lmc_program_lost();
    }
}

// The bridge's and the remote display's timers name no record; every other
// expiry names a line-mode id in the same byte. The counter timer's expiry is the counter tick, the xDSL poll
// timer's the status request, the VoIP timer's goes to the VoIP machine;
// any other goes to the main machine.
void msg_timer_expired_rcvd()
{
    if (!lmc_body_holds(TIMER_ID_LEN))
        return;
    if (lmc_is_oam_timer_msg()) {
        lmc_oam_loopback_dispatch();
        return;
    }
    if (lmc_is_vnc_timer_msg()) {
        lmc_vnc_timer_expired();
        return;
    }
    if (!lmc_select_line_mode(msg_body(pLmcMsg)[TIMER_LINE_MODE_BYTE]))
        return;
    if (lmc_is_counter_timer_msg())
        lmc_statistics_tick();
    else if (lmc_is_xdsl_poll_timer_msg())
        lmc_request_xdsl_status();
    else if (pLineMode->voip.timer_running && same_timer_id(get_timer_id(msg_body(pLmcMsg)), pLineMode->voip.timer))
        lmc_voip_line_dispatch();
    else
        lmc_line_mode_dispatch();
}

void msg_xdsl_status_rcvd()
{
    if (!lmc_select_line_mode(msg_tctrl(pLmcMsg)[1]))
        return;
    if (pLineMode->state == LM_XDSL_STOPPING) {
        lmc_stop_xdsl_poll();
        lmc_line_mode_dispatch();
    } else {
        lmc_xdsl_status_rcvd();
    }
}

void msg_xdsl_stat_reset_rcvd()
{
    if (lmc_select_line_mode(msg_tctrl(pLmcMsg)[1]))
        lmc_reset_xdsl_statistics();
}

// By routing class: the OAM-loopback bridge's, the remote display's, the
// VoIP line's, and the line mode's for the rest.
void msg_other_rcvd()
{
    uint8_t routing_class = msg_tctrl(pLmcMsg)[0];
    if (routing_class == MSG_TYPE_ID_OAM_LOOPBACK) {
        lmc_oam_loopback_dispatch();
        return;
    }
    if (routing_class == MSG_TYPE_ID_REMOTE_DISPLAY) {
        lmc_vnc_server_dispatch();
        return;
    }
    if (!lmc_select_line_mode(msg_tctrl(pLmcMsg)[1]))
        return;
    if (routing_class == MSG_TYPE_ID_VOIP_LINE)
        lmc_voip_line_dispatch();
    else
        lmc_line_mode_dispatch();
}

// The VoIP line's messages from the controller: an id above the records
// is answered with 97 {0, 41} to that id.
bool voip_line_msg_selects()
{
    uint8_t id = msg_tctrl(pLmcMsg)[1];
    if (id < NOF_LINE_MODES)
        return lmc_select_line_mode(id);
    const uint8_t body[2] = {0, RESULT_LINE_MODE_ID_ERROR};
    tMsg* msg = create_msg(MSG_VOIP_LINE_STATUS, sizeof body);
    set_msg_tctrl(msg, MSG_TYPE_ID_LINE_MODE, id, LINE_MODE_TEST_ID);
    memcpy(msg_body(msg), body, sizeof body);
    snd_msg_np(DRV_COMM, &msg, 1);
    return false;
}

void msg_voip_line_rcvd(void (*handler)())
{
    if (voip_line_msg_selects())
        handler();
}

// The VoIP line's own messages come from its programs, asterisk and
// test_ctrl, whatever their routing class.
void msg_voip_rcvd()
{
    if (lmc_select_line_mode(msg_tctrl(pLmcMsg)[1]))
        lmc_voip_line_dispatch();
}

} // namespace

int line_mode_ctrl()
{
    lmc_init();
    lmc_main_loop();
    return 0;
}

void lmc_main_loop()
{
    for (;;)
        serve_line_mode_ctrl(-1);
}

// A handler that keeps the message clears boReleaseLmcMsg.
bool serve_line_mode_ctrl(int timeout_ms)
{
    tMsg* msg = nullptr;
    rcv_msg_extended_np(LINE_MODE_CTRL, &msg, nullptr, timeout_ms);
    if (msg == nullptr)
        return false;
    boReleaseLmcMsg = 1;
    pLmcMsg = msg;
    lmc_dispatch_msg();
    if (boReleaseLmcMsg)
        release_msg(&pLmcMsg);
    pLmcMsg = nullptr;
    return true;
}

// The text commands (41) carry their line-mode id in their words. dropbear's
// reports carry a line-mode record's tCtrl and are the display's by type.
void lmc_dispatch_msg()
{
    switch (msg_type(pLmcMsg)) {
    case MSG_REMOTE_DISPLAY_CONFIG:
        lmc_vnc_config();
        break;
    case MSG_SSH_SERVER_STARTED:
        lmc_ssh_server_started();
        break;
    case MSG_SSH_SERVER_ENDED:
        lmc_ssh_server_ended();
        break;
    case MSG_LINE_CONFIG:
        msg_line_config_rcvd();
        break;
    case MSG_LINE_DEACTIVATE:
        msg_line_deactivate_rcvd();
        break;
    case MSG_LINE_CONFIG_EXT:
        msg_line_config_ext_rcvd();
        break;
    case MSG_IGMPPROXY_ENDED:
        msg_igmpproxy_ended_rcvd();
        break;
    case MSG_TIMER_EXPIRED:
        msg_timer_expired_rcvd();
        break;
    case MSG_XDSL_STATUS:
        msg_xdsl_status_rcvd();
        break;
    case MSG_XDSL_CTRL_READY:
        msg_xdsl_ctrl_ready_rcvd();
        break;
    case MSG_XDSL_STAT_RESET:
        msg_xdsl_stat_reset_rcvd();
        break;
    case MSG_VOIP_LINE_CONFIG:
        msg_voip_line_rcvd(lmc_voip_line_config);
        break;
    case MSG_VOIP_LINE_ACTIVATE:
        msg_voip_line_rcvd(lmc_voip_line_activate);
        break;
    case MSG_VOIP_LINE_DEACTIVATE:
        msg_voip_line_rcvd(lmc_voip_line_deactivate);
        break;
    case MSG_VOIP_DIAL:
    case MSG_VOIP_CALL_RELAY:
    case MSG_VOIP_RELAY_A:
    case MSG_VOIP_RELAY_B:
    case MSG_VOIP_REGISTERED:
    case MSG_VOIP_REGISTRATION:
    case MSG_VOIP_STATUS:
    case MSG_VOIP_EVENT:
    case MSG_STUN_RESULT:
        msg_voip_rcvd();
        break;
    case MSG_TEXT_COMMAND:
        lmc_text_command_rcvd();
        break;
    case MSG_DATE_TIME:
    case MSG_CAPTURE_STATUS:
        break;
    default:
        msg_other_rcvd();
        break;
    }
}

bool lmc_body_holds(size_t len)
{
    if (msg_body_len(pLmcMsg) >= len)
        return true;
    error_report(REPORT_SYSLOG | REPORT_STDERR, SEV_NOTE, LMC_SRC " %s(): message %u with %zu body bytes dropped", __func__,
                 msg_type(pLmcMsg), msg_body_len(pLmcMsg));
    return false;
}

void lmc_relay_to_controller()
{
    if (!fits_controller_frame(pLmcMsg)) {
        error_report(REPORT_SYSLOG | REPORT_STDERR, SEV_NOTE, LMC_SRC " %s(): message %u of %zu body bytes dropped",
                     __func__, msg_type(pLmcMsg), msg_body_len(pLmcMsg));
        return;
    }
    boReleaseLmcMsg = 0;
    snd_msg_np(DRV_COMM, &pLmcMsg, 1);
}
