// Process slots, the process table and the start-up of ctrlhost: slot 0 forks
// one process per task row, completes the ready/start handshake with each and
// then runs the timer service; the end of any task stops the whole system.
#pragma once

#include <cstdint>
#include <sys/types.h>

enum : uint32_t {
    TIMER_TASK = 0,
    DRV_COMM = 1,
    TCPDUMP = 2,
    OAM_TASK = 3,
    COMMON_CTRL = 4,
    LINE_MODE_CTRL = 5,
    TEST_CTRL = 6,
    ATM_BERT = 7,
    XDSL_CTRL = 8,
    EXT_VOIP_PROCESS = 9,
    EXT_IP_TV_PROCESS = 10,
    MODEMD = 11,
    TOLP = 12,
    NOF_PROCESSES = 13, // also "no process"
};

constexpr int PROCESS_NAME_LEN = 20;

// One row of a process table. The program that starts the system defines its
// table and hands it to start_processes (ctrlhost's is in ppc_base, a test
// program has its own): the library itself names no table.
struct tProcessRow {
    const char* name;
    int (*main_function)();
    void (*init_function)();
    uint8_t fork;
    uint8_t start;
};
using tProcessTable = tProcessRow[NOF_PROCESSES];

extern uint32_t OwnProcessId;
extern pid_t a1Pid[NOF_PROCESSES];

// Slot name (the FIFO name and process title); "overflow..." above 12.
const char* process_name(uint32_t slot);

// Runs the system of the table, which must outlive it: slot 0 here, the
// rows' tasks forked.
int start_processes(const tProcessTable& table, int argc, char** argv);
// A forked task's wait for its start message (after its ready message).
void wait_for_process_start(uint32_t slot);
void create_single_process(uint32_t slot);

// Every fork of the system goes through fork_process: it flushes standard
// output first (so buffered text is not printed twice) and marks the child,
// which then ends through end_process with _exit, never running the exit
// handlers of its parent. The child gets SIGTERM (its default action, until
// it installs its own) when its parent ends, however the parent ends.
pid_t fork_process();
[[noreturn]] void end_process(int status);

// Set only by the fuzz harnesses in fuzz/: end_process calls it first, and it
// does not return (it ends the run of one input), so that the system's own
// end of a process (error_report severity 2 and 3, end_process) is told apart
// from a crash. The system itself never sets it.
extern void (*end_process_hook)(int status);

// The one way to signal a process: a pid <= 0 would address a whole process
// group (the test runner's included), so it is refused with a report.
int kill_process(pid_t pid, int sig);
