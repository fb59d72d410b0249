// The message layer beside a raw named FIFO read two ways.
//
// The raw peer reads a message either as its head (type, length, tCtrl) in
// one read, then its body; or takes all that the FIFO holds in one read and
// hands out the messages from there, as the layer does. Round trips between
// two processes (20- and 300-byte bodies, every receive waiting without
// limit; and 20 bytes with every receive waiting with a time-out, as most
// tasks wait: the raw peers then select before they read, as the layer
// does) and eight writers into one reader; every message received is checked
// (type and length) on every side. Each case runs seven times, the two raw
// readers and the layer in turns; the medians, the smallest and largest run
// and the ratios of the medians are printed (a ratio's spread from the
// pairs of one turn).
#include "bench_common.h"
#include "byte_order.h"
#include "messages.h"
#include "processes.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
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

void read_exact(int fd, uint8_t* buf, size_t len)
{
    while (len > 0) {
        ssize_t n = read(fd, buf, len);
        if (n <= 0)
            fail("read");
        buf += n;
        len -= size_t(n);
    }
}

// The two ways a raw peer reads: the head, then the body, as the layer did
// before it buffered; or all that the FIFO holds in one read (at most
// MAX_MSG_SIZE bytes), handing the messages out from there, as the layer
// does now.
enum tRawRead { HEAD_THEN_BODY, WHAT_IT_HOLDS };

struct RawReader {
    RawReader(int fd_, tRawRead how_, bool with_timeout_) : fd(fd_), how(how_), with_timeout(with_timeout_) {}
    int fd;
    tRawRead how;
    bool with_timeout; // a select with a time-out before each read that waits
    uint8_t buf[MAX_MSG_SIZE];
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

    // The next message, at least a head's length of it there. A message is
    // one write: once its head is there, so is its body.
    const uint8_t* next()
    {
        if (how == HEAD_THEN_BODY) {
            wait();
            read_exact(fd, buf, MSG_HEAD_LEN);
            read_exact(fd, buf + MSG_HEAD_LEN, size_t(get_be16(buf + 2)) - MSG_CTRL_LEN);
            return buf;
        }
        if (end - start < MSG_HEAD_LEN || end - start < MSG_HEAD_LEN + get_be16(buf + start + 2) - MSG_CTRL_LEN) {
            memmove(buf, buf + start, end - start);
            end -= start;
            start = 0;
            do {
                wait();
                ssize_t n = read(fd, buf + end, sizeof buf - end);
                if (n <= 0)
                    fail("read");
                end += size_t(n);
            } while (end < MSG_HEAD_LEN || end < MSG_HEAD_LEN + get_be16(buf + 2) - MSG_CTRL_LEN);
        }
        const uint8_t* msg = buf + start;
        start += MSG_HEAD_LEN + get_be16(msg + 2) - MSG_CTRL_LEN;
        return msg;
    }
};

void check(uint16_t type, size_t body_len, uint16_t want_body_len)
{
    if (type != BENCH_MSG || body_len != want_body_len)
        bench::mismatch("received message type %u with a %zu-byte body, sent type %u with %u bytes", type, body_len,
                        BENCH_MSG, want_body_len);
}

size_t raw_body_len(const uint8_t* msg) { return size_t(get_be16(msg + 2)) - MSG_CTRL_LEN; }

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

double raw_round_trips(tRawRead how, uint16_t body_len, bool with_timeout)
{
    std::string ping_path = raw_fifo("ping");
    std::string pong_path = raw_fifo("pong");
    int ping = open_raw(ping_path);
    int pong = open_raw(pong_path);
    pid_t child = fork_process();
    if (child == 0) {
        RawReader in{pong, how, with_timeout};
        for (int i = 0; i < ROUND_TRIPS; ++i) {
            const uint8_t* msg = in.next();
            check(get_be16(msg), raw_body_len(msg), body_len);
            write_raw_msg(ping, msg, MSG_HEAD_LEN + raw_body_len(msg));
        }
        end_process(0);
    }
    std::vector<uint8_t> msg = raw_msg(body_len);
    RawReader in{ping, how, with_timeout};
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

double raw_fan_in(tRawRead how)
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
    RawReader in{fd, how, false};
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
    double (*raw)(tRawRead, uint16_t, bool);
    double (*layer)(uint16_t, bool);
    uint16_t body_len;
    bool with_timeout;
};

double raw_fan_in_case(tRawRead how, uint16_t, bool) { return raw_fan_in(how); }
double layer_fan_in_case(uint16_t, bool) { return layer_fan_in(); }

const tCase cases[] = {
    {"round trip, 20-byte body", "round trips/s", raw_round_trips, layer_round_trips, 20, false},
    {"round trip, 300-byte body", "round trips/s", raw_round_trips, layer_round_trips, 300, false},
    {"round trip, 20-byte body, every receive waits with a time-out", "round trips/s", raw_round_trips,
     layer_round_trips, 20, true},
    {"fan-in, 8 writers, 20-byte body", "messages/s", raw_fan_in_case, layer_fan_in_case, FAN_IN_BODY, false},
};

void print_ratio(const char* against, const std::vector<double>& layer, const std::vector<double>& raw,
                 const char* goal)
{
    std::vector<double> pairs;
    for (size_t i = 0; i < layer.size(); ++i)
        pairs.push_back(layer[i] / raw[i]);
    bench::Spread q = bench::spread(pairs);
    printf("  layer / %-16s %.2f  (pairs %.2f .. %.2f%s)\n", against,
           bench::spread(layer).median / bench::spread(raw).median, q.min, q.max, goal);
}

void run_case(const tCase& c)
{
    std::vector<double> head_then_body;
    std::vector<double> what_it_holds;
    std::vector<double> layer;
    for (int run = 0; run < RUNS; ++run) {
        head_then_body.push_back(c.raw(HEAD_THEN_BODY, c.body_len, c.with_timeout));
        what_it_holds.push_back(c.raw(WHAT_IT_HOLDS, c.body_len, c.with_timeout));
        layer.push_back(c.layer(c.body_len, c.with_timeout));
    }
    printf("%s, %s\n", c.name, c.unit);
    for (auto [name, runs] : {std::pair{"raw, head then body  ", &head_then_body},
                              std::pair{"raw, what it holds   ", &what_it_holds}, std::pair{"layer", &layer}}) {
        bench::Spread r = bench::spread(*runs);
        printf("  %-21s %9.0f  (%9.0f .. %9.0f)\n", name, r.median, r.min, r.max);
    }
    print_ratio("head then body", layer, head_then_body, "; goal: at least 0.95");
    print_ratio("what it holds", layer, what_it_holds, "");
    fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    bench::take_command_line(argc, argv,
                             "Round trips and an eight-writer fan-in through the message layer beside a raw\n"
                             "named FIFO read head then body, and read all it holds at once; medians of 7\n"
                             "alternating runs.\n");
    return bench::run_in_board_root("korva-bench", [](const std::string&) {
        printf("messages: raw named FIFO against the message layer, medians of %d runs (smallest .. largest)\n", RUNS);
        for (const tCase& c : cases)
            run_case(c);
        return 0;
    });
}
