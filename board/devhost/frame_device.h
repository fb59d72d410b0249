// /dev/spi0 as the Linux side sees it: one whole frame payload per read or
// write. Frames from the controller wait in the receive queue until read;
// frames to the controller wait in the transmit queue until the controller
// has taken them. The device does not limit its handles to one reader and
// one writer: the kernel passes a close to the device host only some time
// after it returned, so such a limit would refuse an open that follows a
// close at once.
#pragma once

#include "dev_file.h"
#include "wait_queue.h"

#include <deque>
#include <mutex>
#include <vector>

constexpr size_t SPI_RX_FRAMES = 32;
constexpr size_t SPI_TX_FRAMES = 8;
constexpr size_t SPI_MAX_TX_PAYLOAD = 2073; // the longest payload the link can send

using Frame = std::vector<uint8_t>;

struct FrameDevice {
    std::mutex lock;
    WaitQueue waiters;
    std::deque<Frame> rx;
    std::deque<Frame> tx;
    // Told (with the lock held) each time a frame joins the transmit queue.
    void (*tx_queued)(void* ctx) = nullptr;
    void* tx_queued_ctx = nullptr;
};

extern const DevOps frame_device_ops;

// The controller's side of the device.
// Queues a frame from the controller; false when the receive queue is full
// and the frame was dropped.
bool frame_device_receive(FrameDevice* dev, const Frame& frame);
// A copy of the oldest frame towards the controller; false when none waits.
bool frame_device_tx_head(FrameDevice* dev, Frame* frame);
// The controller has taken the oldest frame: it leaves the queue.
void frame_device_tx_taken(FrameDevice* dev);
