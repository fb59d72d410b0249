// Callers waiting on a device: blocked reads and writes sleep here, and
// pollers leave their handle here; wake() tells both that the device's state
// has changed. The device calls everything with its own lock held.
#pragma once

#include "dev_file.h"

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>

class WaitQueue {
public:
    WaitQueue() = default;
    ~WaitQueue();
    WaitQueue(const WaitQueue&) = delete;
    WaitQueue& operator=(const WaitQueue&) = delete;

    // Sleeps until ready() holds; false when the caller went away first. A
    // blocked caller looks at whether it is gone a few times a second, since
    // neither a signal nor the host's stop reaches the condition variable.
    template <class Ready> bool wait(std::unique_lock<std::mutex>& lock, const DevCall& call, Ready ready)
    {
        while (!ready()) {
            if (call.gone())
                return false;
            cond_.wait_for(lock, std::chrono::milliseconds(50));
        }
        return true;
    }

    // Keeps the poll handle of a file (one per file, the newest) until the
    // next wake.
    void poll_wait(DevFile* file, fuse_pollhandle* ph);
    void forget(DevFile* file);
    void wake();

private:
    std::condition_variable cond_;
    std::map<DevFile*, fuse_pollhandle*> pollers_;
};

// The release of a device that keeps its callers in `waiters` under `lock`:
// a closed file leaves no poll handle behind.
template <class Device> void release_waiter(DevFile* file)
{
    Device* dev = static_cast<Device*>(file->dev);
    std::lock_guard<std::mutex> guard(dev->lock);
    dev->waiters.forget(file);
}
