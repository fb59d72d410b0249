// Slot 0's timer service taking any sequence of requests: timer starts (233),
// stops (234), the end of the service (235), message 3 and unknown types,
// each with any body, through timer_task as it runs in slot 0, followed by
// the end that the input may not bring. The input is cut into messages
// [kind, body length, body]: kind 0 to 3 are 233, 234, 235 and 3, any other
// kind is that type. A full table, and a timer handle held twice, end the
// service through its own assertion: that end is the system's answer.
#include "fuzz_kit.h"

#include "messages.h"
#include "msg_types.h"
#include "processes.h"
#include "timer.h"

#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Every two input bytes become at most one message of seven bytes, so slot
// 0's FIFO (64 KiB) takes all of one input's requests before it is read.
constexpr size_t INPUT_MAX = 16 * 1024;
constexpr uint16_t KIND_TYPES[] = {MSG_TIMER_START, MSG_TIMER_STOP, MSG_TIMER_TASK_END, MSG_CLOSE_QUEUE};

struct Slot0 {
    const kit::BoardRoot& root = fuzz::board_root();
    // Expiries go to the owner that a request names, any slot.
    kit::SlotQueues owners{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    int reader = -1; // empties what an ended run left in slot 0's queue

    Slot0()
    {
        reader = fuzz::become_slot(TIMER_TASK);
    }
};

void send_request(uint16_t type, const uint8_t* body, size_t len)
{
    tMsg* msg = create_msg(type, uint16_t(len));
    if (len > 0)
        memcpy(msg_body(msg), body, len);
    snd_msg_np(TIMER_TASK, &msg, 1);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    return fuzz::default_flags(argc, argv, {fuzz::max_len(INPUT_MAX), fuzz::LEAKS_AT_EXIT});
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Slot0 slot0;
    if (size > INPUT_MAX)
        return 0;
    for (size_t at = 0; at + 2 <= size;) {
        uint8_t kind = data[at];
        size_t len = data[at + 1] < size - at - 2 ? data[at + 1] : size - at - 2;
        send_request(kind < 4 ? KIND_TYPES[kind] : kind, data + at + 2, len);
        at += 2 + len;
    }
    send_request(MSG_TIMER_TASK_END, nullptr, 0);

    timer_init();
    fuzz::run_input([] { (void)timer_task(); });
    fuzz::discard_own_queue(slot0.reader);
    for (uint32_t slot = 1; slot < NOF_PROCESSES; ++slot)
        fuzz::drain(slot0.owners.at(slot));
    return 0;
}
