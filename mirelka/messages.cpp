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
    error_report(REPORT_SYSLOG | REPORT_STDERR, 0, MSG_SRC " %s(): slot %u out of range\n", func, slot);
    return false;
}

void fill_path(uint32_t slot) { queues[slot].path = msg_queue_path(slot); }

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

// One message from the own FIFO, or nullptr when its length field was
// unusable (reported, and the rest of that message drained).
tMsg* read_msg(uint32_t slot)
{
    const tQueue& q = queues[slot];
    uint8_t head[4];
    if (!read_all(q.fd, head, sizeof head))
        error_report(REPORT_SYSLOG | REPORT_STDERR, 3,
                     MSG_SRC " %s(): Cannot receive message header from fifo with name %s\n", __func__,
                     q.path.c_str());
    uint16_t length = get_be16(head + 2);
    if (length < MSG_CTRL_LEN || length - MSG_CTRL_LEN > MAX_RCV_BODY_LEN) {
        error_report(REPORT_SYSLOG | REPORT_STDERR, 0,
                     MSG_SRC " %s(): message type %u with length %u dropped from fifo %s\n", __func__,
                     get_be16(head), length, q.path.c_str());
        drain(q.fd, length);
        return nullptr;
    }
    if (length > MAX_RCV_LENGTH)
        error_report(REPORT_SYSLOG | REPORT_STDERR, 1, "Assertion failed (pid:%d %s: %d)\n", int(getpid()),
                     MSG_SRC, __LINE__);
    size_t body_len = length - MSG_CTRL_LEN;
    tMsg* msg = create_msg(get_be16(head), uint16_t(body_len));
    if (!read_all(q.fd, msg_tctrl(msg), MSG_CTRL_LEN))
        error_report(REPORT_SYSLOG | REPORT_STDERR, 3,
                     MSG_SRC " %s(): Cannot receive message tCtrl from fifo with name %s\n", __func__,
                     q.path.c_str());
    if (!read_all(q.fd, msg_body(msg), body_len))
        error_report(REPORT_SYSLOG | REPORT_STDERR, 3,
                     MSG_SRC " %s(): Cannot receive message body from fifo with name %s\n", __func__,
                     q.path.c_str());
    return msg;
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

enum tWaitResult { WAIT_OWN, WAIT_EXTRA, WAIT_TIMEOUT, WAIT_WOKEN, WAIT_FAILED };

// Waits for the own FIFO or any extra descriptor; a signal repeats the wait
// with the time that is left.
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
            char bytes[16];
            while (read(wakeup_fd, bytes, sizeof bytes) > 0) {
            }
            wakeup_action();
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
    for (tQueue& q : queues) {
        q.fd = -1;
        q.open = 0;
    }
}

void deinit_messages() {}

void create_rcv_msg_queue_np(uint32_t slot)
{
    if (slot >= NOF_PROCESSES)
        error_report(REPORT_SYSLOG | REPORT_STDERR, 3,
                     MSG_SRC " %s(): create_rcv_msg_queue_np(%d - to great)\n", __func__, int(slot));
    tQueue& q = queues[slot];
    fill_path(slot);
    unlink(q.path.c_str());
    if (mkfifo(q.path.c_str(), QUEUE_MODE) != 0)
        error_report(REPORT_SYSLOG | REPORT_STDERR, 3, MSG_SRC " %s(): Cannot create fifo with name %s\n",
                     __func__, q.path.c_str());
    q.fd = open(q.path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (q.fd < 0)
        error_report(REPORT_SYSLOG | REPORT_STDERR, 3, MSG_SRC " %s(): Cannot open fifo with name %s\n",
                     __func__, q.path.c_str());
    q.open = 1;
}

tMsg* create_msg(uint16_t type, uint16_t body_len)
{
    if (body_len > UINT16_MAX - MSG_CTRL_LEN)
        error_report(REPORT_SYSLOG | REPORT_STDERR, 2, MSG_SRC " %s(): body of %u bytes is too long\n", __func__,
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
                         MSG_SRC " %s(): Fifo with name %s is not opened for reading!\n", __func__, q.path.c_str());
        if (q.fd < 0)
            error_report(REPORT_SYSLOG | REPORT_STDERR, 3, MSG_SRC " %s(): Cannot open fifo with name %s\n",
                         __func__, q.path.c_str());
        fcntl(q.fd, F_SETFL, fcntl(q.fd, F_GETFL) & ~O_NONBLOCK);
        q.open = 1;
    }
    size_t size = size_t(msg_length(*msg)) + 4;
    if (size > MAX_MSG_SIZE)
        error_report(REPORT_SYSLOG | REPORT_STDERR, 3,
                     MSG_SRC " %s(): Cannot send message to fifo with name %s (PIPE_BUF:%d, message: %d)\n",
                     __func__, q.path.c_str(), int(MAX_MSG_SIZE), int(size));
    ssize_t written;
    do
        written = write(q.fd, *msg, size);
    while (written < 0 && errno == EINTR);
    if (written != ssize_t(size))
        error_report(REPORT_SYSLOG | REPORT_STDERR, 3,
                     MSG_SRC " %s(): Cannot send message body to fifo with name %s\n", __func__, q.path.c_str());
    if (release)
        release_msg(msg);
}

tMsg* rcv_msg_np(uint32_t own_slot, int flag)
{
    if (flag != 0)
        error_report(REPORT_SYSLOG | REPORT_STDERR, 1, "Assertion failed (pid:%d %s: %d)\n", int(getpid()),
                     MSG_SRC, __LINE__);
    if (tMsg* msg = take_held())
        return msg;
    for (;;) {
        fd_set ready;
        tWaitResult r = wait_ready(own_slot, nullptr, 0, -1, &ready);
        if (r == WAIT_FAILED)
            error_report(REPORT_SYSLOG | REPORT_STDERR, 3, MSG_SRC " %s(): rvc from fifo %s select error: %d",
                         __func__, queues[own_slot].path.c_str(), errno);
        if (r != WAIT_OWN)
            continue;
        if (tMsg* msg = read_msg(own_slot))
            return msg;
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
        switch (wait_ready(own_slot, fds, nfds, timeout_ms, &ready)) {
        case WAIT_FAILED:
            error_report(REPORT_SYSLOG | REPORT_STDERR, 0,
                         MSG_SRC " %s(): rcv from fifo %s select error: %d. Argument timeout %d, fd array: %p\n",
                         __func__, queues[own_slot].path.c_str(), errno, timeout_ms,
                         static_cast<const void*>(fds));
            return -286;
        case WAIT_TIMEOUT:
        case WAIT_WOKEN:
            return -1;
        case WAIT_OWN:
            *msg = read_msg(own_slot);
            if (*msg != nullptr)
                return nfds;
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
        switch (wait_ready(own_slot, fds, nfds, timeout_ms, &ready)) {
        case WAIT_FAILED:
            error_report(REPORT_SYSLOG | REPORT_STDERR, 3, MSG_SRC " %s(): rvc from fifo %s select error: %d\n",
                         __func__, queues[own_slot].path.c_str(), errno);
            return -1;
        case WAIT_TIMEOUT:
        case WAIT_WOKEN:
            return -1;
        case WAIT_OWN:
            *msg = read_msg(own_slot);
            if (*msg != nullptr)
                return nfds;
            continue;
        case WAIT_EXTRA:
            for (int i = 0; i < nfds; ++i)
                if (FD_ISSET(fds[i], &ready))
                    return i;
            return -1;
        }
    }
}

void close_snd_msg_queue_np(uint32_t slot)
{
    if (!slot_ok(slot, __func__))
        return;
    tQueue& q = queues[slot];
    fill_path(slot);
    if (q.open)
        close(q.fd);
    q.fd = -1;
    q.open = 0;
}

void remove_rcv_msg_queue_np(uint32_t slot)
{
    if (!slot_ok(slot, __func__))
        return;
    close_snd_msg_queue_np(slot);
    const std::string& path = queues[slot].path;
    if (unlink(path.c_str()) != 0 && errno != ENOENT)
        error_report(REPORT_SYSLOG | REPORT_STDERR, 3, MSG_SRC " %s(): Cannot remove fifo with name %s\n",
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
        error_report(REPORT_SYSLOG | REPORT_STDERR, 0, MSG_SRC " %s(): message 3 without a slot\n", __func__);
        return;
    }
    uint32_t slot = get_be32(msg_body(msg));
    // The own queue is the one this process receives from; only a sender's
    // end is reopened after its owner made a new FIFO.
    if (slot == OwnProcessId) {
        error_report(REPORT_SYSLOG | REPORT_STDERR, 0, MSG_SRC " %s(): message 3 for the own queue %u ignored\n",
                     __func__, slot);
        return;
    }
    close_snd_msg_queue_np(slot);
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

void hold_rcv_msg(tMsg* msg) { held.push_back(msg); }

void set_msg_wakeup(int fd, void (*action)())
{
    wakeup_fd = fd;
    wakeup_action = action;
}
