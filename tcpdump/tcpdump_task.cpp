#include "tcpdump_task.h"

#include "byte_order.h"
#include "capture_context.h"
#include "capture_worker.h"
#include "error_report.h"
#include "msg_types.h"
#include "processes.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#define TCPDUMP_SRC "../tcpdump/source/tcpdump"

namespace {

constexpr uint8_t CAPTURE_ROUTING_CLASS = 1;
constexpr uint32_t SEARCH_TIMER_TAG = 0x0001u << 16;

// SIGCHLD only writes a byte here; the loop reaps in its main flow.
int child_pipe[2] = {-1, -1};

void sigchld_handler(int)
{
    int saved = errno;
    char byte = 0;
    ssize_t n = write(child_pipe[1], &byte, 1);
    (void)n;
    errno = saved;
}

void install_child_watch()
{
    if (pipe2(child_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        error_report(REPORT_SYSLOG | REPORT_STDERR, SEV_FATAL_ERRNO, "<!>Failure: tcpdump_task(). pipe\n");
    struct sigaction sa = {};
    sa.sa_handler = sigchld_handler;
    sa.sa_flags = SA_RESTART | SA_NOCLDSTOP;
    sigemptyset(&sa.sa_mask);
    if (sigaction(SIGCHLD, &sa, nullptr) != 0)
        error_report(REPORT_SYSLOG | REPORT_STDERR, SEV_FATAL_ERRNO, "<!>Failure: tcpdump_task(). SIGCHLD handler\n");
}

void send_to_requester(const tCaptureContext& ctx, uint16_t type, const uint8_t* body, uint16_t len)
{
    tMsg* msg = create_msg(type, len);
    set_msg_tctrl(msg, CAPTURE_ROUTING_CLASS, ctx.line_mode_id, 0);
    memcpy(msg_body(msg), body, len);
    snd_msg_np(ctx.requester, &msg, 1);
}

void send_msg_capture_started(const tCaptureContext& ctx, uint8_t status)
{
    uint8_t body[CAP_STARTED_LEN];
    body[CAP_STARTED_FLAG] = status;
    body[CAP_STARTED_CONTEXT] = ctx.context_index;
    send_to_requester(ctx, MSG_CAPTURE_STARTED, body, CAP_STARTED_LEN);
}

void send_msg_capture_ended(const tCaptureContext& ctx)
{
    uint8_t body[CAP_ENDED_LEN];
    body[CAP_ENDED_CONTEXT] = ctx.context_index;
    send_to_requester(ctx, MSG_CAPTURE_ENDED, body, CAP_ENDED_LEN);
}

void stop_search_timer(tCaptureContext& ctx)
{
    if (!ctx.search_timer_running)
        return;
    stop_timer(&ctx.search_timer);
    ctx.search_timer_running = 0;
}

bool body_holds(const tMsg* msg, size_t len)
{
    if (msg_body_len(msg) >= len)
        return true;
    error_report(REPORT_SYSLOG | REPORT_STDERR, SEV_NOTE, "<!> tcpdump_task(): message %u of %zu bytes is too short, dropped\n",
                 msg_type(msg), msg_body_len(msg));
    return false;
}

// The context that a message addresses: body byte 0 and the line-mode id of
// its tCtrl; nothing when either is out of range.
tCaptureContext* select_context(const tMsg* msg)
{
    uint8_t index = msg_body(msg)[0];
    uint8_t lm = msg_tctrl(msg)[1];
    if (index >= NOF_CAPTURE_CONTEXTS || lm >= NOF_CAPTURE_LINE_MODES) {
        error_report(REPORT_SYSLOG | REPORT_STDERR, SEV_NOTE,
                     "<!> tcpdump_task(): message %u for context %u of line mode %u, dropped\n", msg_type(msg),
                     index, lm);
        return nullptr;
    }
    pGlobal = &tGlobal[index][lm];
    return pGlobal;
}

void capture_start_rcvd(tMsg** msg)
{
    tCaptureContext* ctx = capture_request_intake(*msg);
    if (ctx == nullptr)
        return;
    if (ctx->worker_pid != 0) {
        // A second start for a busy context: the requester learns that no
        // worker started, and the running capture goes on.
        send_msg_capture_started(*ctx, 0);
        error_report(REPORT_SYSLOG | REPORT_STDERR, SEV_NOTE, "Assertion failed (%s: %d)\n", TCPDUMP_SRC, __LINE__);
        return;
    }
    const uint8_t* body = msg_body(*msg);
    if (body[CAP_REQ_MDI_ON] == 1 && body[CAP_REQ_MDI_MODE] == MDI_MODE_AUTO) {
        stop_search_timer(*ctx);
        ctx->search_timer.user_id = SEARCH_TIMER_TAG | uint32_t(ctx->line_mode_id) << 8 | ctx->context_index;
        start_timer(&ctx->search_timer, get_be16(body + CAP_REQ_SEARCH_TIME));
        ctx->search_timer_running = 1;
    }
    sigset_t before;
    block_worker_signals(&before);
    pid_t pid = fork_process();
    if (pid < 0)
        error_report(REPORT_SYSLOG | REPORT_STDERR, SEV_FATAL_ERRNO, "<!>Failure: tcpdump_task(). fork Worker.[%s]\n",
                     strerror(errno));
    if (pid == 0) {
        signal(SIGCHLD, SIG_DFL);
        close(child_pipe[0]);
        close(child_pipe[1]);
        tcpdump_worker(*msg);
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    ctx->worker_pid = pid;
}

// The worker's end: the context is idle again and the requester hears 231.
void worker_gone(tCaptureContext& ctx)
{
    ctx.worker_pid = 0;
    stop_search_timer(ctx);
}

void capture_status_rcvd(tMsg** msg)
{
    if (!body_holds(*msg, CAP_STATUS_LEN))
        return;
    tCaptureContext* ctx = select_context(*msg);
    if (ctx == nullptr)
        return;
    uint32_t kind = get_be32(msg_body(*msg) + 1);
    bool final_status = kind == CAPTURE_ENDED || kind == CAPTURE_FAILED;
    if (final_status && ctx->worker_pid != 0) {
        while (waitpid(ctx->worker_pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        worker_gone(*ctx);
    }
    if (kind == CAPTURE_STARTED)
        send_msg_capture_started(*ctx, 1);
    snd_msg_np(ctx->requester, msg, 1);
    if (final_status)
        send_msg_capture_ended(*ctx);
}

void timer_expired_rcvd(tMsg** msg)
{
    if (!body_holds(*msg, TIMER_ID_LEN))
        return;
    tTimerId id = get_timer_id(msg_body(*msg));
    uint8_t lm = uint8_t(id.user_id >> 8);
    uint8_t index = uint8_t(id.user_id);
    if (index >= NOF_CAPTURE_CONTEXTS || lm >= NOF_CAPTURE_LINE_MODES)
        return;
    tCaptureContext& ctx = tGlobal[index][lm];
    pGlobal = &ctx;
    if (!ctx.search_timer_running || !same_timer_id(id, ctx.search_timer))
        return;
    ctx.search_timer_running = 0;
    if (ctx.worker_pid != 0)
        kill_process(ctx.worker_pid, SIGUSR2);
}

// A worker that ended without its final status (killed, crashed): the
// requester gets the failure and the end as from a worker that failed, and
// the context is free again.
void worker_lost(tCaptureContext& ctx)
{
    error_report(REPORT_SYSLOG | REPORT_STDERR, SEV_NOTE, "<!> tcpdump_task(): worker %d of context %u ended without status\n",
                 int(ctx.worker_pid), ctx.context_index);
    worker_gone(ctx);
    tMsg* status = create_capture_status(ctx, CAPTURE_FAILED);
    snd_msg_np(ctx.requester, &status, 1);
    send_msg_capture_ended(ctx);
}

// Runs only when the queue is empty: a worker's final status, written before
// it exits, has been handled by then and its context is idle.
void reap_workers()
{
    char bytes[64];
    while (read(child_pipe[0], bytes, sizeof bytes) > 0) {
    }
    for (;;) {
        pid_t pid = waitpid(-1, nullptr, WNOHANG);
        if (pid <= 0)
            return;
        for (auto& row : tGlobal)
            for (tCaptureContext& ctx : row)
                if (ctx.worker_pid == pid)
                    worker_lost(ctx);
    }
}

struct tCaptureHandler {
    uint16_t type;
    void (*handler)(tMsg** msg);
};

const tCaptureHandler capture_handlers[] = {
    {MSG_CAPTURE_START, capture_start_rcvd},
    {MSG_CAPTURE_STOP, capture_stop_rcvd},
    {MSG_CAPTURE_STATUS, capture_status_rcvd},
    {MSG_TIMER_EXPIRED, timer_expired_rcvd},
};

void dispatch(tMsg** msg)
{
    for (const tCaptureHandler& row : capture_handlers)
        if (row.type == msg_type(*msg)) {
            row.handler(msg);
            return;
        }
    error_report(REPORT_SYSLOG | REPORT_STDERR, SEV_FATAL, "Assertion failed (%s: %d)\n", TCPDUMP_SRC, __LINE__);
}

} // namespace

void init_capture_contexts()
{
    for (int index = 0; index < NOF_CAPTURE_CONTEXTS; ++index)
        for (int lm = 0; lm < NOF_CAPTURE_LINE_MODES; ++lm) {
            tCaptureContext& ctx = tGlobal[index][lm];
            ctx = {};
            ctx.context_index = uint8_t(index);
            ctx.line_mode_id = uint8_t(lm);
            // Only line_mode_ctrl asks for captures: a stop for a context
            // that never saw a start is answered there, not to slot 0.
            ctx.requester = LINE_MODE_CTRL;
        }
    pGlobal = nullptr;
}

void capture_stop_rcvd(tMsg** msg)
{
    if (!body_holds(*msg, CAP_STOP_LEN))
        return;
    tCaptureContext* ctx = select_context(*msg);
    if (ctx == nullptr)
        return;
    stop_search_timer(*ctx);
    if (ctx->worker_pid != 0)
        kill_process(ctx->worker_pid, SIGUSR1);
    else
        send_msg_capture_ended(*ctx);
}

tCaptureContext* capture_request_intake(const tMsg* msg)
{
    if (!body_holds(msg, CAP_REQ_LEN))
        return nullptr;
    const uint8_t* body = msg_body(msg);
    // Only line_mode_ctrl asks for captures. Another slot gets no answer: it
    // may have no reader, and a send to it would end the task.
    uint32_t requester = get_be32(body + CAP_REQ_REQUESTER);
    if (requester != LINE_MODE_CTRL) {
        error_report(REPORT_SYSLOG | REPORT_STDERR, SEV_NOTE, "<!> tcpdump_task(): capture request from slot %u, refused\n",
                     requester);
        return nullptr;
    }
    tCaptureContext* ctx = select_context(msg);
    if (ctx == nullptr)
        return nullptr;
    ctx->requester = requester;
    // The worker's two paths are file capture (0) and MDI analysis (1); any
    // other value would take the MDI path without its analysis.
    uint8_t mdi_on = body[CAP_REQ_MDI_ON];
    if (mdi_on > 1) {
        send_msg_capture_started(*ctx, 0);
        error_report(REPORT_SYSLOG | REPORT_STDERR, SEV_NOTE, "<!> tcpdump_task(): capture request with MDI byte %u refused\n",
                     mdi_on);
        return nullptr;
    }
    if (mdi_on == 1 && body[CAP_REQ_MDI_MODE] == MDI_MODE_AUTO && get_be16(body + CAP_REQ_SEARCH_TIME) == 0) {
        send_msg_capture_started(*ctx, 0);
        error_report(REPORT_SYSLOG | REPORT_STDERR, SEV_NOTE, "<!> tcpdump_task(): automatic stream search of 0 s refused\n");
        return nullptr;
    }
    return ctx;
}

int tcpdump_task()
{
    init_capture_contexts();
    install_child_watch();
    const int fds[] = {child_pipe[0], -1};
    for (;;) {
        tMsg* msg = nullptr;
        int got = rcv_msg_extended_np(TCPDUMP, &msg, fds, -1);
        if (msg == nullptr) {
            if (got == 0)
                reap_workers();
            continue;
        }
        dispatch(&msg);
        release_msg(&msg);
    }
}
