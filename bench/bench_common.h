// What every benchmark shares: its command line, a scratch folder that a
// stop does not leave behind, the figures of several runs with their
// spread, outside programs run with their output kept, and a loud end when
// a result does not match its reference.
#pragma once

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace bench {

using Clock = std::chrono::steady_clock;

inline double seconds_since(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// --help prints the usage and ends the program; any other argument is
// refused. A benchmark takes no arguments.
inline void take_command_line(int argc, char** argv, const char* usage)
{
    if (argc == 1)
        return;
    bool help = argc == 2 && (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0);
    fprintf(help ? stdout : stderr, "usage: %s [--help]\n%s", argv[0], usage);
    exit(help ? 0 : 2);
}

[[noreturn]] inline void fail(const char* what)
{
    perror(what);
    exit(1);
}

// A result that differs from its reference ends the benchmark: a figure of
// a run that computed something else is worth nothing.
[[noreturn]] inline void mismatch(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    fprintf(stderr, "MISMATCH: ");
    vfprintf(stderr, format, args);
    fprintf(stderr, "\n");
    va_end(args);
    fflush(stdout);
    _exit(3);
}

// A fresh folder under /tmp that the benchmark works in.
inline std::string make_scratch(const char* name)
{
    std::string path = std::string("/tmp/") + name + ".XXXXXX";
    if (mkdtemp(path.data()) == nullptr)
        fail("mkdtemp");
    return path;
}

// Runs the measurement in a child of its own process group and waits for
// it. SIGINT and SIGTERM end that whole group (the benchmark's senders,
// capturers and tools with it); then `clean_up` runs here, in the normal
// flow, also after a normal end, so that a stopped benchmark leaves no files
// and no namespaces behind. Returns the child's exit status, or 128 + the
// signal.
inline int run_guarded(const std::function<int()>& measure, const std::function<void()>& clean_up)
{
    sigset_t waited;
    sigemptyset(&waited);
    sigaddset(&waited, SIGINT);
    sigaddset(&waited, SIGTERM);
    sigaddset(&waited, SIGCHLD);
    sigset_t before;
    sigprocmask(SIG_BLOCK, &waited, &before);
    fflush(nullptr);
    pid_t child = fork();
    if (child < 0)
        fail("fork");
    if (child == 0) {
        setpgid(0, 0);
        sigprocmask(SIG_SETMASK, &before, nullptr);
        int rc = measure();
        fflush(nullptr);
        _exit(rc);
    }
    setpgid(child, child);
    int rc = 1;
    for (;;) {
        int sig = sigwaitinfo(&waited, nullptr);
        if (sig == SIGCHLD) {
            int status = 0;
            if (waitpid(child, &status, WNOHANG) != child)
                continue;
            rc = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            break;
        }
        if (sig == SIGINT || sig == SIGTERM) {
            fprintf(stderr, "\nstopped: cleaning up\n");
            killpg(child, SIGKILL);
            waitpid(child, nullptr, 0);
            rc = 128 + sig;
            break;
        }
    }
    clean_up();
    sigprocmask(SIG_SETMASK, &before, nullptr);
    return rc;
}

inline void remove_scratch(const std::string& path)
{
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

// Median, smallest and largest of several runs.
struct Spread {
    double median = 0;
    double min = 0;
    double max = 0;
};

inline Spread spread(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return {values[values.size() / 2], values.front(), values.back()};
}

// An outside program with its standard output kept (standard error is
// thrown away) and its wall time; ok is false when it did not end with 0.
struct ToolRun {
    bool ok = false;
    double seconds = 0;
    std::string output;
};

inline ToolRun run_tool(const std::vector<std::string>& words)
{
    ToolRun run;
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0)
        fail("pipe");
    std::vector<char*> argv;
    for (const std::string& w : words)
        argv.push_back(const_cast<char*>(w.c_str()));
    argv.push_back(nullptr);
    Clock::time_point start = Clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        int null = open("/dev/null", O_WRONLY);
        dup2(out[1], 1);
        dup2(null, 2);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    close(out[1]);
    char buffer[65536];
    ssize_t n;
    while ((n = read(out[0], buffer, sizeof buffer)) > 0)
        run.output.append(buffer, size_t(n));
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    run.seconds = seconds_since(start);
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return run;
}

// The machine's load, printed with the figures.
inline void print_load()
{
    FILE* f = fopen("/proc/loadavg", "r");
    double one = 0, five = 0, fifteen = 0;
    if (f != nullptr && fscanf(f, "%lf %lf %lf", &one, &five, &fifteen) == 3)
        printf("load average: %.2f %.2f %.2f on %ld processors\n", one, five, fifteen, sysconf(_SC_NPROCESSORS_ONLN));
    if (f != nullptr)
        fclose(f);
}

} // namespace bench
