// Supervised outside programs. The owning task forks a supervisor process;
// the supervisor forks the program child, which execs the program by name
// through PATH, reports a started message {pid} to the owning task, waits
// for the program and reports an ended message {wait status}, then ends.
// The task never blocks on the program: it reaps only the supervisor, after
// the ended message.
//
// A supervisor that gets SIGTERM (its task has ended: fork_process) stops its
// program: SIGTERM, and SIGKILL once the program's stop grace has passed; it
// reaps the program, reports the end to a task that still reads its queue,
// and ends. The program in turn gets SIGTERM when its supervisor ends.
#pragma once

#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

// Layout of one of the two reports: a big-endian u32 (the program's pid in
// the started message, its wait status in the ended one) with optional
// fields before and after it.
struct tSupervisorReport {
    uint16_t type;
    uint8_t lead_len;  // bytes before the u32 (a client index, a phase)
    uint8_t lead[4];
    uint8_t with_pid;  // ended message: the program's pid follows the status
    uint8_t tail_len;  // bytes after them (a PVC index)
    uint8_t tail[4];
};

struct tSupervision {
    const char* source;              // failure texts: "<source> <function>(): Error on fork"
    const char* ctrl_function;       // level 1 (the task's fork)
    const char* supervisor_function; // level 2 (the supervisor's fork)
    const char* program_function;    // level 3 (the exec)
    uint32_t owner;                  // slot that receives both reports
    uint8_t ctrl[3];                 // tCtrl of both reports
    tSupervisorReport started;
    tSupervisorReport ended;
    uint8_t keep_output;             // 1: standard output and error stay the task's
    uint32_t stop_grace_s;           // SIGTERM to SIGKILL when the supervisor is stopped (0: at once)
};

// Forks the supervisor and returns its pid in the task. argv[0] is the
// program name, searched through PATH. A failed fork is fatal for the task.
pid_t start_supervised_program(const tSupervision& supervision, const std::vector<std::string>& argv);

// Set only by the fuzz harnesses in fuzz/: start_supervised_program returns
// what it returns in place of forking the supervisor, so that a harness can
// play the supervisor and take a task through its states without a process
// per input. The system itself never sets it.
extern pid_t (*start_supervisor_hook)(const tSupervision& supervision, const std::vector<std::string>& argv);

// True while `program` is a child of `supervisor` (alive or not yet reaped).
// A pid taken from a started message is trusted only then: the queues carry
// no sender, and a stale pid may belong to another process by now.
bool is_supervised_program(pid_t supervisor, pid_t program);

// The check of a started report's pid: the supervisor's child, or a program
// that has already ended and been reaped while its supervisor, one of this
// task's children, is still there (a program that ends at once is gone
// before its owner reads the report). Such a pid is kept but never signalled:
// every signal checks is_supervised_program again.
bool is_started_program(pid_t supervisor, pid_t program);

// Signals the program only when it is the supervisor's child; -1 otherwise.
int signal_supervised_program(pid_t supervisor, pid_t program, int sig);

// Reaps a supervisor that has sent its ended message and is on its way
// out. It is waited for no longer than that last step takes: true once it is
// reaped (or is no child of this process), false when it still runs by then,
// which means the ended message was not its own.
bool reap_supervisor(pid_t supervisor);

// Reaps the supervisor if it has already ended, without waiting: true when
// it is gone, so that no report of it can follow.
bool supervisor_gone(pid_t supervisor);

// Ends a program that outlived its owner's wait for its stop or end (a
// program left running would overlap what the owner starts next): SIGKILL
// to the program (the reported pid, or else the supervisor's child), and
// the supervisor, which then reports the end and exits, is reaped. Without
// a program to signal, the supervisor stops it itself (SIGTERM, then
// SIGKILL after the grace). A supervisor that does not exit even then is
// killed and reaped: its program has gone or is no longer its child.
void end_supervised_program(pid_t supervisor, pid_t program);

// The start time of a process (clock ticks after boot), 0 when it cannot
// be read. Kept with a pid that was trusted as a supervisor's child, it
// tells that program apart from a later process with the same pid.
uint64_t process_start_time(pid_t pid);

// SIGKILL to a program that its supervisor left behind (the supervisor was
// killed, and the program ignored the SIGTERM of that end), only while the
// pid still names the process that started at `start_time`; -1 otherwise.
int kill_orphaned_program(pid_t program, uint64_t start_time);
