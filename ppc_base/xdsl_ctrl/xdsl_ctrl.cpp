// xdsl_ctrl's main function, its record and its timer.
#include "xdsl_ctrl.h"
#include "xdsl_ctrl_data.h"

#include "byte_order.h"
#include "error_report.h"
#include "msg_types.h"
#include "processes.h"
#include "supervisor.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

tXdslCtrlData tXdslCtrl;

namespace {

// SIGCHLD only writes a byte here; the loop looks at the watcher in its main
// flow.
int child_pipe[2] = {-1, -1};

void sigchld_handler(int)
{
    int saved = errno;
    char byte = 0;
    (void)!write(child_pipe[1], &byte, 1);
    errno = saved;
}

void install_child_watch()
{
    if (pipe2(child_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        error_report(REPORT_SYSLOG | REPORT_STDERR, SEV_FATAL_ERRNO, XDSL_CTRL_SRC " %s(): pipe", __func__);
    struct sigaction sa = {};
    sa.sa_handler = sigchld_handler;
    sa.sa_flags = SA_RESTART | SA_NOCLDSTOP;
    sigemptyset(&sa.sa_mask);
    if (sigaction(SIGCHLD, &sa, nullptr) != 0)
        error_report(REPORT_SYSLOG | REPORT_STDERR, SEV_FATAL_ERRNO, XDSL_CTRL_SRC " %s(): SIGCHLD handler", __func__);
}

void handle(tMsg** msg)
{
    a1fnXdslState[tXdslCtrl.state](msg);
    release_msg(msg);
}

// A watcher that has ended sends its end report (254) before it ends, so the
// report is in the queue by now and is handled first. A watcher that ended
// without one (killed) can send none any more: modemd counts as ended, as
// when it ends itself.
void watcher_check()
{
    char bytes[64];
    while (read(child_pipe[0], bytes, sizeof bytes) > 0) {
    }
    if (tXdslCtrl.watcher_pid == 0 || !supervisor_gone(tXdslCtrl.watcher_pid))
        return;
    tMsg* msg = nullptr;
    while (tXdslCtrl.watcher_pid != 0 && rcv_msg_ex_np(XDSL_CTRL, &msg, nullptr, 0) >= 0 && msg != nullptr)
        handle(&msg);
    if (tXdslCtrl.watcher_pid != 0)
        xdsl_watcher_gone();
}

constexpr uint8_t XDSL_ROUTING_CLASS = 3;
constexpr uint8_t NO_LINE_MODE_ID = 2;
constexpr uint8_t XDSL_TEST_ID = 8;

} // namespace

void init_xdsl_ctrl_data()
{
    tXdslCtrl = {};
    tXdslCtrl.tCtrl[0] = XDSL_ROUTING_CLASS;
    tXdslCtrl.tCtrl[1] = NO_LINE_MODE_ID;
    tXdslCtrl.tCtrl[2] = XDSL_TEST_ID;
    tXdslCtrl.state = XDSL_IDLE;
    tXdslCtrl.ended = 1;
    tXdslCtrl.no_cmd_pending = 1;
}

int xdsl_ctrl()
{
    init_xdsl_ctrl_data();
    install_child_watch();
    for (;;)
        serve_xdsl_ctrl(-1);
}

bool serve_xdsl_ctrl(int timeout_ms)
{
    const int fds[] = {child_pipe[0], -1};
    tMsg* msg = nullptr;
    int got = rcv_msg_extended_np(XDSL_CTRL, &msg, fds, timeout_ms);
    if (msg != nullptr)
        handle(&msg);
    else if (got == 0)
        watcher_check();
    else
        return false;
    return true;
}

void start_xdsl_timer(uint16_t kind, uint32_t seconds)
{
    stop_xdsl_timer();
    tXdslCtrl.timer.user_id = uint32_t(kind) << 16;
    start_timer(&tXdslCtrl.timer, seconds);
    tXdslCtrl.timer_running = 1;
}

void stop_xdsl_timer()
{
    if (!tXdslCtrl.timer_running)
        return;
    stop_timer(&tXdslCtrl.timer);
    tXdslCtrl.timer_running = 0;
}

bool is_xdsl_timer_msg(const tMsg* msg)
{
    if (msg_type(msg) != MSG_TIMER_EXPIRED || msg_body_len(msg) < TIMER_ID_LEN || !tXdslCtrl.timer_running ||
        !same_timer_id(get_timer_id(msg_body(msg)), tXdslCtrl.timer))
        return false;
    tXdslCtrl.timer_running = 0;
    tXdslCtrl.timer.sequence = 0;
    return true;
}

uint16_t xdsl_timer_kind() { return uint16_t(tXdslCtrl.timer.user_id >> 16); }

bool xdsl_body_holds(const tMsg* msg, size_t len, const char* func)
{
    if (msg_body_len(msg) >= len)
        return true;
    error_report(REPORT_SYSLOG | REPORT_STDERR, SEV_NOTE, XDSL_CTRL_SRC " %s(): message %u of %zu bytes is too short, dropped",
                 func, msg_type(msg), msg_body_len(msg));
    return false;
}
