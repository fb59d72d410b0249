// modemd under its watcher (the supervisor): the start, the process id
// (253) and end (254) reports, the stop and the state report 250 to the
// controller.
#include "xdsl_ctrl_data.h"

#include "byte_order.h"
#include "error_report.h"
#include "msg_types.h"
#include "processes.h"
#include "supervisor.h"

#include <csignal>
#include <cstring>

namespace {

constexpr uint16_t CTRL_STATE_LEN = 3;
// When xdsl_ctrl itself ends, the watcher stops modemd: SIGTERM, and
// SIGKILL once modemd's stop has had all the time it may take.
constexpr uint32_t WATCHER_STOP_GRACE_S = XDSL_STOP_TIMEOUT_S + XDSL_KILL_DELAY_S;

void send_msg_xdsl_ctrl_state()
{
    tMsg* msg = create_msg(MSG_XDSL_CTRL_STATE, CTRL_STATE_LEN);
    set_msg_tctrl(msg, tXdslCtrl.tCtrl);
    uint8_t* body = msg_body(msg);
    body[0] = tXdslCtrl.ended;
    body[1] = tXdslCtrl.exited_normally;
    body[2] = tXdslCtrl.exit_code;
    snd_msg_np(DRV_COMM, &msg, 1);
}

} // namespace

// The watcher has gone without its end report (its own fork failed, or it
// was killed): no report can come any more, so the program counts as ended.
void xdsl_watcher_gone()
{
    error_report(REPORT_SYSLOG | REPORT_STDERR, SEV_NOTE, XDSL_CTRL_SRC " %s(): the watcher of %s has gone without a report",
                 __func__, tXdslCtrl.program_name);
    tXdslCtrl.watcher_pid = 0;
    tXdslCtrl.program_pid = 0;
    tXdslCtrl.ended = 1;
    tXdslCtrl.exited_normally = 0;
    xdsl_driver_ctrl_stopped();
}

void start_ctrl_process()
{
    tSupervision supervision{};
    supervision.source = XDSL_CTRL_SRC;
    supervision.ctrl_function = "start_ctrl_process";
    supervision.supervisor_function = "ctrl_process";
    supervision.program_function = "start_xdsl_driver_ctrl_process";
    supervision.owner = XDSL_CTRL;
    memcpy(supervision.ctrl, tXdslCtrl.tCtrl, sizeof supervision.ctrl);
    supervision.started.type = MSG_XDSL_CTRL_PID;
    supervision.ended.type = MSG_XDSL_CTRL_EXIT;
    supervision.keep_output = 1;
    supervision.stop_grace_s = WATCHER_STOP_GRACE_S;
    tXdslCtrl.watcher_pid = start_supervised_program(supervision, {tXdslCtrl.program_name});
}

// The pid becomes the target of stop signals only when it is the watcher's
// child; any other is ignored.
bool msg_ctrl_pid_rcvd(const tMsg* msg)
{
    if (!xdsl_body_holds(msg, 4, __func__))
        return false;
    pid_t pid = pid_t(get_be32(msg_body(msg)));
    if (!is_started_program(tXdslCtrl.watcher_pid, pid)) {
        error_report(REPORT_SYSLOG | REPORT_STDERR, SEV_NOTE, XDSL_CTRL_SRC " %s(): pid %d is not %s", __func__, int(pid),
                     tXdslCtrl.program_name);
        return false;
    }
    tXdslCtrl.program_pid = pid;
    tXdslCtrl.ended = 0;
    return true;
}

// Without the program's pid no signal can go out: the stop is made when the
// pid arrives. A watcher that has gone already sends nothing more than what
// waits in the queue; the stop timer then ends the wait.
void xdsl_stop_driver_ctrl()
{
    tXdslCtrl.state = XDSL_STOP_AWAITING;
    if (tXdslCtrl.program_pid != 0) {
        signal_supervised_program(tXdslCtrl.watcher_pid, tXdslCtrl.program_pid, SIGTERM);
        start_xdsl_timer(XDSL_TIMER_STOP, XDSL_STOP_TIMEOUT_S);
    } else if (supervisor_gone(tXdslCtrl.watcher_pid)) {
        start_xdsl_timer(XDSL_TIMER_STOP, XDSL_STOP_TIMEOUT_S);
    }
}

// A 254 is the end of the program only when the watcher that sent it ends
// with it; any other (a forged one) leaves everything as it is.
void xdsl_driver_ctrl_ended(const tMsg* msg)
{
    if (!xdsl_body_holds(msg, 4, __func__))
        return;
    if (!reap_supervisor(tXdslCtrl.watcher_pid)) {
        error_report(REPORT_SYSLOG | REPORT_STDERR, SEV_NOTE,
                     XDSL_CTRL_SRC " %s(): end report while the watcher of %s runs, dropped", __func__,
                     tXdslCtrl.program_name);
        return;
    }
    uint32_t status = get_be32(msg_body(msg));
    tXdslCtrl.watcher_pid = 0;
    tXdslCtrl.program_pid = 0;
    tXdslCtrl.ended = 1;
    tXdslCtrl.exited_normally = (status & 0x7f) == 0;
    if (tXdslCtrl.exited_normally)
        tXdslCtrl.exit_code = uint8_t(status >> 8);
    xdsl_driver_ctrl_stopped();
}

void xdsl_driver_ctrl_stopped()
{
    stop_xdsl_timer();
    send_msg_xdsl_ctrl_state();
    xdsl_reply_pending_cmd(true);
    if (tXdslCtrl.ended)
        tXdslCtrl.state = XDSL_IDLE;
}

// modemd outlived the stop timer: the controller hears that it still runs,
// and modemd gets the rest of its stop time before SIGKILL, so that a stuck
// modemd cannot hold the record in this state for ever.
void xdsl_stop_timer_expired()
{
    if (supervisor_gone(tXdslCtrl.watcher_pid)) {
        xdsl_watcher_gone();
        return;
    }
    xdsl_driver_ctrl_stopped();
    start_xdsl_timer(XDSL_TIMER_KILL, XDSL_KILL_DELAY_S);
}

void xdsl_kill_timer_expired()
{
    if (supervisor_gone(tXdslCtrl.watcher_pid)) {
        xdsl_watcher_gone();
        return;
    }
    error_report(REPORT_SYSLOG | REPORT_ONLINE | REPORT_STDERR, SEV_NOTE,
                 XDSL_CTRL_SRC " %s(): %s (%d) does not end on SIGTERM, killed", __func__, tXdslCtrl.program_name,
                 int(tXdslCtrl.program_pid));
    signal_supervised_program(tXdslCtrl.watcher_pid, tXdslCtrl.program_pid, SIGKILL);
    start_xdsl_timer(XDSL_TIMER_KILL, XDSL_KILL_DELAY_S);
}
