// The capture worker beside `tcpdump -w` on the same veth end.
//
// Four senders in one namespace send UDP datagrams at a rising rate for two
// seconds a step; the worker and tcpdump each write every packet they see
// to a pcap file in the other namespace. Before the data, a marker datagram
// goes out every millisecond, and a step counts only when both files hold a
// marker: both were capturing before the first data datagram. Each step
// runs three times for each of the worker's two settings, in turns, and
// prints the rate actually sent and its time, and for both capturers the
// data datagrams lost and the CPU time a captured datagram cost them, as
// medians with the smallest and largest. The CPU time of both is taken over
// the same window: from the end of the markers (both capturing) to the
// moment before they are stopped.
//
// The worker is asked once as tcpdump opens its capture (a 1-s read
// time-out, promiscuous), which compares like with like, and once as
// line_mode_ctrl asks (a 10-ms read time-out, not promiscuous). The kernel
// hands a capturer its packets a block at a time, when the block is full or
// at the latest after the read time-out, so with 10 ms the worker wakes up
// to 100 times a second where tcpdump waits for full blocks: the wake-ups a
// second are printed beside the CPU time, and a line at the start gives the
// CPU time that one sleep and wake-up costs on the machine.
// Needs root (network namespaces) and tcpdump.
#include "bench_common.h"
#include "capture_context.h"
#include "capture_worker.h"
#include "net_namespaces.h"
#include "worker_request.h"

#include "byte_order.h"
#include "messages.h"
#include "msg_types.h"
#include "processes.h"

#include <arpa/inet.h>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int STEP_SECONDS = 2;
constexpr int RUNS = 3;
constexpr int SENDERS = 4;
constexpr int MARKER_MS = 300;
constexpr uint16_t PORT = 9100;
constexpr size_t PAYLOAD = 200;
constexpr size_t PAYLOAD_AT = 14 + 20 + 8;
constexpr uint8_t MARKER = 'M';
constexpr uint8_t DATA = 'D';
const int rates[] = {10000, 50000, 100000, 150000, 200000, 300000};

// How the worker is asked to open its capture.
struct WorkerSettings {
    const char* name;
    uint16_t read_timeout_ms;
    uint8_t promiscuous;
};
// tcpdump opens its capture with a 1-s read time-out, promiscuous.
const WorkerSettings as_tcpdump{"as tcpdump (1 s, promiscuous)", 1000, 1};
// line_mode_ctrl's capture request.
const WorkerSettings as_line_mode_ctrl{"as line_mode_ctrl (10 ms)", 10, 0};

struct FileCount {
    bool marker = false;
    long data = 0; // data datagrams after the first marker
};

FileCount count_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    FileCount count;
    size_t at = 24;
    while (at + 16 <= bytes.size()) {
        uint32_t caplen;
        memcpy(&caplen, bytes.data() + at + 8, 4);
        if (caplen > PAYLOAD_AT && at + 16 + caplen <= bytes.size()) {
            uint8_t kind = bytes[at + 16 + PAYLOAD_AT];
            if (kind == MARKER)
                count.marker = true;
            else if (kind == DATA && count.marker)
                ++count.data;
        }
        at += 16 + caplen;
    }
    return count;
}

double now_seconds()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

void sleep_until(timespec* next, long step_ns)
{
    next->tv_nsec += step_ns;
    while (next->tv_nsec >= 1000000000) {
        next->tv_nsec -= 1000000000;
        ++next->tv_sec;
    }
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, next, nullptr);
}

struct SenderReport {
    long sent;
    double first;
    double last;
};

// One sender: `per_second` datagrams of `kind` a second for `ms`
// milliseconds, in 1-ms batches (sendmmsg); reports what went out.
[[noreturn]] void sender(const kit::NetnsPair& net, uint8_t kind, long per_second, int ms, int report_fd)
{
    if (!net.enter(1))
        _exit(2);
    int sock = socket(AF_INET, SOCK_DGRAM, 0);
    int big = 8 << 20;
    setsockopt(sock, SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(PORT);
    inet_pton(AF_INET, net.address(0).c_str(), &addr.sin_addr);
    uint8_t payload[PAYLOAD] = {};
    payload[0] = kind;
    long total = per_second * ms / 1000;
    long most = per_second / 1000 + 1;
    std::vector<iovec> iov(size_t(most), iovec{payload, sizeof payload});
    std::vector<mmsghdr> msgs(static_cast<size_t>(most));
    for (long i = 0; i < most; ++i) {
        msgs[size_t(i)].msg_hdr = msghdr{};
        msgs[size_t(i)].msg_hdr.msg_name = &addr;
        msgs[size_t(i)].msg_hdr.msg_namelen = sizeof addr;
        msgs[size_t(i)].msg_hdr.msg_iov = &iov[size_t(i)];
        msgs[size_t(i)].msg_hdr.msg_iovlen = 1;
    }
    SenderReport report{0, now_seconds(), 0};
    timespec next;
    clock_gettime(CLOCK_MONOTONIC, &next);
    for (int m = 0; m < ms; ++m) {
        long due = total * (m + 1) / ms;
        while (report.sent < due) {
            int n = sendmmsg(sock, msgs.data(), unsigned(std::min(most, due - report.sent)), 0);
            if (n <= 0)
                break;
            report.sent += n;
        }
        sleep_until(&next, 1000000);
    }
    report.last = now_seconds();
    [[maybe_unused]] ssize_t n = write(report_fd, &report, sizeof report);
    _exit(0);
}

// Runs `count` senders at `rate` a second together; the sum of their
// reports.
SenderReport send_from(const kit::NetnsPair& net, uint8_t kind, int count, long rate, int ms)
{
    int reports[2];
    if (pipe(reports) != 0)
        bench::fail("pipe");
    std::vector<pid_t> pids;
    for (int i = 0; i < count; ++i) {
        pid_t pid = fork();
        if (pid == 0)
            sender(net, kind, rate / count, ms, reports[1]);
        pids.push_back(pid);
    }
    close(reports[1]);
    SenderReport sum{0, 1e18, 0};
    SenderReport one;
    while (read(reports[0], &one, sizeof one) == ssize_t(sizeof one)) {
        sum.sent += one.sent;
        sum.first = std::min(sum.first, one.first);
        sum.last = std::max(sum.last, one.last);
    }
    close(reports[0]);
    for (pid_t pid : pids)
        waitpid(pid, nullptr, 0);
    return sum;
}

// The time a single-threaded process has run on a CPU so far.
double cpu_seconds(pid_t pid)
{
    FILE* f = fopen(("/proc/" + std::to_string(pid) + "/schedstat").c_str(), "r");
    unsigned long long ns = 0;
    if (f == nullptr || fscanf(f, "%llu", &ns) != 1)
        bench::fail("schedstat");
    fclose(f);
    return double(ns) / 1e9;
}

// How often a process has gone to sleep of its own accord so far (each
// such sleep ends in a wake-up).
long sleeps(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
            return std::atol(line.c_str() + strlen("voluntary_ctxt_switches:"));
    bench::fail("status");
}

// The CPU time that one sleep and wake-up costs on this machine by itself:
// a bare loop of 10-ms waits.
double wake_up_cpu_us()
{
    constexpr int WAITS = 100;
    timespec before, after;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &before);
    for (int i = 0; i < WAITS; ++i)
        poll(nullptr, 0, as_line_mode_ctrl.read_timeout_ms);
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &after);
    return (double(after.tv_sec - before.tv_sec) * 1e9 + double(after.tv_nsec - before.tv_nsec)) / WAITS / 1000;
}

std::string read_text(const std::string& path)
{
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// tcpdump's own count of what the kernel dropped, from its closing lines.
long kernel_drops(const std::string& log)
{
    size_t at = log.find(" packets dropped by kernel");
    if (at == std::string::npos)
        return -1;
    size_t begin = log.rfind('\n', at);
    return std::atol(log.c_str() + (begin == std::string::npos ? 0 : begin + 1));
}

struct Step {
    bool valid = false;
    long sent = 0;
    double rate = 0; // actually sent
    double seconds = 0;
    long kernel_drops = 0; // tcpdump's own count
    long worker_lost = 0;
    long tcpdump_lost = 0;
    double worker_ns = 0; // CPU a captured datagram
    double tcpdump_ns = 0;
    double worker_wakeups = 0; // a second of sending
    double tcpdump_wakeups = 0;
};

// Ours and tcpdump's on one step.
Step run_step(const kit::NetnsPair& net, const std::string& dir, int rate, const WorkerSettings& settings)
{
    Step step;
    std::string ours = dir + "/worker.pcap";
    std::string theirs = dir + "/tcpdump.pcap";
    std::string log = dir + "/tcpdump.log";
    tMsg* request =
        bench::worker_request(net.ifname(0), "/worker.pcap", settings.read_timeout_ms, settings.promiscuous, PORT);
    pid_t worker = bench::start_worker(net, request);
    if (worker < 0) {
        printf("  %7d/s  the worker did not start: run not counted\n", rate);
        return step;
    }
    pid_t tcpdump = fork();
    if (tcpdump == 0) {
        int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(fd, 2);
        std::vector<std::string> words = net.exec_words(0);
        for (std::string w : {std::string("tcpdump"), std::string("-n"), std::string("-i"), net.ifname(0),
                              std::string("-s"), std::string("1600"), std::string("-w"), theirs, std::string("udp"),
                              std::string("port"), std::to_string(PORT)})
            words.push_back(w);
        std::vector<char*> argv;
        for (std::string& w : words)
            argv.push_back(w.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    for (int i = 0; i < 1000 && read_text(log).find("listening on") == std::string::npos; ++i)
        usleep(10000);
    send_from(net, MARKER, 1, 1000, MARKER_MS);
    double worker_cpu = cpu_seconds(worker);
    double tcpdump_cpu = cpu_seconds(tcpdump);
    long worker_sleeps = sleeps(worker);
    long tcpdump_sleeps = sleeps(tcpdump);
    SenderReport sent = send_from(net, DATA, SENDERS, rate, STEP_SECONDS * 1000);
    // Both read what is still in their ring buffers.
    usleep(1500000);
    worker_cpu = cpu_seconds(worker) - worker_cpu;
    tcpdump_cpu = cpu_seconds(tcpdump) - tcpdump_cpu;
    worker_sleeps = sleeps(worker) - worker_sleeps;
    tcpdump_sleeps = sleeps(tcpdump) - tcpdump_sleeps;
    kill_process(tcpdump, SIGINT);
    waitpid(tcpdump, nullptr, 0);
    bench::stop_worker(worker);
    FileCount w = count_file(ours);
    FileCount t = count_file(theirs);
    double elapsed = sent.last - sent.first;
    step.sent = sent.sent;
    step.rate = double(sent.sent) / elapsed;
    step.seconds = elapsed;
    if (!w.marker || !t.marker) {
        printf("  %7d/s  no marker in the %s file: run not counted\n", rate, w.marker ? "tcpdump" : "worker");
        return step;
    }
    step.valid = true;
    step.worker_lost = sent.sent - w.data;
    step.tcpdump_lost = sent.sent - t.data;
    step.worker_ns = w.data ? worker_cpu * 1e9 / double(w.data) : 0;
    step.tcpdump_ns = t.data ? tcpdump_cpu * 1e9 / double(t.data) : 0;
    // Neither wakes while no packet comes: the wake-ups are the sending's.
    step.worker_wakeups = double(worker_sleeps) / elapsed;
    step.tcpdump_wakeups = double(tcpdump_sleeps) / elapsed;
    step.kernel_drops = kernel_drops(read_text(log));
    unlink(ours.c_str());
    unlink(theirs.c_str());
    return step;
}

template <typename T>
std::vector<double> figures(const std::vector<Step>& steps, T Step::*field)
{
    std::vector<double> out;
    for (const Step& s : steps)
        out.push_back(double(s.*field));
    return out;
}

// The figures of one setting of the worker at one rate. True when the
// worker's median CPU a datagram is at or below tcpdump's; `no_extra_loss`
// is cleared by a run where the worker lost datagrams and tcpdump none.
bool print_steps(const WorkerSettings& settings, const std::vector<Step>& steps, bool* no_extra_loss)
{
    bench::Spread sent = bench::spread(figures(steps, &Step::rate));
    bench::Spread seconds = bench::spread(figures(steps, &Step::seconds));
    bench::Spread wl = bench::spread(figures(steps, &Step::worker_lost));
    bench::Spread tl = bench::spread(figures(steps, &Step::tcpdump_lost));
    bench::Spread kd = bench::spread(figures(steps, &Step::kernel_drops));
    bench::Spread wn = bench::spread(figures(steps, &Step::worker_ns));
    bench::Spread tn = bench::spread(figures(steps, &Step::tcpdump_ns));
    bench::Spread ww = bench::spread(figures(steps, &Step::worker_wakeups));
    bench::Spread tw = bench::spread(figures(steps, &Step::tcpdump_wakeups));
    printf("    %-30s sent %6.0f/s (%.0f .. %.0f) in %.3f s (%.3f .. %.3f), %zu of %d runs counted\n", settings.name,
           sent.median, sent.min, sent.max, seconds.median, seconds.min, seconds.max, steps.size(), RUNS);
    printf("      worker     lost %6.0f (%.0f .. %.0f)  CPU %5.0f ns a datagram (%.0f .. %.0f)  %4.0f wake-ups a second "
           "(%.0f .. %.0f)\n",
           wl.median, wl.min, wl.max, wn.median, wn.min, wn.max, ww.median, ww.min, ww.max);
    printf("      tcpdump -w lost %6.0f (%.0f .. %.0f)  CPU %5.0f ns a datagram (%.0f .. %.0f)  %4.0f wake-ups a second "
           "(%.0f .. %.0f)  kernel drops %.0f (%.0f .. %.0f)\n",
           tl.median, tl.min, tl.max, tn.median, tn.min, tn.max, tw.median, tw.min, tw.max, kd.median, kd.min, kd.max);
    // Both capturers of a run saw the same datagrams: their ratio leaves out
    // what moves from run to run.
    std::vector<double> pairs;
    for (const Step& s : steps)
        pairs.push_back(s.worker_ns / s.tcpdump_ns);
    bench::Spread pair = bench::spread(pairs);
    printf("      worker / tcpdump -w CPU %.2f (pairs %.2f .. %.2f)\n", wn.median / tn.median, pair.min, pair.max);
    fflush(stdout);
    for (const Step& s : steps)
        *no_extra_loss = *no_extra_loss && (s.tcpdump_lost > 0 || s.worker_lost == 0);
    return wn.median <= tn.median;
}

int measure(const kit::NetnsPair& net, const std::string& dir)
{
    OwnProcessId = TCPDUMP;
    init_messages_np();
    create_rcv_msg_queue_np(TCPDUMP);
    printf("capture: %d-byte UDP datagrams from %d senders over a veth pair, %d s a step; the worker beside tcpdump "
           "-w, the worker\nasked as tcpdump opens its capture (%d-ms read time-out, promiscuous) and as line_mode_ctrl "
           "asks (%d-ms read time-out),\n%d runs of each in turns; medians (smallest .. largest)\n",
           int(PAYLOAD), SENDERS, STEP_SECONDS, as_tcpdump.read_timeout_ms, as_line_mode_ctrl.read_timeout_ms, RUNS);
    // A capturer wakes when the kernel hands it a block of packets: when the
    // block is full, or at the latest after the read time-out.
    printf("capture: one sleep and wake-up by itself costs %.0f us of CPU on this machine (a bare loop of %d-ms "
           "waits)\n",
           wake_up_cpu_us(), as_line_mode_ctrl.read_timeout_ms);
    const WorkerSettings* settings[] = {&as_tcpdump, &as_line_mode_ctrl};
    bool cpu_goal[2] = {true, true};
    bool loss_goal = true;
    for (int rate : rates) {
        std::vector<Step> steps[2];
        for (int run = 0; run < RUNS; ++run)
            for (int k = 0; k < 2; ++k) {
                Step s = run_step(net, dir, rate, *settings[k]);
                if (s.valid)
                    steps[k].push_back(s);
            }
        printf("  asked %6d/s:\n", rate);
        for (int k = 0; k < 2; ++k)
            if (!steps[k].empty())
                cpu_goal[k] = print_steps(*settings[k], steps[k], &loss_goal) && cpu_goal[k];
    }
    printf("capture: the worker's median CPU a datagram at or below tcpdump's at every rate, asked %s: %s; %s: %s\n",
           settings[0]->name, cpu_goal[0] ? "yes" : "no", settings[1]->name, cpu_goal[1] ? "yes" : "no");
    printf("capture: the worker lost nothing in every run where tcpdump -w lost nothing: %s\n",
           loss_goal ? "yes" : "no");
    remove_rcv_msg_queue_np(TCPDUMP);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    bench::take_command_line(argc, argv,
                             "The capture worker beside tcpdump -w on one veth end at rising rates from four\n"
                             "senders: loss and CPU time a datagram of each, the worker asked as tcpdump opens\n"
                             "its capture and as line_mode_ctrl asks. Needs root and tcpdump. About three\n"
                             "minutes.\n");
    kit::NetnsPair net("eth0", "nas0");
    if (!net.made()) {
        fprintf(stderr, "capture bench: %s\n", net.failure().c_str());
        return 1;
    }
    return bench::run_in_board_root("capture_bench", [&net](const std::string& root) { return measure(net, root); });
}
