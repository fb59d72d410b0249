/*
 * Hands scripted statuses to the readers of the device. A script line is parsed without the lock,
 * then queued under it and announced through the wait queue; a read takes the oldest status off
 * the queue, and poll tells whether one is there. Open files share the one queue, so a status read
 * through one of them is gone for the others.
 */
#include "sdrv1_device.h"

#include "hex_text.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <sstream>
#include <vector>

namespace {

Sdrv1Device* device_of(DevFile* file) { return static_cast<Sdrv1Device*>(file->dev); }

ssize_t sdrv1_read(DevFile* file, const DevCall& call, uint8_t* buf, size_t count)
{
    Sdrv1Device* dev = device_of(file);
    std::unique_lock<std::mutex> lock(dev->lock);
    auto waiting = [dev] { return !dev->statuses.empty(); };
    // A non-blocking caller, and one that goes away while it sleeps, gets EAGAIN and takes nothing
    // from the queue.
    if (!waiting() && (call.nonblock() || !dev->waiters.wait(lock, call, waiting)))
        return -EAGAIN;
    // Checked before the pop, so that a buffer that is too short does not cost a status.
    if (count < SDRV1_STATUS_LEN)
        return -EMSGSIZE;
    memcpy(buf, dev->statuses.front().data(), SDRV1_STATUS_LEN);
    dev->statuses.pop_front();
    return ssize_t(SDRV1_STATUS_LEN);
}

unsigned sdrv1_poll(DevFile* file, fuse_pollhandle* ph)
{
    Sdrv1Device* dev = device_of(file);
    std::lock_guard<std::mutex> guard(dev->lock);
    // The lock covers both this and the test below, so a status queued just after the test finds
    // the handle to notify.
    if (ph)
        dev->waiters.poll_wait(file, ph);
    return dev->statuses.empty() ? 0 : POLLIN | POLLRDNORM;
}

} // namespace

const DevOps sdrv1_device_ops = {
    .open = nullptr,
    .release = release_waiter<Sdrv1Device>,
    .read = sdrv1_read,
    .write = nullptr,
    .poll = sdrv1_poll,
    .ioctl = nullptr,
};

const char* parse_sdrv1_line(const std::string& line, Sdrv1Status* status)
{
    status->fill(0);
    bool named[SDRV1_RECORDS] = {};
    std::istringstream items(line);
    std::string item;
    while (items >> item) {
        if (item.size() < 2 || item[0] < '0' || item[0] > '7' || item[1] != ':')
            return "an item is not R:HEX with R from 0 to 7";
        size_t record = size_t(item[0] - '0');
        if (named[record])
            return "a record is named twice";
        named[record] = true;
        std::string hex = item.substr(2);
        if (hex.size() % 2 != 0 || hex.size() / 2 > SDRV1_RECORD_LEN)
            return "a record's bytes are not whole hex pairs within 125 bytes";
        std::vector<uint8_t> bytes;
        if (!append_hex_bytes(hex, &bytes))
            return "a record's bytes are not hex digits";
        // For "6:0100000010" the five bytes go to offsets 750 (6 * 125) to 754; the rest of the
        // record keeps the zeros of the fill.
        std::copy(bytes.begin(), bytes.end(), status->data() + record * SDRV1_RECORD_LEN);
    }
    // A blank line names no record and gives a status of all zeros.
    return nullptr;
}

void sdrv1_script_line(void* ctx, const std::string& line)
{
    Sdrv1Device* dev = static_cast<Sdrv1Device*>(ctx);
    Sdrv1Status status;
    if (const char* fault = parse_sdrv1_line(line, &status)) {
        fprintf(stderr, "devhost: sdrv1: %s: \"%s\"\n", fault, line.c_str());
        return;
    }
    std::lock_guard<std::mutex> guard(dev->lock);
    if (dev->statuses.size() >= SDRV1_QUEUE) {
        fprintf(stderr, "devhost: sdrv1: %zu statuses wait already; \"%s\" is dropped\n", SDRV1_QUEUE, line.c_str());
        return;
    }
    dev->statuses.push_back(status);
    dev->waiters.wake();
}
