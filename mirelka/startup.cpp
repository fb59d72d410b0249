#include "processes.h"

#include "board_path.h"
#include "byte_order.h"
#include "error_report.h"
#include "messages.h"
#include "msg_types.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#define PROC_SRC "../mirelka/source/processes"

namespace {

constexpr int CHECK_INTERVAL_S = 4;
constexpr int READY_POLL_MS = 500;
// Held by the running system: slot 0 and every task share the descriptor
// (inherited at the fork, closed at an exec), so the lock is free only once
// the last of them has ended.
constexpr const char* SYSTEM_LOCK = "/home/ctrlhost.lock";

// The lock's file while this slot 0 holds it; removed when the system ends.
std::string lock_path;

// The table of the running system, as start_processes was given it.
const tProcessRow* process_table = nullptr;

char* title = nullptr;
size_t title_len = 0;

// Slot 0's signals reach its main flow through this pipe.
int signal_pipe[2] = {-1, -1};
volatile sig_atomic_t term_requested = 0;
volatile sig_atomic_t check_requested = 0;

void set_process_title(uint32_t slot)
{
    if (title == nullptr)
        return;
    memset(title, 0, title_len);
    strncpy(title, process_name(slot), title_len);
}

void wake_slot0()
{
    int saved = errno;
    ssize_t ignored = write(signal_pipe[1], "", 1);
    (void)ignored;
    errno = saved;
}

// In slot 0 the work is done in the main flow (slot0_signal_actions). A task
// passes the request on to slot 0 and ends at once, even when it is blocked
// in a write to a full queue; only async-signal-safe calls are made here.
// A task also gets SIGTERM when slot 0 has ended (fork_process); slot 0's pid
// may then belong to another process, so it is signalled only while it is
// still the task's parent.
void sigterm_handler(int)
{
    if (OwnProcessId == TIMER_TASK) {
        term_requested = 1;
        wake_slot0();
        return;
    }
    signal(SIGTERM, SIG_IGN);
    if (a1Pid[TIMER_TASK] > 0 && getppid() == a1Pid[TIMER_TASK])
        kill(a1Pid[TIMER_TASK], SIGTERM);
    _exit(0);
}

void sigalrm_handler(int)
{
    check_requested = 1;
    wake_slot0();
}

void stop_system()
{
    signal(SIGTERM, SIG_IGN);
    exit(0);
}

void slot0_signal_actions()
{
    if (term_requested)
        stop_system();
    if (check_requested) {
        check_requested = 0;
        int status;
        if (waitpid(-1, &status, WNOHANG) != 0)
            stop_system();
    }
}

bool install_handler(int sig, void (*handler)(int))
{
    struct sigaction sa {};
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    return sigaction(sig, &sa, nullptr) == 0;
}

void open_signal_pipe()
{
    if (pipe2(signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        error_report(REPORT_SYSLOG | REPORT_ONLINE | REPORT_STDERR, SEV_FATAL_ERRNO,
                     PROC_SRC " %s(): Cannot install SIGTERM handler!", __func__);
    set_msg_wakeup(signal_pipe[0], slot0_signal_actions);
}

void close_signal_pipe()
{
    for (int& fd : signal_pipe) {
        if (fd >= 0)
            close(fd);
        fd = -1;
    }
    set_msg_wakeup(-1, nullptr);
}

void stop_check_timer()
{
    itimerval off{};
    setitimer(ITIMER_REAL, &off, nullptr);
}

// A task that ended before it was ready may have made its queue: that is
// removed; anything else under the queue's name is not the system's.
void remove_queue_of_unready_task(uint32_t slot)
{
    std::string path = msg_queue_path(slot);
    struct stat st {};
    if (lstat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode))
        unlink(path.c_str());
}

// Runs whenever slot 0 ends through exit: the tasks are stopped in slot
// order, each waited for before the next, and every queue is removed.
void exit_handler()
{
    if (OwnProcessId != TIMER_TASK || getpid() != a1Pid[TIMER_TASK])
        return;
    signal(SIGTERM, SIG_IGN);
    stop_check_timer();
    remove_rcv_msg_queue_np(TIMER_TASK);
    for (uint32_t slot = 1; slot < NOF_PROCESSES; ++slot) {
        if (a1Pid[slot] != 0) {
            kill_process(a1Pid[slot], SIGTERM);
            while (waitpid(a1Pid[slot], nullptr, 0) < 0 && errno == EINTR) {
            }
            a1Pid[slot] = 0;
            remove_rcv_msg_queue_np(slot);
        } else if (process_table[slot].fork) {
            remove_queue_of_unready_task(slot);
        }
    }
    deinit_messages();
    // Every task has ended, so nobody holds the lock any more.
    if (!lock_path.empty())
        unlink(lock_path.c_str());
}

void send_msg_process(uint32_t dest, uint16_t type, pid_t pid)
{
    tMsg* msg = create_msg(type, 4);
    put_be32(msg_body(msg), uint32_t(pid));
    snd_msg_np(dest, &msg, 1);
}

// Slot 0's side of the handshake: the child's ready message, or the end of
// the child before it (then start-up cannot complete and the system stops).
// Anything else that comes meanwhile (a timer request, a text command) is
// kept for the timer service.
void wait_for_ready(uint32_t slot)
{
    std::vector<tMsg*> early;
    for (;;) {
        tMsg* msg = nullptr;
        if (rcv_msg_ex_np(TIMER_TASK, &msg, nullptr, READY_POLL_MS) == 0) {
            if (msg_type(msg) != MSG_PROCESS_READY) {
                early.push_back(msg);
                continue;
            }
            release_msg(&msg);
            for (tMsg* kept : early)
                hold_rcv_msg(kept);
            return;
        }
        if (waitpid(a1Pid[slot], nullptr, WNOHANG) == a1Pid[slot]) {
            a1Pid[slot] = 0;
            error_report(REPORT_SYSLOG | REPORT_ONLINE | REPORT_STDERR, SEV_FATAL,
                         PROC_SRC " %s(): Task %s ended before it was ready", __func__, process_name(slot));
        }
    }
}

// One system per board: a second ctrlhost would replace the queues of the
// running one before its own start-up fails. So the lock comes first, before
// any queue, device or title is touched.
// The lock's file is removed when the system ends; a start that opened it
// just before that holds a file that is no longer there and tries again.
void lock_system()
{
    std::string path = board_path(SYSTEM_LOCK);
    // The board has its /home; a bare board root (mktemp -d) gets one.
    std::string home = board_path("/home");
    if (mkdir(home.c_str(), 0755) != 0 && errno != EEXIST)
        error_report(REPORT_SYSLOG | REPORT_STDERR, SEV_FATAL_ERRNO, PROC_SRC " %s(): Cannot make %s", __func__,
                     home.c_str());
    for (;;) {
        int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0)
            error_report(REPORT_SYSLOG | REPORT_STDERR, SEV_FATAL_ERRNO, PROC_SRC " %s(): Cannot open %s", __func__,
                         path.c_str());
        if (flock(fd, LOCK_EX | LOCK_NB) != 0)
            error_report(REPORT_SYSLOG | REPORT_STDERR, SEV_FATAL,
                         PROC_SRC " %s(): ctrlhost already runs here (%s is held), not started", __func__, path.c_str());
        struct stat held {}, named {};
        if (fstat(fd, &held) == 0 && stat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
            held.st_ino == named.st_ino) {
            lock_path = path;
            return;
        }
        close(fd);
    }
}

} // namespace

void create_single_process(uint32_t slot)
{
    pid_t pid = fork_process();
    if (pid < 0)
        error_report(REPORT_SYSLOG | REPORT_ONLINE | REPORT_STDERR, SEV_FATAL_ERRNO, PROC_SRC " %s(): Error on fork", __func__);
    if (pid > 0) {
        a1Pid[slot] = pid;
        wait_for_ready(slot);
        return;
    }
    close_signal_pipe();
    OwnProcessId = slot;
    a1Pid[slot] = getpid();
    install_handler(SIGTERM, sigterm_handler);
    set_process_title(slot);
    init_messages_np();
    create_rcv_msg_queue_np(slot);
    signal(SIGPIPE, SIG_IGN);
    const tProcessRow& row = process_table[slot];
    if (row.init_function != nullptr)
        row.init_function();
    send_msg_process(TIMER_TASK, MSG_PROCESS_READY, getpid());
    wait_for_process_start(slot);
    end_process(row.main_function());
}

int start_processes(const tProcessTable& table, int argc, char** argv)
{
    process_table = table;
    lock_system();
    if (argc > 1) {
        title = argv[1];
        title_len = strlen(argv[1]);
        title[-1] = '-';
    }
    memset(a1Pid, 0, sizeof a1Pid);
    OwnProcessId = TIMER_TASK;
    a1Pid[TIMER_TASK] = getpid();
    set_process_title(TIMER_TASK);
    init_messages_np();
    create_rcv_msg_queue_np(TIMER_TASK);
    process_table[TIMER_TASK].init_function();

    open_signal_pipe();
    if (!install_handler(SIGTERM, sigterm_handler))
        error_report(REPORT_SYSLOG | REPORT_ONLINE | REPORT_STDERR, SEV_FATAL_ERRNO,
                     PROC_SRC " %s(): Cannot install SIGTERM handler!", __func__);
    signal(SIGPIPE, SIG_IGN);
    // Registered before the forks, so that a start-up that fails half way
    // still stops the tasks already running.
    if (atexit(exit_handler) != 0)
        error_report(REPORT_SYSLOG | REPORT_ONLINE | REPORT_STDERR, SEV_FATAL_ERRNO,
                     PROC_SRC " %s(): Cannot install process exit handler!", __func__);

    for (uint32_t slot = 1; slot < NOF_PROCESSES; ++slot)
        if (process_table[slot].fork)
            create_single_process(slot);
    for (uint32_t slot = 1; slot < NOF_PROCESSES; ++slot)
        if (process_table[slot].start)
            send_msg_process(slot, MSG_PROCESS_START, a1Pid[slot]);

    install_handler(SIGALRM, sigalrm_handler);
    itimerval check{{CHECK_INTERVAL_S, 0}, {CHECK_INTERVAL_S, 0}};
    setitimer(ITIMER_REAL, &check, nullptr);
    return process_table[TIMER_TASK].main_function();
}
