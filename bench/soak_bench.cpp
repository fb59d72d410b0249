// The system over 1,000 ping tests and 200 Ethernet line cycles: each process's memory and descriptors.
//
// One ctrlhost of this build runs against the device host, with the
// stand-ins for the outside programs; the controller simulator plays the
// ping test of board/scenarios/ping.txt 1,000 times and then the Ethernet
// line mode of board/scenarios/line_mode.txt (its activation and its
// deactivation) 200 times, in batches. Between two batches, with no test or
// line mode running, every task's resident memory (VmRSS) and its open
// descriptors are printed; at the end, how much each grew between test 200
// and test 1,000 (the first tests fill what is filled once: caches, pools,
// the C library's arenas) against the goal of at most 64 kB, and over the
// line cycles after the first 40. A test or cycle that does not end as the
// scenario expects ends the benchmark.
#include "bench_common.h"
#include "board_build.h"
#include "board_devices.h"
#include "controller_frames.h"
#include "standin_kit.h"
#include "system_run.h"

#include "msg_types.h"
#include "processes.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int PING_TESTS = 1000;
constexpr int PING_BATCH = 100;
constexpr int LINE_CYCLES = 200;
constexpr int LINE_BATCH = 20;
// Growth is taken from this point on: the first tests fill what stays.
constexpr int SETTLED_TESTS = 200;
constexpr int SETTLED_CYCLES = 40;
constexpr long GOAL_KB = 64;
// ctrlhost forks the tasks of slots 1 to 8.
constexpr uint32_t TASK_SLOTS = XDSL_CTRL;

using bench::mismatch;

#ifdef NDEBUG
const char* const BUILD_KIND = "Release";
#else
const char* const BUILD_KIND = "with assertions";
#endif

struct Usage {
    long rss_kb = -1; // -1: the process has gone
    int fds = -1;
};

long status_kb(pid_t pid, const char* field)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    size_t n = strlen(field);
    while (std::getline(status, line))
        if (line.compare(0, n, field) == 0 && line.size() > n && line[n] == ':')
            return std::atol(line.c_str() + n + 1);
    return -1;
}

Usage usage_of(pid_t pid)
{
    Usage u;
    u.rss_kb = status_kb(pid, "VmRSS");
    if (u.rss_kb < 0)
        return u;
    std::error_code error;
    int fds = 0;
    for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error);
         !error && it != std::filesystem::directory_iterator(); it.increment(error))
        ++fds;
    u.fds = error ? -1 : fds;
    return u;
}

// A task is named by the queue it reads: the one of its descriptors that
// leads to a queue under the board root and is open for reading.
std::string task_name(pid_t pid, const std::string& home)
{
    std::string dir = "/proc/" + std::to_string(pid);
    std::error_code error;
    for (auto it = std::filesystem::directory_iterator(dir + "/fd", error);
         !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
        std::error_code unreadable;
        std::string target = std::filesystem::read_symlink(it->path(), unreadable).string();
        std::string prefix = home + "/fifo.";
        if (unreadable || target.compare(0, prefix.size(), prefix) != 0)
            continue;
        std::ifstream info(dir + "/fdinfo/" + it->path().filename().string());
        std::string key;
        std::string flags;
        while (info >> key >> flags)
            if (key == "flags:")
                break;
        if ((std::strtol(flags.c_str(), nullptr, 8) & O_ACCMODE) != O_WRONLY)
            return target.substr(prefix.size());
    }
    return "pid " + std::to_string(pid);
}

// The tasks in their slots' order, ctrlhost (slot 0) first.
struct Task {
    std::string name;
    pid_t pid;
};

std::vector<Task> find_tasks(pid_t ctrlhost, const std::string& home)
{
    std::map<pid_t, std::string> children = kit::wait_for_tasks(ctrlhost, TASK_SLOTS, TASK_SLOTS, 20000);
    if (children.empty())
        mismatch("soak: ctrlhost did not start its tasks");
    std::vector<Task> tasks{{process_name(TIMER_TASK), ctrlhost}};
    for (uint32_t slot = 1; slot < NOF_PROCESSES; ++slot)
        for (const auto& child : children)
            if (task_name(child.first, home) == process_name(slot))
                tasks.push_back({process_name(slot), child.first});
    return tasks;
}

struct Samples {
    std::vector<int> at; // tests or cycles done
    std::vector<std::vector<Usage>> usage; // [sample][task]
};

void print_header(const std::vector<Task>& tasks, const char* unit)
{
    printf("%-8s", unit);
    for (const Task& t : tasks)
        printf(" %17.17s", t.name.c_str());
    printf("\n%-8s", "");
    for (size_t i = 0; i < tasks.size(); ++i)
        printf(" %17s", "RSS kB  fds");
    printf("\n");
}

void sample(const std::vector<Task>& tasks, int done, Samples* samples)
{
    std::vector<Usage> row;
    printf("%8d", done);
    for (const Task& t : tasks) {
        Usage u = usage_of(t.pid);
        row.push_back(u);
        if (u.rss_kb < 0)
            printf(" %17s", "gone");
        else
            printf(" %12ld %4d", u.rss_kb, u.fds);
    }
    printf("\n");
    fflush(stdout);
    samples->at.push_back(done);
    samples->usage.push_back(row);
}

// Growth of each task from the sample at `from` to the last; true when no
// task grew more than the goal or lost a descriptor's worth of balance.
bool print_growth(const std::vector<Task>& tasks, const Samples& s, int from, const char* unit)
{
    size_t first = 0;
    while (first < s.at.size() && s.at[first] < from)
        ++first;
    size_t last = s.at.size() - 1;
    if (first >= last)
        return true;
    bool within = true;
    printf("soak: growth from %s %d to %d (goal: at most %ld kB each):\n", unit, s.at[first], s.at[last], GOAL_KB);
    for (size_t i = 0; i < tasks.size(); ++i) {
        const Usage& a = s.usage[first][i];
        const Usage& b = s.usage[last][i];
        if (a.rss_kb < 0 || b.rss_kb < 0) {
            printf("  %-17s gone\n", tasks[i].name.c_str());
            within = false;
            continue;
        }
        long grew = b.rss_kb - a.rss_kb;
        bool ok = grew <= GOAL_KB && b.fds <= a.fds;
        within = within && ok;
        printf("  %-17s RSS %+6ld kB (%+.2f kB a %s), descriptors %+d%s\n", tasks[i].name.c_str(), grew,
               double(grew) / double(s.at[last] - s.at[first]), unit, b.fds - a.fds, ok ? "" : "  <- grows");
    }
    return within;
}

std::string ping_batch(int count)
{
    std::string steps;
    for (int n = 0; n < count; ++n) {
        // Test 1 of line mode 0, as in board/scenarios/ping.txt, each time
        // after the one before has ended.
        steps += kit::send_step(MSG_TEST_START, {MSG_TYPE_ID_TEST, 0, 1}, kit::ping_start_body(4));
        steps += "expect 11 10 ok=1 result=7 program-ended=1\n";
    }
    return steps;
}

// board/scenarios/line_mode.txt without its counter reports and without
// the shutdown.
std::string line_batch(int count)
{
    std::string cycle = "send 5 1 0 8 line-mode=14 protocol=3 LAN-IP-mode=0 LAN-address=192.168.1.1 "
                        "LAN-netmask=255.255.255.0 LAN-gateway=192.168.1.254 LAN-MAC=00:11:22:33:44:55 "
                        "DNS-1=192.0.2.53\n"
                        "send 130 1 0 8 00*192\n"
                        "expect 7 10\n"
                        "send 6 1 0 8\n"
                        "expect 8 10 ok=1 cause=0\n";
    std::string steps;
    for (int n = 0; n < count; ++n)
        steps += cycle;
    return steps;
}

void play(const std::string& steps, const char* what, int done)
{
    kit::CtrlsimResult sim = kit::run_ctrlsim(steps, 600000);
    if (sim.status != 0) {
        size_t tail = sim.out.size() > 3000 ? sim.out.size() - 3000 : 0;
        mismatch("soak: %s after %d did not end as expected (ctrlsim %d):\n%s...\n%s", what, done, sim.status,
                 sim.err.c_str(), sim.out.c_str() + tail);
    }
}

int measure(const std::string& root)
{
    std::string home = std::filesystem::canonical(root + "/home").string();
    kit::DevHost host;
    if (!host.serving())
        mismatch("soak: the device host does not serve /dev");
    kit::Standins standins(root + "/var/standins.log");
    standins.set("ping", "PACE_MS", "5");
    kit::BoardProgramsInPath board_programs;
    kit::Program ctrlhost(kit::board_command("ctrlhost"), {"12345678901234567890"});
    std::vector<Task> tasks = find_tasks(ctrlhost.pid(), home);
    printf("soak: ctrlhost of this build (%s) and its %zu tasks; %d ping tests, %d Ethernet line cycles\n", BUILD_KIND,
           tasks.size() - 1, PING_TESTS, LINE_CYCLES);

    Samples pings;
    print_header(tasks, "tests");
    sample(tasks, 0, &pings);
    bench::Clock::time_point start = bench::Clock::now();
    for (int done = 0; done < PING_TESTS; done += PING_BATCH) {
        play(ping_batch(PING_BATCH), "a ping test", done);
        sample(tasks, done + PING_BATCH, &pings);
    }
    printf("soak: %d ping tests in %.0f s\n", PING_TESTS, bench::seconds_since(start));

    Samples lines;
    print_header(tasks, "cycles");
    sample(tasks, 0, &lines);
    start = bench::Clock::now();
    for (int done = 0; done < LINE_CYCLES; done += LINE_BATCH) {
        play(line_batch(LINE_BATCH), "a line cycle", done);
        sample(tasks, done + LINE_BATCH, &lines);
    }
    printf("soak: %d line cycles in %.0f s\n", LINE_CYCLES, bench::seconds_since(start));

    bool tests_within = print_growth(tasks, pings, SETTLED_TESTS, "test");
    bool cycles_within = print_growth(tasks, lines, SETTLED_CYCLES, "cycle");
    printf("soak: no task grew more than %ld kB from test %d to %d: %s; from cycle %d to %d: %s\n", GOAL_KB,
           SETTLED_TESTS, PING_TESTS, tests_within ? "yes" : "NO", SETTLED_CYCLES, LINE_CYCLES,
           cycles_within ? "yes" : "NO");

    ctrlhost.signal(SIGTERM);
    if (ctrlhost.wait(10000) != 0)
        printf("soak: ctrlhost did not end with 0 after SIGTERM\n");
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    bench::take_command_line(argc, argv,
                             "The Release build's ctrlhost against the device host and the stand-ins over\n"
                             "1,000 ping tests and 200 Ethernet line cycles: every task's resident memory and\n"
                             "descriptors every 100 tests and every 20 cycles, and their growth after the\n"
                             "first 200 tests. About 5 minutes.\n");
    std::string root = bench::make_scratch("korva-soak");
    std::filesystem::create_directories(root + "/home");
    std::filesystem::create_directories(root + "/var");
    setenv("BOARD_ROOT", root.c_str(), 1);
    return bench::run_guarded(
        [&root] {
            bench::print_load();
            int rc = measure(root);
            bench::print_load();
            return rc;
        },
        [&root] {
            // A device host ended by the stop leaves its mount behind.
            bench::run_tool({"fusermount3", "-uz", root + "/dev"});
            bench::remove_scratch(root);
        });
}
