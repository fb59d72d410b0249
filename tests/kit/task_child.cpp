#include "task_child.h"

#include "byte_order.h"
#include "messages.h"
#include "msg_types.h"
#include "processes.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace kit {

namespace {

constexpr int READY_TIMEOUT_MS = 5000;
constexpr int READY_POLL_MS = 50;

[[noreturn]] void run_task(uint32_t slot, const std::function<void()>& init, int (*main_function)(),
                           const std::string& out_path, const std::string& err_path)
{
    int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(out, STDOUT_FILENO);
    dup2(err, STDERR_FILENO);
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
    pid_ = fork_process();
    if (pid_ == 0)
        run_task(slot, init, main_function, out_path_, err_path_);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(READY_TIMEOUT_MS);
    while (std::chrono::steady_clock::now() < deadline && !wait(0)) {
        if (slot0.wait_for(MSG_PROCESS_READY, READY_POLL_MS)) {
            send_to_slot(slot, MSG_PROCESS_START, {0, 0, 0, 0});
            started_ = true;
            return;
        }
    }
}

TaskChild::~TaskChild()
{
    if (!status_ && pid_ > 0) {
        kill_process(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
}

std::optional<int> TaskChild::wait(int timeout_ms)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!status_) {
        int status;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return status_;
}

void TaskChild::signal(int sig)
{
    if (!status_ && pid_ > 0)
        kill_process(pid_, sig);
}

} // namespace kit
