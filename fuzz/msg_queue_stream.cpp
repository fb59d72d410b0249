// The message layer's receive: whatever bytes a task's FIFO holds (heads with
// lying lengths, bodies cut short, several messages in one write, the
// close-queue message 3 with any body) taken as a task's loop takes them,
// through rcv_msg_ex_np with a time-out, message 3 going to
// close_msg_queue_rcvd. No input ends the process, and the reader is back in
// step once the queue has run empty: a whole message written after the input
// and that pause arrives whole, and once.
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

    Queue()
    {
        fuzz::become_slot(OWN_SLOT);
        writer = open(msg_queue_path(OWN_SLOT).c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (writer < 0)
            abort();
    }
};

// The task's loop: everything the queue holds, up to the pause.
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

// The message written after the pause is the next one taken, and the last.
bool next_is(const kit::Bytes& sound)
{
    tMsg* msg = nullptr;
    if (rcv_msg_ex_np(OWN_SLOT, &msg, nullptr, 0) != 0)
        return false;
    bool same = kit::Bytes(msg, msg + MSG_HEAD_LEN + msg_body_len(msg)) == sound;
    release_msg(&msg);
    return same && rcv_msg_ex_np(OWN_SLOT, &msg, nullptr, 0) == RCV_NOTHING;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    return fuzz::default_flags(argc, argv, {fuzz::max_len(MAX_MSG_SIZE)});
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Queue queue;
    static const kit::Bytes sound = kit::encode(MSG_ECHO_REQ, {0x5A, 0xA5, 0x5A, 0xA5}, 1, 2, 3);
    if (size > MAX_MSG_SIZE)
        return 0;
    if (size > 0 && write(queue.writer, data, size) != ssize_t(size))
        abort();
    if (fuzz::run_input(receive_all))
        abort();
    if (write(queue.writer, sound.data(), sound.size()) != ssize_t(sound.size()) || !next_is(sound))
        abort();
    return 0;
}
