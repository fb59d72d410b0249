#include "ifxa_main.h"

#include "board_path.h"
#include "byte_order.h"
#include "error_report.h"
#include "ifxa_daemon.h"
#include "ifxa_poll.h"
#include "ifxa_query.h"
#include "ifxa_records.h"
#include "ifxa_report.h"
#include "ifxa_state.h"
#include "ifxa_tables.h"
#include "msg_types.h"
#include "processes.h"
#include "qvdbg.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

tMsg* pIfxaMsg = nullptr;

namespace {

constexpr uint16_t REPORT_ALL = REPORT_SYSLOG | REPORT_ONLINE | REPORT_STDERR;
constexpr uint8_t XDSL_REQ_VVDSL_OPEN = 0;
constexpr uint8_t XDSL_REQ_VVDSL_CLOSE = 1;
constexpr uint32_t POLL_USER_ID = 1;
// Body offsets of 251.
constexpr size_t REQ_CODE = 0;
constexpr size_t REQ_MODE = 2;
constexpr size_t REQ_INTEROP_COUNT = 4;
constexpr size_t REQ_INTEROP_IDS = 5;

int signal_pipe[2] = {-1, -1};
volatile sig_atomic_t stop_requested = 0;
bool stop_running = false;

// The handler only asks for the stop and wakes the message loop; a handler
// that ran the stop itself could interrupt a pipe transaction or a malloc
// and deadlock.
void ifxa_on_signal(int)
{
    int saved = errno;
    stop_requested = 1;
    char byte = 1;
    (void)!write(signal_pipe[1], &byte, 1);
    errno = saved;
}

void install_signals()
{
    if (pipe2(signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        error_report(REPORT_ALL, SEV_FATAL_ERRNO, "modemd %s(): signal pipe", __func__);
    set_msg_wakeup(signal_pipe[0], ifxa_stop_point);
    struct sigaction sa {};
    sa.sa_handler = ifxa_on_signal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGQUIT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    // A write to the queue of an ended xdsl_ctrl is a failed send, reported.
    signal(SIGPIPE, SIG_IGN);
}

void send_msg_xdsl_ctrl_ready()
{
    uint8_t body[4];
    put_be32(body, uint32_t(getpid()));
    tMsg* msg = create_msg(MSG_XDSL_CTRL_READY, sizeof body);
    const uint8_t tctrl[MSG_CTRL_LEN] = {MSG_TYPE_ID_XDSL, 2, 8};
    set_msg_tctrl(msg, tctrl);
    memcpy(msg_body(msg), body, sizeof body);
    snd_msg_np(XDSL_CTRL, &msg, 1);
}

void send_line_closed()
{
    uint8_t closed = 0;
    ifxa_send_data(XDSL_IND_LINE_CLOSED, &closed, 1);
}

void start_poll_timer()
{
    ifxa.poll_timer.user_id = POLL_USER_ID;
    start_timer_ms(&ifxa.poll_timer, IFXA_POLL_MS);
}

void clear_poll_timer()
{
    stop_timer(&ifxa.poll_timer);
    memset(&ifxa.poll_timer, 0, sizeof ifxa.poll_timer);
}

// The end of a line that was not opened or could not be kept: line state 0
// and the line closed, as the controller hears of a failed open.
void send_line_gone()
{
    ifxa.line_state = 0;
    ifxa_send_line_state();
    send_line_closed();
}

// An open request names at most 16 interop ids and holds all it names. A
// refused one is answered as a failed open: nothing was started, so nothing
// is stopped.
bool open_request_holds(const tMsg* msg)
{
    size_t len = msg_body_len(msg);
    const uint8_t* body = msg_body(msg);
    if (len > REQ_INTEROP_COUNT && body[REQ_INTEROP_COUNT] <= IFXA_MAX_INTEROP_IDS &&
        len >= REQ_INTEROP_IDS + body[REQ_INTEROP_COUNT])
        return true;
    error_report(REPORT_ALL, SEV_NOTE, "modemd %s(): open request of %zu bytes refused\n", __func__, len);
    send_line_gone();
    return false;
}

void keep_request(const tMsg* msg)
{
    uint8_t copy[sizeof(tIfxaRequest)] = {};
    memcpy(copy, msg_body(msg) + 1, std::min(msg_body_len(msg) - 1, sizeof copy));
    ifxa.request.adsl_mode = copy[1];
    ifxa.request.interop_count = copy[3];
    memcpy(ifxa.request.interop_ids, copy + 4, IFXA_MAX_INTEROP_IDS);
}

void open_line(const tMsg* msg)
{
    ifxa.state = IFXA_STATE_OPEN;
    keep_request(msg);
    if (ifxa_start_dsl_daemon(msg_body(msg)[REQ_MODE]) == 0 && ifxa_activate_line() == 0) {
        TRACE(QV_PROGRESS, "XDSL_REQ_VVDSL_OPEN successfully processed\n");
        start_poll_timer();
        return;
    }
    ifxa.state = IFXA_STATE_IDLE;
    error_report(REPORT_ALL, SEV_NOTE, "%s() failed. Can't activate ADSL!\n", "main_msg_handler");
    ifxa_stop_dsl_daemon();
    ifxa_deactivate_line();
    send_line_gone();
}

void close_line()
{
    ifxa.state = IFXA_STATE_CLOSING;
    clear_poll_timer();
    ifxa_deactivate_line();
    ifxa_stop_dsl_daemon();
    ifxa.line_state = 0;
    ifxa_send_line_state();
    send_line_closed();
    ifxa.state = IFXA_STATE_IDLE;
}

// The daemon is there but its line state cannot be read (no answer, no
// sound answer, nReturn not 0): the line is closed as after a failed open,
// so that the controller hears of it.
void line_failed()
{
    error_report(REPORT_ALL, SEV_NOTE, "%s() failed. Can't read the line state!\n", "ifxa_poll_cycle");
    clear_poll_timer();
    ifxa_deactivate_line();
    ifxa_stop_dsl_daemon();
    ifxa.state = IFXA_STATE_IDLE;
    send_line_gone();
}

void timer_expired_rcvd(const tMsg* msg)
{
    if (msg_body_len(msg) < TIMER_ID_LEN || ifxa.poll_timer.sequence == 0 ||
        !same_timer_id(get_timer_id(msg_body(msg)), ifxa.poll_timer))
        return;
    if (ifxa_poll_cycle() != 0) {
        line_failed();
        return;
    }
    ++ifxa.phase;
    start_timer_ms(&ifxa.poll_timer, IFXA_POLL_MS);
}

void stat_reset_rcvd()
{
    TRACE(QV_PROGRESS, "modemd: MSG_XDSL_STAT_RESET\n");
    ifxa_clear_stat_baselines();
    ifxa_send_show_time_stats(0);
}

void state_idle(const tMsg* msg)
{
    if (msg_type(msg) != MSG_XDSL_REQ || msg_body_len(msg) < 1) {
        ASSERT_HANDLER(__FILE__, __LINE__);
        return;
    }
    uint8_t code = msg_body(msg)[REQ_CODE];
    TRACE(QV_PROGRESS, "COMMAND: %X/%X\n", code, 0);
    if (code != XDSL_REQ_VVDSL_OPEN) {
        ASSERT_HANDLER(__FILE__, __LINE__);
        return;
    }
    if (open_request_holds(msg))
        open_line(msg);
}

void state_line_open(const tMsg* msg)
{
    switch (msg_type(msg)) {
    case MSG_XDSL_REQ:
        if (msg_body_len(msg) >= 1 && msg_body(msg)[REQ_CODE] == XDSL_REQ_VVDSL_CLOSE)
            close_line();
        else
            ASSERT_HANDLER(__FILE__, __LINE__);
        return;
    case MSG_XDSL_STAT_START:
    case MSG_XDSL_STAT_REQ:
        return;
    default:
        error_report(REPORT_ALL, SEV_NOTE, "Ignore Rx MSG: 0x%X(awaited 0x%X)\n", unsigned(msg_type(msg)),
                     unsigned(MSG_XDSL_REQ));
        ASSERT_HANDLER(__FILE__, __LINE__);
    }
}

} // namespace

void ifxa_init()
{
    if (chdir(board_path(IFXA_WORK_DIR).c_str()) != 0)
        error_report(REPORT_ALL, SEV_FATAL_ERRNO, "modemd %s(): can't change to %s", __func__, IFXA_WORK_DIR);
    install_signals();
    OwnProcessId = MODEMD;
    ifxa.line_state = IFXA_LINE_STATE_NONE;
    ifxa.daemon_pid = -1;
    ifxa_invalidate_answers();
    ifxa_clear_tables();
    init_messages_np();
    create_rcv_msg_queue_np(MODEMD);
    snd_msg_close_msg_queue(TIMER_TASK, MODEMD);
    ifxa_setup_jumperd('d');
    send_msg_xdsl_ctrl_ready();
}

void ifxa_daemon_check()
{
    if (ifxa_check_daemon() == 0)
        return;
    TRACE(QV_ERR, "modemd: %s() Integrity check failed!\n", "main");
    clear_poll_timer();
    ifxa.line_state = 0;
    ifxa_send_line_state();
    ifxa_deactivate_line();
    ifxa_stop_dsl_daemon();
    send_line_closed();
    ifxa.state = IFXA_STATE_IDLE;
}

void main_msg_handler()
{
    const tMsg* msg = pIfxaMsg;
    switch (msg_type(msg)) {
    case MSG_TIMER_EXPIRED:
        timer_expired_rcvd(msg);
        return;
    case MSG_XDSL_STAT_RESET:
        stat_reset_rcvd();
        return;
    default:
        break;
    }
    switch (ifxa.state) {
    case IFXA_STATE_IDLE:
        state_idle(msg);
        return;
    case IFXA_STATE_OPEN:
    case IFXA_STATE_SHOWTIME:
        state_line_open(msg);
        return;
    default:
        ASSERT_HANDLER(__FILE__, __LINE__);
    }
}

// The poll timer first, so that the timer task never writes into the queue
// of an ended modemd.
void ifxa_stop_point()
{
    if (!stop_requested || stop_running)
        return;
    stop_running = true;
    if (ifxa.state != IFXA_STATE_IDLE) {
        stop_timer(&ifxa.poll_timer);
        ifxa_deactivate_line();
        ifxa_stop_dsl_daemon();
    }
    end_process(0);
}

bool ifxa_stopping() { return stop_running; }

void ifxa_main_loop()
{
    for (;;)
        serve_modemd(-1);
}

bool serve_modemd(int timeout_ms)
{
    // A failed wait ends modemd, as it ends every task's loop.
    if (rcv_msg_ex_np(MODEMD, &pIfxaMsg, nullptr, timeout_ms) < -1)
        error_report(REPORT_SYSLOG | REPORT_STDERR, SEV_FATAL_ERRNO, "modemd %s(): receive failed\n", __func__);
    if (pIfxaMsg == nullptr)
        return false;
    ifxa_daemon_check();
    main_msg_handler();
    release_msg(&pIfxaMsg);
    return true;
}
