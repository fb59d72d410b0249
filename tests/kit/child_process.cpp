/*
 * Sends a child's standard output and error to files, and polls for the child's end, leaving its
 * result in the caller's optional.
 */
#include "child_process.h"

#include <chrono>
#include <fcntl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace kit {

void output_to_files(const std::string& out_path, const std::string& err_path)
{
    int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(out, STDOUT_FILENO);
    dup2(err, STDERR_FILENO);
}

std::optional<int> wait_child(pid_t pid, std::optional<int>* status, int timeout_ms)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    // A status kept from an earlier call ends the wait at once. A pid of 0 or less is never passed
    // to waitpid, which would take it for a group or any child.
    while (!*status && pid > 0) {
        int wstatus;
        if (waitpid(pid, &wstatus, WNOHANG) == pid) {
            *status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -WTERMSIG(wstatus);
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return *status;
}

} // namespace kit
