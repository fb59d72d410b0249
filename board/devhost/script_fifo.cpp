/*
 * Reads a named pipe on one thread, which sleeps in poll on the pipe and an eventfd, cuts what
 * arrives at newlines and calls the handler for each line on that same thread. stop() signals the
 * eventfd, joins the thread and only then closes the descriptors and removes the pipe.
 */
#include "script_fifo.h"

#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

int ScriptFifo::start(const std::string& path)
{
    path_ = path;
    unlink(path_.c_str());
    if (mkfifo(path_.c_str(), 0600) != 0)
        return -errno;
    // Held open for writing too, so the pipe never reads as ended between
    // two writers.
    fifo_fd_ = open(path_.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    stop_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fifo_fd_ < 0 || stop_fd_ < 0)
        return -errno;
    thread_ = std::thread([this] { run(); });
    return 0;
}

void ScriptFifo::stop()
{
    if (thread_.joinable()) {
        uint64_t one = 1;
        (void)!write(stop_fd_, &one, sizeof one);
        thread_.join();
    }
    for (int* fd : {&fifo_fd_, &stop_fd_}) {
        if (*fd >= 0)
            close(*fd);
        *fd = -1;
    }
    if (!path_.empty())
        unlink(path_.c_str());
    path_.clear();
}

void ScriptFifo::run()
{
    std::string pending;
    for (;;) {
        pollfd fds[] = {{stop_fd_, POLLIN, 0}, {fifo_fd_, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0)
            continue;
        // The stop event is looked at before the pipe, so lines still unread at a stop are
        // dropped.
        if (fds[0].revents)
            return;
        char buf[4096];
        ssize_t n = read(fifo_fd_, buf, sizeof buf);
        if (n <= 0)
            continue;
        // A read may end inside a line; that part stays in pending until its newline comes.
        pending.append(buf, size_t(n));
        size_t end;
        while ((end = pending.find('\n')) != std::string::npos) {
            handler_(ctx_, pending.substr(0, end));
            pending.erase(0, end + 1);
        }
    }
}
