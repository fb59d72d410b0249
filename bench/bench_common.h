// What every benchmark shares: its command line, a private board root that
// a stop does not leave behind, the figures of several runs with their
// spread, outside programs run with their output kept, a loud end when a
// result does not match its reference, and for the benchmarks on a capture
// file: the file settled in the page cache, test_ctrl's queue that collects
// the results, the runs in turns with a bare read loop and their figures.
#pragma once

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <pcap/pcap.h>
#include <sstream>
#include <string>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace bench {

using Clock = std::chrono::steady_clock;

inline double seconds_since(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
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

// --help prints the usage and ends the program; any other argument is
// refused by its word. A benchmark takes no arguments.
inline void take_command_line(int argc, char** argv, const char* usage)
{
    if (argc == 1)
        return;
    bool asks_help = strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0;
    bool help = asks_help && argc == 2;
    if (!help) {
        const char* word = asks_help ? argv[2] : argv[1]; // the first one refused
        const char* name = strrchr(argv[0], '/');
        fprintf(stderr, "%s: %s %s\n", name ? name + 1 : argv[0], word[0] == '-' ? "unknown option" : "unexpected argument",
                word);
    }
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

// The measurement under a fresh board root (BOARD_ROOT, with its /home for
// the queues), guarded as above, between two lines with the machine's
// load; the root goes afterwards, also after a stop.
inline int run_in_board_root(const char* name, const std::function<int(const std::string& root)>& measure)
{
    std::string root = make_scratch(name);
    std::filesystem::create_directories(root + "/home");
    setenv("BOARD_ROOT", root.c_str(), 1);
    return run_guarded(
        [&root, &measure] {
            print_load();
            int rc = measure(root);
            print_load();
            return rc;
        },
        [&root] { remove_scratch(root); });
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

// A reference tool run `runs` times on the same input: the wall time of
// each run and the output of the last (the same every time); empty times
// when a run failed.
struct ToolTimes {
    std::vector<double> seconds;
    std::string output;
};

inline ToolTimes time_tool(const std::vector<std::string>& words, int runs)
{
    ToolTimes times;
    for (int run = 0; run < runs; ++run) {
        ToolRun t = run_tool(words);
        if (!t.ok) {
            times.seconds.clear();
            break;
        }
        times.seconds.push_back(t.seconds);
        times.output = t.output;
    }
    return times;
}

// A tool's text output as lines of words (split at white space).
inline std::vector<std::vector<std::string>> words_of_lines(const std::string& text)
{
    std::vector<std::vector<std::string>> rows;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::vector<std::string>& row = rows.emplace_back();
        for (std::string word; words >> word;)
            row.push_back(word);
    }
    return rows;
}

// A capture file opened for reading with libpcap; its failure ends the
// benchmark.
inline pcap_t* open_capture_file(const std::string& path)
{
    char errbuf[PCAP_ERRBUF_SIZE];
    pcap_t* file = pcap_open_offline(path.c_str(), errbuf);
    if (file == nullptr) {
        fprintf(stderr, "pcap_open_offline: %s\n", errbuf);
        exit(1);
    }
    return file;
}

// A slot's queue that collects what a run sends it: a FIFO enlarged to
// 1 MiB that nothing reads during the run (it must hold `room` bytes), read
// out after the run.
class CollectingQueue {
public:
    CollectingQueue(const std::string& path, size_t room)
    {
        mkfifo(path.c_str(), 0700);
        fd_ = open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (fd_ < 0 || fcntl(fd_, F_SETPIPE_SZ, 1 << 20) < int(room))
            fail(path.c_str());
    }
    ~CollectingQueue() { close(fd_); }
    CollectingQueue(const CollectingQueue&) = delete;
    CollectingQueue& operator=(const CollectingQueue&) = delete;

    size_t bytes_waiting() const
    {
        int n = 0;
        ioctl(fd_, FIONREAD, &n);
        return size_t(n);
    }
    std::string take()
    {
        std::string bytes;
        char buffer[65536];
        ssize_t n;
        while ((n = read(fd_, buffer, sizeof buffer)) > 0)
            bytes.append(buffer, size_t(n));
        return bytes;
    }

private:
    int fd_ = -1;
};

// Standard output goes to a file while it lives: the rare texts of the
// code under measurement stay out of the figures.
class OutputToFile {
public:
    explicit OutputToFile(const std::string& path)
    {
        fflush(stdout);
        saved_ = dup(1);
        int log = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (saved_ < 0 || log < 0)
            fail(path.c_str());
        dup2(log, 1);
        close(log);
    }
    ~OutputToFile()
    {
        fflush(stdout);
        dup2(saved_, 1);
        close(saved_);
    }
    OutputToFile(const OutputToFile&) = delete;
    OutputToFile& operator=(const OutputToFile&) = delete;

private:
    int saved_ = -1;
};

// A file written just now, made to stand on disk and in the page cache
// before anything is timed on it: synced (no write-back of its dirty pages
// runs beside a timed run) and read once. Prints how much of it is cached.
inline void settle_file(const std::string& path)
{
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || fsync(fd) != 0)
        fail(path.c_str());
    std::vector<char> buffer(1 << 20);
    off_t size = 0;
    ssize_t n;
    while ((n = read(fd, buffer.data(), buffer.size())) > 0)
        size += n;
    size_t cached = 0;
    void* map = size > 0 ? mmap(nullptr, size_t(size), PROT_READ, MAP_SHARED, fd, 0) : MAP_FAILED;
    if (map != MAP_FAILED) {
        size_t page = size_t(sysconf(_SC_PAGESIZE));
        std::vector<unsigned char> in_core((size_t(size) + page - 1) / page);
        if (mincore(map, size_t(size), in_core.data()) == 0)
            for (unsigned char c : in_core)
                cached += (c & 1) != 0 ? page : 0;
        munmap(map, size_t(size));
    }
    close(fd);
    printf("the file: %.0f MB, synced; %.0f%% of it in the page cache\n", double(size) / 1e6,
           size > 0 ? 100.0 * double(std::min<size_t>(cached, size_t(size))) / double(size) : 0.0);
    fflush(stdout);
}

// Wall time and CPU time of one run; the CPU time is the whole process's,
// every thread of it (the code under measurement may have a thread of its
// own), in user and system mode.
struct RunTime {
    double wall = 0;
    double cpu = 0;
};

inline double process_cpu_seconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

class Stopwatch {
public:
    Stopwatch() : wall_(Clock::now()), cpu_(process_cpu_seconds()) {}
    RunTime elapsed() const { return {seconds_since(wall_), process_cpu_seconds() - cpu_}; }

private:
    Clock::time_point wall_;
    double cpu_;
};

// The times of the bare read loop and of the code under measurement on the
// same file, run in turns.
struct InTurns {
    std::vector<RunTime> bare;
    std::vector<RunTime> ours;
};

// One warm-up run of each, then `runs` turns of both, the side that goes
// first changing from turn to turn (whatever the machine does in the
// first or second half of a turn falls on both sides alike); `checked`
// sees the run number after each of ours (the warm-up's is -1).
inline InTurns run_in_turns(int runs, const std::function<RunTime()>& bare, const std::function<RunTime()>& ours,
                            const std::function<void(int run)>& checked)
{
    InTurns times;
    bare();
    ours();
    checked(-1);
    for (int run = 0; run < runs; ++run) {
        if (run % 2 == 0)
            times.bare.push_back(bare());
        times.ours.push_back(ours());
        checked(run);
        if (run % 2 != 0)
            times.bare.push_back(bare());
    }
    return times;
}

// The figures of runs in turns over `count` units (packets, datagrams): the
// read loop's wall and CPU time, ours, our own cost a unit over the read,
// and, as the headline, the ratio of the CPU time of the whole run to the
// read loop's against its goal (CPU time depends far less than wall time on
// what else the machine runs), with the wall-time ratio beside it; the
// spreads from the turns, the ratios' from the pairs of one turn.
inline double print_against_read_loop(const char* name, const char* ours_label, const char* unit, long count,
                                      const InTurns& times, double goal)
{
    std::vector<double> bare_wall, bare_cpu, ours_wall, ours_cpu, extra_ns, ratio_cpu, ratio_wall;
    for (size_t run = 0; run < times.ours.size(); ++run) {
        const RunTime& b = times.bare[run];
        const RunTime& o = times.ours[run];
        bare_wall.push_back(b.wall);
        bare_cpu.push_back(b.cpu);
        ours_wall.push_back(o.wall);
        ours_cpu.push_back(o.cpu);
        extra_ns.push_back((o.cpu - b.cpu) * 1e9 / double(count));
        ratio_cpu.push_back(o.cpu / b.cpu);
        ratio_wall.push_back(o.wall / b.wall);
    }
    Spread bw = spread(bare_wall);
    Spread bc = spread(bare_cpu);
    Spread ow = spread(ours_wall);
    Spread oc = spread(ours_cpu);
    Spread e = spread(extra_ns);
    Spread rc = spread(ratio_cpu);
    Spread rw = spread(ratio_wall);
    int width = int(std::max(strlen(ours_label), strlen("bare libpcap read loop")));
    const char* line = "%s: %-*s wall %.3f s (%.3f .. %.3f), CPU %.3f s (%.3f .. %.3f), %.0f ns CPU a %s";
    printf(line, name, width + 1, "bare libpcap read loop:", bw.median, bw.min, bw.max, bc.median, bc.min, bc.max,
           bc.median * 1e9 / double(count), unit);
    printf("; median of %zu\n", times.bare.size());
    printf(line, name, width + 1, (std::string(ours_label) + ":").c_str(), ow.median, ow.min, ow.max, oc.median,
           oc.min, oc.max, oc.median * 1e9 / double(count), unit);
    printf("\n%s: its own cost: %.0f ns CPU a %s over the read (%.0f .. %.0f)\n", name, e.median, unit, e.min, e.max);
    printf("%s: the whole run: CPU %.2fx the bare read loop (pairs %.2f .. %.2f; goal: at most %.1fx); wall %.2fx "
           "(pairs %.2f .. %.2f)\n",
           name, oc.median / bc.median, rc.min, rc.max, goal, ow.median / bw.median, rw.min, rw.max);
    return ow.median;
}

// The reference tool's times beside ours: its median with the spread, and
// how many times ours it took.
inline void print_tool_times(const char* name, const char* label, const std::vector<double>& seconds,
                             double ours_median, const char* ours)
{
    Spread t = spread(seconds);
    printf("%s: %s %.3f s (%.3f .. %.3f), median of %zu; %.1fx the %s's time\n", name, label, t.median, t.min, t.max,
           seconds.size(), t.median / ours_median, ours);
}

} // namespace bench
