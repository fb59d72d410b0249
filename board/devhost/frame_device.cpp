#include "frame_device.h"

#include "busrelay_ioctl.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <poll.h>

namespace {

FrameDevice* device_of(DevFile* file) { return static_cast<FrameDevice*>(file->dev); }

// One read takes the oldest frame whole, as the board's driver does: a
// frame of no bytes reads as 0 bytes, and a frame longer than the buffer
// fails the read with EIO and is gone with it (kept, it would fail every
// later read of the same reader the same way).
ssize_t frame_read(DevFile* file, const DevCall& call, uint8_t* buf, size_t count)
{
    FrameDevice* dev = device_of(file);
    Frame frame;
    {
        std::unique_lock<std::mutex> lock(dev->lock);
        if (dev->rx.empty() && (call.nonblock() || !dev->waiters.wait(lock, call, [dev] { return !dev->rx.empty(); })))
            return -EAGAIN;
        frame = std::move(dev->rx.front());
        dev->rx.pop_front();
    }
    if (frame.size() > count) {
        fprintf(stderr, "devhost: spi0: a frame of %zu bytes is longer than the read of %zu bytes; it is dropped\n",
                frame.size(), count);
        return -EIO;
    }
    std::copy(frame.begin(), frame.end(), buf);
    return ssize_t(frame.size());
}

ssize_t frame_write(DevFile* file, const DevCall& call, const uint8_t* buf, size_t count)
{
    if (count > SPI_MAX_TX_PAYLOAD)
        return -EMSGSIZE;
    FrameDevice* dev = device_of(file);
    std::unique_lock<std::mutex> lock(dev->lock);
    auto room = [dev] { return dev->tx.size() < SPI_TX_FRAMES; };
    if (!room() && (call.nonblock() || !dev->waiters.wait(lock, call, room)))
        return -EAGAIN;
    dev->tx.emplace_back(buf, buf + count);
    if (dev->tx_queued)
        dev->tx_queued(dev->tx_queued_ctx);
    return ssize_t(count);
}

unsigned frame_poll(DevFile* file, fuse_pollhandle* ph)
{
    FrameDevice* dev = device_of(file);
    std::lock_guard<std::mutex> guard(dev->lock);
    if (ph)
        dev->waiters.poll_wait(file, ph);
    unsigned mask = 0;
    if (file->reads() && !dev->rx.empty())
        mask |= POLLIN | POLLRDNORM;
    if (file->writes() && dev->tx.size() < SPI_TX_FRAMES)
        mask |= POLLOUT;
    return mask;
}

// The DPRAM switch has no effect on this link; any other request is unknown.
int frame_ioctl(DevFile*, unsigned cmd, uint8_t*, size_t)
{
    return cmd == SPI_IOC_DPRAM_CTRL ? 0 : -ENOTTY;
}

} // namespace

const DevOps frame_device_ops = {
    .open = nullptr,
    .release = release_waiter<FrameDevice>,
    .read = frame_read,
    .write = frame_write,
    .poll = frame_poll,
    .ioctl = frame_ioctl,
};

bool frame_device_receive(FrameDevice* dev, const Frame& frame)
{
    std::lock_guard<std::mutex> guard(dev->lock);
    if (dev->rx.size() >= SPI_RX_FRAMES)
        return false;
    dev->rx.push_back(frame);
    dev->waiters.wake();
    return true;
}

bool frame_device_tx_head(FrameDevice* dev, Frame* frame)
{
    std::lock_guard<std::mutex> guard(dev->lock);
    if (dev->tx.empty())
        return false;
    *frame = dev->tx.front();
    return true;
}

void frame_device_tx_taken(FrameDevice* dev)
{
    std::lock_guard<std::mutex> guard(dev->lock);
    if (dev->tx.empty())
        return;
    dev->tx.pop_front();
    dev->waiters.wake();
}
