// The message layer beside a raw FIFO read whole and walked; ctrlhost's idle memory.
//
// The raw peer reads all that the FIFO holds into a buffer of the pipe's
// size, so that every read empties it and ends where a write ends, and
// walks the whole messages out of it one after another, judging nothing:
// the least a reader of whole writes can do. The layer reads the same way
// and also judges each read and hands every message out in a block of its
// own. Round trips between two processes (20- and 300-byte bodies, every
// receive waiting without limit; and 20 bytes with every receive waiting
// with a time-out, as most tasks wait: the raw peer then selects before it
// reads, as the layer does) and eight writers into one reader, all of whole
// messages; every message received is checked (type and length) on every
// side. Each case runs seven times, the raw peer and the layer in turns;
// the medians, the smallest and largest run and the ratio of the medians
// are printed (the ratio's spread from the pairs of one turn) against the
// goal of at least 0.95.
//
// Then the reader's CPU time a MB read where every write holds a stray
// byte, against the same writes without it: 4096-byte writes of whole
// 7-byte messages, a stray byte ahead of each write's messages, so that
// every read is judged; the goal is at most twice the time.
//
// Then ctrlhost of this build starts its eight tasks under the board root
// (FIFOs stand in for the controller's and the status driver's devices)
// and, once idle, each of the nine processes' proportional memory (PSS,
// from /proc/PID/smaps_rollup) is printed with their total and its
// anonymous part. The share of the mapped libraries changes with the
// machine and what else it runs, so the goal, within 100 kB of what an
// earlier build took, is judged only against that build's ctrlhost run in
// turns with this one on the same machine: BEFORE_PROGRAMS names the folder
// of its programs.
#include "bench_common.h"
#include "board_build.h"
#include "board_kit.h"
#include "byte_order.h"
#include "messages.h"
#include "processes.h"
#include "system_run.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <sys/select.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int RUNS = 7;
constexpr int ROUND_TRIPS = 20000;
constexpr int WRITERS = 8;
constexpr int MSGS_PER_WRITER = 10000;
constexpr uint16_t FAN_IN_BODY = 20;
constexpr uint16_t BENCH_MSG = 50;
constexpr int TIMEOUT_MS = 1000;

// The two ends of a round trip and the reader of the fan-in.
constexpr uint32_t PINGER = TEST_CTRL;
constexpr uint32_t PONGER = LINE_MODE_CTRL;

using bench::Clock;
using bench::fail;
using bench::seconds_since;

void wait_for(pid_t pid)
{
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        fprintf(stderr, "bench child %d failed (status 0x%x)\n", int(pid), status);
        exit(1);
    }
}

// ---- raw FIFO: one write per message, blocking reads, each message checked

std::string raw_fifo(const char* name)
{
    std::string path = msg_queue_path(PINGER) + "." + name;
    unlink(path.c_str());
    if (mkfifo(path.c_str(), 0700) != 0)
        fail("mkfifo");
    return path;
}

int open_raw(const std::string& path)
{
    int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        fail("open");
    return fd;
}

size_t raw_body_len(const uint8_t* msg) { return size_t(get_be16(msg + 2)) - MSG_CTRL_LEN; }

// The raw peer's reader: all that the FIFO holds in one read, into a buffer
// of the pipe's size; the whole messages walked out of it.
struct RawReader {
    RawReader(int fd_, bool with_timeout_) : fd(fd_), with_timeout(with_timeout_)
    {
        int size = fcntl(fd, F_GETPIPE_SZ);
        if (size <= 0)
            fail("F_GETPIPE_SZ");
        buf.resize(size_t(size));
    }
    int fd;
    bool with_timeout; // a select with a time-out before each read that waits
    std::vector<uint8_t> buf;
    size_t start = 0;
    size_t end = 0;

    void wait()
    {
        if (!with_timeout)
            return;
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(fd, &readable);
        timeval limit{TIMEOUT_MS / 1000, (TIMEOUT_MS % 1000) * 1000};
        if (select(fd + 1, &readable, nullptr, nullptr, &limit) != 1)
            bench::mismatch("no message within a second");
    }

    const uint8_t* next()
    {
        if (start == end) {
            wait();
            ssize_t n = read(fd, buf.data(), buf.size());
            if (n <= 0)
                fail("read");
            start = 0;
            end = size_t(n);
        }
        const uint8_t* msg = buf.data() + start;
        start += MSG_HEAD_LEN + raw_body_len(msg);
        if (start > end)
            bench::mismatch("a message runs past the end of its read");
        return msg;
    }
};

void check(uint16_t type, size_t body_len, uint16_t want_body_len)
{
    if (type != BENCH_MSG || body_len != want_body_len)
        bench::mismatch("received message type %u with a %zu-byte body, sent type %u with %u bytes", type, body_len,
                        BENCH_MSG, want_body_len);
}

void write_raw_msg(int fd, const uint8_t* buf, size_t size)
{
    if (write(fd, buf, size) != ssize_t(size))
        fail("write");
}

std::vector<uint8_t> raw_msg(uint16_t body_len)
{
    std::vector<uint8_t> msg(MSG_HEAD_LEN + body_len, 0x5A);
    put_be16(msg.data(), BENCH_MSG);
    put_be16(msg.data() + 2, uint16_t(body_len + MSG_CTRL_LEN));
    return msg;
}

double raw_round_trips(uint16_t body_len, bool with_timeout)
{
    std::string ping_path = raw_fifo("ping");
    std::string pong_path = raw_fifo("pong");
    int ping = open_raw(ping_path);
    int pong = open_raw(pong_path);
    pid_t child = fork_process();
    if (child == 0) {
        RawReader in{pong, with_timeout};
        for (int i = 0; i < ROUND_TRIPS; ++i) {
            const uint8_t* msg = in.next();
            check(get_be16(msg), raw_body_len(msg), body_len);
            write_raw_msg(ping, msg, MSG_HEAD_LEN + raw_body_len(msg));
        }
        end_process(0);
    }
    std::vector<uint8_t> msg = raw_msg(body_len);
    RawReader in{ping, with_timeout};
    Clock::time_point start = Clock::now();
    for (int i = 0; i < ROUND_TRIPS; ++i) {
        write_raw_msg(pong, msg.data(), msg.size());
        const uint8_t* back = in.next();
        check(get_be16(back), raw_body_len(back), body_len);
    }
    double rate = ROUND_TRIPS / seconds_since(start);
    wait_for(child);
    close(ping);
    close(pong);
    unlink(ping_path.c_str());
    unlink(pong_path.c_str());
    return rate;
}

// The writers block on the go pipe until the reader closes its end, so that
// all of them start together.
struct StartLine {
    int fds[2] = {-1, -1};
    StartLine()
    {
        if (pipe2(fds, O_CLOEXEC) != 0)
            fail("pipe");
    }
    void wait_in_child()
    {
        close(fds[1]);
        char byte;
        if (read(fds[0], &byte, 1) != 0)
            fail("start line");
        close(fds[0]);
    }
    void go()
    {
        close(fds[0]);
        close(fds[1]);
    }
};

double raw_fan_in()
{
    std::string path = raw_fifo("fan_in");
    int fd = open_raw(path);
    StartLine line;
    std::vector<pid_t> writers;
    for (int w = 0; w < WRITERS; ++w) {
        pid_t child = fork_process();
        if (child == 0) {
            std::vector<uint8_t> msg = raw_msg(FAN_IN_BODY);
            line.wait_in_child();
            for (int i = 0; i < MSGS_PER_WRITER; ++i)
                write_raw_msg(fd, msg.data(), msg.size());
            end_process(0);
        }
        writers.push_back(child);
    }
    RawReader in{fd, false};
    Clock::time_point start = Clock::now();
    line.go();
    for (int i = 0; i < WRITERS * MSGS_PER_WRITER; ++i) {
        const uint8_t* msg = in.next();
        check(get_be16(msg), raw_body_len(msg), FAN_IN_BODY);
    }
    double rate = WRITERS * MSGS_PER_WRITER / seconds_since(start);
    for (pid_t child : writers)
        wait_for(child);
    close(fd);
    unlink(path.c_str());
    return rate;
}

// ---- the message layer: snd_msg_np and rcv_msg_np, a new block per receive

// A receive that waits without limit (rcv_msg_np), or with a time-out as
// most tasks wait (rcv_msg_ex_np: the wait is a select).
tMsg* receive(uint32_t slot, bool with_timeout)
{
    if (!with_timeout)
        return rcv_msg_np(slot, 0);
    tMsg* msg = nullptr;
    if (rcv_msg_ex_np(slot, &msg, nullptr, TIMEOUT_MS) != 0)
        bench::mismatch("no message within a second");
    return msg;
}

double layer_round_trips(uint16_t body_len, bool with_timeout)
{
    init_messages_np();
    create_rcv_msg_queue_np(PINGER);
    pid_t child = fork_process();
    if (child == 0) {
        OwnProcessId = PONGER;
        create_rcv_msg_queue_np(PONGER);
        tMsg* ready = create_msg(BENCH_MSG, 0);
        snd_msg_np(PINGER, &ready, 1);
        for (int i = 0; i < ROUND_TRIPS; ++i) {
            tMsg* msg = receive(PONGER, with_timeout);
            check(msg_type(msg), msg_body_len(msg), body_len);
            snd_msg_np(PINGER, &msg, 1);
        }
        end_process(0);
    }
    tMsg* ready = rcv_msg_np(PINGER, 0);
    release_msg(&ready);
    tMsg* msg = create_msg(BENCH_MSG, body_len);
    Clock::time_point start = Clock::now();
    for (int i = 0; i < ROUND_TRIPS; ++i) {
        snd_msg_np(PONGER, &msg, 1);
        msg = receive(PINGER, with_timeout);
        check(msg_type(msg), msg_body_len(msg), body_len);
    }
    double rate = ROUND_TRIPS / seconds_since(start);
    release_msg(&msg);
    wait_for(child);
    remove_rcv_msg_queue_np(PONGER);
    remove_rcv_msg_queue_np(PINGER);
    return rate;
}

// The writers are forked before the queue exists, so that each opens it
// for writing as any other sender does.
double layer_fan_in()
{
    init_messages_np();
    StartLine line;
    std::vector<pid_t> writers;
    for (int w = 0; w < WRITERS; ++w) {
        pid_t child = fork_process();
        if (child == 0) {
            OwnProcessId = PONGER;
            tMsg* msg = create_msg(BENCH_MSG, FAN_IN_BODY);
            line.wait_in_child();
            for (int i = 0; i < MSGS_PER_WRITER; ++i)
                snd_msg_np(PINGER, &msg, 0);
            end_process(0);
        }
        writers.push_back(child);
    }
    create_rcv_msg_queue_np(PINGER);
    Clock::time_point start = Clock::now();
    line.go();
    for (int i = 0; i < WRITERS * MSGS_PER_WRITER; ++i) {
        tMsg* msg = rcv_msg_np(PINGER, 0);
        check(msg_type(msg), msg_body_len(msg), FAN_IN_BODY);
        release_msg(&msg);
    }
    double rate = WRITERS * MSGS_PER_WRITER / seconds_since(start);
    for (pid_t child : writers)
        wait_for(child);
    remove_rcv_msg_queue_np(PINGER);
    return rate;
}

// ---- runs and report

struct tCase {
    const char* name;
    const char* unit;
    double (*raw)(uint16_t, bool);
    double (*layer)(uint16_t, bool);
    uint16_t body_len;
    bool with_timeout;
};

double raw_fan_in_case(uint16_t, bool) { return raw_fan_in(); }
double layer_fan_in_case(uint16_t, bool) { return layer_fan_in(); }

const tCase cases[] = {
    {"round trip, 20-byte body", "round trips/s", raw_round_trips, layer_round_trips, 20, false},
    {"round trip, 300-byte body", "round trips/s", raw_round_trips, layer_round_trips, 300, false},
    {"round trip, 20-byte body, every receive waits with a time-out", "round trips/s", raw_round_trips,
     layer_round_trips, 20, true},
    {"fan-in, 8 writers, 20-byte body", "messages/s", raw_fan_in_case, layer_fan_in_case, FAN_IN_BODY, false},
};

constexpr double RATE_GOAL = 0.95;

// True when the layer reached the goal.
bool run_case(const tCase& c)
{
    std::vector<double> raw;
    std::vector<double> layer;
    for (int run = 0; run < RUNS; ++run) {
        raw.push_back(c.raw(c.body_len, c.with_timeout));
        layer.push_back(c.layer(c.body_len, c.with_timeout));
    }
    printf("%s, %s\n", c.name, c.unit);
    for (auto [name, runs] : {std::pair{"raw, whole buffer", &raw}, std::pair{"layer", &layer}}) {
        bench::Spread r = bench::spread(*runs);
        printf("  %-17s %9.0f  (%9.0f .. %9.0f)\n", name, r.median, r.min, r.max);
    }
    std::vector<double> pairs;
    for (size_t i = 0; i < layer.size(); ++i)
        pairs.push_back(layer[i] / raw[i]);
    bench::Spread q = bench::spread(pairs);
    double ratio = bench::spread(layer).median / bench::spread(raw).median;
    bool holds = ratio >= RATE_GOAL;
    printf("  layer / raw       %9.2f  (pairs %.2f .. %.2f; goal: at least %.2f: %s)\n", ratio, q.min, q.max,
           RATE_GOAL, holds ? "holds" : "MISSED");
    fflush(stdout);
    return holds;
}

// ---- stray bytes: the reader's CPU a MB where every write holds a stray byte

// A stream of 4096-byte writes, each of whole 7-byte messages, against the
// same stream with a stray byte ahead of each write's messages: every read
// is then judged. The writer, a process of its own, fills the empty queue
// with a batch of writes, as much as the FIFO holds, and says so through a
// pipe; the reader takes every message with rcv_msg_ex_np until the queue
// is empty, each checked byte for byte, so that both streams are read alike,
// one read a batch.
constexpr size_t STREAM_WRITE = 4096;
constexpr size_t SHORT_MSG = MSG_HEAD_LEN; // no body
constexpr size_t SHORT_MSGS_A_WRITE = (STREAM_WRITE - 1) / SHORT_MSG;
constexpr int WRITES_A_BATCH = 16; // 64 KiB: what a FIFO holds by default
constexpr int BATCHES = 256;       // 16 MiB a run
constexpr uint8_t STRAY_BYTE = 0x41;
constexpr double STRAY_CPU_GOAL = 2.0;

// The message of a stream's running number: its tCtrl bytes are the number.
void put_short_msg(uint8_t* at, uint32_t number)
{
    put_be16(at, BENCH_MSG);
    put_be16(at + 2, MSG_CTRL_LEN);
    at[4] = uint8_t(number >> 16);
    at[5] = uint8_t(number >> 8);
    at[6] = uint8_t(number);
}

// The writer: for each byte that comes through `orders` (1: with stray
// bytes) a batch into the queue, then a byte through `done`; it ends when
// `orders` closes. The batches' messages are numbered as the reader counts.
void stream_writer(int orders, int done)
{
    std::vector<uint8_t> write_buf(STREAM_WRITE);
    int fd = -1;
    uint32_t number = 0;
    char stray = 0;
    while (read(orders, &stray, 1) == 1) {
        if (fd < 0 && (fd = open(msg_queue_path(PINGER).c_str(), O_WRONLY | O_CLOEXEC)) < 0)
            fail("open the queue");
        for (int w = 0; w < WRITES_A_BATCH; ++w) {
            size_t size = 0;
            if (stray)
                write_buf[size++] = STRAY_BYTE;
            for (size_t m = 0; m < SHORT_MSGS_A_WRITE; ++m, size += SHORT_MSG)
                put_short_msg(write_buf.data() + size, number++);
            write_raw_msg(fd, write_buf.data(), size);
        }
        if (write(done, &stray, 1) != 1)
            fail("write");
    }
    end_process(0);
}

struct StreamRun {
    bench::RunTime time;
    size_t bytes = 0;
    long msgs = 0;
};

// One run of either stream: the reading process's CPU time over all its
// batches, every message checked against the one written.
StreamRun read_stream(int orders, int done, bool stray, uint32_t& number)
{
    StreamRun run;
    uint8_t want[SHORT_MSG];
    bench::Stopwatch watch;
    for (int b = 0; b < BATCHES; ++b) {
        char order = stray ? 1 : 0;
        if (write(orders, &order, 1) != 1 || read(done, &order, 1) != 1)
            fail("the writer");
        long taken = 0;
        tMsg* msg = nullptr;
        while (rcv_msg_ex_np(PINGER, &msg, nullptr, 0) == 0) {
            put_short_msg(want, number++);
            if (msg_length(msg) != MSG_CTRL_LEN || memcmp(msg, want, SHORT_MSG) != 0)
                bench::mismatch("message %ld of a batch is type %u, length %u, tCtrl %u %u %u, written as %u %u %u",
                                taken, msg_type(msg), msg_length(msg), msg_tctrl(msg)[0], msg_tctrl(msg)[1],
                                msg_tctrl(msg)[2], want[4], want[5], want[6]);
            release_msg(&msg);
            ++taken;
        }
        if (taken != long(WRITES_A_BATCH * SHORT_MSGS_A_WRITE))
            bench::mismatch("a batch gave %ld messages, written %zu", taken, WRITES_A_BATCH * SHORT_MSGS_A_WRITE);
        run.msgs += taken;
        run.bytes += WRITES_A_BATCH * (SHORT_MSGS_A_WRITE * SHORT_MSG + (stray ? 1 : 0));
    }
    run.time = watch.elapsed();
    return run;
}

// Prints the ratio against its goal.
void stray_byte_cost()
{
    int orders[2];
    int done[2];
    if (pipe2(orders, O_CLOEXEC) != 0 || pipe2(done, O_CLOEXEC) != 0)
        fail("pipe");
    init_messages_np();
    pid_t writer = fork_process();
    if (writer == 0) {
        close(orders[1]);
        close(done[0]);
        stream_writer(orders[0], done[1]);
    }
    close(orders[0]);
    close(done[1]);
    create_rcv_msg_queue_np(PINGER);
    int queue = open(msg_queue_path(PINGER).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (queue < 0 || size_t(fcntl(queue, F_GETPIPE_SZ)) < WRITES_A_BATCH * STREAM_WRITE)
        fail("a queue that holds a batch");
    close(queue);
    uint32_t number = 0;
    std::vector<StreamRun> runs[2]; // without and with stray bytes
    bench::InTurns times = bench::run_in_turns(
        RUNS,
        [&] {
            runs[0].push_back(read_stream(orders[1], done[0], false, number));
            return runs[0].back().time;
        },
        [&] {
            runs[1].push_back(read_stream(orders[1], done[0], true, number));
            return runs[1].back().time;
        },
        [](int) {});
    close(orders[1]);
    wait_for(writer);
    close(done[0]);
    remove_rcv_msg_queue_np(PINGER);

    printf("stray bytes: %zu-byte writes of %zu whole %zu-byte messages, %d writes a read, received with "
           "rcv_msg_ex_np; the reading process's CPU time a MB read, medians of %d runs after one warm-up each "
           "(smallest .. largest)\n",
           STREAM_WRITE, SHORT_MSGS_A_WRITE, SHORT_MSG, WRITES_A_BATCH, RUNS);
    const char* names[2] = {"no stray byte", "a stray byte a write"};
    const std::vector<bench::RunTime>* sides[2] = {&times.bare, &times.ours};
    double medians[2];
    double mb[2];
    for (int side = 0; side < 2; ++side) {
        const StreamRun& last = runs[side].back();
        mb[side] = double(last.bytes) / 1e6;
        std::vector<double> cpu_ms;
        std::vector<double> ms_a_mb;
        for (const bench::RunTime& t : *sides[side]) {
            cpu_ms.push_back(t.cpu * 1e3);
            ms_a_mb.push_back(t.cpu * 1e3 / mb[side]);
        }
        bench::Spread c = bench::spread(cpu_ms);
        bench::Spread r = bench::spread(ms_a_mb);
        medians[side] = r.median;
        printf("  %-20s %6.1f ms a MB (%6.1f .. %6.1f): CPU %.0f ms (%.0f .. %.0f) a run of %.2f MB, %ld messages "
               "taken and checked\n",
               names[side], r.median, r.min, r.max, c.median, c.min, c.max, mb[side], last.msgs);
    }
    std::vector<double> pairs;
    for (size_t i = 0; i < times.ours.size(); ++i)
        pairs.push_back(times.ours[i].cpu / mb[1] / (times.bare[i].cpu / mb[0]));
    bench::Spread q = bench::spread(pairs);
    double ratio = medians[1] / medians[0];
    printf("  stray / none         %6.2f  (pairs %.2f .. %.2f; goal: at most %.1f: %s)\n", ratio, q.min, q.max,
           STRAY_CPU_GOAL, ratio <= STRAY_CPU_GOAL ? "holds" : "MISSED");
    fflush(stdout);
}

// ---- ctrlhost idle: the memory of its nine processes

constexpr long PSS_MARGIN_KB = 100;
constexpr int MEMORY_TURNS = 3;
constexpr uint32_t TASK_SLOTS = XDSL_CTRL; // ctrlhost forks the tasks of slots 1 to 8
constexpr int IDLE_SETTLE_MS = 2000;

// A process's proportional memory, and of it what is its own (heap,
// stacks, written pages: anonymous) rather than its share of the mapped
// files, which falls as other processes of the machine map the same
// libraries.
struct Pss {
    long kb = -1;
    long anon_kb = -1;
};

// A field of the process's /proc/PID/smaps_rollup, in kB; -1 where it has none.
long rollup_kb(pid_t pid, const std::string& field)
{
    std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
    for (std::string line; std::getline(rollup, line);)
        if (line.compare(0, field.size() + 1, field + ":") == 0)
            return std::atol(line.c_str() + field.size() + 1);
    return -1;
}

Pss pss_of(pid_t pid) { return {rollup_kb(pid, "Pss"), rollup_kb(pid, "Pss_Anon")}; }

// A task writes its title ("ctrlhost-drv_comm") over its command line.
std::string task_title(pid_t pid, const std::string& cmdline)
{
    size_t at = cmdline.find("ctrlhost-");
    if (at == std::string::npos)
        return "pid " + std::to_string(pid);
    return cmdline.substr(at, cmdline.find('\0', at) - at);
}

// The total of the nine processes of the ctrlhost in `programs` (empty:
// this build's), idle under the board root; each printed with `verbose`.
Pss idle_total(const std::string& root, const std::string& programs, bool verbose)
{
    // drv_comm and common_ctrl open their devices at start; FIFOs stand in
    // for them, as no controller and no status driver take part.
    std::filesystem::create_directories(root + "/dev");
    for (const char* dev : {"/dev/spi0", "/dev/sdrv1"})
        if (mkfifo((root + dev).c_str(), 0600) != 0 && errno != EEXIST)
            fail(dev);
    if (programs.empty())
        unsetenv("BOARD_PROGRAMS");
    else
        setenv("BOARD_PROGRAMS", programs.c_str(), 1);
    kit::Program ctrlhost(kit::board_command("ctrlhost"), {"12345678901234567890"});
    std::map<pid_t, std::string> tasks = kit::wait_for_tasks(ctrlhost.pid(), TASK_SLOTS, TASK_SLOTS, 20000);
    if (tasks.empty())
        bench::mismatch("ctrlhost did not start its tasks: %s", ctrlhost.err().c_str());
    usleep(IDLE_SETTLE_MS * 1000);
    std::vector<std::pair<std::string, pid_t>> processes{{"ctrlhost", ctrlhost.pid()}};
    for (const auto& [pid, cmdline] : tasks)
        processes.emplace_back(task_title(pid, cmdline), pid);
    Pss total{0, 0};
    for (const auto& [name, pid] : processes) {
        Pss pss = pss_of(pid);
        if (pss.kb < 0 || pss.anon_kb < 0)
            bench::mismatch("no PSS of %s (pid %d)", name.c_str(), int(pid));
        if (verbose)
            printf("  %-23s %6ld kB (%5ld kB)\n", name.c_str(), pss.kb, pss.anon_kb);
        total.kb += pss.kb;
        total.anon_kb += pss.anon_kb;
    }
    ctrlhost.signal(SIGTERM);
    if (ctrlhost.wait(10000) != 0)
        printf("ctrlhost did not end with 0 after SIGTERM\n");
    unsetenv("BOARD_PROGRAMS");
    return total;
}

long median_of(std::vector<long> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

enum class Verdict { NOT_JUDGED, HOLDS, MISSED };

const char* verdict_text(Verdict v)
{
    return v == Verdict::HOLDS ? "holds" : v == Verdict::MISSED ? "MISSED" : "not judged (no BEFORE_PROGRAMS)";
}

// Not judged when no earlier build was named to judge it by.
Verdict idle_memory(const std::string& root)
{
    const char* before = getenv("BEFORE_PROGRAMS");
    printf("ctrlhost idle, %d ms after its tasks read their queues: PSS from /proc/PID/smaps_rollup "
           "(its anonymous part)\n",
           IDLE_SETTLE_MS);
    Pss now = idle_total(root, "", true);
    printf("  the 9 processes          %6ld kB (%5ld kB)\n", now.kb, now.anon_kb);
    if (before == nullptr || *before == '\0') {
        printf("  no earlier build named (BEFORE_PROGRAMS): the goal, within %ld kB of it, is not judged\n",
               PSS_MARGIN_KB);
        fflush(stdout);
        return Verdict::NOT_JUDGED;
    }
    std::vector<long> totals[2];
    std::vector<long> anons[2];
    for (int turn = 0; turn < 2 * MEMORY_TURNS; ++turn) {
        int side = turn % 2; // 0: the earlier build, 1: this one
        Pss pss = idle_total(root, side == 0 ? before : "", false);
        totals[side].push_back(pss.kb);
        anons[side].push_back(pss.anon_kb);
    }
    long off = median_of(totals[1]) - median_of(totals[0]);
    bool holds = off <= PSS_MARGIN_KB;
    printf("  the 9 processes, medians of %d turns: %ld kB (%ld kB) here, %ld kB (%ld kB) in %s: %+ld kB "
           "(goal: at most %ld kB more: %s)\n",
           MEMORY_TURNS, median_of(totals[1]), median_of(anons[1]), median_of(totals[0]), median_of(anons[0]), before,
           off, PSS_MARGIN_KB, holds ? "holds" : "MISSED");
    fflush(stdout);
    return holds ? Verdict::HOLDS : Verdict::MISSED;
}

} // namespace

int main(int argc, char** argv)
{
    bench::take_command_line(argc, argv,
                             "Round trips and an eight-writer fan-in through the message layer beside a raw\n"
                             "FIFO read whole into a buffer of the pipe's size, its messages walked; medians\n"
                             "of 7 alternating runs against the goal of 0.95. The reader's CPU time a MB\n"
                             "where every 4096-byte write holds a stray byte, against the same writes\n"
                             "without it, goal: at most 2x. Then the idle memory (PSS) of\n"
                             "ctrlhost's nine processes; with BEFORE_PROGRAMS=DIR, in turns with the ctrlhost\n"
                             "of an earlier build's programs in DIR, against the goal of at most 100 kB more.\n");
    return bench::run_in_board_root("korva-bench", [](const std::string& root) {
        printf("messages: raw FIFO read whole against the message layer, medians of %d runs (smallest .. largest)\n",
               RUNS);
        int missed = 0;
        for (const tCase& c : cases)
            missed += run_case(c) ? 0 : 1;
        stray_byte_cost();
        Verdict memory = idle_memory(root);
        printf("messages: rate goal held in %zu of %zu cases; memory goal %s\n", std::size(cases) - size_t(missed),
               std::size(cases), verdict_text(memory));
        return 0;
    });
}
