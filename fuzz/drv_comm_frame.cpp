// drv_comm's intake of one frame from the controller: the frame as a read of
// /dev/spi0 returns it (any head, any length up to the link's longest
// payload) through drv_comm_drvio's checks and routing into a task's queue.
// As in the task's tests, a socket that keeps frame boundaries takes the
// place of the device; the target owns the queues drv_comm sends to and the
// controller's end of the link, and empties them after every frame.
//
// A frame that passes the checks must arrive whole in one task's queue, and
// nothing else may. Only DPRAM control (221) may end the process: on the
// socket, which refuses the device's control request, it does; that end is
// the system's answer.
#include "c161_comm.h"
#include "fuzz_kit.h"

#include "byte_order.h"
#include "msg_types.h"
#include "processes.h"

#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr size_t LINK_PAYLOAD_MAX = 2073; // the longest frame the SPI link carries
constexpr uint32_t ROUTED_SLOTS[] = {DRV_COMM, COMMON_CTRL, LINE_MODE_CTRL, TEST_CTRL, XDSL_CTRL};

struct Link {
    const kit::BoardRoot& root = fuzz::board_root();
    int controller = -1;
    kit::SlotQueues queues{DRV_COMM, COMMON_CTRL, LINE_MODE_CTRL, TEST_CTRL, XDSL_CTRL};

    Link()
    {
        init_messages_np();
        int sv[2];
        if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv) != 0)
            abort();
        int bytes = 64 * 1024;
        setsockopt(sv[0], SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes);
        fcntl(sv[0], F_SETFL, O_NONBLOCK);
        fcntl(sv[1], F_SETFL, O_NONBLOCK);
        controller = sv[0];
        c161_comm::fd = sv[1];
    }
};

bool frame_is_sound(const uint8_t* data, size_t size)
{
    return size >= MSG_HEAD_LEN && size_t(get_le16(data + 2)) + 4 == size &&
           size - MSG_HEAD_LEN <= CONTROLLER_BODY_MAX;
}

void drain_controller(int controller)
{
    uint8_t scratch[4096];
    while (read(controller, scratch, sizeof scratch) > 0) {
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    return fuzz::default_flags(argc, argv, {fuzz::max_len(LINK_PAYLOAD_MAX), fuzz::LEAKS_AT_EXIT});
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Link link;
    if (size > LINK_PAYLOAD_MAX)
        return 0;
    if (write(link.controller, data, size) != ssize_t(size))
        abort();
    bool ended = fuzz::run_input(drv_comm_drvio);
    drain_controller(link.controller);

    uint16_t type = size >= 2 ? get_le16(data) : 0;
    if (ended && type != MSG_DPRAM_CTRL)
        abort();
    bool routed = frame_is_sound(data, size) && type != MSG_DPRAM_CTRL;
    size_t arrived = 0;
    for (uint32_t slot : ROUTED_SLOTS) {
        std::optional<kit::RawMsg> msg;
        while ((msg = link.queues.at(slot).read(0))) {
            if (msg->type == MSG_DISPLAY_BITMAP_DONE && slot == DRV_COMM)
                continue;
            ++arrived;
            if (!routed || msg->type != type || memcmp(msg->ctrl, data + 4, MSG_CTRL_LEN) != 0 ||
                msg->body != kit::Bytes(data + MSG_HEAD_LEN, data + size))
                abort();
        }
    }
    if (arrived != (routed ? 1u : 0u))
        abort();
    return 0;
}
