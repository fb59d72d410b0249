// The four states of the control record and what each does with a message;
// a message that a state does not name is dropped.
#include "xdsl_ctrl_data.h"

#include "error_report.h"
#include "msg_types.h"
#include "processes.h"
#include "state_table.h"

namespace {

// Offsets in the controller's date and time message.
constexpr size_t DATE_TIME_HW_VERSION = 11;
constexpr size_t DATE_TIME_FILTER_IDENT = 12;

constexpr uint8_t XDSL_TYPE_MODEMD = 0;

void date_time_rcvd(const tMsg* msg)
{
    // Checking the higher offset covers both reads: 12 + 1 asks for 13 bytes, so byte 11 is there
    // too.
    if (!xdsl_body_holds(msg, DATE_TIME_FILTER_IDENT + 1, __func__))
        return;
    error_report(REPORT_SYSLOG | REPORT_ONLINE | REPORT_STDERR, SEV_NOTE, "XC: Trelm5HwVersion: %d Trelm5FilterIdent: %d",
                 msg_body(msg)[DATE_TIME_HW_VERSION], msg_body(msg)[DATE_TIME_FILTER_IDENT]);
}

// Only modemd can be started: a request for another program is refused
// here, and the record stays idle.
void xdsl_start_rcvd(const tMsg* msg)
{
    if (!xdsl_body_holds(msg, 1, __func__))
        return;
    if (msg_body(msg)[0] != XDSL_TYPE_MODEMD) {
        error_report(REPORT_SYSLOG | REPORT_ONLINE | REPORT_STDERR, SEV_NOTE,
                     XDSL_CTRL_SRC " %s(): Wrong xDSL Type! (%u), start refused", "state_idle", msg_body(msg)[0]);
        return;
    }
    tXdslCtrl.state = XDSL_START_AWAITING;
    // Kept for later: messages to the controller and line_mode_ctrl carry this id in their own
    // tctrl.
    tXdslCtrl.tCtrl[1] = msg_tctrl(msg)[1];
    tXdslCtrl.program_slot = MODEMD;
    tXdslCtrl.program_name = "modemd";
    start_xdsl_timer(XDSL_TIMER_START, XDSL_START_TIMEOUT_S);
    // The program counts as ended until its pid report is accepted, and a pid of 0 makes an early
    // stop wait for that report. Name and slot are set before the start because start_ctrl_process
    // reads the name.
    tXdslCtrl.ended = 1;
    tXdslCtrl.program_pid = 0;
    start_ctrl_process();
}

// A 259 whose line mode outlived modemd still reaches oam_task, which
// answers every stop, so that the line mode's teardown ends; the 264 that
// oam_task sends with its last statistics becomes the 263 it also waits for.
bool stat_stop_or_statistics(tMsg** msg)
{
    // True means the message has been dealt with and the calling state must return. The running
    // state does not use this helper, since there a 259 goes to modemd as well.
    switch (msg_type(*msg)) {
    case MSG_XDSL_STAT_STOP:
        snd_msg_np(OAM_TASK, msg, 1);
        return true;
    case MSG_ATM_STATISTICS:
        atm_statistics_rcvd(*msg);
        return true;
    default:
        return false;
    }
}

} // namespace

constexpr tStateRow<tXdslCtrlState, void (*)(tMsg**)> xdsl_states[] = {
    {XDSL_IDLE, state_idle},
    {XDSL_START_AWAITING, state_start_awaiting},
    {XDSL_RUNNING, state_running},
    {XDSL_STOP_AWAITING, state_stop_awaiting},
};

// The header's extern declaration gives this constant external linkage, which the main loop needs
// to index it by the record's state.
constexpr std::array<void (*)(tMsg**), NOF_XDSL_STATES> a1fnXdslState = state_table<NOF_XDSL_STATES>(xdsl_states);

void state_idle(tMsg** msg)
{
    if (stat_stop_or_statistics(msg))
        return;
    switch (msg_type(*msg)) {
    case MSG_DATE_TIME:
        date_time_rcvd(*msg);
        break;
    case MSG_XDSL_START:
        xdsl_start_rcvd(*msg);
        break;
    default:
        break;
    }
}

void state_start_awaiting(tMsg** msg)
{
    if (stat_stop_or_statistics(msg))
        return;
    switch (msg_type(*msg)) {
    case MSG_XDSL_CTRL_READY:
        pass_ctrl_ready(msg);
        break;
    case MSG_TIMER_EXPIRED:
        // An expiry that was already queued when its timer was stopped does not match and is
        // dropped. A real one means modemd was not ready within 20 s, so it is stopped.
        if (is_xdsl_timer_msg(*msg))
            xdsl_stop_driver_ctrl();
        break;
    case MSG_XDSL_STOP:
        // While the pid is unknown, the stop may start no timer of its own. The start timer would
        // then run on, and its expiry would be taken for the end of the stop time.
        stop_xdsl_timer();
        xdsl_stop_driver_ctrl();
        break;
    case MSG_XDSL_CTRL_PID:
        msg_ctrl_pid_rcvd(*msg);
        break;
    case MSG_XDSL_CTRL_EXIT:
        xdsl_driver_ctrl_ended(*msg);
        break;
    default:
        break;
    }
}

// Relays between modemd and the other tasks; handlers given msg itself may pass it on, those given
// *msg leave it to the main loop to free.
void state_running(tMsg** msg)
{
    switch (msg_type(*msg)) {
    case MSG_XDSL_REQ:
        send_to_modemd(msg);
        break;
    case MSG_XDSL_IND:
        pass_xdsl_ind(msg);
        break;
    // The ready message can overtake the pid report, so the pid is still accepted here.
    case MSG_XDSL_CTRL_PID:
        msg_ctrl_pid_rcvd(*msg);
        break;
    case MSG_XDSL_CTRL_EXIT:
        xdsl_driver_ctrl_ended(*msg);
        break;
    case MSG_XDSL_STOP:
        xdsl_stop_driver_ctrl();
        break;
    case MSG_TEXT_FILE_REQ:
        text_file_req_rcvd(msg);
        break;
    case MSG_XDSL_INFO_CNF:
        info_cnf_rcvd(*msg);
        break;
    case MSG_TIMER_EXPIRED:
        // The start timer was stopped on the ready message, so this is the command timer: the held
        // text-file request is answered as failed after 5 s.
        if (is_xdsl_timer_msg(*msg))
            xdsl_reply_pending_cmd(true);
        break;
    case MSG_XDSL_STAT_START:
        pass_stat_start(msg);
        break;
    case MSG_XDSL_STAT_STOP:
    case MSG_XDSL_STAT_RESET:
        pass_stat_stop_or_reset(msg);
        break;
    case MSG_XDSL_STAT_REQ:
        pass_stat_req(msg);
        break;
    case MSG_ATM_STATISTICS:
        atm_statistics_rcvd(*msg);
        break;
    default:
        break;
    }
}

void state_stop_awaiting(tMsg** msg)
{
    if (stat_stop_or_statistics(msg))
        return;
    switch (msg_type(*msg)) {
    case MSG_XDSL_CTRL_PID:
        // A stop requested before the pid was known is made now: this second call sends SIGTERM
        // and starts the 10 s stop timer.
        if (msg_ctrl_pid_rcvd(*msg))
            xdsl_stop_driver_ctrl();
        break;
    case MSG_XDSL_CTRL_EXIT:
        xdsl_driver_ctrl_ended(*msg);
        break;
    case MSG_TIMER_EXPIRED:
        if (!is_xdsl_timer_msg(*msg))
            break;
        // The kind is still readable after the expiry was accepted, because that clears the
        // running flag but not the user id. The stop timer expires 10 s after SIGTERM, and the
        // kill timer 20 s after that, so SIGKILL goes out at about 30 s.
        if (xdsl_timer_kind() == XDSL_TIMER_KILL)
            xdsl_kill_timer_expired();
        else
            xdsl_stop_timer_expired();
        break;
    default:
        break;
    }
}
