/*
 * Forks through fork_process, turns the child into the command with execvp and hands the raw wait
 * status of that one child back to the caller.
 */
#include "run_command.h"

#include "processes.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr int EXEC_FAILED = 127;

[[noreturn]] void exec_child(const char* const* argv, const char* stdout_path)
{
    if (stdout_path != nullptr) {
        int out = open(stdout_path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (out < 0 || dup2(out, STDOUT_FILENO) < 0)
            _exit(EXEC_FAILED);
    }
    execvp(argv[0], const_cast<char* const*>(argv));
    // Reached only when execvp fails: the caller then gets a wait status holding exit status 127,
    // not -1.
    _exit(EXEC_FAILED);
}

} // namespace

int run_command(const char* const* argv, const char* stdout_path)
{
    pid_t pid = fork_process();
    if (pid < 0)
        return -1;
    if (pid == 0)
        exec_child(argv, stdout_path);
    int status;
    // A signal that interrupts the wait must not end it, or the child would stay unreaped.
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR)
            return -1;
    return status;
}
