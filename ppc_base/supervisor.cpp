#include "supervisor.h"

#include "byte_order.h"
#include "error_report.h"
#include "messages.h"
#include "processes.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#define SUPERVISOR_SRC "../ppc_base/source/supervisor"

namespace {

constexpr uint16_t REPORT_DEST = REPORT_SYSLOG | REPORT_ONLINE | REPORT_STDERR;

// A supervisor's last step, from its ended message to its exit, and how
// often the task looks whether it has been taken.
constexpr int SUPERVISOR_EXIT_MS = 1000;
constexpr long SUPERVISOR_EXIT_POLL_MS = 2;
// A supervisor whose program was killed, or that stops it itself, ends
// within its program's stop grace and that last step.
constexpr int SUPERVISOR_END_MS = 5000;

// Set in the supervisor process only.
volatile sig_atomic_t stop_requested = 0;
volatile sig_atomic_t stop_grace_over = 0;

void supervisor_sigterm(int) { stop_requested = 1; }
void supervisor_sigalrm(int) { stop_grace_over = 1; }
// Only ends the supervisor's wait in sigsuspend.
void supervisor_sigchld(int) {}

void install_handler(int sig, void (*handler)(int))
{
    struct sigaction sa {};
    sa.sa_handler = handler;
    sa.sa_flags = sig == SIGCHLD ? SA_NOCLDSTOP : 0;
    sigemptyset(&sa.sa_mask);
    sigaction(sig, &sa, nullptr);
}

void send_report(const tSupervision& sv, const tSupervisorReport& report, uint32_t value, pid_t program)
{
    uint16_t len = uint16_t(report.lead_len + 4 + (report.with_pid ? 4 : 0) + report.tail_len);
    tMsg* msg = create_msg(report.type, len);
    set_msg_tctrl(msg, sv.ctrl);
    uint8_t* p = msg_body(msg);
    memcpy(p, report.lead, report.lead_len);
    p += report.lead_len;
    put_be32(p, value);
    p += 4;
    if (report.with_pid) {
        put_be32(p, uint32_t(program));
        p += 4;
    }
    memcpy(p, report.tail, report.tail_len);
    snd_msg_np(sv.owner, &msg, 1);
}

// Level 3, in the program child: never returns.
[[noreturn]] void exec_program(const tSupervision& sv, const std::vector<std::string>& argv)
{
    // The stop signals of the tasks must reach the program even when
    // ctrlhost itself was started with them ignored (a background start).
    signal(SIGTERM, SIG_DFL);
    signal(SIGINT, SIG_DFL);
    signal(SIGQUIT, SIG_DFL);
    if (!sv.keep_output) {
        // The PC's own /dev/null, as on the board: nothing of the board lives there.
        int null_fd = open("/dev/null", O_WRONLY);
        if (null_fd >= 0) {
            dup2(null_fd, STDOUT_FILENO);
            dup2(null_fd, STDERR_FILENO);
            if (null_fd > STDERR_FILENO)
                close(null_fd);
        }
    }
    std::vector<char*> args;
    for (const std::string& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    error_report(REPORT_DEST, SEV_FATAL_ERRNO, "%s %s(): Error on execlp", sv.source, sv.program_function);
    end_process(1);
}

// The program's wait status. A stop of the supervisor on the way stops the
// program: SIGTERM, SIGKILL after the grace. The signals that the wait
// watches stay blocked except inside sigsuspend, so that none of them can
// come between the look at the flags and the wait.
int wait_for_program(const tSupervision& sv, pid_t program)
{
    sigset_t watched;
    sigemptyset(&watched);
    for (int sig : {SIGTERM, SIGALRM, SIGCHLD})
        sigaddset(&watched, sig);
    sigset_t waiting;
    sigprocmask(SIG_BLOCK, &watched, &waiting);
    for (int sig : {SIGTERM, SIGALRM, SIGCHLD})
        sigdelset(&waiting, sig);
    bool term_sent = false;
    bool kill_sent = false;
    for (;;) {
        int status = 0;
        pid_t reaped = waitpid(program, &status, WNOHANG);
        if (reaped == program || (reaped < 0 && errno != EINTR))
            return status;
        if (stop_requested && !term_sent) {
            kill_process(program, SIGTERM);
            term_sent = true;
            if (sv.stop_grace_s == 0)
                stop_grace_over = 1;
            else
                alarm(sv.stop_grace_s);
        }
        if (stop_grace_over && !kill_sent) {
            kill_process(program, SIGKILL);
            kill_sent = true;
        }
        sigsuspend(&waiting);
    }
}

// Level 2, in the supervisor: never returns. Its stop handlers are in place
// before the program is forked, so a stop cannot slip in unnoticed. The
// program child has SIGTERM back at its default (fork_process) before it
// takes the signal: the owner may signal it as soon as the started report
// is out, and the supervisor's handler, still in place in the new child,
// would swallow that stop. A task that has ended reads no report any more.
[[noreturn]] void supervise(const tSupervision& sv, const std::vector<std::string>& argv)
{
    install_handler(SIGTERM, supervisor_sigterm);
    install_handler(SIGALRM, supervisor_sigalrm);
    install_handler(SIGCHLD, supervisor_sigchld);
    sigset_t stop, before;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigprocmask(SIG_BLOCK, &stop, &before);
    pid_t program = fork_process();
    if (program < 0)
        error_report(REPORT_DEST, SEV_FATAL_ERRNO, "%s %s(): Error on fork", sv.source, sv.supervisor_function);
    if (program == 0) {
        sigprocmask(SIG_SETMASK, &before, nullptr);
        exec_program(sv, argv);
    }
    sigprocmask(SIG_SETMASK, &before, nullptr);
    send_report(sv, sv.started, uint32_t(program), program);
    int status = wait_for_program(sv, program);
    if (msg_queue_has_reader(sv.owner))
        send_report(sv, sv.ended, uint32_t(status), program);
    end_process(0);
}

// The parent and the start time of a process from /proc: false when it
// cannot be read (the process has gone).
bool read_process_stat(pid_t pid, int* ppid, unsigned long long* start_time)
{
    char path[32];
    snprintf(path, sizeof path, "/proc/%d/stat", int(pid));
    FILE* file = fopen(path, "r");
    if (file == nullptr)
        return false;
    char line[1024];
    size_t n = fread(line, 1, sizeof line - 1, file);
    fclose(file);
    line[n] = '\0';
    // "pid (name) state ppid ... starttime ...": the name may hold blanks
    // and brackets; the start time is the 22nd field.
    const char* close = strrchr(line, ')');
    char state;
    return close != nullptr && sscanf(close + 1,
                                      " %c %d %*d %*d %*d %*d %*u %*u %*u %*u %*u %*u %*u %*d %*d %*d %*d %*d %*d %llu",
                                      &state, ppid, start_time) == 3;
}

pid_t parent_of(pid_t pid)
{
    int ppid = 0;
    unsigned long long start_time = 0;
    return read_process_stat(pid, &ppid, &start_time) ? ppid : -1;
}

// The supervisor's program child, 0 when it has none (not forked yet, or
// already reaped).
pid_t child_of(pid_t supervisor)
{
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/task/%d/children", int(supervisor), int(supervisor));
    FILE* file = fopen(path, "r");
    if (file == nullptr)
        return 0;
    int child = 0;
    if (fscanf(file, "%d", &child) != 1)
        child = 0;
    fclose(file);
    return is_supervised_program(supervisor, child) ? child : 0;
}

bool reap_supervisor_within(pid_t supervisor, int ms)
{
    const timespec poll_delay{0, SUPERVISOR_EXIT_POLL_MS * 1000000L};
    for (int waited = 0; !supervisor_gone(supervisor); waited += int(SUPERVISOR_EXIT_POLL_MS)) {
        if (waited >= ms)
            return false;
        nanosleep(&poll_delay, nullptr);
    }
    return true;
}

} // namespace

pid_t (*start_supervisor_hook)(const tSupervision& supervision, const std::vector<std::string>& argv) = nullptr;

pid_t start_supervised_program(const tSupervision& supervision, const std::vector<std::string>& argv)
{
    if (start_supervisor_hook != nullptr)
        return start_supervisor_hook(supervision, argv);
    pid_t supervisor = fork_process();
    if (supervisor < 0)
        error_report(REPORT_DEST, SEV_FATAL_ERRNO, "%s %s(): Error on fork", supervision.source, supervision.ctrl_function);
    if (supervisor == 0)
        supervise(supervision, argv);
    return supervisor;
}

bool is_supervised_program(pid_t supervisor, pid_t program)
{
    return supervisor > 0 && program > 0 && parent_of(program) == supervisor;
}

bool is_started_program(pid_t supervisor, pid_t program)
{
    if (is_supervised_program(supervisor, program))
        return true;
    return supervisor > 0 && program > 0 && parent_of(supervisor) == getpid() && kill(program, 0) != 0 &&
           errno == ESRCH;
}

int signal_supervised_program(pid_t supervisor, pid_t program, int sig)
{
    if (!is_supervised_program(supervisor, program)) {
        error_report(REPORT_SYSLOG | REPORT_STDERR, SEV_NOTE, SUPERVISOR_SRC " %s(): pid %d is not a program of supervisor %d",
                     __func__, int(program), int(supervisor));
        return -1;
    }
    return kill_process(program, sig);
}

bool reap_supervisor(pid_t supervisor) { return reap_supervisor_within(supervisor, SUPERVISOR_EXIT_MS); }

bool supervisor_gone(pid_t supervisor)
{
    if (supervisor <= 0)
        return true;
    pid_t r = waitpid(supervisor, nullptr, WNOHANG);
    return r == supervisor || (r < 0 && errno == ECHILD);
}

void end_supervised_program(pid_t supervisor, pid_t program)
{
    if (supervisor_gone(supervisor))
        return;
    if (!is_supervised_program(supervisor, program))
        program = child_of(supervisor);
    if (program > 0)
        kill_process(program, SIGKILL);
    else
        kill_process(supervisor, SIGTERM);
    if (reap_supervisor_within(supervisor, SUPERVISOR_END_MS))
        return;
    error_report(REPORT_SYSLOG | REPORT_STDERR, SEV_NOTE, SUPERVISOR_SRC " %s(): supervisor %d did not end, killed",
                 __func__, int(supervisor));
    kill_process(supervisor, SIGKILL);
    while (waitpid(supervisor, nullptr, 0) < 0 && errno == EINTR) {
    }
}

uint64_t process_start_time(pid_t pid)
{
    int ppid = 0;
    unsigned long long start_time = 0;
    return pid > 0 && read_process_stat(pid, &ppid, &start_time) ? start_time : 0;
}

int kill_orphaned_program(pid_t program, uint64_t start_time)
{
    if (start_time == 0 || process_start_time(program) != start_time)
        return -1;
    return kill_process(program, SIGKILL);
}
