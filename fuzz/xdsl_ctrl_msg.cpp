// xdsl_ctrl's states and relays: any sequence of the messages it takes (the
// controller's start 247, stop 249, requests 251 and statistics 258, 259,
// 261, 262, modemd's ready 248, indications 252 and answers 257, the
// watcher's pid 253 and end 254 reports, oam_task's statistics 264, the
// text-file requests 12, the date and time 13, timer expiries 232, and any
// other type), with any tCtrl and any body, taken through the task's own
// loop (serve_xdsl_ctrl). Every input starts with modemd not running.
//
// No process is started per input: the target plays the supervisor
// (start_supervisor_hook). A start gets the target's own pid as its
// watcher's, which is no child of the task, so every end report counts as
// the watcher's own and a watcher looked for is always gone. modemd is one
// child of the target that ignores SIGTERM; a step may write its pid into
// the body, so that 253 names the real program and the stop signals reach
// it. The target plays slot 0 too: it keeps the timer requests, and a step
// may send the expiry of one of them. modemd's ready message is passed on
// after a pause of two seconds: while the task runs, the target's nanosleep
// returns at once.
//
// What is sound: the program started is modemd, with no argument; every
// message to drv_comm fits a frame to the controller.
//
// Input: steps until the input ends, each
//   [0] selector: a type of TYPES, another type (u16 LE follows), or the
//       expiry of a kept timer request ([1] which, counted from the newest)
//   [1..3] tCtrl, [4..5] body length (LE, 0 to 398), [6] offset of
//       modemd's pid in the body (none when past its end), the body
#include "fuzz_kit.h"
#include "task_target.h"
#include "xdsl_ctrl.h"
#include "xdsl_ctrl_data.h"

#include "byte_order.h"
#include "msg_types.h"
#include "processes.h"
#include "supervisor.h"

#include <csignal>
#include <ctime>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr uint16_t TYPES[] = {
    MSG_XDSL_START,     MSG_XDSL_CTRL_READY, MSG_XDSL_STOP,      MSG_XDSL_REQ,       MSG_XDSL_IND,
    MSG_XDSL_CTRL_PID,  MSG_XDSL_CTRL_EXIT,  MSG_XDSL_INFO_CNF,  MSG_XDSL_STAT_START, MSG_XDSL_STAT_STOP,
    MSG_XDSL_STAT_RESET, MSG_XDSL_STAT_REQ,  MSG_ATM_STATISTICS, MSG_TEXT_FILE_REQ,  MSG_DATE_TIME,
    MSG_TIMER_EXPIRED,
};

thread_local bool skip_sleeps = false;

pid_t play_supervisor(const tSupervision& supervision, const std::vector<std::string>& argv)
{
    if (supervision.owner != XDSL_CTRL || argv.size() != 1 || argv[0] != "modemd")
        fuzz::fail("a program is started that is not modemd alone");
    return getpid();
}

struct Task : fuzz::PlayedTask {
    Task() : PlayedTask(XDSL_CTRL, play_supervisor, {SIGTERM}) {}

    // modemd not running, no request held, no timer: xdsl_ctrl as it starts.
    void reset()
    {
        release_msg(&tXdslCtrl.held_request);
        init_xdsl_ctrl_data();
        clean_up();
    }

    void serve()
    {
        skip_sleeps = true;
        while (serve_xdsl_ctrl(0)) {
        }
        skip_sleeps = false;
    }
};

// One message into xdsl_ctrl's queue, as a sender writes it.
bool write_step(Task& task, fuzz::InputReader& in) { return task.write_message(in, TYPES); }

} // namespace

// In place of the C library's: no pause while the task serves a step.
extern "C" int nanosleep(const timespec* request, timespec* remaining)
{
    if (skip_sleeps)
        return 0;
    return int(syscall(SYS_nanosleep, request, remaining));
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Task task;
    return fuzz::play_input(task, data, size, write_step);
}
