/*
 * Owns the poll handle of each waiting file and destroys it when a newer one replaces it, when the
 * file is forgotten, once a wake has notified it, or with the queue.
 */
#include "wait_queue.h"

WaitQueue::~WaitQueue()
{
    for (auto& [file, ph] : pollers_)
        fuse_pollhandle_destroy(ph);
}

void WaitQueue::poll_wait(DevFile* file, fuse_pollhandle* ph)
{
    auto [it, added] = pollers_.try_emplace(file, ph);
    if (!added) {
        fuse_pollhandle_destroy(it->second);
        it->second = ph;
    }
}

void WaitQueue::forget(DevFile* file)
{
    auto it = pollers_.find(file);
    if (it == pollers_.end())
        return;
    fuse_pollhandle_destroy(it->second);
    pollers_.erase(it);
}

void WaitQueue::wake()
{
    cond_.notify_all();
    for (auto& [file, ph] : pollers_) {
        fuse_lowlevel_notify_poll(ph);
        fuse_pollhandle_destroy(ph);
    }
    pollers_.clear();
}
