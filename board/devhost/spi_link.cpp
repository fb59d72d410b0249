/*
 * Serves one controller at a time over a Unix socket and drives the SPI master from the same
 * thread. Each round of run() steps the master, sends the oldest received frame if none is
 * outstanding, then polls for a stop, a new connection, a wake and the controller's records. A
 * record either acknowledges the outstanding frame or is passed to the master for sending. The
 * connection and frame_sent_ belong to that thread while it runs; stop() closes the descriptors
 * only after joining it.
 */
#include "spi_link.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

void signal_event(int fd)
{
    uint64_t one = 1;
    (void)!write(fd, &one, sizeof one);
}

void drain_event(int fd)
{
    uint64_t count;
    (void)!read(fd, &count, sizeof count);
}

void wake_link(void* ctx) { signal_event(*static_cast<int*>(ctx)); }

} // namespace

int SpiLink::start(const std::string& socket_path)
{
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // A path of exactly the array's size is refused too, since the terminating zero is copied with
    // it.
    if (socket_path.size() >= sizeof addr.sun_path)
        return -ENAMETOOLONG;
    memcpy(addr.sun_path, socket_path.c_str(), socket_path.size() + 1);
    path_ = socket_path;
    unlink(path_.c_str());

    listen_fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen_fd_ < 0)
        return -errno;
    if (bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(listen_fd_, 1) != 0)
        return -errno;
    wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    stop_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_fd_ < 0 || stop_fd_ < 0)
        return -errno;
    master_.hold = 0; // no controller yet
    master_.on_request(wake_link, &wake_fd_);
    thread_ = std::thread([this] { run(); });
    return 0;
}

void SpiLink::stop()
{
    if (thread_.joinable()) {
        signal_event(stop_fd_);
        thread_.join();
        // Withdrawn before wake_fd_ is closed below, so that a late request cannot write to a
        // closed or reused descriptor.
        master_.on_request(nullptr, nullptr);
    }
    for (int* fd : {&conn_fd_, &listen_fd_, &wake_fd_, &stop_fd_}) {
        if (*fd >= 0)
            close(*fd);
        *fd = -1;
    }
    if (!path_.empty())
        unlink(path_.c_str());
    path_.clear();
}

// One burst a round while there is a reason to clock, with the sockets
// looked at in between.
void SpiLink::run()
{
    for (;;) {
        bool clocked = master_.step();
        send_next_frame();
        pollfd fds[] = {{stop_fd_, POLLIN, 0}, {listen_fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}, {conn_fd_, POLLIN, 0}};
        // After a step that clocked, poll only looks and returns at once, so clocking goes on;
        // otherwise it sleeps until something happens. The connection comes last in the array so
        // that it can be left out of the count while there is none.
        if (poll(fds, conn_fd_ >= 0 ? 4 : 3, clocked ? 0 : -1) < 0)
            continue;
        if (fds[0].revents)
            return;
        if (fds[2].revents)
            drain_event(wake_fd_);
        // A controller that has gone is dropped before the next one is let in.
        if (conn_fd_ >= 0 && fds[3].revents)
            read_controller();
        if (fds[1].revents)
            accept_controller();
    }
}

void SpiLink::accept_controller()
{
    int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0)
        return;
    if (conn_fd_ >= 0) {
        fprintf(stderr, "devhost: spi0: a controller is connected already; the new one is refused\n");
        close(fd);
        return;
    }
    conn_fd_ = fd;
    master_.hold = 1;
    frame_sent_ = false;
    // A fresh reader, so that part of a record left by the last controller is not joined to the
    // first bytes of this one.
    reader_ = LinkReader();
}

void SpiLink::read_controller()
{
    uint8_t buf[4096];
    ssize_t n = read(conn_fd_, buf, sizeof buf);
    if (n < 0 && errno == EINTR)
        return;
    if (n <= 0) {
        drop_controller(nullptr);
        return;
    }
    take_records(buf, size_t(n));
}

void SpiLink::take_records(const uint8_t* data, size_t len)
{
    reader_.feed(data, len);
    uint8_t kind;
    WireBytes payload;
    int got;
    while ((got = reader_.next(&kind, &payload)) == 1) {
        if (kind == LINK_TAKEN && frame_sent_) {
            // The frame stayed at the front of the queue until this acknowledgement; clearing the
            // flag lets the next round send the one behind it.
            master_.received.pop_front();
            frame_sent_ = false;
        } else if (kind == LINK_TAKEN) {
            drop_controller("took a frame that was not sent");
            return;
        } else {
            master_.send(payload);
        }
    }
    if (got < 0)
        drop_controller("sent a broken record");
}

// A controller that closed its end at once after sending is found gone by
// the next frame towards it; what it sent before still counts.
void SpiLink::drop_gone_controller()
{
    uint8_t buf[4096];
    ssize_t n;
    // take_records may itself drop the controller over a bad record, so conn_fd_ is tested again
    // before each recv and before the drop below. MSG_DONTWAIT ends the loop when nothing more is
    // there, instead of blocking the thread that also clocks the master.
    while (conn_fd_ >= 0 && (n = recv(conn_fd_, buf, sizeof buf, MSG_DONTWAIT)) > 0)
        take_records(buf, size_t(n));
    if (conn_fd_ >= 0)
        drop_controller(nullptr);
}

void SpiLink::send_next_frame()
{
    if (conn_fd_ < 0 || frame_sent_ || master_.received.empty())
        return;
    const WireBytes& frame = master_.received.front();
    if (!write_all(conn_fd_, link_record(LINK_FRAME, frame.data(), frame.size()))) {
        drop_gone_controller();
        return;
    }
    frame_sent_ = true;
}

// A frame sent but not taken stays first in line for the next controller.
void SpiLink::drop_controller(const char* why)
{
    // A null reason means that the controller simply went away, which is not reported.
    if (why)
        fprintf(stderr, "devhost: spi0: the controller %s; link closed\n", why);
    close(conn_fd_);
    conn_fd_ = -1;
    master_.hold = 0;
    frame_sent_ = false;
}
