// pppd (or pptp) in the line mode: running until its link is up and held,
// stopping, and its end, whose exit code is reported to the controller as
// corrected from pppd's log and the discovery it saw.
#include "records/line_groups.h"
#include "capture/lmc_capture.h"
#include "config_files/lmc_config_files.h"
#include "programs/lmc_programs.h"
#include "records/lmc_records.h"
#include "records/lmc_reports.h"
#include "records/lmc_timers.h"
#include "states/lmc_states.h"
#include "text_commands/lmc_text.h"

#include "board_path.h"
#include "helpers.h"
#include "msg_types.h"
#include "result_codes.h"

#include <csignal>
#include <cstdio>
#include <unistd.h>

namespace {

constexpr uint32_t PPPD_STOP_S = 10;

// pppd's exit codes (its own error numbers).
enum : uint8_t {
    PPPD_EXIT_FATAL = 1,
    PPPD_EXIT_PEER_AUTH_FAILED = 16,
    PPPD_EXIT_AUTH_REFUSED = 19,
    PPPD_EXIT_PADO_TIMEOUT = 20,
    PPPD_EXIT_PADS_TIMEOUT = 21,
};

constexpr uint16_t PPPD_EXIT_LEN = 2;

// Once the link is up: PPPoA goes on to its capture step, the others hold
// the link for the configured time first.
void ppp_link_up_step()
{
    line_mode_data* lm = pLineMode;
    if (cfg_byte(CFG_PROTOCOL) == PROT_PPPOA) {
        lm->capture_if[0] = IF_PPP0;
        lm->capture_context = 0;
        lmc_start_capture();
        return;
    }
    lmc_start_timer(LMT_PPP_HOLD, cfg_byte(CFG_PPP_HOLD));
}

// After the hold time: a WAN address alias where the line mode has one,
// else the final steps.
void wan_alias_decision()
{
    uint8_t line_mode = cfg_byte(CFG_LINE_MODE);
    // The routers here leave 31 out, as the WAN-alias decision always
    // has; 31 never passes the validation, so the difference shows nowhere.
    bool router = is_atm_router(line_mode) || line_mode == LINE_MODE_VDSL_ROUTER;
    if (pLineMode->wan_alias && (is_adsl(line_mode) || (router && cfg_byte(CFG_NAT_MODE) == 0)))
        lmc_run_wan_ip_alias(MODE_START);
    else
        lmc_after_init_if();
}

void msg_pppd_started_rcvd()
{
    if (!lmc_program_started(&pLineMode->pppd, 0) || !pLineMode->ppp_link_up)
        return;
    lmc_stop_timer();
    ppp_link_up_step();
}

// The PPP up script: the link is up once pppd's pid is known too.
void ppp_text_command_rcvd()
{
    line_mode_data* lm = pLineMode;
    if (lmc_is_text_command("LC-pppd-ip-up")) {
        lmc_pppd_ip_up();
        lmc_set_cause(0);
        if (lm->pppd.program != 0) {
            lmc_stop_timer();
            ppp_link_up_step();
        }
    } else if (lmc_is_text_command("LC-pppd-ip-down")) {
        lm->ip_down_seen = 1;
        lmc_pppd_ip_down();
    }
}

bool pppd_ended()
{
    if (!lmc_body_holds(4) || !lmc_program_ended(&pLineMode->pppd))
        return false;
    lmc_stop_timer();
    lmc_pppd_end(lmc_ended_status(0));
    return true;
}

} // namespace

void lmc_pppd_end(uint32_t status)
{
    line_mode_data* lm = pLineMode;
    uint8_t* st = lm->status;
    st[ST_PPPD_NORMAL] = exited_normally(status) ? 1 : 0;
    if (st[ST_PPPD_NORMAL]) {
        uint8_t code = exit_code_of(status);
        if (code == PPPD_EXIT_PEER_AUTH_FAILED && !lm->ppp_link_was_up &&
            string_in_text_file(board_path(lm->pppd_log).c_str(), "Authnak"))
            code = PPPD_EXIT_AUTH_REFUSED;
        if (code == PPPD_EXIT_FATAL && lm->pado_timeout)
            code = PPPD_EXIT_PADO_TIMEOUT;
        if (code == PPPD_EXIT_FATAL && lm->pads_timeout)
            code = PPPD_EXIT_PADS_TIMEOUT;
        st[ST_PPPD_CODE] = code;
    }
    const uint8_t body[PPPD_EXIT_LEN] = {st[ST_PPPD_NORMAL], st[ST_PPPD_CODE]};
    lmc_send_to_controller(MSG_PPPD_EXIT, body, PPPD_EXIT_LEN);
    rename(board_path(lm->pppd_log).c_str(), board_path(lm->pppd_log_last).c_str());
    unlink(board_path(lm->ppp_options).c_str());
    lmc_remove_ppp_secrets();
}

void state_ppp_running()
{
    switch (msg_type(pLmcMsg)) {
    case MSG_TEXT_COMMAND:
        ppp_text_command_rcvd();
        break;
    case MSG_PPPD_LOG:
    case MSG_PPPOE_LOG:
    case MSG_PPPD_EVENT:
    case MSG_PPPD_INFO:
        if (lmc_from_current_pppd())
            lmc_pppd_msg_rcvd();
        break;
    case MSG_PPPD_STARTED:
        msg_pppd_started_rcvd();
        break;
    case MSG_PPPD_ENDED:
        if (pppd_ended())
            lmc_teardown_next();
        break;
    case MSG_TIMER_EXPIRED:
        if (!lmc_is_main_timer_msg())
            break;
        if (lmc_expired_kind() == LMT_PPP_HOLD)
            wan_alias_decision();
        else
            lmc_teardown_next();
        break;
    default:
        lmc_unlisted_msg_rcvd();
        break;
    }
}

// pppd is stopped with SIGTERM once its pid comes; each of its log lines
// and events shows it still at work on its end and gives it 10 s more.
void state_pppd_stopping()
{
    switch (msg_type(pLmcMsg)) {
    case MSG_PPPD_ENDED:
        if (pppd_ended())
            lmc_teardown_next();
        break;
    case MSG_PPPD_STARTED:
        lmc_started_while_stopping(&pLineMode->pppd, 0, SIGTERM);
        break;
    case MSG_PPPD_LOG:
    case MSG_PPPOE_LOG:
    case MSG_PPPD_EVENT:
    case MSG_PPPD_INFO:
        if (lmc_from_current_pppd()) {
            lmc_start_timer(LMT_SCRIPT_OR_STOP, PPPD_STOP_S);
            lmc_pppd_msg_rcvd();
        }
        break;
    case MSG_TEXT_COMMAND:
        if (lmc_is_text_command("LC-pppd-ip-down"))
            lmc_pppd_ip_down();
        break;
    case MSG_TIMER_EXPIRED:
        if (lmc_is_main_timer_msg())
            lmc_stop_expired(&pLineMode->pppd, RESULT_PPPD_STOP_ERROR, "Can't stop pppd!", lmc_teardown_next);
        break;
    default:
        lmc_unlisted_msg_rcvd();
        break;
    }
}
