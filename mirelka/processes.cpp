#include "processes.h"

#include "error_report.h"
#include "messages.h"
#include "msg_types.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <sys/prctl.h>
#include <unistd.h>
#include <vector>

#define PROC_SRC "../mirelka/source/processes"

uint32_t OwnProcessId = TIMER_TASK;
pid_t a1Pid[NOF_PROCESSES];
void (*end_process_hook)(int status) = nullptr;

namespace {

const char* const process_names[NOF_PROCESSES] = {
    "timer_task",     "drv_comm",  "tcpdump",          "oam_task",          "common_ctrl",
    "line_mode_ctrl", "test_ctrl", "atm_bert",         "xdsl_ctrl",         "ext_voip_process",
    "ext_ip_tv_process", "modemd", "tolp",
};

bool forked_child = false;

} // namespace


const char* process_name(uint32_t slot) { return slot < NOF_PROCESSES ? process_names[slot] : "overflow..."; }

pid_t fork_process()
{
    pid_t parent = getpid();
    fflush(stdout);
    fflush(stderr);
    pid_t pid = fork();
    if (pid == 0) {
        forked_child = true;
        msg_layer_after_fork();
        signal(SIGTERM, SIG_DFL);
        signal(SIGALRM, SIG_DFL);
        // No child outlives the process that forked it, even one killed
        // with SIGKILL: its end sends the child SIGTERM. A parent that ended
        // before the request was made sends nothing, so that end is looked
        // for once here.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent)
            end_process(1);
    }
    return pid;
}

void end_process(int status)
{
    if (end_process_hook != nullptr)
        end_process_hook(status);
    if (!forked_child)
        exit(status);
    fflush(nullptr);
    _exit(status);
}

int kill_process(pid_t pid, int sig)
{
    if (pid <= 0) {
        error_report(REPORT_SYSLOG | REPORT_STDERR, SEV_NOTE, PROC_SRC " %s(): refused to signal pid %d\n", __func__,
                     int(pid));
        return -1;
    }
    return kill(pid, sig);
}

// A task's side of the handshake. Tasks started before it may already send
// to it (drv_comm routes the controller's frames at once), so whatever comes
// before the start message is kept for the main function, not taken for it.
void wait_for_process_start(uint32_t slot)
{
    std::vector<tMsg*> early;
    for (;;) {
        tMsg* msg = rcv_msg_np(slot, 0);
        if (msg_type(msg) == MSG_PROCESS_START) {
            release_msg(&msg);
            break;
        }
        early.push_back(msg);
    }
    for (tMsg* msg : early)
        hold_rcv_msg(msg);
}
