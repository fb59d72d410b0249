#include "messages.h"

#include "board_path.h"
#include "byte_order.h"
#include "error_report.h"
#include "msg_reading.h"
#include "msg_types.h"
#include "processes.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/select.h>
#include <sys/stat.h>
#include <unistd.h>

#define MSG_SRC "../mirelka/source/messages"

namespace {

// What a FIFO holds where the kernel does not tell: a Linux pipe's
// capacity since 2.6.11.
constexpr size_t DEFAULT_PIPE_SIZE = 65536;

// The type and length fields at the front of a head.
constexpr size_t TYPE_AND_LENGTH_LEN = 4;

// What a queue's faulty bytes cause is reported at most once a second for
// each kind of report; what went meanwhile is counted into the next one,
// so that a writer that floods a queue does not flood the log.
constexpr std::chrono::seconds QUEUE_REPORT_GAP{1};

struct tQueueReport {
    size_t count = 0; // since the last report
    std::chrono::steady_clock::time_point reported_at{};
};

struct tQueue {
    int fd = -1;
    std::string path;
    uint8_t open = 0;
    uint8_t reading = 0; // the own queue, opened by its owner for reading
    // A second, blocking read descriptor of the own queue: where nothing but
    // the queue is waited for, without a time-out, the wait is the read.
    int wait_fd = -1;
    // The messages of the last read from the own queue, from in_start to
    // in_end, handed out one by one. The buffer holds all that the FIFO can
    // (in_size), so a read empties it. Allocated with the own queue only;
    // its pages are touched only as far as reads fill it.
    std::unique_ptr<uint8_t[]> in;
    size_t in_size = 0;
    // Where a read with faulty bytes is judged: made for the buffer's size
    // at the first such read, and kept.
    tReadingRoom room;
    size_t in_start = 0;
    size_t in_end = 0;
    tQueueReport dropped_bytes;
    tQueueReport long_msgs;
    tQueueReport long_lengths;
};

tQueue queues[NOF_PROCESSES];
// Messages read from the own FIFO before the process could handle them (a
// task waiting for its start message); the receive calls return them first.
std::deque<tMsg*> held;
int wakeup_fd = -1;
void (*wakeup_action)() = nullptr;

// Only the owner's user may write to a queue: a task acts on what arrives
// there, so other local users must not be able to command it.
constexpr mode_t QUEUE_MODE = 0700;

bool slot_ok(uint32_t slot, const char* func)
{
    if (slot < NOF_PROCESSES)
        return true;
    error_report(REPORT_SYSLOG | REPORT_STDERR, SEV_NOTE, MSG_SRC " %s(): slot %u out of range", func, slot);
    return false;
}

void fill_path(uint32_t slot) { queues[slot].path = msg_queue_path(slot); }

void forget_read_bytes(tQueue& q)
{
    q.in_start = 0;
    q.in_end = 0;
}

// What was read from an own queue and not taken goes with it: a forked
// child forgets its parent's unread messages, which the parent still holds.
void close_queue(tQueue& q)
{
    if (q.open && q.fd >= 0)
        close(q.fd);
    if (q.wait_fd >= 0)
        close(q.wait_fd);
    q.fd = -1;
    q.wait_fd = -1;
    q.open = 0;
    q.reading = 0;
    q.in.reset();
    q.in_size = 0;
    q.room = {};
    forget_read_bytes(q);
    q.dropped_bytes = {};
    q.long_msgs = {};
    q.long_lengths = {};
}

// Counts `n` into the report; true when it is due, its count then being
// what went since the last one. The caller reports and clears the count.
bool report_due(tQueueReport& report, size_t n)
{
    report.count += n;
    auto now = std::chrono::steady_clock::now();
    bool reported_before = report.reported_at != std::chrono::steady_clock::time_point{};
    if (reported_before && now - report.reported_at < QUEUE_REPORT_GAP)
        return false;
    report.reported_at = now;
    return true;
}

// What the FIFO can hold: the whole of it fits one read.
size_t pipe_size(int fd)
{
    int size = fcntl(fd, F_GETPIPE_SZ);
    return size > 0 ? size_t(size) : DEFAULT_PIPE_SIZE;
}

// Reads the bytes read as whole messages and dropped bytes, and keeps the
// messages, one after another, in the buffer.
void judge(tQueue& q)
{
    uint8_t* buf = q.in.get();
    if (read_walks_sound(buf, q.in_end))
        return;
    size_reading_room(q.room, q.in_size);
    best_reading(buf, q.in_end, q.room);
    size_t kept = 0;
    for (tMsgSpan m = next_best_msg(buf, q.in_end, 0, q.room); m.size != 0;
         m = next_best_msg(buf, q.in_end, m.at + m.size, q.room)) {
        memmove(buf + kept, buf + m.at, m.size);
        kept += m.size;
    }
    if (kept < q.in_end && report_due(q.dropped_bytes, q.in_end - kept)) {
        error_report(REPORT_SYSLOG | REPORT_STDERR, SEV_NOTE,
                     MSG_SRC " %s(): %zu bytes that make no whole message dropped from fifo %s", __func__,
                     q.dropped_bytes.count, q.path.c_str());
        q.dropped_bytes.count = 0;
    }
    q.in_end = kept;
}

// Reads all that the own FIFO holds into the emptied buffer through fd: the
// non-blocking descriptor, or the blocking one to wait for the FIFO's next
// bytes; then judges it. The buffer holds what the FIFO can, so the read
// empties it and ends where a write ends. Where it fills the buffer, the
// FIFO may have been made larger meanwhile: the buffer grows to its new size
// and the rest is read before anything is judged. False when nothing was
// read (an empty FIFO, or the read failed); bytes that make no message are
// still bytes read.
bool fill(tQueue& q, int fd)
{
    forget_read_bytes(q);
    for (;;) {
        size_t room = q.in_size - q.in_end;
        ssize_t n;
        do
            n = read(fd, q.in.get() + q.in_end, room);
        while (n < 0 && errno == EINTR);
        if (n > 0)
            q.in_end += size_t(n);
        size_t size = n == ssize_t(room) ? pipe_size(q.fd) : 0;
        if (size <= q.in_size)
            break;
        auto grown = std::make_unique_for_overwrite<uint8_t[]>(size);
        memcpy(grown.get(), q.in.get(), q.in_end);
        q.in = std::move(grown);
        q.in_size = size;
        fd = q.fd;
    }
    bool read_any = q.in_end > 0;
    judge(q);
    return read_any;
}

enum tReadResult { READ_MSG, READ_DROPPED, READ_NONE };

// Throws away a whole message whose body is longer than a receiver
// stores, body and all: nothing in it is read as a message.
tReadResult drop_msg(tQueue& q, uint16_t type, uint16_t length)
{
    if (report_due(q.long_msgs, 1)) {
        if (q.long_msgs.count == 1)
            error_report(REPORT_SYSLOG | REPORT_STDERR, SEV_NOTE,
                         MSG_SRC " %s(): message type %u with length %u dropped from fifo %s", __func__, type,
                         length, q.path.c_str());
        else
            error_report(REPORT_SYSLOG | REPORT_STDERR, SEV_NOTE,
                         MSG_SRC " %s(): %zu messages too long to store dropped from fifo %s, the last type %u "
                                 "with length %u",
                         __func__, q.long_msgs.count, q.path.c_str(), type, length);
        q.long_msgs.count = 0;
    }
    q.in_start += TYPE_AND_LENGTH_LEN + length;
    return READ_DROPPED;
}

// A length field above what a receiver stores breaks the layer's
// assertion; the message is still received whole up to 398 body bytes.
void note_long_length(tQueue& q)
{
    if (!report_due(q.long_lengths, 1))
        return;
    if (q.long_lengths.count == 1)
        error_report(REPORT_SYSLOG | REPORT_STDERR, SEV_NOTE_ERRNO, "Assertion failed (pid:%d %s: %d)",
                     int(getpid()), MSG_SRC, __LINE__);
    else
        error_report(REPORT_SYSLOG | REPORT_STDERR, SEV_NOTE_ERRNO,
                     "Assertion failed (pid:%d %s: %d), %zu lengths above %u since the last report", int(getpid()),
                     MSG_SRC, __LINE__, q.long_lengths.count, unsigned(MAX_RCV_LENGTH));
    q.long_lengths.count = 0;
}

// The next message of the last read; READ_NONE when it is all taken.
tReadResult take_msg(tQueue& q, tMsg** msg)
{
    if (q.in_start == q.in_end)
        return READ_NONE;
    const uint8_t* head = q.in.get() + q.in_start;
    uint16_t length = get_be16(head + 2);
    if (length > MAX_RCV_LENGTH)
        note_long_length(q);
    size_t body_len = length - MSG_CTRL_LEN;
    if (body_len > MAX_RCV_BODY_LEN)
        return drop_msg(q, get_be16(head), length);
    *msg = create_msg(get_be16(head), uint16_t(body_len));
    memcpy(msg_tctrl(*msg), head + TYPE_AND_LENGTH_LEN, MSG_CTRL_LEN + body_len);
    q.in_start += TYPE_AND_LENGTH_LEN + length;
    return READ_MSG;
}

tMsg* take_held()
{
    if (held.empty())
        return nullptr;
    tMsg* msg = held.front();
    held.pop_front();
    return msg;
}

int count_fds(const int* fds)
{
    int n = 0;
    if (fds != nullptr)
        while (fds[n] != -1)
            ++n;
    return n;
}

// Slot 0's wake-up: the pipe is emptied and the action run (it may end
// the process).
void wake_up()
{
    char bytes[16];
    while (read(wakeup_fd, bytes, sizeof bytes) > 0) {
    }
    wakeup_action();
}

// The wake-up is looked at before every message taken from the own queue,
// so that a queue that always holds messages does not hold the action back.
bool woken_without_waiting()
{
    char byte;
    if (wakeup_fd < 0 || read(wakeup_fd, &byte, 1) != 1)
        return false;
    wake_up();
    return true;
}

enum tWaitResult { WAIT_OWN, WAIT_EXTRA, WAIT_TIMEOUT, WAIT_WOKEN, WAIT_FAILED };

// Waits for the own FIFO, any extra descriptor or slot 0's wake-up, up to
// timeout_ms (negative: without limit); a signal repeats the wait with the
// time that is left.
tWaitResult wait_ready(uint32_t slot, const int* fds, int nfds, int timeout_ms, fd_set* ready)
{
    timeval timeout{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
    for (;;) {
        FD_ZERO(ready);
        int maxfd = queues[slot].fd;
        FD_SET(queues[slot].fd, ready);
        for (int i = 0; i < nfds; ++i) {
            FD_SET(fds[i], ready);
            maxfd = fds[i] > maxfd ? fds[i] : maxfd;
        }
        if (wakeup_fd >= 0) {
            FD_SET(wakeup_fd, ready);
            maxfd = wakeup_fd > maxfd ? wakeup_fd : maxfd;
        }
        int n = select(maxfd + 1, ready, nullptr, nullptr, timeout_ms >= 0 ? &timeout : nullptr);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return WAIT_FAILED;
        if (n == 0)
            return WAIT_TIMEOUT;
        if (wakeup_fd >= 0 && FD_ISSET(wakeup_fd, ready)) {
            wake_up();
            return WAIT_WOKEN;
        }
        return FD_ISSET(queues[slot].fd, ready) ? WAIT_OWN : WAIT_EXTRA;
    }
}

// Milliseconds left until the deadline, rounded up; 0 once it has passed.
int ms_left(std::chrono::steady_clock::time_point deadline)
{
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return left.count() > 0 ? int(left.count()) : 0;
}

// The receive of all three calls: a held message, else the own queue's
// next message (WAIT_OWN, *msg set), else what the wait ended with. A
// message already read is taken without a system call (slot 0 looks at its
// wake-up first); otherwise the wait comes before the read, so that an
// empty queue costs no failing read, and one read takes all that the FIFO
// holds. The time-out holds for the whole call: bytes that keep coming
// without making a message (a writer that trickles) do not hold the caller
// past it. With nothing else to watch and no time-out, a blocking read is
// the wait.
tWaitResult receive(uint32_t slot, tMsg** msg, const int* fds, int nfds, int timeout_ms, fd_set* ready)
{
    *msg = take_held();
    if (*msg != nullptr)
        return WAIT_OWN;
    tQueue& q = queues[slot];
    std::chrono::steady_clock::time_point deadline; // set by the first wait
    bool waited = false;
    bool wake_up_seen = false; // by the wait that has just ended
    for (;;) {
        if (!wake_up_seen && woken_without_waiting())
            return WAIT_WOKEN;
        wake_up_seen = false;
        tReadResult got = take_msg(q, msg);
        if (got == READ_MSG)
            return WAIT_OWN;
        if (got == READ_DROPPED)
            continue;
        if (nfds == 0 && timeout_ms < 0 && wakeup_fd < 0) {
            if (!fill(q, q.wait_fd))
                return WAIT_FAILED;
            continue;
        }
        int left = timeout_ms; // negative: without limit
        if (!waited) {
            deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        } else if (timeout_ms >= 0) {
            left = ms_left(deadline);
            if (left == 0)
                return WAIT_TIMEOUT;
        }
        tWaitResult woke = wait_ready(slot, fds, nfds, left, ready);
        waited = true;
        if (woke != WAIT_OWN)
            return woke;
        fill(q, q.fd);
        wake_up_seen = true;
    }
}

} // namespace

uint16_t msg_type(const tMsg* msg) { return get_be16(msg); }
uint16_t msg_length(const tMsg* msg) { return get_be16(msg + 2); }
size_t msg_body_len(const tMsg* msg) { return msg_length(msg) < MSG_CTRL_LEN ? 0 : msg_length(msg) - MSG_CTRL_LEN; }
uint8_t* msg_tctrl(tMsg* msg) { return msg + 4; }
const uint8_t* msg_tctrl(const tMsg* msg) { return msg + 4; }
uint8_t* msg_body(tMsg* msg) { return msg + MSG_HEAD_LEN; }
const uint8_t* msg_body(const tMsg* msg) { return msg + MSG_HEAD_LEN; }

void set_msg_tctrl(tMsg* msg, uint8_t ctrl0, uint8_t ctrl1, uint8_t ctrl2)
{
    msg[4] = ctrl0;
    msg[5] = ctrl1;
    msg[6] = ctrl2;
}

void set_msg_tctrl(tMsg* msg, const uint8_t* ctrl) { memcpy(msg + 4, ctrl, MSG_CTRL_LEN); }

std::string msg_queue_path(uint32_t slot) { return board_path(std::string("/home/fifo.") + process_name(slot)); }

void init_messages_np()
{
    for (tQueue& q : queues)
        close_queue(q);
}

void msg_layer_after_fork()
{
    for (tQueue& q : queues)
        if (q.reading)
            close_queue(q);
    while (tMsg* msg = take_held())
        release_msg(&msg);
    set_msg_wakeup(-1, nullptr);
}

void deinit_messages() {}

void create_rcv_msg_queue_np(uint32_t slot)
{
    if (slot >= NOF_PROCESSES)
        error_report(REPORT_SYSLOG | REPORT_STDERR, SEV_FATAL_ERRNO,
                     MSG_SRC " %s(): create_rcv_msg_queue_np(%d - to great)", __func__, int(slot));
    tQueue& q = queues[slot];
    fill_path(slot);
    unlink(q.path.c_str());
    if (mkfifo(q.path.c_str(), QUEUE_MODE) != 0)
        error_report(REPORT_SYSLOG | REPORT_STDERR, SEV_FATAL_ERRNO, MSG_SRC " %s(): Cannot create fifo with name %s",
                     __func__, q.path.c_str());
    q.fd = open(q.path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (q.fd < 0)
        error_report(REPORT_SYSLOG | REPORT_STDERR, SEV_FATAL_ERRNO, MSG_SRC " %s(): Cannot open fifo with name %s",
                     __func__, q.path.c_str());
    // The own read/write descriptor is a writer, so this open does not wait.
    q.wait_fd = open(q.path.c_str(), O_RDONLY | O_CLOEXEC);
    if (q.wait_fd < 0)
        error_report(REPORT_SYSLOG | REPORT_STDERR, SEV_FATAL_ERRNO, MSG_SRC " %s(): Cannot open fifo with name %s",
                     __func__, q.path.c_str());
    q.open = 1;
    q.reading = 1;
    q.in_size = pipe_size(q.fd);
    q.in = std::make_unique_for_overwrite<uint8_t[]>(q.in_size);
    forget_read_bytes(q);
}

tMsg* create_msg(uint16_t type, uint16_t body_len)
{
    if (body_len > UINT16_MAX - MSG_CTRL_LEN)
        error_report(REPORT_SYSLOG | REPORT_STDERR, SEV_FATAL, MSG_SRC " %s(): body of %u bytes is too long", __func__,
                     body_len);
    tMsg* msg = static_cast<tMsg*>(calloc(1, MSG_HEAD_LEN + body_len));
    if (msg == nullptr)
        error_report(REPORT_SYSLOG | REPORT_STDERR, SEV_FATAL_ERRNO, MSG_SRC " %s(): malloc delivers NULL", __func__);
    put_be16(msg, type);
    put_be16(msg + 2, uint16_t(body_len + MSG_CTRL_LEN));
    return msg;
}

void release_msg(tMsg** msg)
{
    if (*msg == nullptr)
        return;
    free(*msg);
    *msg = nullptr;
}

void snd_msg_np(uint32_t dest, tMsg** msg, uint8_t release)
{
    if (*msg == nullptr)
        return;
    if (!slot_ok(dest, __func__)) {
        if (release)
            release_msg(msg);
        return;
    }
    tQueue& q = queues[dest];
    if (!q.open) {
        fill_path(dest);
        // Opened without blocking so that a queue without a reader is
        // reported at once instead of hanging the sender; writes then block.
        q.fd = open(q.path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (q.fd < 0 && errno == ENXIO)
            error_report(REPORT_SYSLOG | REPORT_STDERR, SEV_FATAL_ERRNO,
                         MSG_SRC " %s(): Fifo with name %s is not opened for reading!", __func__, q.path.c_str());
        if (q.fd < 0)
            error_report(REPORT_SYSLOG | REPORT_STDERR, SEV_FATAL_ERRNO, MSG_SRC " %s(): Cannot open fifo with name %s",
                         __func__, q.path.c_str());
        fcntl(q.fd, F_SETFL, fcntl(q.fd, F_GETFL) & ~O_NONBLOCK);
        q.open = 1;
    }
    size_t size = size_t(msg_length(*msg)) + 4;
    if (size > MAX_MSG_SIZE)
        error_report(REPORT_SYSLOG | REPORT_STDERR, SEV_FATAL_ERRNO,
                     MSG_SRC " %s(): Cannot send message to fifo with name %s (PIPE_BUF:%d, message: %d)",
                     __func__, q.path.c_str(), int(MAX_MSG_SIZE), int(size));
    ssize_t written;
    for (;;) {
        written = write(q.fd, *msg, size);
        if (written >= 0 || errno != EINTR)
            break;
        // Slot 0 blocked by a full queue still acts on its signals.
        woken_without_waiting();
    }
    if (written != ssize_t(size))
        error_report(REPORT_SYSLOG | REPORT_STDERR, SEV_FATAL_ERRNO,
                     MSG_SRC " %s(): Cannot send message body to fifo with name %s", __func__, q.path.c_str());
    if (release)
        release_msg(msg);
}

tMsg* rcv_msg_np(uint32_t own_slot, int flag)
{
    if (flag != 0)
        error_report(REPORT_SYSLOG | REPORT_STDERR, SEV_NOTE_ERRNO, "Assertion failed (pid:%d %s: %d)", int(getpid()),
                     MSG_SRC, __LINE__);
    fd_set ready;
    for (;;) {
        tMsg* msg = nullptr;
        tWaitResult got = receive(own_slot, &msg, nullptr, 0, -1, &ready);
        if (got == WAIT_OWN)
            return msg;
        if (got == WAIT_FAILED)
            error_report(REPORT_SYSLOG | REPORT_STDERR, SEV_FATAL_ERRNO, MSG_SRC " %s(): rvc from fifo %s select error: %d",
                         __func__, queues[own_slot].path.c_str(), errno);
    }
}

int rcv_msg_ex_np(uint32_t own_slot, tMsg** msg, const int* fds, int timeout_ms)
{
    int nfds = count_fds(fds);
    fd_set ready;
    tWaitResult got = receive(own_slot, msg, fds, nfds, timeout_ms, &ready);
    if (got == WAIT_FAILED) {
        error_report(REPORT_SYSLOG | REPORT_STDERR, SEV_NOTE,
                     MSG_SRC " %s(): rcv from fifo %s select error: %d. Argument timeout %d, fd array: %p",
                     __func__, queues[own_slot].path.c_str(), errno, timeout_ms, static_cast<const void*>(fds));
        return RCV_WAIT_FAILED;
    }
    if (got != WAIT_EXTRA)
        return got == WAIT_OWN ? nfds : RCV_NOTHING;
    tMsg* block = create_msg(0, MAX_RCV_BODY_LEN);
    for (int i = 0; i < nfds; ++i) {
        if (!FD_ISSET(fds[i], &ready))
            continue;
        ssize_t n = read(fds[i], msg_body(block), MAX_RCV_BODY_LEN);
        if (n < 0)
            continue;
        put_be16(block + 2, uint16_t(n));
        *msg = block;
        return i;
    }
    release_msg(&block);
    return RCV_EXTRA_READ_FAILED;
}

int rcv_msg_extended_np(uint32_t own_slot, tMsg** msg, const int* fds, int timeout_ms)
{
    int nfds = count_fds(fds);
    fd_set ready;
    tWaitResult got = receive(own_slot, msg, fds, nfds, timeout_ms, &ready);
    if (got == WAIT_FAILED)
        error_report(REPORT_SYSLOG | REPORT_STDERR, SEV_FATAL_ERRNO, MSG_SRC " %s(): rvc from fifo %s select error: %d",
                     __func__, queues[own_slot].path.c_str(), errno);
    if (got != WAIT_EXTRA)
        return got == WAIT_OWN ? nfds : RCV_NOTHING;
    for (int i = 0; i < nfds; ++i)
        if (FD_ISSET(fds[i], &ready))
            return i;
    return RCV_NOTHING;
}

// The own slot's queue is the one this process reads: closing it would leave
// the process deaf and every later send to it failing.
void close_snd_msg_queue_np(uint32_t slot)
{
    if (!slot_ok(slot, __func__))
        return;
    if (slot == OwnProcessId) {
        error_report(REPORT_SYSLOG | REPORT_STDERR, SEV_NOTE, MSG_SRC " %s(): slot %u is the own queue, not closed",
                     __func__, slot);
        return;
    }
    fill_path(slot);
    close_queue(queues[slot]);
}

void remove_rcv_msg_queue_np(uint32_t slot)
{
    if (!slot_ok(slot, __func__))
        return;
    fill_path(slot);
    close_queue(queues[slot]);
    const std::string& path = queues[slot].path;
    if (unlink(path.c_str()) != 0 && errno != ENOENT)
        error_report(REPORT_SYSLOG | REPORT_STDERR, SEV_FATAL_ERRNO, MSG_SRC " %s(): Cannot remove fifo with name %s",
                     __func__, path.c_str());
}

void snd_msg_close_msg_queue(uint32_t dest, uint32_t slot)
{
    tMsg* msg = create_msg(MSG_CLOSE_QUEUE, 4);
    put_be32(msg_body(msg), slot);
    snd_msg_np(dest, &msg, 1);
}

void close_msg_queue_rcvd(const tMsg* msg)
{
    if (msg_body_len(msg) < 4) {
        error_report(REPORT_SYSLOG | REPORT_STDERR, SEV_NOTE, MSG_SRC " %s(): message 3 without a slot", __func__);
        return;
    }
    close_snd_msg_queue_np(get_be32(msg_body(msg)));
}

bool msg_queue_has_reader(uint32_t slot)
{
    if (slot >= NOF_PROCESSES)
        return false;
    int fd = open(msg_queue_path(slot).c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    close(fd);
    return true;
}

// The program may also end between the open and the write: the write then
// fails (EPIPE, SIGPIPE being ignored) and the message is dropped the same
// way.
void send_to_outside_program(uint32_t dest, tMsg** msg)
{
    if (*msg == nullptr || !slot_ok(dest, __func__)) {
        release_msg(msg);
        return;
    }
    size_t size = size_t(msg_length(*msg)) + 4;
    if (size > MAX_MSG_SIZE)
        error_report(REPORT_SYSLOG | REPORT_STDERR, SEV_FATAL_ERRNO,
                     MSG_SRC " %s(): Cannot send message to %s (PIPE_BUF:%d, message: %d)", __func__,
                     process_name(dest), int(MAX_MSG_SIZE), int(size));
    close_snd_msg_queue_np(dest);
    int fd = open(msg_queue_path(dest).c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    ssize_t written = -1;
    if (fd >= 0) {
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        do
            written = write(fd, *msg, size);
        while (written < 0 && errno == EINTR);
        close(fd);
    }
    if (written != ssize_t(size))
        error_report(REPORT_SYSLOG | REPORT_STDERR, SEV_NOTE, MSG_SRC " %s(): %s does not run, message %u dropped",
                     __func__, process_name(dest), msg_type(*msg));
    release_msg(msg);
}

void forget_read_ahead_msgs()
{
    for (tQueue& q : queues)
        forget_read_bytes(q);
}

void hold_rcv_msg(tMsg* msg) { held.push_back(msg); }

void set_msg_wakeup(int fd, void (*action)())
{
    wakeup_fd = fd;
    wakeup_action = action;
}
