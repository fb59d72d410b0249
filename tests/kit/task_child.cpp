#include "task_child.h"

#include "byte_order.h"
#include "child_process.h"
#include "messages.h"
#include "msg_types.h"
#include "processes.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kit {

namespace {

constexpr int READY_TIMEOUT_MS = 5000;
constexpr int READY_POLL_MS = 50;

[[noreturn]] void run_task(uint32_t slot, const std::function<void()>& init, int (*main_function)(),
                           const std::string& out_path, const std::string& err_path)
{
    output_to_files(out_path, err_path);
    OwnProcessId = slot;
    a1Pid[slot] = getpid();
    init_messages_np();
    create_rcv_msg_queue_np(slot);
    signal(SIGPIPE, SIG_IGN);
    if (init)
        init();
    tMsg* ready = create_msg(MSG_PROCESS_READY, 4);
    put_be32(msg_body(ready), uint32_t(getpid()));
    snd_msg_np(TIMER_TASK, &ready, 1);
    wait_for_process_start(slot);
    end_process(main_function());
}

} // namespace

TaskChild::TaskChild(uint32_t slot, const std::function<void()>& init, int (*main_function)(), SlotQueue& slot0)
{
    static int counter = 0;
    std::string base = std::string(std::getenv("BOARD_ROOT")) + "/task_" + process_name(slot) + "_" +
                       std::to_string(counter++);
    out_path_ = base + ".out";
    err_path_ = base + ".err";
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    pid_ = fork_process();
    if (pid_ == 0) {
        setpgid(0, 0);
        run_task(slot, init, main_function, out_path_, err_path_);
    }
    if (pid_ < 0)
        return;
    // Both sides set the group, so it stands whichever runs first.
    setpgid(pid_, pid_);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(READY_TIMEOUT_MS);
    while (std::chrono::steady_clock::now() < deadline && !wait(0)) {
        if (slot0.wait_for(MSG_PROCESS_READY, READY_POLL_MS)) {
            send_to_slot(slot, MSG_PROCESS_START, {0, 0, 0, 0});
            started_ = true;
            return;
        }
    }
}

// Whether the task's group may still hold a process. Once the task is
// reaped, its members are children of the test (the task's children came to
// the test as orphans) or below one; a group without members is not
// signalled, as its id may be another's by then.
bool TaskChild::group_runs()
{
    if (!status_)
        return true;
    for (;;) {
        pid_t reaped = waitpid(-pid_, nullptr, WNOHANG);
        if (reaped == 0)
            return true;
        if (reaped < 0 && errno != EINTR)
            return false;
    }
}

TaskChild::~TaskChild()
{
    if (pid_ <= 0)
        return;
    if (group_runs())
        killpg(pid_, SIGKILL);
    while (waitpid(-pid_, nullptr, 0) > 0 || errno == EINTR) {
    }
}

std::optional<int> TaskChild::wait(int timeout_ms) { return wait_child(pid_, &status_, timeout_ms); }

void TaskChild::signal(int sig)
{
    if (!status_ && pid_ > 0)
        kill_process(pid_, sig);
}

} // namespace kit
