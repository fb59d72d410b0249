// The message layer's receive against a model of its senders. The input
// chooses writes: messages of the catalogue's types, of unknown types and
// too long to store, runs of stray bytes (a faulty program's) alone or in
// one write ahead of or behind a message, and the points where the task
// reads all its queue holds. The model checks that the process lives and
// that each read takes exactly the whole messages written since the last
// one, byte for byte and in order, those too long to store drained: a stray
// run costs no whole message and forges none.
//
// What the model leaves out: a read sees its writes as one run of bytes,
// and a stray run that, from one of its bytes on, reads as whole messages
// exactly to the end of that run is indistinguishable from messages; such a
// run is not written. Two stray runs are not read together (one of them
// may cost the messages between them), nor is more than a read buffer.
#include "fuzz_kit.h"

#include "byte_order.h"
#include "messages.h"
#include "msg_types.h"
#include "processes.h"

#include <cstdio>
#include <cstring>
#include <iterator>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr uint32_t OWN_SLOT = TEST_CTRL;
// What one read of the reader takes at most; the model's reads stay below.
constexpr size_t READ_LIMIT = MAX_MSG_SIZE - 1;
constexpr size_t TYPE_AND_LENGTH_LEN = 4;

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

// One write and what it holds.
struct Write {
    kit::Bytes bytes;
    // The whole messages in it that a receiver stores: offset and size.
    std::vector<std::pair<size_t, size_t>> msgs;
    // Offsets where its messages begin, those too long to store included.
    std::vector<size_t> starts;
    // Where its stray run lies, if it has one.
    size_t stray_at = 0;
    size_t stray_len = 0;
};

// The writes that one read of the task takes together.
struct Segment {
    std::vector<Write> writes;
    size_t size = 0;
    bool has_stray = false;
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

kit::Bytes message(Input& in, uint8_t kind)
{
    const Template& t = templates[in.next() % std::size(templates)];
    kit::Bytes body = t.body;
    body[t.varied] = in.next();
    uint16_t type = t.type;
    if (kind == 1) // a type outside the catalogue
        type = uint16_t(0x0400 | in.next());
    else if (kind == 2) // a body longer than a receiver stores
        body.resize(MAX_RCV_BODY_LEN + 1 + in.next() % 64, 0);
    return kit::encode(type, body, in.next() % 9, in.next() % 3, in.next() % 3);
}

kit::Bytes stray_run(Input& in)
{
    static const uint8_t values[] = {0x00, 0x41, 0xFF};
    static const size_t lengths[] = {1, 2, 3, 400};
    return kit::Bytes(lengths[in.next() % 4], values[in.next() % 3]);
}

void add_msg(Write& w, const kit::Bytes& msg)
{
    w.starts.push_back(w.bytes.size());
    if (msg.size() - MSG_HEAD_LEN <= MAX_RCV_BODY_LEN)
        w.msgs.emplace_back(w.bytes.size(), msg.size());
    w.bytes.insert(w.bytes.end(), msg.begin(), msg.end());
}

void add_stray(Write& w, const kit::Bytes& run)
{
    w.stray_at = w.bytes.size();
    w.stray_len = run.size();
    w.bytes.insert(w.bytes.end(), run.begin(), run.end());
}

// The segment's bytes, and the offsets where its messages begin.
kit::Bytes joined(const Segment& seg, std::vector<bool>& starts)
{
    kit::Bytes bytes;
    starts.assign(seg.size + 1, false);
    for (const Write& w : seg.writes) {
        for (size_t at : w.starts)
            starts[bytes.size() + at] = true;
        bytes.insert(bytes.end(), w.bytes.begin(), w.bytes.end());
    }
    return bytes;
}

// Whether whole messages follow one another from `at` exactly to the end.
bool chains_to_end(const kit::Bytes& bytes, size_t at)
{
    while (at < bytes.size()) {
        if (bytes.size() - at < TYPE_AND_LENGTH_LEN)
            return false;
        uint16_t length = get_be16(bytes.data() + at + 2);
        if (length < MSG_CTRL_LEN || length > MAX_MSG_SIZE - TYPE_AND_LENGTH_LEN ||
            bytes.size() - at - TYPE_AND_LENGTH_LEN < length)
            return false;
        at += TYPE_AND_LENGTH_LEN + length;
    }
    return true;
}

// A stray run that reads, from one of the segment's offsets where no
// message begins, as whole messages exactly to the segment's end.
bool stray_reads_as_msgs(const Segment& seg)
{
    std::vector<bool> starts;
    kit::Bytes bytes = joined(seg, starts);
    for (size_t at = 0; at < bytes.size(); ++at)
        if (!starts[at] && chains_to_end(bytes, at))
            return true;
    return false;
}

void print_bytes(const char* what, const kit::Bytes& bytes)
{
    fprintf(stderr, "%s:", what);
    for (uint8_t b : bytes)
        fprintf(stderr, " %02X", b);
    fprintf(stderr, "\n");
}

void fail(const char* what, const kit::Bytes& bytes, const std::vector<kit::Bytes>& written,
          const std::vector<kit::Bytes>& taken)
{
    fprintf(stderr, "%s\n", what);
    print_bytes("the bytes read together", bytes);
    for (const kit::Bytes& msg : written)
        print_bytes("written", msg);
    for (const kit::Bytes& msg : taken)
        print_bytes("taken", msg);
    abort();
}

// Writes the segment, then takes all the queue holds as a task's loop
// does, and compares.
void write_and_read(const Queue& queue, Segment& seg)
{
    if (seg.has_stray && stray_reads_as_msgs(seg))
        for (Write& w : seg.writes)
            if (w.stray_len > 0) {
                w.bytes.erase(w.bytes.begin() + long(w.stray_at), w.bytes.begin() + long(w.stray_at + w.stray_len));
                for (auto& msg : w.msgs)
                    msg.first -= msg.first > w.stray_at ? w.stray_len : 0;
                w.stray_len = 0;
            }
    std::vector<kit::Bytes> written;
    kit::Bytes all;
    for (const Write& w : seg.writes) {
        if (!w.bytes.empty() && write(queue.writer, w.bytes.data(), w.bytes.size()) != ssize_t(w.bytes.size()))
            abort();
        for (auto [at, size] : w.msgs)
            written.emplace_back(w.bytes.begin() + long(at), w.bytes.begin() + long(at + size));
        all.insert(all.end(), w.bytes.begin(), w.bytes.end());
    }
    std::vector<kit::Bytes> taken;
    bool ended = fuzz::run_input([&] {
        tMsg* msg = nullptr;
        while (rcv_msg_ex_np(OWN_SLOT, &msg, nullptr, 0) >= 0) {
            taken.emplace_back(msg, msg + MSG_HEAD_LEN + msg_body_len(msg));
            release_msg(&msg);
        }
    });
    if (ended)
        fail("the reader ended the process", all, written, taken);
    if (taken != written)
        fail("what was taken is not what was written", all, written, taken);
    seg = Segment{};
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
    Segment seg;
    while (in.more()) {
        uint8_t op = in.next() % 8;
        if (op == 7) {
            write_and_read(queue, seg);
            continue;
        }
        Write w;
        if (op <= 3)
            add_msg(w, message(in, op == 3 ? 2 : op == 2 ? 1 : 0));
        else if (op == 4)
            add_stray(w, stray_run(in));
        else if (op == 5) {
            add_stray(w, stray_run(in));
            add_msg(w, message(in, 0));
        } else {
            add_msg(w, message(in, 0));
            add_stray(w, stray_run(in));
        }
        if (seg.size + w.bytes.size() > READ_LIMIT || (seg.has_stray && w.stray_len > 0))
            write_and_read(queue, seg);
        if (w.bytes.size() > READ_LIMIT)
            continue;
        seg.size += w.bytes.size();
        seg.has_stray = seg.has_stray || w.stray_len > 0;
        seg.writes.push_back(std::move(w));
    }
    write_and_read(queue, seg);
    return 0;
}
