// The capture requests of a line mode to the capture task (slot 2): the
// file capture of the line's WAN and LAN side during the activation, its
// stop in the teardown, the MDI analysis that test_ctrl asks for, and the
// capture task's answers.
#include "capture/lmc_capture.h"
#include "records/lmc_records.h"
#include "records/lmc_timers.h"
#include "states/lmc_states.h"

#include "board_path.h"
#include "byte_order.h"
#include "capture_request.h"
#include "error_report.h"
#include "msg_types.h"
#include "processes.h"

#include <cstdio>
#include <cstring>

namespace {

static_assert(MDI_REQUEST_LEN == CAP_MDI_REQUEST_LEN);

constexpr uint16_t SNAPSHOT_LEN = 0xFFFF;
constexpr uint16_t READ_TIMEOUT_MS = 10;
constexpr uint32_t FILE_SIZE_LIMIT = 500000;
constexpr uint32_t MODE_BITS = CAP_MODE_CAPTURE;
constexpr uint32_t NETMASK_ALL = 0xFFFFFFFF;
constexpr uint32_t CAPTURE_STOP_S = 10;
// The capture task answers a start once its worker has opened the
// interface, which takes a moment: the request is supervised like a
// script run.
constexpr uint32_t CAPTURE_START_S = 10;

// The common part of both requests for the current context.
tMsg* capture_request()
{
    line_mode_data* lm = pLineMode;
    tMsg* msg = create_msg(MSG_CAPTURE_START, CAP_REQ_LEN);
    uint8_t* body = msg_body(msg);
    memset(body, 0, CAP_REQ_LEN);
    body[CAP_REQ_CONTEXT] = uint8_t(lm->capture_context);
    put_be32(body + CAP_REQ_REQUESTER, LINE_MODE_CTRL);
    snprintf(reinterpret_cast<char*>(body + CAP_REQ_IFACE), CAP_IFACE_LEN, "%s",
             interface_name(lm->capture_if[lm->capture_context]));
    put_be32(body + CAP_REQ_COUNT, 0);
    put_be16(body + CAP_REQ_SNAPLEN, SNAPSHOT_LEN);
    body[CAP_REQ_PROMISC] = 0;
    put_be16(body + CAP_REQ_TIMEOUT, READ_TIMEOUT_MS);
    put_be32(body + CAP_REQ_LIMIT, FILE_SIZE_LIMIT);
    put_be32(body + CAP_REQ_MODE, MODE_BITS);
    put_be32(body + CAP_REQ_NETMASK, NETMASK_ALL);
    return msg;
}

const char* capture_file(uint32_t context)
{
    return context == CAPTURE_LAN ? pLineMode->capture_lan : pLineMode->capture_wan;
}

// The finished capture file keeps its place under the "last" name until
// the next activation.
void keep_capture_file(uint32_t context)
{
    line_mode_data* lm = pLineMode;
    const char* last = context == CAPTURE_LAN ? lm->capture_lan_last : lm->capture_wan_last;
    rename(board_path(capture_file(context)).c_str(), board_path(last).c_str());
}

// The context byte of an answer, when the answer holds it and names one.
bool answer_context(size_t offset, size_t len, uint32_t* context)
{
    if (!lmc_body_holds(len) || msg_body(pLmcMsg)[offset] >= NOF_CAPTURE_CONTEXTS)
        return false;
    *context = msg_body(pLmcMsg)[offset];
    return true;
}

} // namespace

// A capture task that does not answer in time cannot hold the activation:
// the capture is left counted as running, so that the teardown asks for its
// stop, which has a time limit of its own.
void lmc_start_capture()
{
    line_mode_data* lm = pLineMode;
    if (lm->capture_context < NOF_CAPTURE_CONTEXTS && cfg_byte(CFG_CAPTURE)) {
        lm->capture_running[lm->capture_context] = 1;
        lm->state = LM_CAPTURE_STARTING;
        lmc_send_capture_start();
        lmc_start_timer(LMT_SCRIPT_OR_STOP, CAPTURE_START_S);
        return;
    }
    lmc_next_step_after_capture();
}

// The stop is supervised like a program's: a capture task that does not
// answer cannot hold the teardown, and with it the shutdown, for ever.
void lmc_stop_capture()
{
    lmc_send_capture_stop();
    lmc_start_timer(LMT_SCRIPT_OR_STOP, CAPTURE_STOP_S);
    pLineMode->state = LM_CAPTURE_STOPPING;
}

void lmc_send_capture_start()
{
    tMsg* msg = capture_request();
    snprintf(reinterpret_cast<char*>(msg_body(msg) + CAP_REQ_FILE), CAP_FILE_LEN, "%s",
             capture_file(pLineMode->capture_context));
    set_msg_tctrl(msg, pLineMode->address);
    snd_msg_np(TCPDUMP, &msg, 1);
}

// The MDI results go to the test that asked, by the request's tCtrl.
void lmc_send_mdi_capture_start()
{
    tMsg* msg = capture_request();
    uint8_t* body = msg_body(msg);
    body[CAP_REQ_MDI_ON] = 1;
    memcpy(body + CAP_REQ_MDI_MODE, pLineMode->mdi_request, MDI_REQUEST_LEN);
    set_msg_tctrl(msg, pLineMode->mdi_ctrl);
    snd_msg_np(TCPDUMP, &msg, 1);
}

void lmc_send_capture_stop()
{
    tMsg* msg = create_msg(MSG_CAPTURE_STOP, CAP_STOP_LEN);
    msg_body(msg)[CAP_STOP_CONTEXT] = uint8_t(pLineMode->capture_context);
    set_msg_tctrl(msg, pLineMode->address);
    snd_msg_np(TCPDUMP, &msg, 1);
}

// A worker that fails before it captures answers with its end alone: the
// capture did not start, and the activation goes on as after a refusal.
// Only an answer about the context being started counts: a late one about
// the other context (whose request timed out) is not this request's.
void state_capture_starting()
{
    line_mode_data* lm = pLineMode;
    uint32_t context;
    switch (msg_type(pLmcMsg)) {
    case MSG_CAPTURE_STARTED:
        if (!answer_context(CAP_STARTED_CONTEXT, CAP_STARTED_LEN, &context) || context != lm->capture_context)
            break;
        lmc_stop_timer();
        if (msg_body(pLmcMsg)[CAP_STARTED_FLAG] == 0)
            lm->capture_running[context] = 0;
        lmc_next_step_after_capture();
        break;
    case MSG_CAPTURE_ENDED:
        if (!answer_context(CAP_ENDED_CONTEXT, CAP_ENDED_LEN, &context) || context != lm->capture_context)
            break;
        lmc_stop_timer();
        lm->capture_running[context] = 0;
        lmc_next_step_after_capture();
        break;
    case MSG_TIMER_EXPIRED:
        if (!lmc_is_main_timer_msg())
            break;
        error_report(REPORT_SYSLOG | REPORT_STDERR, SEV_NOTE, LMC_SRC " %s(): record %u: capture %u not started in time",
                     __func__, line_mode_id_of(lm), lm->capture_context);
        lmc_next_step_after_capture();
        break;
    default:
        lmc_unlisted_msg_rcvd();
        break;
    }
}

// Only the end of the context being stopped counts: a late end of the
// other context is not this stop's answer. Without an answer in time the
// capture counts as ended, its file left under its own name.
void state_capture_stopping()
{
    line_mode_data* lm = pLineMode;
    uint32_t context;
    switch (msg_type(pLmcMsg)) {
    case MSG_CAPTURE_ENDED:
        if (!answer_context(CAP_ENDED_CONTEXT, CAP_ENDED_LEN, &context) || context != lm->capture_context)
            break;
        lmc_stop_timer();
        if (lm->capture_running[context])
            keep_capture_file(context);
        lm->capture_running[context] = 0;
        lm->mdi_running[context] = 0;
        lmc_teardown_next();
        break;
    case MSG_TIMER_EXPIRED:
        if (!lmc_is_main_timer_msg())
            break;
        error_report(REPORT_SYSLOG | REPORT_STDERR, SEV_NOTE, LMC_SRC " %s(): record %u: capture %u not stopped in time",
                     __func__, line_mode_id_of(lm), lm->capture_context);
        lm->capture_running[lm->capture_context] = 0;
        lm->mdi_running[lm->capture_context] = 0;
        lmc_teardown_next();
        break;
    default:
        lmc_unlisted_msg_rcvd();
        break;
    }
}

void lmc_capture_started_while_up()
{
    line_mode_data* lm = pLineMode;
    uint32_t context;
    if (!answer_context(CAP_STARTED_CONTEXT, CAP_STARTED_LEN, &context))
        return;
    if (msg_body(pLmcMsg)[CAP_STARTED_FLAG] == 0) {
        if (lm->mdi_pending)
            lm->mdi_running[context] = 0;
        else
            lm->capture_running[context] = 0;
    }
    lm->mdi_pending = 0;
}

void lmc_capture_ended_while_up()
{
    line_mode_data* lm = pLineMode;
    uint32_t context;
    if (!answer_context(CAP_ENDED_CONTEXT, CAP_ENDED_LEN, &context))
        return;
    if (lm->capture_running[context]) {
        keep_capture_file(context);
        lm->capture_running[context] = 0;
    } else if (lm->mdi_running[context]) {
        // Its end leaves no answer to wait for: a worker that fails
        // before it captures sends none.
        lm->mdi_running[context] = 0;
        lm->mdi_pending = 0;
    }
    // Only the end of a file capture that gave way sends the MDI start:
    // the end of an MDI worker that failed before its answer does not
    // start it once more.
    if (lm->mdi_start_waits)
        lmc_mdi_capture_start();
}
