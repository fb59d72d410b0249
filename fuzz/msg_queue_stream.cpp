// The message layer's receive: whatever bytes a task's FIFO holds (heads with
// lying lengths, bodies cut short, several messages in one write, the
// close-queue message 3 with any body) taken as a task's loop takes them,
// through rcv_msg_ex_np with a time-out, message 3 going to
// close_msg_queue_rcvd. Senders write whole messages at once, so a body cut
// short ends the process: that end is the system's answer.
#include "fuzz_kit.h"

#include "messages.h"
#include "msg_types.h"
#include "processes.h"

#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr uint32_t OWN_SLOT = TEST_CTRL;

struct Queue {
    const kit::BoardRoot& root = fuzz::board_root();
    int writer = -1; // the senders' end
    int reader = -1; // empties what an ended run left

    Queue()
    {
        reader = fuzz::become_slot(OWN_SLOT);
        writer = open(msg_queue_path(OWN_SLOT).c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (writer < 0)
            abort();
    }
};

void receive_all()
{
    for (;;) {
        tMsg* msg = nullptr;
        if (rcv_msg_ex_np(OWN_SLOT, &msg, nullptr, 0) < 0)
            return;
        if (msg_type(msg) == MSG_CLOSE_QUEUE)
            close_msg_queue_rcvd(msg);
        release_msg(&msg);
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    return fuzz::default_flags(argc, argv, {fuzz::max_len(MAX_MSG_SIZE), fuzz::LEAKS_AT_EXIT});
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Queue queue;
    if (size > MAX_MSG_SIZE)
        return 0;
    if (size > 0 && write(queue.writer, data, size) != ssize_t(size))
        abort();
    fuzz::run_input(receive_all);
    fuzz::discard_own_queue(queue.reader);
    return 0;
}
