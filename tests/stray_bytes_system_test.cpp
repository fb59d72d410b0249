// A faulty program on the board writes into a task's queue while the
// controller's messages flow through it: every message is still answered,
// and at once.
#include "board_build.h"
#include "board_devices.h"
#include "board_kit.h"
#include "controller_frames.h"
#include "ctrlsim_log.h"
#include "messages.h"
#include "msg_types.h"
#include "named_rows.h"
#include "processes.h"
#include "standin_kit.h"
#include "system_run.h"

#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <iostream>
#include <map>
#include <poll.h>
#include <sys/ioctl.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr uint32_t TASK_SLOTS = 8;
constexpr int ECHOES = 400;

class StrayBytesSystem : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(devices.serving());
        ctrlhost = std::make_unique<kit::Program>(kit::board_command("ctrlhost"),
                                                  std::vector<std::string>{"12345678901234567890"});
        ASSERT_FALSE(kit::wait_for_tasks(ctrlhost->pid(), TASK_SLOTS, TASK_SLOTS, 10000).empty()) << ctrlhost->err();
    }

    void TearDown() override
    {
        ctrlhost->signal(SIGTERM);
        EXPECT_EQ(ctrlhost->wait(5000), 0) << ctrlhost->err();
    }

    kit::BoardRoot root;
    kit::DevHost devices;
    std::unique_ptr<kit::Program> ctrlhost;
};

kit::Bytes echo_ctrl(int i) { return {MSG_TYPE_ID_COMMON, uint8_t(i >> 8), uint8_t(i)}; }
kit::Bytes echo_body(int i) { return {'E', 0, uint8_t(i >> 8), uint8_t(i)}; }

// Until every answer of a backlog has come, at most: the PC answers a
// backlog of 450 messages within a second or two; the rest is room for
// qemu-user and a loaded machine.
constexpr int ANSWERS_MS = 20000;

// The answers not in the controller's log.
std::vector<std::string> unanswered(const std::string& log, const std::vector<std::string>& answers)
{
    std::vector<std::string> missing;
    for (const std::string& answer : answers)
        if (log.find(answer) == std::string::npos)
            missing.push_back(answer);
    return missing;
}

// How many of the controller's frames the link's receiver dropped, as the
// device host logged them: it keeps 32 frames for drv_comm and drops what
// comes beyond, as the board's does.
size_t frames_dropped_by_link(const std::string& devhost_log)
{
    size_t count = 0;
    for (const std::string& line : kit::lines_of(devhost_log))
        count += line.find("RX IGNORE") != std::string::npos;
    return count;
}

// At most this many echo requests unanswered at once, well below the 32
// frames the link's receiver keeps: drv_comm under qemu-user on a loaded
// machine may read nothing for longer than 32 requests 2 ms apart take.
constexpr int ECHOES_IN_FLIGHT = 16;
// Until the last of them is answered, at most.
constexpr int ECHOES_MS = 45000;

} // namespace

// One zero byte into common_ctrl's queue while the controller sends echo
// requests 2 ms apart, as long as no more than ECHOES_IN_FLIGHT of them wait
// for their answers.
TEST_F(StrayBytesSystem, OneZeroByteCostsNoEcho)
{
    std::string scenario;
    std::vector<std::string> answers;
    for (int i = 0; i < ECHOES; ++i) {
        scenario += kit::send_step(MSG_ECHO_REQ, echo_ctrl(i), echo_body(i)) + "sleep 2\n";
        // An expect is met only by an answer that came after the one the
        // expect before it took: so the requests sent never outnumber the
        // answers come by more than ECHOES_IN_FLIGHT.
        if (i >= ECHOES_IN_FLIGHT - 1)
            scenario += "expect " + std::to_string(MSG_ECHO_RSP) + " 20\n";
        answers.push_back(kit::from_linux(MSG_ECHO_RSP, echo_ctrl(i), echo_body(i)));
    }
    scenario += "sleep 60000\n";
    kit::Ctrlsim sim(scenario);
    // While the echoes flow: once a quarter of them is answered.
    ASSERT_TRUE(kit::eventually([&] { return sim.out().find(answers[ECHOES / 4]) != std::string::npos; }, ANSWERS_MS))
        << sim.out();
    kit::write_to_slot(COMMON_CTRL, {0x00});
    std::vector<std::string> missing;
    kit::eventually([&] { return (missing = unanswered(sim.out(), answers)).empty(); }, ECHOES_MS);
    EXPECT_EQ(answers.size() - missing.size(), answers.size())
        << "answered of " << answers.size() << "; the first not: " << (missing.empty() ? "" : missing[0])
        << "; frames the link dropped: " << frames_dropped_by_link(devices.err()) << "\n"
        << ctrlhost->err();
}

// A faulty program trickles into common_ctrl's queue: an echo request that
// comes while the writer pauses between two bytes is answered at once, and
// common_ctrl serves on when the trickle goes on. (An echo read together with
// stray bytes on both sides is dropped with them: nothing then marks where
// it begins or ends.)
TEST_F(StrayBytesSystem, EchoIsAnsweredAtOnceDuringATrickle)
{
    kit::QueueTrickle trickle(COMMON_CTRL);
    usleep(300000);
    trickle.pause();
    usleep(50000);
    auto start = std::chrono::steady_clock::now();
    kit::CtrlsimResult result = kit::run_ctrlsim(kit::send_step(MSG_ECHO_REQ, echo_ctrl(7), echo_body(7)) +
                                                 "expect " + std::to_string(MSG_ECHO_RSP) + " 2\n");
    EXPECT_EQ(result.status, 0) << result.err << ctrlhost->err();
    // ctrlsim's own start and end, and what a loaded machine adds.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));
    trickle.resume();
    usleep(300000);
    trickle.pause();
    usleep(50000);
    result = kit::run_ctrlsim(kit::send_step(MSG_ECHO_REQ, echo_ctrl(8), echo_body(8)) + "expect " +
                              std::to_string(MSG_ECHO_RSP) + " 2\n");
    EXPECT_EQ(result.status, 0) << result.err << ctrlhost->err();
}

namespace {

// What a stopped task finds in its queue once it goes on: the messages its
// peers wrote, one a write, with a faulty program's stray writes among them;
// and what the controller sees of each message.
struct Backlog {
    std::vector<kit::Bytes> writes;
    std::vector<std::string> answers;
};

// `count` messages, message i written as msg(i) and seen by the controller
// as answer(i); the stray writes keyed i go in just before message i (i =
// count: after the last).
Backlog backlog(int count, const std::multimap<int, kit::Bytes>& strays, kit::Bytes (*msg)(int),
                std::string (*answer)(int))
{
    Backlog b;
    for (int i = 0; i <= count; ++i) {
        auto [first, last] = strays.equal_range(i);
        for (auto stray = first; stray != last; ++stray)
            b.writes.push_back(stray->second);
        if (i == count)
            break;
        b.writes.push_back(msg(i));
        b.answers.push_back(answer(i));
    }
    return b;
}

// An echo request as drv_comm passes the controller's on to common_ctrl (11
// bytes), and common_ctrl's answer.
kit::Bytes echo_req(int i)
{
    const kit::Bytes ctrl = echo_ctrl(i);
    return kit::encode(MSG_ECHO_REQ, echo_body(i), ctrl[0], ctrl[1], ctrl[2]);
}
std::string echo_answer(int i) { return kit::from_linux(MSG_ECHO_RSP, echo_ctrl(i), echo_body(i)); }

// Echo requests in pairs whose first ends in bytes that read as the head of
// a message of 16 bytes (type 0x1234, length field 12): with the stray byte
// behind the first, it ends exactly where the second echo request ends.
kit::Bytes paired_body(int i) { return i % 2 ? echo_body(i) : kit::Bytes{0x12, 0x34, 0x00, 0x0c}; }
kit::Bytes paired_echo_req(int i)
{
    const kit::Bytes ctrl = echo_ctrl(i);
    return kit::encode(MSG_ECHO_REQ, paired_body(i), ctrl[0], ctrl[1], ctrl[2]);
}
std::string paired_echo_answer(int i) { return kit::from_linux(MSG_ECHO_RSP, echo_ctrl(i), paired_body(i)); }

// A test result as test_ctrl writes it into drv_comm's queue (11 bytes),
// relayed to the controller as it is.
kit::Bytes result_body(int i) { return {'R', 0, uint8_t(i >> 8), uint8_t(i)}; }
kit::Bytes result(int i) { return kit::encode(MSG_TEST_RESULT, result_body(i), 0, 7, uint8_t(i)); }
std::string relayed_result(int i) { return kit::from_linux(MSG_TEST_RESULT, {0, 7, uint8_t(i)}, result_body(i)); }

// One stray byte at the start, one in the middle and one where 4092 bytes of
// messages lie ahead of it (372 messages of 11 bytes).
std::multimap<int, kit::Bytes> three_single_strays(int count)
{
    return {{0, {0x00}}, {count / 2, {0x00}}, {372, {0x00}}};
}

// A stray 0x41 behind the first echo of each pair.
Backlog echo_pairs(int pairs)
{
    std::multimap<int, kit::Bytes> strays;
    for (int pair = 0; pair < pairs; ++pair)
        strays.insert({2 * pair + 1, {0x41}});
    return backlog(2 * pairs, strays, paired_echo_req, paired_echo_answer);
}

// The controller's shutdown request as drv_comm passes it on to
// common_ctrl, which acknowledges it and ends the system.
kit::Bytes shutdown_req(uint8_t ctrl1, uint8_t ctrl2) { return kit::encode(MSG_SHUTDOWN_REQ, {}, 0, ctrl1, ctrl2); }
std::string shutdown_ack(uint8_t ctrl1, uint8_t ctrl2)
{
    return kit::from_linux(MSG_SHUTDOWN_ACK, {0, ctrl1, ctrl2}, {0, 0, 0, 0});
}

struct BacklogRow : kit::NamedRow {
    uint32_t slot; // the task stopped while the backlog is written
    Backlog backlog;
    std::string unseen = {}; // a line the controller must not see ("": none)
    std::string report = {}; // what ctrlhost's standard error must hold ("": not looked at)
};

// Made when the tests are registered, not before: the controller's log
// lines come from ctrlsim's formatter, whose tables are then in place.
std::vector<BacklogRow> backlog_rows()
{
    return {
        {"EchoesWithThreeStrayBytes", COMMON_CTRL, backlog(450, three_single_strays(450), echo_req, echo_answer)},
        {"ResultsWithThreeStrayBytes", DRV_COMM, backlog(400, three_single_strays(400), result, relayed_result)},
        {"EchoesWithThreeStrayWrites", COMMON_CTRL,
         backlog(300, {{50, {0x00}}, {150, {0x41, 0x41}}, {250, {0xff, 0xff, 0xff}}}, echo_req, echo_answer)},
        {"OneEchoPair", COMMON_CTRL, echo_pairs(1)},
        {"TwoEchoPairs", COMMON_CTRL, echo_pairs(2)},
        {"TwentyEchoPairs", COMMON_CTRL, echo_pairs(20)},
        {"ShutdownBehindStrayPair", COMMON_CTRL, {{{0x41, 0x41}, shutdown_req(3, 7)}, {shutdown_ack(3, 7)}}},
        {"ShutdownAheadOfStrayPair", COMMON_CTRL, {{shutdown_req(0, 0), {0x41, 0x41}}, {shutdown_ack(0, 0)}}},
        {"ShutdownAheadOfZeroPair", COMMON_CTRL, {{shutdown_req(0, 0), {0x00, 0x00}}, {shutdown_ack(0, 0)}}},
        // 00 68 00 03 00 03 07 41 41 reads as well as a shutdown request and two
        // stray bytes as it does as two stray bytes and a close-queue message
        // (00 03 00 03 07 41 41): both are messages that a sender may write, and
        // nothing in the bytes tells them apart. Of equal readings the reader
        // drops first, so the request goes; the echo behind it is answered.
        {"ShutdownWhoseCtrlReadsAsCloseQueue",
         COMMON_CTRL,
         {{shutdown_req(3, 7), {0x41, 0x41}, echo_req(0)}, {echo_answer(0)}},
         shutdown_ack(3, 7),
         ": 2 bytes that make no whole message dropped from fifo "},
    };
}

class StrayBytesInBacklog : public StrayBytesSystem, public testing::WithParamInterface<BacklogRow> {};

} // namespace

// The owner of a queue is stopped while the backlog goes in, so that it
// finds it all at once when it goes on: every message is still taken.
TEST_P(StrayBytesInBacklog, EveryMessageIsTaken)
{
    const BacklogRow& row = GetParam();
    kit::Ctrlsim sim("sleep 60000\n");
    pid_t owner = kit::queue_reader(ctrlhost->pid(), row.slot);
    ASSERT_GT(owner, 0);
    ASSERT_EQ(kill_process(owner, SIGSTOP), 0);
    ASSERT_TRUE(kit::eventually([&] { return kit::process_stopped(owner); }, 5000));
    for (const kit::Bytes& write : row.backlog.writes)
        kit::write_to_slot(row.slot, write);
    ASSERT_EQ(kill_process(owner, SIGCONT), 0);

    const std::vector<std::string>& answers = row.backlog.answers;
    std::vector<std::string> missing;
    kit::eventually([&] { return (missing = unanswered(sim.out(), answers)).empty(); }, ANSWERS_MS);
    EXPECT_EQ(answers.size() - missing.size(), answers.size())
        << "answered of " << answers.size() << "; the first not: " << (missing.empty() ? "" : missing[0]);
    std::string log = sim.out();
    if (!row.unseen.empty()) {
        EXPECT_EQ(log.find(row.unseen), std::string::npos) << log;
    }
    if (!row.report.empty()) {
        EXPECT_NE(ctrlhost->err().find(row.report + root("/home/fifo.") + process_name(row.slot)), std::string::npos)
            << ctrlhost->err();
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, StrayBytesInBacklog, testing::ValuesIn(backlog_rows()), kit::RowName());

namespace {

constexpr auto FLOOD_TIME = std::chrono::seconds(5);

// The flood's writes change kind every FLOOD_PHASE: a read that takes
// writes of one kind only then comes in every phase, however the reader's
// reads fall, and so does every report that kind makes.
constexpr auto FLOOD_PHASE = std::chrono::milliseconds(250);

// A faulty program that floods a queue for a while with writes of 4096
// bytes, phase by phase in turn runs of 0xff bytes and whole messages too
// long to store (length field 4092). A write is waited for 5 s at most: a
// reader that no longer takes anything ends the flood with status 2. It
// reports how many writes it made.
void flood_queue(uint32_t slot)
{
    signal(SIGPIPE, SIG_IGN);
    int fd = open(msg_queue_path(slot).c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        _exit(1);
    const kit::Bytes junk(PIPE_BUF, 0xff);
    const kit::Bytes too_long = kit::encode(MSG_ECHO_REQ, kit::Bytes(PIPE_BUF - MSG_HEAD_LEN, 0x5a));
    auto start = std::chrono::steady_clock::now();
    size_t writes = 0;
    for (auto now = start; now < start + FLOOD_TIME; now = std::chrono::steady_clock::now()) {
        pollfd ready{fd, POLLOUT, 0};
        if (poll(&ready, 1, 5000) != 1)
            _exit(2);
        const kit::Bytes& bytes = (now - start) / FLOOD_PHASE % 2 ? too_long : junk;
        ssize_t n = write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EAGAIN)
            continue;
        if (n != ssize_t(bytes.size()))
            _exit(3);
        ++writes;
    }
    fprintf(stderr, "%zu writes", writes);
}

// The kinds of report a reader makes of what it cannot take from its
// queue, and how a line of each is told.
struct FloodReport {
    const char* kind;
    std::vector<std::string> marks; // what every line of the kind holds
    size_t lines = 0;
    bool holds(const std::string& line) const
    {
        for (const std::string& mark : marks)
            if (line.find(mark) == std::string::npos)
                return false;
        return true;
    }
};

} // namespace

// After a flood of common_ctrl's queue, common_ctrl answers an echo request
// at once, and what it reported of the flood is a few lines a second: each
// kind of report (dropped bytes, a message too long to store, a length
// above the limit) comes at least once and at most once a second.
TEST_F(StrayBytesSystem, FloodIsReportedAFewLinesASecond)
{
    pid_t reader = kit::queue_reader(ctrlhost->pid(), COMMON_CTRL);
    ASSERT_GT(reader, 0);
    const std::string fifo = root("/home/fifo.") + process_name(COMMON_CTRL);
    FloodReport kinds[] = {
        {"dropped bytes", {"judge(): ", " bytes that make no whole message dropped from fifo " + fifo}},
        {"messages too long to store", {"drop_msg(): ", " dropped from fifo " + fifo}},
        {"lengths above the limit", {"Assertion failed (pid:" + std::to_string(reader) + " "}},
    };
    size_t lines_before = kit::lines_of(ctrlhost->err()).size();
    auto start = std::chrono::steady_clock::now();
    kit::ChildResult flood = kit::run_in_child([] { flood_queue(COMMON_CTRL); });
    double flood_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ASSERT_EQ(flood.status, 0) << flood.err;

    auto echo_start = std::chrono::steady_clock::now();
    kit::CtrlsimResult result = kit::run_ctrlsim(kit::send_step(MSG_ECHO_REQ, echo_ctrl(7), echo_body(7)) +
                                                 "expect " + std::to_string(MSG_ECHO_RSP) + " 2\n");
    EXPECT_EQ(result.status, 0) << result.err << ctrlhost->err();
    // ctrlsim's own start and end, and what a loaded machine adds.
    EXPECT_LT(std::chrono::steady_clock::now() - echo_start, std::chrono::milliseconds(1500));

    // The echo's answer came after everything the flood wrote was read, and
    // reported: the reports span the flood and the echo.
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::vector<std::string> lines = kit::lines_of(ctrlhost->err());
    lines.erase(lines.begin(), lines.begin() + ptrdiff_t(lines_before));
    for (const std::string& line : lines)
        for (FloodReport& report : kinds)
            report.lines += report.holds(line);
    std::cout << "flood of common_ctrl's queue: " << flood.err << " in " << flood_seconds << " s, "
              << lines.size() << " lines on standard error in " << seconds << " s:";
    for (const FloodReport& report : kinds)
        std::cout << " " << report.lines << " " << report.kind << ";";
    std::cout << std::endl;
    const size_t most = size_t(std::ceil(seconds)) + 1;
    for (const FloodReport& report : kinds) {
        EXPECT_GE(report.lines, 1u) << report.kind << "\n" << ctrlhost->err();
        EXPECT_LE(report.lines, most) << report.kind << "\n" << ctrlhost->err();
    }
    // Nothing else is reported as often.
    EXPECT_LE(lines.size(), std::size(kinds) * most) << ctrlhost->err();
}

namespace {

// The bytes a slot's queue holds that its owner has not read yet; -1 when
// that cannot be seen.
int unread_bytes(uint32_t slot)
{
    int fd = open(msg_queue_path(slot).c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    int n = -1;
    if (ioctl(fd, FIONREAD, &n) != 0)
        n = -1;
    close(fd);
    return n;
}

struct IdleQueueRow : kit::NamedRow {
    uint32_t slot;
};

// Every queue of the running system.
const IdleQueueRow idle_queue_rows[] = {
    {"TimerTask", TIMER_TASK},
    {"DrvComm", DRV_COMM},
    {"Tcpdump", TCPDUMP},
    {"OamTask", OAM_TASK},
    {"CommonCtrl", COMMON_CTRL},
    {"LineModeCtrl", LINE_MODE_CTRL},
    {"TestCtrl", TEST_CTRL},
    {"AtmBert", ATM_BERT},
    {"XdslCtrl", XDSL_CTRL},
};

// The system with the stand-ins in place, so that a test it starts runs.
class StrayByteInIdleQueue : public StrayBytesSystem, public testing::WithParamInterface<IdleQueueRow> {
protected:
    kit::Standins standins{root("/var/standins.log")};
};

const kit::Bytes TEST_CTRL_0_1{MSG_TYPE_ID_TEST, 0, 1};

} // namespace

// One stray byte written alone into a task's queue while the whole system
// idles is read by the task as no message at all: the task waits on, and
// the system still answers an echo, runs a ping test and shuts down when
// the controller asks.
TEST_P(StrayByteInIdleQueue, TaskWaitsOn)
{
    const IdleQueueRow& row = GetParam();
    // The system answers, and every task has taken what its queue held at
    // the start: each waits for its next message.
    kit::CtrlsimResult result = kit::run_ctrlsim(kit::send_step(MSG_ECHO_REQ, echo_ctrl(1), echo_body(1)) +
                                                 "expect " + std::to_string(MSG_ECHO_RSP) + " 10\n");
    ASSERT_EQ(result.status, 0) << result.err << ctrlhost->err();
    ASSERT_TRUE(kit::eventually(
        [] {
            for (uint32_t slot = 0; slot <= TASK_SLOTS; ++slot)
                if (unread_bytes(slot) != 0)
                    return false;
            return true;
        },
        10000));
    pid_t reader = row.slot == TIMER_TASK ? ctrlhost->pid() : kit::queue_reader(ctrlhost->pid(), row.slot);
    ASSERT_GT(reader, 0);

    kit::write_to_slot(row.slot, {0x41});
    const std::string report =
        ": 1 bytes that make no whole message dropped from fifo " + root("/home/fifo.") + process_name(row.slot);
    EXPECT_TRUE(kit::eventually([&] { return ctrlhost->err().find(report) != std::string::npos; }, 10000))
        << ctrlhost->err();

    result = kit::run_ctrlsim(kit::send_step(MSG_ECHO_REQ, echo_ctrl(2), echo_body(2)) + "expect " +
                              std::to_string(MSG_ECHO_RSP) + " 10\n" +
                              kit::send_step(MSG_TEST_START, TEST_CTRL_0_1, kit::ping_start_body(1)) +
                              "expect 11 20 ok=1 result=7 program-ended=1\n");
    EXPECT_EQ(result.status, 0) << result.err << result.out << ctrlhost->err();
    EXPECT_NE(result.out.find(echo_answer(2)), std::string::npos) << result.out;
    // The task that read the byte is the one that still reads its queue.
    if (row.slot == TIMER_TASK)
        EXPECT_TRUE(ctrlhost->running()) << ctrlhost->err();
    else
        EXPECT_EQ(kit::queue_reader(ctrlhost->pid(), row.slot), reader) << ctrlhost->err();

    result = kit::run_ctrlsim("send 104 0 0 0\nexpect 105 10\n");
    EXPECT_EQ(result.status, 0) << result.err << result.out << ctrlhost->err();
    EXPECT_NE(result.out.find(shutdown_ack(0, 0)), std::string::npos) << result.out;
    EXPECT_EQ(ctrlhost->wait(20000), 0) << ctrlhost->err();
}

INSTANTIATE_TEST_SUITE_P(Rows, StrayByteInIdleQueue, testing::ValuesIn(idle_queue_rows), kit::RowName());

namespace {

// Fills a slot's FIFO, its owner stopped, with close-queue messages for
// tolp's slot (which a task holds no descriptor to, so they change
// nothing), behind a stray byte where asked; the owner then takes them all.
// The number of messages written.
size_t close_queue_backlog(pid_t owner, uint32_t slot, bool stray)
{
    if (kill_process(owner, SIGSTOP) != 0 || !kit::eventually([&] { return kit::process_stopped(owner); }, 5000))
        return 0;
    int fd = open(msg_queue_path(slot).c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    size_t n = 0;
    if (fd >= 0 && (!stray || write(fd, "A", 1) == 1)) {
        const kit::Bytes close_tolp = kit::encode(MSG_CLOSE_QUEUE, {0, 0, 0, TOLP});
        while (write(fd, close_tolp.data(), close_tolp.size()) == ssize_t(close_tolp.size()))
            ++n;
    }
    kill_process(owner, SIGCONT);
    if (fd >= 0)
        close(fd);
    if (!kit::eventually([&] { return unread_bytes(slot) == 0; }, ANSWERS_MS))
        n = 0;
    return n;
}

} // namespace

// Stray bytes cost a task the room its reader judges them in, once: timer_task's
// anonymous memory after three backlogs of its FIFO's 64 KiB led by a stray
// byte stays within 100 kB of what it was after two clean ones.
TEST_F(StrayBytesSystem, JudgedBacklogsLeaveNoMemoryBehind)
{
    if (kit::address_sanitized())
        GTEST_SKIP() << "the sanitizer's allocator keeps freed blocks; the board's build measures the C library's heap";
    pid_t timer_task = ctrlhost->pid(); // slot 0 is ctrlhost's own process
    for (int i = 0; i < 2; ++i)
        ASSERT_GT(close_queue_backlog(timer_task, TIMER_TASK, false), 5000u);
    long clean = kit::anon_memory_kb(timer_task);
    for (int i = 0; i < 3; ++i)
        ASSERT_GT(close_queue_backlog(timer_task, TIMER_TASK, true), 5000u);
    long judged = kit::anon_memory_kb(timer_task);
    std::cout << "timer_task's anonymous memory: " << clean << " kB after two clean backlogs, " << judged
              << " kB after three judged ones" << std::endl;
    ASSERT_GT(clean, 0);
    EXPECT_LE(judged - clean, 100);
}
