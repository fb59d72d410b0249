// A queue that the test plays (kit::SlotQueue) filled until it takes no
// more: the task's next message to that slot waits in its write until the
// test reads, so the test sees what the task had sent elsewhere before it.
#pragma once

#include "board_kit.h"
#include "msg_types.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

// The shortest messages, echo requests without a body: a message of any
// length waits behind them. SlotQueue::wait_for skips them.
inline void fill_queue(const kit::SlotQueue& queue)
{
    int fd = open(queue.path().c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(fd, 0) << queue.path();
    kit::Bytes filler = kit::encode(MSG_ECHO_REQ, {});
    while (write(fd, filler.data(), filler.size()) == ssize_t(filler.size())) {
    }
    close(fd);
}
