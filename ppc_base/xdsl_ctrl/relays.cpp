// The messages xdsl_ctrl passes between modemd, the controller,
// line_mode_ctrl, oam_task and common_ctrl, and the text-file requests that
// need an xDSL command first.
#include "xdsl_ctrl_data.h"

#include "byte_order.h"
#include "c161_comm.h"
#include "error_report.h"
#include "msg_types.h"
#include "processes.h"

#include <cerrno>
#include <cstring>
#include <ctime>

namespace {

// modemd's ready message goes on to line_mode_ctrl only after this pause.
constexpr time_t READY_PASS_DELAY_S = 2;

// 258: [0] requester slot, [1] 8, [2..5] 0.
constexpr size_t STAT_START_LEN = 6;
// 264: [0] 3, then the 62 statistics bytes that 263 carries.
constexpr uint8_t ATM_STATISTICS_TAG = 3;
constexpr uint16_t XDSL_STATUS_LEN = 62;

// Request 12: [0] mode, [1..100] path, [101..102] first line, [103..104] count.
constexpr size_t TEXT_REQ_PATH_OFF = 1;
constexpr size_t TEXT_REQ_PATH_LEN = 100;
constexpr size_t TEXT_REQ_LEN = 105;
constexpr uint8_t TEXT_FILE_READ = 0;
constexpr uint8_t TEXT_FILE_XDSL_FIRST = 1;
// 255: [0] 0, then the command text with its terminating zero.
constexpr uint16_t INFO_REQ_LEN = 1 + TEXT_REQ_PATH_LEN;

// The statistics go to a task of ctrlhost; a slot from a message body is
// taken only then.
bool is_requester_slot(uint32_t slot) { return slot >= DRV_COMM && slot < XDSL_CTRL; }

void pause_seconds(time_t seconds)
{
    timespec left{seconds, 0};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

// The request goes back to common_ctrl, which serves it as a plain
// text-file request; an empty path makes it answer "not found".
void send_text_file_back(tMsg** msg, bool failed)
{
    if (failed)
        msg_body(*msg)[TEXT_REQ_PATH_OFF] = 0;
    snd_msg_np(COMMON_CTRL, msg, 1);
}

} // namespace

// modemd may end at any time, and its queue goes with it: a message that
// finds no reader is dropped rather than ending xdsl_ctrl, and no write
// descriptor is kept to a queue that the next modemd creates anew.
void send_to_modemd(tMsg** msg) { send_to_outside_program(tXdslCtrl.program_slot, msg); }

void pass_ctrl_ready(tMsg** msg)
{
    stop_xdsl_timer();
    msg_tctrl(*msg)[1] = tXdslCtrl.tCtrl[1];
    pause_seconds(READY_PASS_DELAY_S);
    snd_msg_np(LINE_MODE_CTRL, msg, 1);
    tXdslCtrl.state = XDSL_RUNNING;
}

// An indication longer than a controller frame would end drv_comm: it is
// dropped here.
void pass_xdsl_ind(tMsg** msg)
{
    if (!fits_controller_frame(*msg)) {
        error_report(REPORT_SYSLOG | REPORT_STDERR, SEV_NOTE, XDSL_CTRL_SRC " %s(): indication of %zu body bytes dropped",
                     __func__, msg_body_len(*msg));
        return;
    }
    msg_tctrl(*msg)[1] = tXdslCtrl.tCtrl[1];
    snd_msg_np(DRV_COMM, msg, 1);
}

void pass_stat_start(tMsg** msg)
{
    if (!xdsl_body_holds(*msg, STAT_START_LEN, __func__))
        return;
    uint8_t* body = msg_body(*msg);
    if (!is_requester_slot(body[0])) {
        error_report(REPORT_SYSLOG | REPORT_STDERR, SEV_NOTE, XDSL_CTRL_SRC " %s(): requester slot %u refused", __func__,
                     body[0]);
        return;
    }
    body[1] = XDSL_CTRL;
    memset(body + 2, 0, STAT_START_LEN - 2);
    tXdslCtrl.stat_requester = body[0];
    tXdslCtrl.atm_stat_outstanding = 1;
    tXdslCtrl.modem_stat_passed = 1;
    snd_msg_np(OAM_TASK, msg, 0);
    send_to_modemd(msg);
}

void pass_stat_stop_or_reset(tMsg** msg)
{
    snd_msg_np(OAM_TASK, msg, 0);
    send_to_modemd(msg);
}

// The one-second poll: oam_task gets a new request only once it has
// answered the last one, and modemd gets the first only.
void pass_stat_req(tMsg** msg)
{
    if (!tXdslCtrl.atm_stat_outstanding) {
        snd_msg_np(OAM_TASK, msg, 0);
        tXdslCtrl.atm_stat_outstanding = 1;
    }
    if (!tXdslCtrl.modem_stat_passed) {
        send_to_modemd(msg);
        tXdslCtrl.modem_stat_passed = 1;
    }
}

void atm_statistics_rcvd(const tMsg* msg)
{
    if (msg_body_len(msg) < 1u + XDSL_STATUS_LEN || msg_body(msg)[0] != ATM_STATISTICS_TAG)
        return;
    tXdslCtrl.atm_stat_outstanding = 0;
    if (!is_requester_slot(tXdslCtrl.stat_requester))
        return;
    tMsg* status = create_msg(MSG_XDSL_STATUS, XDSL_STATUS_LEN);
    set_msg_tctrl(status, tXdslCtrl.tCtrl);
    memcpy(msg_body(status), msg_body(msg) + 1, XDSL_STATUS_LEN);
    snd_msg_np(tXdslCtrl.stat_requester, &status, 1);
}

// A second request while one is held is answered at once as failed: the
// held one keeps its command, and neither goes unanswered.
void text_file_req_rcvd(tMsg** msg)
{
    if (!xdsl_body_holds(*msg, TEXT_REQ_LEN, __func__) || msg_body(*msg)[0] != TEXT_FILE_XDSL_FIRST)
        return;
    uint8_t* body = msg_body(*msg);
    body[0] = TEXT_FILE_READ;
    const uint8_t* path = body + TEXT_REQ_PATH_OFF;
    if (!tXdslCtrl.no_cmd_pending || memchr(path, 0, TEXT_REQ_PATH_LEN) == nullptr) {
        send_text_file_back(msg, true);
        return;
    }
    start_xdsl_timer(XDSL_TIMER_COMMAND, XDSL_COMMAND_TIMEOUT_S);
    tMsg* command = create_msg(MSG_XDSL_INFO_REQ, INFO_REQ_LEN);
    set_msg_tctrl(command, tXdslCtrl.tCtrl);
    memcpy(msg_body(command) + 1, path, TEXT_REQ_PATH_LEN);
    tXdslCtrl.held_request = *msg;
    *msg = nullptr;
    tXdslCtrl.no_cmd_pending = 0;
    send_to_modemd(&command);
}

void info_cnf_rcvd(const tMsg* msg)
{
    if (xdsl_body_holds(msg, 1, __func__) && msg_body(msg)[0] == tXdslCtrl.no_cmd_pending)
        xdsl_reply_pending_cmd(false);
}

void xdsl_reply_pending_cmd(bool failed)
{
    if (tXdslCtrl.held_request == nullptr)
        return;
    stop_xdsl_timer();
    send_text_file_back(&tXdslCtrl.held_request, failed);
    tXdslCtrl.no_cmd_pending = 1;
}
