#include "messages.h"

#include "board_path.h"
#include "byte_order.h"
#include "error_report.h"
#include "msg_types.h"
#include "processes.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <string>
#include <sys/select.h>
#include <sys/stat.h>
#include <unistd.h>

#define MSG_SRC "../mirelka/source/messages"

namespace {

struct tQueue {
    int fd = -1;
    std::string path;
    uint8_t open = 0;
    uint8_t reading = 0; // the own queue, opened by its owner for reading
    // Head bytes of the own queue's next message, read before the rest of
    // that head could be.
    uint8_t head[MSG_HEAD_LEN] = {};
    size_t head_len = 0;
};

// The type and length fields at the front of a head.
constexpr size_t TYPE_AND_LENGTH_LEN = 4;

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
    error_report(REPORT_SYSLOG | REPORT_STDERR, 0, MSG_SRC " %s(): slot %u out of range", func, slot);
    return false;
}

void fill_path(uint32_t slot) { queues[slot].path = msg_queue_path(slot); }

void close_queue(tQueue& q)
{
    if (q.open && q.fd >= 0)
        close(q.fd);
    q.fd = -1;
    q.open = 0;
    q.reading = 0;
    q.head_len = 0;
}

// Reads exactly len bytes that the sender's single write has already put in
// the FIFO; false when they are not all there.
bool read_all(int fd, uint8_t* buf, size_t len)
{
    size_t got = 0;
    while (got < len) {
        ssize_t n = read(fd, buf + got, len - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        got += size_t(n);
    }
    return true;
}

// Throws away the rest of a message that cannot be stored, so that the next
// read starts at the next message's head.
void drain(int fd, size_t len)
{
    uint8_t scratch[512];
    while (len > 0) {
        ssize_t n = read(fd, scratch, len < sizeof scratch ? len : sizeof scratch);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        len -= size_t(n);
    }
}

enum tReadResult { READ_MSG, READ_DROPPED, READ_NONE };

// Reports a message whose length field the receiver cannot store and
// throws exactly that message away: one with a length below 3 is shorter
// than a head, and the bytes read after it begin the next head; of a longer
// one, the rest of the body is still in the FIFO.
tReadResult drop_msg(tQueue& q, uint16_t length)
{
    error_report(REPORT_SYSLOG | REPORT_STDERR, 0,
                 MSG_SRC " %s(): message type %u with length %u dropped from fifo %s", __func__,
                 get_be16(q.head), length, q.path.c_str());
    if (length < MSG_CTRL_LEN) {
        size_t size = TYPE_AND_LENGTH_LEN + length;
        q.head_len -= size;
        memmove(q.head, q.head + size, q.head_len);
    } else {
        q.head_len = 0;
        drain(q.fd, length - MSG_CTRL_LEN);
    }
    return READ_DROPPED;
}

// The next message of the own FIFO, without waiting for one. Its head is
// read in one read: a sender writes each message whole with one write, so
// all of it is in the FIFO once its first byte is, and a read of exactly a
// head's length returns all of it. A read can still end inside a head (a
// message shorter than a head, or bytes that were not written as a whole
// message); what it got is kept for the next call.
tReadResult read_msg(uint32_t slot, tMsg** msg)
{
    tQueue& q = queues[slot];
    uint16_t length = 0;
    for (;;) {
        ssize_t n = read(q.fd, q.head + q.head_len, MSG_HEAD_LEN - q.head_len);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return READ_NONE;
        q.head_len += size_t(n);
        if (q.head_len < TYPE_AND_LENGTH_LEN)
            continue;
        length = get_be16(q.head + 2);
        if (length < MSG_CTRL_LEN && q.head_len >= TYPE_AND_LENGTH_LEN + length)
            return drop_msg(q, length);
        if (q.head_len == MSG_HEAD_LEN)
            break;
    }
    if (length - MSG_CTRL_LEN > MAX_RCV_BODY_LEN)
        return drop_msg(q, length);
    q.head_len = 0;
    if (length > MAX_RCV_LENGTH)
        error_report(REPORT_SYSLOG | REPORT_STDERR, 1, "Assertion failed (pid:%d %s: %d)", int(getpid()),
                     MSG_SRC, __LINE__);
    size_t body_len = length - MSG_CTRL_LEN;
    *msg = create_msg(get_be16(q.head), uint16_t(body_len));
    set_msg_tctrl(*msg, q.head + TYPE_AND_LENGTH_LEN);
    if (!read_all(q.fd, msg_body(*msg), body_len))
        error_report(REPORT_SYSLOG | REPORT_STDERR, 3,
                     MSG_SRC " %s(): Cannot receive message body from fifo with name %s", __func__,
                     q.path.c_str());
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

// The wake-up is looked at before every read of the own queue, so that a
// queue that always holds messages does not hold the action back.
bool woken_without_waiting()
{
    char byte;
    if (wakeup_fd < 0 || read(wakeup_fd, &byte, 1) != 1)
        return false;
    wake_up();
    return true;
}

enum tTryResult { TRY_MSG, TRY_EMPTY, TRY_WOKEN };

// The own queue's next message without waiting for one; slot 0's wake-up
// comes first.
tTryResult try_own_queue(uint32_t slot, tMsg** msg)
{
    for (;;) {
        if (woken_without_waiting())
            return TRY_WOKEN;
        tReadResult got = read_msg(slot, msg);
        if (got == READ_MSG)
            return TRY_MSG;
        if (got == READ_NONE)
            return TRY_EMPTY;
    }
}

enum tWaitResult { WAIT_OWN, WAIT_EXTRA, WAIT_TIMEOUT, WAIT_WOKEN, WAIT_FAILED };

// Waits, once a read of the own FIFO found nothing, for the own FIFO or any
// extra descriptor; a signal repeats the wait with the time that is left.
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
        error_report(REPORT_SYSLOG | REPORT_STDERR, 3,
                     MSG_SRC " %s(): create_rcv_msg_queue_np(%d - to great)", __func__, int(slot));
    tQueue& q = queues[slot];
    fill_path(slot);
    unlink(q.path.c_str());
    if (mkfifo(q.path.c_str(), QUEUE_MODE) != 0)
        error_report(REPORT_SYSLOG | REPORT_STDERR, 3, MSG_SRC " %s(): Cannot create fifo with name %s",
                     __func__, q.path.c_str());
    q.fd = open(q.path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (q.fd < 0)
        error_report(REPORT_SYSLOG | REPORT_STDERR, 3, MSG_SRC " %s(): Cannot open fifo with name %s",
                     __func__, q.path.c_str());
    q.open = 1;
    q.reading = 1;
}

tMsg* create_msg(uint16_t type, uint16_t body_len)
{
    if (body_len > UINT16_MAX - MSG_CTRL_LEN)
        error_report(REPORT_SYSLOG | REPORT_STDERR, 2, MSG_SRC " %s(): body of %u bytes is too long", __func__,
                     body_len);
    tMsg* msg = static_cast<tMsg*>(calloc(1, MSG_HEAD_LEN + body_len));
    if (msg == nullptr)
        error_report(REPORT_SYSLOG | REPORT_STDERR, 3, MSG_SRC " %s(): malloc delivers NULL", __func__);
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
            error_report(REPORT_SYSLOG | REPORT_STDERR, 3,
                         MSG_SRC " %s(): Fifo with name %s is not opened for reading!", __func__, q.path.c_str());
        if (q.fd < 0)
            error_report(REPORT_SYSLOG | REPORT_STDERR, 3, MSG_SRC " %s(): Cannot open fifo with name %s",
                         __func__, q.path.c_str());
        fcntl(q.fd, F_SETFL, fcntl(q.fd, F_GETFL) & ~O_NONBLOCK);
        q.open = 1;
    }
    size_t size = size_t(msg_length(*msg)) + 4;
    if (size > MAX_MSG_SIZE)
        error_report(REPORT_SYSLOG | REPORT_STDERR, 3,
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
        error_report(REPORT_SYSLOG | REPORT_STDERR, 3,
                     MSG_SRC " %s(): Cannot send message body to fifo with name %s", __func__, q.path.c_str());
    if (release)
        release_msg(msg);
}

tMsg* rcv_msg_np(uint32_t own_slot, int flag)
{
    if (flag != 0)
        error_report(REPORT_SYSLOG | REPORT_STDERR, 1, "Assertion failed (pid:%d %s: %d)", int(getpid()),
                     MSG_SRC, __LINE__);
    if (tMsg* msg = take_held())
        return msg;
    for (;;) {
        tMsg* msg = nullptr;
        tTryResult got = try_own_queue(own_slot, &msg);
        if (got == TRY_MSG)
            return msg;
        if (got == TRY_WOKEN)
            continue;
        fd_set ready;
        if (wait_ready(own_slot, nullptr, 0, -1, &ready) == WAIT_FAILED)
            error_report(REPORT_SYSLOG | REPORT_STDERR, 3, MSG_SRC " %s(): rvc from fifo %s select error: %d",
                         __func__, queues[own_slot].path.c_str(), errno);
    }
}

int rcv_msg_ex_np(uint32_t own_slot, tMsg** msg, const int* fds, int timeout_ms)
{
    int nfds = count_fds(fds);
    *msg = take_held();
    if (*msg != nullptr)
        return nfds;
    fd_set ready;
    for (;;) {
        tTryResult got = try_own_queue(own_slot, msg);
        if (got == TRY_MSG)
            return nfds;
        if (got == TRY_WOKEN)
            return -1;
        switch (wait_ready(own_slot, fds, nfds, timeout_ms, &ready)) {
        case WAIT_FAILED:
            error_report(REPORT_SYSLOG | REPORT_STDERR, 0,
                         MSG_SRC " %s(): rcv from fifo %s select error: %d. Argument timeout %d, fd array: %p",
                         __func__, queues[own_slot].path.c_str(), errno, timeout_ms,
                         static_cast<const void*>(fds));
            return -286;
        case WAIT_TIMEOUT:
        case WAIT_WOKEN:
            return -1;
        case WAIT_OWN:
            continue;
        case WAIT_EXTRA:
            break;
        }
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
        return -406;
    }
}

int rcv_msg_extended_np(uint32_t own_slot, tMsg** msg, const int* fds, int timeout_ms)
{
    int nfds = count_fds(fds);
    *msg = take_held();
    if (*msg != nullptr)
        return nfds;
    fd_set ready;
    for (;;) {
        tTryResult got = try_own_queue(own_slot, msg);
        if (got == TRY_MSG)
            return nfds;
        if (got == TRY_WOKEN)
            return -1;
        switch (wait_ready(own_slot, fds, nfds, timeout_ms, &ready)) {
        case WAIT_FAILED:
            error_report(REPORT_SYSLOG | REPORT_STDERR, 3, MSG_SRC " %s(): rvc from fifo %s select error: %d",
                         __func__, queues[own_slot].path.c_str(), errno);
            return -1;
        case WAIT_TIMEOUT:
        case WAIT_WOKEN:
            return -1;
        case WAIT_OWN:
            continue;
        case WAIT_EXTRA:
            for (int i = 0; i < nfds; ++i)
                if (FD_ISSET(fds[i], &ready))
                    return i;
            return -1;
        }
    }
}

// The own slot's queue is the one this process reads: closing it would leave
// the process deaf and every later send to it failing.
void close_snd_msg_queue_np(uint32_t slot)
{
    if (!slot_ok(slot, __func__))
        return;
    if (slot == OwnProcessId) {
        error_report(REPORT_SYSLOG | REPORT_STDERR, 0, MSG_SRC " %s(): slot %u is the own queue, not closed",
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
        error_report(REPORT_SYSLOG | REPORT_STDERR, 3, MSG_SRC " %s(): Cannot remove fifo with name %s",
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
        error_report(REPORT_SYSLOG | REPORT_STDERR, 0, MSG_SRC " %s(): message 3 without a slot", __func__);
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
        error_report(REPORT_SYSLOG | REPORT_STDERR, 3,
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
        error_report(REPORT_SYSLOG | REPORT_STDERR, 0, MSG_SRC " %s(): %s does not run, message %u dropped",
                     __func__, process_name(dest), msg_type(*msg));
    release_msg(msg);
}

void hold_rcv_msg(tMsg* msg) { held.push_back(msg); }

void set_msg_wakeup(int fd, void (*action)())
{
    wakeup_fd = fd;
    wakeup_action = action;
}
