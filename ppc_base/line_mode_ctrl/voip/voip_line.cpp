// The VoIP line's machine: its configuration and activation from the
// controller, the bring-up (STUN lookup, driver, asterisk, registration),
// the relay of asterisk's reports, and the stop sequencer that the
// deactivation and the line-mode teardown share.
#include "programs/line_programs.h"
#include "programs/lmc_programs.h"
#include "records/lmc_records.h"
#include "records/lmc_reports.h"
#include "records/lmc_timers.h"
#include "states/lmc_states.h"
#include "voip/voip_line.h"

#include "byte_order.h"
#include "error_report.h"
#include "msg_types.h"
#include "processes.h"
#include "result_codes.h"
#include "state_table.h"

#include <csignal>
#include <cstring>

namespace {

constexpr uint32_t LINE_STOP_S = 5;
constexpr uint8_t BEEP_SLOT = EXT_VOIP_PROCESS;
constexpr uint8_t NOF_TEST_IDS = 8;
constexpr uint8_t REGISTRATION_FAILED = 0;
constexpr uint8_t REGISTRATION_LOST = 1;
constexpr uint8_t REGISTRATION_OK = 4;
constexpr uint8_t UNREGISTERED = 5;

// A 16-bit field of a stored copy from the controller's byte order to ours.
void to_big_endian(uint8_t* field) { put_be16(field, get_le16(field)); }

void send_small(uint32_t dest, uint16_t type, const uint8_t* body, uint16_t len, const uint8_t* ctrl)
{
    tMsg* msg = create_msg(type, len);
    set_msg_tctrl(msg, ctrl);
    if (len != 0)
        memcpy(msg_body(msg), body, len);
    if (dest == EXT_VOIP_PROCESS)
        send_to_outside_program(dest, &msg);
    else
        snd_msg_np(dest, &msg, 1);
}

void send_beep_dest(uint8_t on)
{
    const uint8_t body[2] = {on, BEEP_SLOT};
    send_small(COMMON_CTRL, MSG_BEEP_DEST, body, sizeof body, pLineMode->address);
}

void send_line_stop()
{
    const uint8_t body[4] = {};
    send_small(EXT_VOIP_PROCESS, MSG_VOIP_LINE_STOP, body, sizeof body, pLineMode->address);
}

void down_with(uint8_t cause)
{
    pLineMode->voip.cause = cause;
    pLineMode->voip.state = VOIP_IDLE;
    lmc_report_voip_status(cause);
}

// A failed step ends the VoIP line. When the line mode's teardown waits
// for it, that teardown goes on: no timer of the line mode runs meanwhile,
// and nothing else would ever take it further.
void fail(uint8_t cause)
{
    down_with(cause);
    if (pLineMode->voip.teardown) {
        pLineMode->voip.teardown = 0;
        lmc_teardown_next();
    }
}

// A stop that ran out of time ends the line mode where it stands.
void stop_timeout(uint8_t cause, const char* text)
{
    down_with(cause);
    pLineMode->voip.teardown = 0;
    error_log("%s", text);
    kill_timer_expiry_rcvd();
}

void voip_line_up()
{
    lmc_stop_voip_timer();
    pLineMode->voip.state = VOIP_LINE_UP;
    send_beep_dest(1);
    const uint8_t body[4] = {};
    send_small(DRV_COMM, MSG_VOIP_LINE_UP, body, sizeof body, pLineMode->address);
}

// Relays to the controller with the record's tCtrl; 134 has its first two
// body bytes swapped.
void relay_to_controller()
{
    set_msg_tctrl(pLmcMsg, pLineMode->address);
    if (msg_type(pLmcMsg) == MSG_VOIP_STATUS && msg_body_len(pLmcMsg) >= 2)
        std::swap(msg_body(pLmcMsg)[0], msg_body(pLmcMsg)[1]);
    lmc_relay_to_controller();
}

void relay_to_asterisk()
{
    set_msg_tctrl(pLmcMsg, pLineMode->address);
    if (msg_type(pLmcMsg) == MSG_VOIP_CALL_RELAY) {
        if (!lmc_body_holds(2))
            return;
        msg_body(pLmcMsg)[1] = pLineMode->voip.activate[VA_DTMF_MODE];
    }
    if (msg_type(pLmcMsg) != MSG_VOIP_CALL_RELAY) {
        tMsg* copy = create_msg(msg_type(pLmcMsg), uint16_t(msg_body_len(pLmcMsg)));
        set_msg_tctrl(copy, pLineMode->address);
        memcpy(msg_body(copy), msg_body(pLmcMsg), msg_body_len(pLmcMsg));
        snd_msg_np(TEST_CTRL, &copy, 1);
    }
    boReleaseLmcMsg = 0;
    send_to_outside_program(EXT_VOIP_PROCESS, &pLmcMsg);
}

uint32_t ended_status() { return lmc_body_holds(4) ? lmc_ended_status(0) : 0xffffffffu; }

// The programs of the VoIP line, as their steps describe them.
const tProgramStep* const voip_programs[] = {&stun_client_step, &voip_line_step, &ins_vinetic_step, &rm_vinetic_step};

// A started message of the program the state awaits.
void started(const tProgramStep& step) { lmc_program_started(step.ids(0), 0); }

// An ended message of the program the state awaits: false when it is not
// the end of the record's run (it is then dropped).
bool reaped(const tProgramStep& step)
{
    if (!lmc_program_ended(step.ids(0)))
        return false;
    lmc_stop_voip_timer();
    if (step.gone != nullptr)
        step.gone();
    return true;
}

// The end of a program that was being stopped: the stop goes on.
void stopped(const tProgramStep& step)
{
    if (reaped(step))
        lmc_voip_teardown_next();
}

// The end of a driver script: a run that ended with exit code 0 leaves the
// driver as the script makes it and goes on; any other ends the VoIP line.
void script_ended(const tProgramStep& step, void (*go_on)())
{
    if (!reaped(step))
        return;
    uint32_t status = ended_status();
    if (exited_normally(status) && exit_code_of(status) == 0) {
        pLineMode->voip.driver_loaded = step.loads_driver;
        go_on();
    } else {
        fail(step.fail_cause);
    }
}

// asterisk's stop waits again as long as it did when it began.
void restart_sip_stop_timer() { lmc_start_voip_timer(voip_line_step.stop_timer_kind, voip_line_step.stop_timer_s); }

// The timer of a state that awaits the program ran out.
void timed_out(const tProgramStep& step)
{
    lmc_end_program(step.ids(0));
    stop_timeout(step.timeout_cause, step.timeout_text);
}

void driver_loaded()
{
    create_voip_line_option_files();
    lmc_start_voip_line();
}

void driver_unloaded()
{
    pLineMode->voip.state = VOIP_IDLE;
    lmc_voip_teardown_next();
}

void registration_rcvd(bool up)
{
    tVoipLine& voip = pLineMode->voip;
    if (!lmc_body_holds(1))
        return;
    uint8_t code = msg_body(pLmcMsg)[0];
    relay_to_controller();
    if (code == REGISTRATION_FAILED && voip_account()) {
        voip.cause = RESULT_VOIP_REGISTER_TIMEOUT;
        lmc_voip_teardown_next();
    } else if (!up && code == REGISTRATION_LOST) {
        voip.registration_ok = 0;
    } else if (!up && code == REGISTRATION_OK) {
        voip.registration_ok = 1;
        if (voip.registered)
            voip_line_up();
    }
}

void state_driver_loading()
{
    switch (msg_type(pLmcMsg)) {
    case MSG_INS_VINETIC_STARTED:
        started(ins_vinetic_step);
        break;
    case MSG_INS_VINETIC_ENDED:
        script_ended(ins_vinetic_step, driver_loaded);
        break;
    case MSG_TIMER_EXPIRED:
        timed_out(ins_vinetic_step);
        break;
    default:
        break;
    }
}

void state_stun_running()
{
    tVoipLine& voip = pLineMode->voip;
    switch (msg_type(pLmcMsg)) {
    case MSG_STUN_CLIENT_STARTED:
        started(stun_client_step);
        break;
    case MSG_STUN_RESULT:
        if (!lmc_body_holds(4))
            break;
        memcpy(voip.stun_address, msg_body(pLmcMsg), 4);
        voip.stun_valid = get_be32(voip.stun_address) != 0;
        break;
    case MSG_STUN_CLIENT_ENDED: {
        if (!reaped(stun_client_step))
            break;
        uint32_t status = ended_status();
        if (!exited_normally(status))
            fail(RESULT_PROGRAM_NOT_STARTED);
        else if (exit_code_of(status) == 255)
            fail(RESULT_STUN_SERVER_ERROR);
        else
            lmc_start_ins_vinetic();
        break;
    }
    case MSG_TIMER_EXPIRED:
        voip.cause = RESULT_STUN_CLIENT_TIMEOUT;
        lmc_stop_stun_client();
        break;
    default:
        break;
    }
}

void state_stun_stopping()
{
    switch (msg_type(pLmcMsg)) {
    case MSG_STUN_CLIENT_STARTED:
        lmc_step_started_while_stopping(stun_client_step, stun_client_step.ids(0));
        break;
    case MSG_STUN_CLIENT_ENDED:
        stopped(stun_client_step);
        break;
    case MSG_TIMER_EXPIRED:
        timed_out(stun_client_step);
        break;
    default:
        break;
    }
}

void state_sip_starting()
{
    tVoipLine& voip = pLineMode->voip;
    switch (msg_type(pLmcMsg)) {
    case MSG_VOIP_LINE_STARTED:
        started(voip_line_step);
        break;
    case MSG_VOIP_REGISTERED:
        if (!voip_account()) {
            voip_line_up();
        } else {
            voip.registered = 1;
            if (voip.registration_ok)
                voip_line_up();
        }
        break;
    case MSG_VOIP_REGISTRATION:
        registration_rcvd(false);
        break;
    case MSG_VOIP_STATUS:
    case MSG_VOIP_EVENT:
        relay_to_controller();
        break;
    case MSG_VOIP_LINE_ENDED:
        if (!reaped(voip_line_step))
            break;
        voip.cause = RESULT_PROGRAM_NOT_STARTED;
        lmc_voip_teardown_next();
        break;
    case MSG_TIMER_EXPIRED:
        voip.cause = voip_account() ? RESULT_VOIP_REGISTER_TIMEOUT : RESULT_VOIP_LINE_TIMEOUT;
        lmc_voip_teardown_next();
        break;
    default:
        break;
    }
}

// asterisk is asked to unregister and stop by itself first (the VoIP line
// stop), and gets SIGTERM when it does not.
void state_sip_stopping()
{
    tVoipLine& voip = pLineMode->voip;
    switch (msg_type(pLmcMsg)) {
    case MSG_VOIP_LINE_STARTED:
        lmc_step_started_while_stopping(voip_line_step, &voip.asterisk);
        break;
    case MSG_VOIP_REGISTERED:
        lmc_signal_program(voip.asterisk, SIGTERM);
        restart_sip_stop_timer();
        break;
    case MSG_VOIP_REGISTRATION:
        if (msg_body_len(pLmcMsg) >= 2 && msg_body(pLmcMsg)[1] == UNREGISTERED) {
            lmc_stop_voip_timer();
            send_line_stop();
            restart_sip_stop_timer();
        }
        break;
    case MSG_TIMER_EXPIRED:
        if (uint16_t(voip.timer.user_id >> 16) == VT_LINE_STOP) {
            send_line_stop();
            restart_sip_stop_timer();
        } else {
            timed_out(voip_line_step);
        }
        break;
    case MSG_VOIP_LINE_ENDED:
        stopped(voip_line_step);
        break;
    case MSG_VOIP_STATUS:
    case MSG_VOIP_EVENT:
        relay_to_controller();
        break;
    default:
        break;
    }
}

void state_driver_unloading()
{
    switch (msg_type(pLmcMsg)) {
    case MSG_INS_VINETIC_STARTED:
        started(ins_vinetic_step);
        break;
    case MSG_RM_VINETIC_STARTED:
        started(rm_vinetic_step);
        break;
    case MSG_INS_VINETIC_ENDED:
        script_ended(ins_vinetic_step, lmc_voip_teardown_next);
        break;
    case MSG_RM_VINETIC_ENDED:
        script_ended(rm_vinetic_step, driver_unloaded);
        break;
    case MSG_TIMER_EXPIRED:
        timed_out(rm_vinetic_step);
        break;
    default:
        break;
    }
}

void state_voip_line_up()
{
    tVoipLine& voip = pLineMode->voip;
    switch (msg_type(pLmcMsg)) {
    case MSG_VOIP_LINE_ENDED:
        if (!reaped(voip_line_step))
            break;
        voip.active = 0;
        lmc_voip_teardown_next();
        break;
    case MSG_VOIP_DIAL:
        lmc_write_user_dial_conf();
        break;
    case MSG_VOIP_REGISTRATION:
        registration_rcvd(true);
        break;
    case MSG_VOIP_STATUS:
    case MSG_VOIP_EVENT:
        relay_to_controller();
        break;
    case MSG_VOIP_CALL_RELAY:
    case MSG_VOIP_RELAY_A:
    case MSG_VOIP_RELAY_B:
        relay_to_asterisk();
        break;
    default:
        break;
    }
}

// A program that ends after its line went down (a stop that ran out of
// time) leaves no ids behind, so that a later activation is not refused.
void state_voip_idle()
{
    for (const tProgramStep* step : voip_programs) {
        if (msg_type(pLmcMsg) != step->program->ended_type)
            continue;
        if (lmc_program_ended(step->ids(0)) && step->gone != nullptr)
            step->gone();
        return;
    }
}

constexpr tStateRow<tVoipState, void (*)()> voip_states[] = {
    {VOIP_IDLE, state_voip_idle},
    {VOIP_DRIVER_LOADING, state_driver_loading},
    {VOIP_STUN_RUNNING, state_stun_running},
    {VOIP_STUN_STOPPING, state_stun_stopping},
    {VOIP_SIP_STARTING, state_sip_starting},
    {VOIP_SIP_STOPPING, state_sip_stopping},
    {VOIP_DRIVER_UNLOADING, state_driver_unloading},
    {VOIP_LINE_UP, state_voip_line_up},
};

constexpr std::array<void (*)(), NOF_VOIP_STATES> a1fnVoipState = state_table<NOF_VOIP_STATES>(voip_states);

void send_test_stops()
{
    const uint8_t body[4] = {};
    for (uint8_t test_id = 0; test_id < NOF_TEST_IDS; ++test_id) {
        const uint8_t ctrl[3] = {MSG_TYPE_ID_TEST, line_mode_id_of(pLineMode), test_id};
        send_small(TEST_CTRL, MSG_TEST_STOP, body, sizeof body, ctrl);
    }
}

bool voip_programs_run()
{
    for (const tProgramStep* step : voip_programs)
        if (lmc_program_runs(*step->ids(0)))
            return true;
    return false;
}

} // namespace

void lmc_report_voip_status(uint8_t cause)
{
    const uint8_t body[2] = {cause != 0 ? uint8_t(0) : pLineMode->voip.active, cause};
    lmc_send_to_controller(MSG_VOIP_LINE_STATUS, body, sizeof body);
}

void lmc_voip_line_config()
{
    tVoipLine& voip = pLineMode->voip;
    if (!lmc_body_holds(VOIP_CONFIG_LEN))
        return;
    memcpy(voip.config, msg_body(pLmcMsg), VOIP_CONFIG_LEN);
    for (uint16_t offset : {VC_JB_FIXED, VC_JB_MIN, VC_JB_MAX, VC_JB_FOURTH})
        to_big_endian(voip.config + offset);
    const uint8_t ctrl[3] = {MSG_TYPE_ID_TEST, line_mode_id_of(pLineMode), 0};
    send_small(TEST_CTRL, MSG_VOIP_LINE_CONFIG, voip.config, VOIP_CONFIG_LEN, ctrl);
}

// A second activation while the line runs or is up would start the
// sequence again over the running programs and lose their ids: it is
// refused and the running line stays as it is.
void lmc_voip_line_activate()
{
    tVoipLine& voip = pLineMode->voip;
    if (!lmc_body_holds(VOIP_ACTIVATE_LEN))
        return;
    if (voip.state != VOIP_IDLE || voip_programs_run()) {
        error_report(REPORT_SYSLOG | REPORT_STDERR, SEV_NOTE, LMC_SRC " %s(): the VoIP line of record %u runs already",
                     __func__, line_mode_id_of(pLineMode));
        return;
    }
    memcpy(voip.activate, msg_body(pLmcMsg), VOIP_ACTIVATE_LEN);
    if (voip.config[VC_LINE_KIND] == 0) {
        for (uint16_t offset : {VA_PROXY_PORT, VA_BIND_PORT, VA_REGISTRAR_PORT, VA_EXPIRY})
            to_big_endian(voip.activate + offset);
        voip.registration_ok = voip.registered = voip.teardown = 0;
    }
    // The public address of an earlier activation may be another's by now.
    voip.stun_valid = 0;
    memset(voip.stun_address, 0, sizeof voip.stun_address);
    if (voip.config[VC_LINE_KIND] != 0 || !voip_texts_are_safe()) {
        voip.active = 0;
        voip.cause = RESULT_WRONG_PROTOCOL;
        lmc_report_voip_status(RESULT_WRONG_PROTOCOL);
        return;
    }
    voip.active = 1;
    voip.cause = 0;
    if (voip.activate[VA_STUN_ON])
        lmc_start_stun_client();
    else
        lmc_start_ins_vinetic();
}

void lmc_voip_line_deactivate()
{
    tVoipLine& voip = pLineMode->voip;
    if (voip.state == VOIP_LINE_UP) {
        send_beep_dest(0);
    } else {
        voip.active = 0;
        voip.cause = RESULT_KORVA_STOP;
    }
    lmc_voip_teardown_next();
}

void lmc_voip_line_dispatch()
{
    tVoipLine& voip = pLineMode->voip;
    if (msg_type(pLmcMsg) == MSG_TIMER_EXPIRED && !lmc_is_voip_timer_msg())
        return;
    if (voip.state < a1fnVoipState.size())
        a1fnVoipState[voip.state]();
}

void lmc_voip_teardown_next()
{
    tVoipLine& voip = pLineMode->voip;
    if (lmc_program_runs(voip.natprobe)) {
        lmc_stop_stun_client();
    } else if (lmc_program_runs(voip.asterisk)) {
        lmc_stop_voip_timer();
        if (voip.state == VOIP_LINE_UP && voip_account() && voip.registration_ok) {
            send_line_stop();
            lmc_start_voip_timer(VT_LINE_STOP, LINE_STOP_S);
            voip.state = VOIP_SIP_STOPPING;
        } else {
            lmc_stop_program_step(voip_line_step);
        }
    } else if (lmc_program_runs(voip.ins_voip)) {
        voip.state = VOIP_DRIVER_UNLOADING;
    } else if (lmc_program_runs(voip.rm_voip)) {
        // A stop that comes again while the driver unloads (the line mode's
        // teardown after the controller's deactivation) waits for that
        // unload; a second rm.voip would run beside the first and take its
        // ids.
        voip.state = VOIP_DRIVER_UNLOADING;
    } else if (voip.driver_loaded) {
        lmc_start_rm_vinetic();
    } else {
        voip.state = VOIP_IDLE;
        lmc_stop_voip_timer();
        lmc_report_voip_status(voip.cause);
        if (voip.teardown) {
            voip.teardown = 0;
            lmc_teardown_next();
        }
    }
}

bool lmc_voip_teardown_step()
{
    tVoipLine& voip = pLineMode->voip;
    if (voip.state == VOIP_IDLE)
        return false;
    if (voip.teardown)
        return true; // its stop runs; the record waits for it
    send_test_stops();
    voip.active = 0;
    voip.teardown = 1;
    lmc_voip_teardown_next();
    return true;
}
