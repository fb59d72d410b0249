// The message layer's receive against the rule it reads a queue by. The
// input chooses writes: messages of the catalogue's types, of unknown types
// and too long to store, a faulty program's stray bytes (runs of one value,
// bytes of the input, a message cut short at either end) alone or in one
// write ahead of or behind a message, and the points where the task reads
// all its queue holds; it also reads when the FIFO has no room for the next
// write, so a read takes up to the pipe's size with any number of stray
// writes among them. Every read is checked against the rule: the process lives;
// the messages taken are exactly those of the reading of the bytes read
// together (read_msgs), those too long to store drained, in order; a short
// read's reading is the one that listing every reading finds
// (kit::reference_reading); and where the rule reads the bytes as the
// messages written, those are what was taken, byte for byte. The task reads
// with a time-out of 0 while the input lasts; behind it a closing message is
// written, in the same read as the bytes still waiting or alone once the
// task has read them, and the task takes what is left through the blocking
// forms until the closing message comes: a read of stray bytes alone must
// leave it waiting, and what it takes is again the rule's reading.
#include "fuzz_kit.h"

#include "messages.h"
#include "msg_types.h"
#include "processes.h"
#include "reading_reference.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr uint32_t OWN_SLOT = TEST_CTRL;

struct Queue {
    const kit::BoardRoot& root = fuzz::board_root();
    int writer = -1; // the senders' end

    Queue()
    {
        fuzz::become_slot(OWN_SLOT);
        writer = open(msg_queue_path(OWN_SLOT).c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (writer < 0)
            abort();
    }
};

// The input, read a byte at a time; zeros once it is used up.
struct Input {
    const uint8_t* data;
    size_t size;
    size_t at = 0;

    bool more() const { return at < size; }
    uint8_t next() { return at < size ? data[at++] : 0; }
};

// One write, and where the messages in it lie, those too long to store
// included.
struct Write {
    kit::Bytes bytes;
    kit::Reading msgs;
};

// Bodies as the tasks and the programs beside them write them: numbers in
// big-endian fields, addresses, texts, zeros; the input varies one byte.
struct Template {
    uint16_t type;
    kit::Bytes body;
    size_t varied; // the offset of the byte the input sets
};

kit::Bytes text(const char* s, size_t len)
{
    kit::Bytes bytes(len, 0);
    std::copy(s, s + strlen(s), bytes.begin());
    return bytes;
}

kit::Bytes line_config()
{
    kit::Bytes body(206, 0);
    const uint8_t lan[] = {192, 168, 1, 1, 255, 255, 255, 0};
    std::copy(std::begin(lan), std::end(lan), body.begin() + 12);
    body[0] = 1;
    body[4] = 3;
    return body;
}

const Template templates[] = {
    {MSG_PROCESS_READY, {0, 0, 0, 5}, 3},
    {MSG_CLOSE_QUEUE, {0, 0, 0, 11}, 3},
    {MSG_ECHO_REQ, {'E', 0, 0, 1}, 3},
    {MSG_LINE_STATUS, {1, 0, 0, 0}, 1},
    {MSG_TIMER_EXPIRED, {0, 0, 0, 5, 0, 0, 0, 42, 1, 0, 0, 0}, 7},
    {MSG_TEST_RESULT, text("\x01\x00\x07\x00" "7 No Ping Error", 64), 2},
    {MSG_TEXT_COMMAND, text("LC-pppd ip-up ppp0 10.0.0.2 10.0.0.1", 40), 33},
    {MSG_XDSL_INFO_CNF, {0, 0, 0x1F, 0x40, 0, 0, 0x03, 0xE8, 0, 0, 0, 0, 0, 12, 0, 6, 0, 0, 0, 0}, 3},
    {MSG_LINE_CONFIG, line_config(), 0},
};

enum tMsgKind { KNOWN, UNKNOWN_TYPE, TOO_LONG };

kit::Bytes message(Input& in, tMsgKind kind)
{
    const Template& t = templates[in.next() % std::size(templates)];
    kit::Bytes body = t.body;
    body[t.varied] = in.next();
    uint16_t type = t.type;
    if (kind == UNKNOWN_TYPE)
        type = uint16_t(0x0400 | in.next());
    else if (kind == TOO_LONG)
        body.resize(MAX_RCV_BODY_LEN + 1 + in.next() % 64, 0);
    return kit::encode(type, body, in.next() % 9, in.next() % 3, in.next() % 3);
}

// A faulty program's write: a run of one value, bytes of the input, or a
// message without its tail or without its head.
kit::Bytes stray_run(Input& in)
{
    static const uint8_t values[] = {0x00, 0x41, 0xFF};
    static const size_t lengths[] = {1, 2, 3, 400};
    uint8_t kind = in.next();
    if (kind % 4 == 0)
        return kit::Bytes(lengths[kind / 4 % 4], values[in.next() % 3]);
    if (kind % 4 == 1) {
        kit::Bytes bytes(1 + in.next() % 16);
        for (uint8_t& b : bytes)
            b = in.next();
        return bytes;
    }
    kit::Bytes msg = message(in, KNOWN);
    size_t cut = 1 + in.next() % (msg.size() - 1);
    if (kind % 4 == 2)
        return kit::Bytes(msg.begin(), msg.begin() + long(cut));
    return kit::Bytes(msg.begin() + long(cut), msg.end());
}

void add_msg(Write& w, const kit::Bytes& msg)
{
    w.msgs.push_back({w.bytes.size(), msg.size()});
    w.bytes.insert(w.bytes.end(), msg.begin(), msg.end());
}

void add_stray(Write& w, const kit::Bytes& run)
{
    w.bytes.insert(w.bytes.end(), run.begin(), run.end());
}

// The messages of a reading that a receiver stores, byte for byte.
std::vector<kit::Bytes> stored_msgs(const kit::Bytes& bytes, const kit::Reading& reading)
{
    std::vector<kit::Bytes> msgs;
    for (const tMsgSpan& m : reading)
        if (m.size - MSG_HEAD_LEN <= MAX_RCV_BODY_LEN)
            msgs.emplace_back(bytes.begin() + long(m.at), bytes.begin() + long(m.at + m.size));
    return msgs;
}

void print_bytes(const char* what, const kit::Bytes& bytes)
{
    fprintf(stderr, "%s:", what);
    for (uint8_t b : bytes)
        fprintf(stderr, " %02X", b);
    fprintf(stderr, "\n");
}

// The bytes that the queue holds since the task's last read, and what
// became of them.
struct ReadCheck {
    kit::Bytes bytes;
    kit::Reading written;
    kit::Reading rule; // read_msgs's reading
    std::vector<kit::Bytes> taken;

    [[noreturn]] void fail(const char* what) const
    {
        fprintf(stderr, "%s\n", what);
        print_bytes("the bytes read together", bytes);
        fprintf(stderr, "written: %s\nthe rule's reading: %s\n", kit::reading_text(written).c_str(),
                kit::reading_text(rule).c_str());
        if (bytes.size() <= kit::REFERENCE_READ_MAX)
            fprintf(stderr, "the listed reading: %s\n",
                    kit::reading_text(kit::reference_reading(bytes.data(), bytes.size())).c_str());
        for (const kit::Bytes& msg : taken)
            print_bytes("taken", msg);
        abort();
    }
};

// Takes all the queue holds as a task's loop does, and checks what was
// taken against the rule.
void read_and_check(ReadCheck& c)
{
    bool ended = fuzz::run_input([&] {
        tMsg* msg = nullptr;
        while (rcv_msg_ex_np(OWN_SLOT, &msg, nullptr, 0) >= 0) {
            c.taken.emplace_back(msg, msg + MSG_HEAD_LEN + msg_body_len(msg));
            release_msg(&msg);
        }
    });
    c.rule = kit::receiver_reading(c.bytes.data(), c.bytes.size());
    if (ended)
        c.fail("the reader ended the process");
    if (c.bytes.size() <= kit::REFERENCE_READ_MAX && kit::reference_reading(c.bytes.data(), c.bytes.size()) != c.rule)
        c.fail("read_msgs is not the reading that listing every reading finds");
    if (c.rule == c.written && c.taken != stored_msgs(c.bytes, c.written))
        c.fail("the rule reads the messages written, and they were not what was taken");
    if (c.taken != stored_msgs(c.bytes, c.rule))
        c.fail("what was taken is not the rule's reading");
    c = ReadCheck{};
}

// Writes one write into the queue. The FIFO keeps small writes in pages
// that they do not fill to the last byte, so it may have no room left
// before it holds its size: the task then reads first.
void send(const Queue& queue, ReadCheck& c, const Write& w)
{
    ssize_t n = write(queue.writer, w.bytes.data(), w.bytes.size());
    if (n < 0 && errno == EAGAIN) {
        read_and_check(c);
        n = write(queue.writer, w.bytes.data(), w.bytes.size());
    }
    if (n != ssize_t(w.bytes.size()))
        abort();
    for (const tMsgSpan& m : w.msgs)
        c.written.push_back({c.bytes.size() + m.at, m.size});
    c.bytes.insert(c.bytes.end(), w.bytes.begin(), w.bytes.end());
}

// The message that closes an input: no template and no stray write makes
// its bytes.
const kit::Bytes& closing_msg()
{
    static const kit::Bytes msg = kit::encode(MSG_ECHO_REQ, text("the end of the input", 32), 0, 0, 1);
    return msg;
}

// The blocking receive forms in turn; null where one returned without a
// message.
tMsg* receive_blocking(size_t turn)
{
    static const int no_fds[] = {-1};
    tMsg* msg = nullptr;
    int got = 0;
    switch (turn % 4) {
    case 0:
        return rcv_msg_np(OWN_SLOT, 0);
    case 1:
        got = rcv_msg_ex_np(OWN_SLOT, &msg, nullptr, -1);
        break;
    case 2:
        got = rcv_msg_extended_np(OWN_SLOT, &msg, nullptr, -1);
        break;
    default:
        got = rcv_msg_extended_np(OWN_SLOT, &msg, no_fds, -1);
        break;
    }
    if (got != 0)
        release_msg(&msg);
    return msg;
}

// Writes the closing message behind the bytes that wait (where `same_read`
// and the rule reads it whole there), else alone once the task has read
// them, and takes messages with the blocking forms until it comes.
void close_and_check(const Queue& queue, ReadCheck& c, bool same_read)
{
    const kit::Bytes& closing = closing_msg();
    kit::Bytes together = c.bytes;
    together.insert(together.end(), closing.begin(), closing.end());
    kit::Reading together_rule = kit::receiver_reading(together.data(), together.size());
    bool behind = same_read && !together_rule.empty() && together_rule.back() == tMsgSpan{c.bytes.size(), closing.size()} &&
                  write(queue.writer, closing.data(), closing.size()) == ssize_t(closing.size());
    // Alone: written once the FIFO is empty, that is once the task's read
    // has taken the bytes that wait.
    std::atomic<bool> stop{false};
    std::thread closer;
    if (!behind)
        closer = std::thread([&] {
            int waiting = 1;
            while (!stop && ioctl(queue.writer, FIONREAD, &waiting) == 0 && waiting > 0)
                std::this_thread::sleep_for(std::chrono::microseconds(20));
            if (!stop && write(queue.writer, closing.data(), closing.size()) != ssize_t(closing.size()))
                abort();
        });
    bool without_msg = false;
    bool ended = fuzz::run_input([&] {
        for (size_t turn = 0;; ++turn) {
            tMsg* msg = receive_blocking(turn);
            if (msg == nullptr) {
                without_msg = true;
                return;
            }
            c.taken.emplace_back(msg, msg + MSG_HEAD_LEN + msg_body_len(msg));
            release_msg(&msg);
            if (c.taken.back() == closing)
                return;
        }
    });
    stop = true;
    if (closer.joinable())
        closer.join();
    c.rule = kit::receiver_reading(c.bytes.data(), c.bytes.size());
    if (ended)
        c.fail("the reader ended the process in a blocking receive");
    if (without_msg)
        c.fail("a blocking receive returned without a message");
    std::vector<kit::Bytes> want = behind ? stored_msgs(together, together_rule) : stored_msgs(c.bytes, c.rule);
    if (!behind)
        want.push_back(closing);
    kit::Reading written = c.written;
    if (behind)
        written.push_back({c.bytes.size(), closing.size()});
    if ((behind ? together_rule : c.rule) == written && c.taken != want)
        c.fail(behind ? "the rule reads the messages written and the closing message behind them, and they were not "
                        "what a blocking receive took"
                      : "the rule reads the messages written, and they were not what a blocking receive took");
    if (c.taken != want)
        c.fail(behind ? "what a blocking receive took is not the rule's reading with the closing message behind"
                      : "what a blocking receive took is not the rule's reading, then the closing message");
    c = ReadCheck{};
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    return fuzz::default_flags(argc, argv, {fuzz::max_len(MAX_MSG_SIZE)});
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Queue queue;
    Input in{data, size};
    ReadCheck c;
    while (in.more()) {
        uint8_t op = in.next() % 8;
        if (op == 7) {
            read_and_check(c);
            continue;
        }
        Write w;
        if (op <= 3)
            add_msg(w, message(in, op == 3 ? TOO_LONG : op == 2 ? UNKNOWN_TYPE : KNOWN));
        else if (op == 4)
            add_stray(w, stray_run(in));
        else if (op == 5) {
            add_stray(w, stray_run(in));
            add_msg(w, message(in, KNOWN));
        } else {
            add_msg(w, message(in, KNOWN));
            add_stray(w, stray_run(in));
        }
        send(queue, c, w);
    }
    close_and_check(queue, c, size % 2 == 0);
    return 0;
}
