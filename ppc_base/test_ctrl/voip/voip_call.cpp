// The VoIP call test (type 11) and wait test (type 12): the voice program in
// slot 9 places or takes the call, line_mode_ctrl writes the dial plan, and
// the jitter-buffer emulator korva_ethmon measures the call's RTP stream.
#include "test_ctrl_records.h"
#include "test_ctrl_states.h"
#include "test_ctrl_timer.h"

#include "byte_order.h"
#include "error_report.h"
#include "msg_types.h"
#include "processes.h"
#include "result_codes.h"
#include "supervisor.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>
#include <unistd.h>

tJitterbufferEmulatorCfgData tJitterbufferEmulatorCfg;
uint8_t boNoJitterbufferEmulator = 0;
pid_t tPidOfJitterbufferEmulator = 0;
pid_t tPidOfJitterbufferEmulatorCtrl = 0;

namespace {

constexpr size_t DIAL_TARGET_LEN = 50;
constexpr size_t PAR_DIAL_TARGET = 0; // parameter area = start body offset 1
constexpr size_t PAR_WITH_EMULATOR = 50;
constexpr uint16_t EMPTY_BODY_LEN = 4;
constexpr uint8_t VOIP_LINE_ROUTING_CLASS = 4;

// 199: the emulator's target; bytes 0 to 51 are not used.
constexpr size_t JBE_CFG_ADDRESS = 52;
constexpr size_t JBE_CFG_PORT = 102;
constexpr size_t JBE_CFG_EVENT_TYPE = 104;
constexpr size_t JBE_CFG_LEN = 105;

constexpr size_t JBE_ENDED_PID = 4;
constexpr size_t JBE_ENDED_LEN = 8;
constexpr uint32_t EMULATOR_STOP_GRACE_S = 2;
constexpr uint8_t ADAPTIVE_MODE = 1;
// A stopped test whose voice program or emulator does not answer its stop
// is ended after this long.
constexpr uint32_t VOIP_STOP_WATCHDOG_S = 10;

// The task runs its other tests at a lower priority while a call is active.
// One step down per call, and back only what was taken: a restore that
// never comes (the test was stopped before the call's end) or a second
// call report must not move the task's nice value for good.
uint8_t boVoipPriorityLowered = 0;

tVoipArea& voip() { return pTestCtrlData->family.voip; }

void priority_down()
{
    if (boVoipPriorityLowered)
        return;
    errno = 0;
    if (nice(1) == -1 && errno != 0) {
        error_report(REPORT_SYSLOG | REPORT_STDERR, SEV_NOTE, TEST_CTRL_SRC " %s(): nice: %s", __func__, strerror(errno));
        return;
    }
    boVoipPriorityLowered = 1;
}

void priority_back()
{
    if (!boVoipPriorityLowered)
        return;
    errno = 0;
    if (nice(-1) == -1 && errno != 0)
        error_report(REPORT_SYSLOG | REPORT_STDERR, SEV_NOTE, TEST_CTRL_SRC " %s(): nice: %s", __func__, strerror(errno));
    boVoipPriorityLowered = 0;
}

// Only the controller stops a VoIP test: "TC-test-stop" is not taken.
bool is_stop_msg() { return msg_type(pTestCtrlMsg) == MSG_TEST_STOP; }

// A hangup to a voice program that does not run is dropped: no call end
// follows it.
bool voice_program_runs() { return msg_queue_has_reader(EXT_VOIP_PROCESS); }

void send_msg_to_voice_program(uint16_t type, const uint8_t* body, uint16_t len)
{
    tMsg* msg = create_msg(type, len);
    set_msg_tctrl(msg, pTestCtrlData->address);
    if (body != nullptr)
        memcpy(msg_body(msg), body, len);
    send_to_outside_program(EXT_VOIP_PROCESS, &msg);
}

void send_msg_dial_to_line_mode_ctrl()
{
    tMsg* msg = create_msg(MSG_VOIP_DIAL, DIAL_TARGET_LEN);
    set_msg_tctrl(msg, VOIP_LINE_ROUTING_CLASS, line_mode_id_of(pTestCtrlData), test_id_of(pTestCtrlData));
    memcpy(msg_body(msg), pTestCtrlData->parameters + PAR_DIAL_TARGET, DIAL_TARGET_LEN);
    snd_msg_np(LINE_MODE_CTRL, &msg, 1);
}

void send_msg_call_end()
{
    tMsg* msg = create_msg(MSG_VOIP_CALL_END, 1);
    set_msg_tctrl(msg, pTestCtrlData->address);
    msg_body(msg)[0] = voip().call_end_cause;
    snd_msg_np(DRV_COMM, &msg, 1);
}

// A dial target is a text within its field; one that fills the field
// without its end would reach the dial plan cut somewhere else.
bool dial_target_valid(const uint8_t* field)
{
    return field[0] != 0 && memchr(field, 0, DIAL_TARGET_LEN) != nullptr;
}

// Only a call that was established is the test's success: a call that
// never came about, or a wait test stopped before any call, ends with ok 0.
void finish_voip_test()
{
    priority_back();
    close_snd_msg_queue_np(EXT_VOIP_PROCESS);
    pTestCtrlData->ok = voip().call_established;
    finish_test(RESULT_NONE);
}

void relay_to_voice_program()
{
    send_to_outside_program(EXT_VOIP_PROCESS, &pTestCtrlMsg);
    boReleaseTestCtrlMsg = 0;
}

void call_became_active()
{
    voip().call_active = 1;
    voip().call_established = 1;
    priority_down();
    forward_test_ctrl_msg(DRV_COMM);
}

bool take_call_end_cause()
{
    if (!body_holds(1))
        return false;
    voip().call_end_cause = msg_body(pTestCtrlMsg)[0];
    return true;
}

void active_call_ended()
{
    voip().call_active = 0;
    priority_back();
    evaluate_voip_call();
}

void prepare_dial_rcvd()
{
    uint8_t target[DIAL_TARGET_LEN] = {};
    memcpy(target, msg_body(pTestCtrlMsg), std::min(msg_body_len(pTestCtrlMsg), DIAL_TARGET_LEN));
    if (!dial_target_valid(target)) {
        error_report(REPORT_SYSLOG | REPORT_STDERR, SEV_NOTE, TEST_CTRL_SRC " %s(): dial reply without a dial target dropped",
                     __func__);
        return;
    }
    memcpy(pTestCtrlData->parameters + PAR_DIAL_TARGET, target, DIAL_TARGET_LEN);
    pTestCtrlData->state = VOIP_CALL;
    reset_voip_statistics();
    send_msg_to_voice_program(MSG_VOIP_DIAL, target, DIAL_TARGET_LEN);
}

void call_end_before_call_state()
{
    if (!take_call_end_cause())
        return;
    if (voip().call_active)
        active_call_ended();
    stop_jitterbuffer_emulator();
    send_msg_call_end();
}

void call_end_rcvd()
{
    if (!take_call_end_cause())
        return;
    voip().call_ended = 1;
    if (voip().call_active) {
        voip().call_active = 0;
        priority_back();
        // The end report goes out with the figures, after the summary;
        // a summary that came before the end has gone out already, and
        // none follows to close the call.
        if (!voip().summary_evaluated)
            return;
    }
    stop_jitterbuffer_emulator();
    send_msg_call_end();
}

void call_summary_rcvd()
{
    if (!msg_voip_call_summary_rcvd())
        return;
    if (voip().interval_seen && !voip().call_ended) {
        voip().interval_seen = 0;
        voip().summary_evaluated = 1;
        evaluate_voip_call();
    } else {
        voip().summary_pending = 1;
    }
}

void call_interval_rcvd()
{
    if (!msg_voip_interval_rcvd())
        return;
    if (!voip().summary_pending) {
        voip().interval_seen = 1;
        return;
    }
    voip().summary_pending = 0;
    evaluate_voip_call();
    if (voip().call_ended) {
        stop_jitterbuffer_emulator();
        send_msg_call_end();
    }
}

void call_relay_rcvd()
{
    if (!body_holds(4))
        return;
    uint8_t* body = msg_body(pTestCtrlMsg);
    std::swap(body[2], body[3]);
    set_msg_tctrl(pTestCtrlMsg, VOIP_LINE_ROUTING_CLASS, line_mode_id_of(pTestCtrlData), test_id_of(pTestCtrlData));
    forward_test_ctrl_msg(LINE_MODE_CTRL);
}

void sdrv_status_rcvd()
{
    set_msg_tctrl(pTestCtrlMsg, pTestCtrlData->address);
    forward_test_ctrl_msg(DRV_COMM);
}

// The address goes to the emulator as one argument of its own; it is kept
// a text within its field.
void jbe_config_rcvd()
{
    if (!body_holds(JBE_CFG_LEN))
        return;
    const uint8_t* body = msg_body(pTestCtrlMsg);
    memcpy(tJitterbufferEmulatorCfg.address, body + JBE_CFG_ADDRESS, sizeof tJitterbufferEmulatorCfg.address);
    tJitterbufferEmulatorCfg.address[sizeof tJitterbufferEmulatorCfg.address - 1] = 0;
    tJitterbufferEmulatorCfg.port = get_be16(body + JBE_CFG_PORT);
    tJitterbufferEmulatorCfg.event_payload_type = body[JBE_CFG_EVENT_TYPE];
    if (!boNoJitterbufferEmulator)
        start_jitterbuffer_emulator();
}

// A stop that came before the pid is carried out as soon as it is known:
// SIGKILL once the stop's watchdog has ended the test.
void jbe_started_rcvd()
{
    if (!body_holds(4))
        return;
    pid_t pid = pid_t(get_be32(msg_body(pTestCtrlMsg)));
    if (!is_started_program(tPidOfJitterbufferEmulatorCtrl, pid)) {
        error_report(REPORT_SYSLOG | REPORT_STDERR, SEV_NOTE, TEST_CTRL_SRC " %s(): pid %d is not the emulator", __func__,
                     int(pid));
        return;
    }
    tPidOfJitterbufferEmulator = pid;
    if (voip().finish_pending)
        signal_supervised_program(tPidOfJitterbufferEmulatorCtrl, pid,
                                  pTestCtrlData->program_ended ? SIGTERM : SIGKILL);
}

void jbe_ended_rcvd()
{
    if (!body_holds(JBE_ENDED_LEN) || tPidOfJitterbufferEmulatorCtrl == 0)
        return;
    pid_t pid = pid_t(get_be32(msg_body(pTestCtrlMsg) + JBE_ENDED_PID));
    if ((tPidOfJitterbufferEmulator != 0 && pid != tPidOfJitterbufferEmulator) ||
        !reap_supervisor(tPidOfJitterbufferEmulatorCtrl)) {
        error_report(REPORT_SYSLOG | REPORT_STDERR, SEV_NOTE,
                     TEST_CTRL_SRC " %s(): end of pid %d is not the end of the emulator, dropped", __func__, int(pid));
        return;
    }
    tPidOfJitterbufferEmulator = 0;
    tPidOfJitterbufferEmulatorCtrl = 0;
    pTestCtrlData->program_ended = 1;
    if (voip().finish_pending)
        finish_voip_test();
}

// The stop of a call whose end never came: the emulator, should it have
// outlived its SIGTERM, is killed, and the test ends; its data stays until
// the emulator's end is reported, as for a program that outlived its
// watchdog.
void voip_stop_watchdog_expired()
{
    error_log("%s", "Can't kill VoIP test!");
    voip().call_active = 0;
    priority_back();
    if (tPidOfJitterbufferEmulatorCtrl != 0 && supervisor_gone(tPidOfJitterbufferEmulatorCtrl)) {
        tPidOfJitterbufferEmulator = 0;
        tPidOfJitterbufferEmulatorCtrl = 0;
    }
    if (tPidOfJitterbufferEmulator != 0)
        signal_supervised_program(tPidOfJitterbufferEmulatorCtrl, tPidOfJitterbufferEmulator, SIGKILL);
    close_snd_msg_queue_np(EXT_VOIP_PROCESS);
    pTestCtrlData->ok = voip().call_established;
    if (tPidOfJitterbufferEmulatorCtrl != 0)
        finish_test_keep_data();
    else
        finish_test(RESULT_NONE);
}

// A call that the voice program can no longer end is over with the stop.
void hang_up_active_call()
{
    if (voice_program_runs()) {
        send_msg_to_voice_program(MSG_VOIP_HANGUP, nullptr, EMPTY_BODY_LEN);
        return;
    }
    voip().call_active = 0;
    priority_back();
    stop_jitterbuffer_emulator();
}

// A stop with no active call has no call end to wait for, so the emulator
// is stopped with it; during an active call it stops after the call's end.
void call_stop_rcvd()
{
    voip().finish_pending = 1;
    if (voip().call_active)
        hang_up_active_call();
    else
        stop_jitterbuffer_emulator();
    close_snd_msg_queue_np(EXT_VOIP_PROCESS);
    if (tPidOfJitterbufferEmulatorCtrl == 0)
        finish_voip_test();
    else
        start_test_timer(TIMER_KIND_KILL, VOIP_STOP_WATCHDOG_S);
}

// The test ends with the call end that follows the hangup; a voice program
// that does not run sends none.
void wait_stop_rcvd()
{
    if (!voice_program_runs()) {
        finish_voip_test();
        return;
    }
    send_msg_to_voice_program(MSG_VOIP_HANGUP, nullptr, EMPTY_BODY_LEN);
    voip().finish_pending = 1;
    start_test_timer(TIMER_KIND_KILL, VOIP_STOP_WATCHDOG_S);
}

std::string number_argument(const char* option, long value) { return option + std::to_string(value); }

} // namespace

void start_voip_call_test()
{
    if (!dial_target_valid(pTestCtrlData->parameters + PAR_DIAL_TARGET)) {
        finish_test(RESULT_WRONG_TEST);
        return;
    }
    boNoJitterbufferEmulator = pTestCtrlData->parameters[PAR_WITH_EMULATOR] == 0;
    reset_voip_statistics();
    pTestCtrlData->result_code = RESULT_NONE;
    pTestCtrlData->state = VOIP_PREPARE;
    send_msg_dial_to_line_mode_ctrl();
}

void start_voip_wait_test()
{
    reset_voip_statistics();
    pTestCtrlData->result_code = RESULT_NONE;
    pTestCtrlData->state = VOIP_WAIT;
}

void state_voip_prepare()
{
    switch (msg_type(pTestCtrlMsg)) {
    case MSG_VOIP_DIAL:
        prepare_dial_rcvd();
        return;
    case MSG_VOIP_CALL_INFO:
        forward_test_ctrl_msg(DRV_COMM);
        return;
    case MSG_VOIP_HANGUP:
        relay_to_voice_program();
        return;
    case MSG_VOIP_CALL_END:
        call_end_before_call_state();
        return;
    default:
        if (is_stop_msg())
            finish_voip_test();
        return;
    }
}

void state_voip_wait()
{
    switch (msg_type(pTestCtrlMsg)) {
    case MSG_VOIP_CALL_ACTIVE:
        pTestCtrlData->state = VOIP_CALL;
        call_became_active();
        return;
    case MSG_VOIP_CALL_ACCEPT:
        pTestCtrlData->state = VOIP_CALL;
        send_msg_to_voice_program(MSG_VOIP_CALL_ACCEPT, nullptr, EMPTY_BODY_LEN);
        return;
    case MSG_VOIP_CALL_INFO:
        forward_test_ctrl_msg(DRV_COMM);
        return;
    case MSG_VOIP_CALL_END:
        if (voip().call_active)
            active_call_ended();
        stop_jitterbuffer_emulator();
        finish_voip_test();
        return;
    case MSG_TIMER_EXPIRED:
        if (is_test_timer_msg())
            voip_stop_watchdog_expired();
        return;
    default:
        if (is_stop_msg() && !voip().finish_pending)
            wait_stop_rcvd();
        return;
    }
}

void state_voip_call()
{
    switch (msg_type(pTestCtrlMsg)) {
    case MSG_VOIP_CALL_ACTIVE:
        call_became_active();
        return;
    case MSG_VOIP_CALL_INFO:
        forward_test_ctrl_msg(DRV_COMM);
        return;
    case MSG_VOIP_HANGUP:
        relay_to_voice_program();
        return;
    case MSG_VOIP_CALL_END:
        call_end_rcvd();
        return;
    case MSG_VOIP_CALL_SUMMARY:
        call_summary_rcvd();
        return;
    case MSG_JBE_INTERVAL:
        call_interval_rcvd();
        return;
    case MSG_VOIP_RTP_STATS:
        msg_voip_rtp_statistics_rcvd();
        return;
    case MSG_VOIP_CALL_RELAY:
        call_relay_rcvd();
        return;
    case MSG_SDRV_STATUS:
        sdrv_status_rcvd();
        return;
    case MSG_JBE_CONFIG:
        jbe_config_rcvd();
        return;
    case MSG_JBE_STARTED:
        jbe_started_rcvd();
        return;
    case MSG_JBE_ENDED:
        jbe_ended_rcvd();
        return;
    case MSG_TIMER_EXPIRED:
        if (is_test_timer_msg())
            voip_stop_watchdog_expired();
        return;
    default:
        if (is_stop_msg() && !voip().finish_pending)
            call_stop_rcvd();
        return;
    }
}

bool ext_start_refused_for_voip_test()
{
    bool voip_test_runs = false;
    for (const tTestLine& line : a1tTestLine)
        for (const test_ctrl_data* data : line.a1pTest)
            if (data != nullptr && data->state != TEST_IDLE &&
                (data->test_type == TEST_VOIP_CALL || data->test_type == TEST_VOIP_WAIT))
                voip_test_runs = true;
    if (!voip_test_runs)
        return false;
    send_msg_to_voice_program(MSG_VOIP_HANGUP, nullptr, EMPTY_BODY_LEN);
    close_snd_msg_queue_np(EXT_VOIP_PROCESS);
    pTestCtrlData->state = TEST_IDLE;
    delete_test_ctrl_data();
    return true;
}

// One emulator at a time: a second target while one runs leaves the
// running emulator as it is.
void start_jitterbuffer_emulator()
{
    if (tPidOfJitterbufferEmulatorCtrl != 0) {
        error_report(REPORT_SYSLOG | REPORT_STDERR, SEV_NOTE,
                     TEST_CTRL_SRC " %s(): the jitter-buffer emulator runs already, second start dropped", __func__);
        return;
    }
    const tJitterbufferEmulatorCfgData& cfg = tJitterbufferEmulatorCfg;
    bool adaptive = tJitterBufferCfg.mode == ADAPTIVE_MODE;
    std::vector<std::string> argv = {
        "korva_ethmon",
        number_argument("-l", line_mode_id_of(pTestCtrlData)),
        number_argument("-t", test_id_of(pTestCtrlData)),
        std::string("-a") + cfg.address,
        number_argument("-p", cfg.port),
        number_argument("-j", adaptive ? tJitterBufferCfg.values[3] : tJitterBufferCfg.values[0]),
        number_argument("-e", cfg.event_payload_type),
        "-s8000",
        "-m0",
    };
    if (adaptive) {
        argv.push_back("-x1");
        argv.push_back(number_argument("-f", tJitterBufferCfg.values[1]));
        argv.push_back(number_argument("-g", tJitterBufferCfg.values[2]));
    } else {
        argv.push_back("-x0");
        argv.push_back("");
        argv.push_back("");
    }
    tSupervision supervision{};
    supervision.source = TEST_CTRL_SRC;
    supervision.ctrl_function = "start_jitterbuffer_emulator_ctrl_process";
    supervision.supervisor_function = "jitterbuffer_emulator_ctrl_process";
    supervision.program_function = "start_jitterbuffer_emulator_process";
    supervision.owner = TEST_CTRL;
    memcpy(supervision.ctrl, pTestCtrlData->address, sizeof supervision.ctrl);
    supervision.started.type = MSG_JBE_STARTED;
    supervision.ended.type = MSG_JBE_ENDED;
    supervision.ended.with_pid = 1;
    supervision.stop_grace_s = EMULATOR_STOP_GRACE_S;
    supervision.keep_output = 1;
    tPidOfJitterbufferEmulatorCtrl = start_supervised_program(supervision, argv);
}

void stop_jitterbuffer_emulator()
{
    if (tPidOfJitterbufferEmulator != 0)
        signal_supervised_program(tPidOfJitterbufferEmulatorCtrl, tPidOfJitterbufferEmulator, SIGTERM);
}
