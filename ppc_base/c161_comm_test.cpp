// drv_comm between a controller and the task queues: the test plays the
// controller on a frame socket put in place of /dev/spi0 (one frame per
// read, EAGAIN when empty or full) and the tasks through their FIFOs.
#include "c161_comm.h"

#include "board_kit.h"
#include "controller_frames.h"
#include "byte_order.h"
#include "msg_types.h"
#include "named_rows.h"
#include "processes.h"
#include "task_child.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <map>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using kit::Bytes;

// Runs drv_comm as a separate task on one end of a socket pair. sv[0] is the controller's end,
// used by the test, and sv[1] becomes the task's device. Messages for the tasks are read from the
// four slot queues that the routing table can name.
class DrvComm : public testing::Test {
protected:
    DrvComm()
    {
        // A FIFO opened for reading and writing does not wait for a peer on Linux, so the open in
        // init_drv_comm succeeds at once.
        mkfifo(root("/dev/spi0").c_str(), 0600);
        // SOCK_SEQPACKET keeps message boundaries, so one write is one frame and one read returns
        // one frame, as drv_comm expects of its device.
        socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv);
        // Set on the socket itself: the descriptor made by dup2 shares these status flags and
        // replaces one that was opened with O_NONBLOCK.
        fcntl(sv[1], F_SETFL, O_NONBLOCK);
        // A small send buffer stands for the driver's queue, so that a
        // controller that does not read soon makes writes fail with EAGAIN.
        int queue_bytes = 4096;
        setsockopt(sv[1], SOL_SOCKET, SO_SNDBUF, &queue_bytes, sizeof queue_bytes);
    }
    ~DrvComm() override
    {
        // Done by hand because members are destroyed only after this body, when the sockets would
        // already be closed.
        task.reset();
        close(sv[0]);
        close(sv[1]);
    }

    // init_drv_comm opens /dev/spi0 as on the board; the frame socket then
    // takes the place of that descriptor.
    void start(const std::function<void()>& also = {})
    {
        int device = sv[1];
        task = std::make_unique<kit::TaskChild>(
            DRV_COMM,
            [device, also] {
                init_drv_comm();
                // The number of the descriptor stays the same, so the code under test keeps using
                // c161_comm::fd without knowing of the exchange. This has to follow init_drv_comm,
                // which sets that number.
                dup2(device, c161_comm::fd);
                if (also)
                    also();
            },
            drv_comm, slot0);
        ASSERT_TRUE(task->started()) << task->err();
    }

    void controller_send(const Bytes& bytes) { ASSERT_EQ(write(sv[0], bytes.data(), bytes.size()), ssize_t(bytes.size())); }

    // Returns one frame, or nullopt on a timeout or a failed read. A timeout of 0 looks just at
    // what has already arrived.
    std::optional<Bytes> controller_read(int timeout_ms = 5000)
    {
        pollfd p{sv[0], POLLIN, 0};
        if (poll(&p, 1, timeout_ms) <= 0)
            return std::nullopt;
        Bytes bytes(2048);
        ssize_t n = read(sv[0], bytes.data(), bytes.size());
        if (n < 0)
            return std::nullopt;
        bytes.resize(size_t(n));
        return bytes;
    }

    // A message from a task that must reach the controller next: whatever
    // drv_comm had queued for the controller before it comes first.
    void expect_next_to_controller_is_marker()
    {
        // The marker makes the absence of a frame testable without waiting for a timeout: an
        // unwanted frame written earlier would be read in its place.
        kit::send_to_slot(DRV_COMM, MSG_ECHO_RSP, {0xEE, 0xEE, 0xEE, 0xEE});
        auto next = controller_read();
        ASSERT_TRUE(next);
        EXPECT_EQ(*next, kit::controller_frame(MSG_ECHO_RSP, {0xEE, 0xEE, 0xEE, 0xEE}));
    }

    kit::SlotQueue& queue_of(uint32_t slot) { return tasks.at(slot); }

    kit::BoardRoot root;
    kit::SlotQueue slot0{TIMER_TASK};
    kit::SlotQueues tasks{COMMON_CTRL, LINE_MODE_CTRL, TEST_CTRL, XDSL_CTRL};
    int sv[2] = {-1, -1};
    std::unique_ptr<kit::TaskChild> task;
};

struct Route {
    uint8_t routing_class;
    uint32_t slot;
};

// GoogleTest finds this function through the argument's type and uses it to print a row in its
// messages.
void PrintTo(const Route& row, std::ostream* os)
{
    *os << "Class" << int(row.routing_class) << " to " << process_name(row.slot);
}

class DrvCommRoute : public DrvComm, public testing::WithParamInterface<Route> {};

TEST_P(DrvCommRoute, FrameReachesTheTaskOfItsRoutingClassInBigEndian)
{
    start();
    Bytes body = kit::counting(6, 1);
    controller_send(kit::controller_frame(0x012C, body, GetParam().routing_class, 7, 9));
    auto msg = queue_of(GetParam().slot).read();
    ASSERT_TRUE(msg);
    EXPECT_EQ(msg->type, 0x012C);
    // Six body bytes and three control bytes; the four bytes of type and length are not counted.
    EXPECT_EQ(msg->length, 9);
    EXPECT_EQ(Bytes(msg->ctrl, msg->ctrl + 3), (Bytes{GetParam().routing_class, 7, 9}));
    EXPECT_EQ(msg->body, body);
}

// 9 and 255 have no row of their own in the table and show the fallback to COMMON_CTRL, 255 being
// the largest value a routing class can have.
const Route routes[] = {
    {MSG_TYPE_ID_COMMON, COMMON_CTRL},     {MSG_TYPE_ID_LINE_MODE, LINE_MODE_CTRL},
    {MSG_TYPE_ID_TEST, TEST_CTRL},         {MSG_TYPE_ID_XDSL, XDSL_CTRL},
    {MSG_TYPE_ID_VOIP_LINE, LINE_MODE_CTRL}, {MSG_TYPE_ID_5, LINE_MODE_CTRL},
    {MSG_TYPE_ID_OAM_LOOPBACK, LINE_MODE_CTRL}, {MSG_TYPE_ID_7, LINE_MODE_CTRL},
    {MSG_TYPE_ID_REMOTE_DISPLAY, LINE_MODE_CTRL}, {9, COMMON_CTRL},
    {255, COMMON_CTRL},
};

INSTANTIATE_TEST_SUITE_P(Classes, DrvCommRoute, testing::ValuesIn(routes),
                         [](const testing::TestParamInfo<Route>& item) {
                             // Several classes share a slot, so the name is built from the class,
                             // which is different in every row.
                             return "Class" + std::to_string(item.param.routing_class);
                         });

TEST_F(DrvComm, MessagesReachTheControllerWithLittleEndianHeadUpTo288Bytes)
{
    start();
    kit::send_to_slot(DRV_COMM, 0x0102, {1, 2, 3}, 0, 4, 5);
    // Type 0x0102 and length 6 come out low byte first, followed by the three control bytes and
    // the three body bytes.
    EXPECT_EQ(controller_read(), (Bytes{0x02, 0x01, 0x06, 0x00, 0, 4, 5, 1, 2, 3}));

    // 281 body bytes and the 7-byte head make exactly the 288 bytes allowed.
    Bytes longest = kit::counting(281);
    kit::send_to_slot(DRV_COMM, MSG_FILE_CHUNK, longest);
    auto written = controller_read();
    ASSERT_TRUE(written);
    EXPECT_EQ(written->size(), 288u);
    EXPECT_EQ(*written, kit::controller_frame(MSG_FILE_CHUNK, longest));
}

// Only a faulty program writes one: it is dropped with its report, and
// drv_comm goes on.
TEST_F(DrvComm, MessageAbove288BytesIsDropped)
{
    start();
    // One body byte above the limit, a frame of 289 bytes. The short message behind it has to be
    // the first thing the controller reads.
    kit::send_to_slot(DRV_COMM, MSG_FILE_CHUNK, kit::counting(282));
    kit::send_to_slot(DRV_COMM, 0x0102, {1, 2, 3}, 0, 4, 5);
    EXPECT_EQ(controller_read(), (Bytes{0x02, 0x01, 0x06, 0x00, 0, 4, 5, 1, 2, 3}));
    // A wait of 0 that returns false means the task has not ended.
    EXPECT_FALSE(task->wait(0));
    EXPECT_NE(task->err().find("../ppc_base/source/c161_comm drv_comm_msg(): message size > 288 "
                               "(MAX_LINUX_2_TRAVEN_MSG_LENGTH)!!!"),
              std::string::npos)
        << task->err();
}

// The echo of a DPRAM control goes back whole: one too long for a frame to
// the controller is refused where it comes in, before it could end drv_comm
// and with it the system, and no control request is made for it.
TEST_F(DrvComm, DpramControlTooLongToEchoIsDropped)
{
    start();
    // Command 0 is needed to get as far as the length check, and the report expected below shows
    // that this body begins with it.
    controller_send(kit::controller_frame(MSG_DPRAM_CTRL, kit::counting(282), 0, 1, 2));
    // Frames are handled in order, so once this one reaches TEST_CTRL the control before it is
    // done with. The checks after it can therefore use a timeout of 0.
    controller_send(kit::controller_frame(0x012C, {7}, MSG_TYPE_ID_TEST));
    auto routed = queue_of(TEST_CTRL).read();
    ASSERT_TRUE(routed);
    EXPECT_EQ(routed->type, 0x012C);
    EXPECT_FALSE(controller_read(0));
    // The socket refuses the control request and a refusal is fatal, so a task still running also
    // shows that no request was made.
    EXPECT_FALSE(task->wait(0)) << task->err();
    EXPECT_NE(task->err().find("DPRAM control of 282 body bytes too long to echo, dropped"), std::string::npos)
        << task->err();
}

TEST_F(DrvComm, BusyDeviceIsRetriedEvery250msUntilTheControllerReads)
{
    start();
    // Enough frames of 207 bytes to fill the small send buffer while the test does not read.
    constexpr int count = 20;
    for (int i = 0; i < count; ++i)
        kit::send_to_slot(DRV_COMM, MSG_ECHO_RSP, kit::counting(200, uint8_t(i)));
    // The second report proves that the loop went round again, not just that one write failed. The
    // controller starts reading only after it.
    ASSERT_TRUE(kit::eventually(
        [&] { return task->err().find("block_write(): driver is busy 2 ... try again") != std::string::npos; }, 5000))
        << task->err();
    EXPECT_NE(task->err().find("../ppc_base/source/c161_comm block_write(): driver is busy 1 ... try again\n"),
              std::string::npos);
    for (int i = 0; i < count; ++i) {
        auto written = controller_read();
        ASSERT_TRUE(written) << "frame " << i;
        // Comparing the frames one by one shows that a retried frame is neither lost, repeated nor
        // moved behind a later one.
        EXPECT_EQ(*written, kit::controller_frame(MSG_ECHO_RSP, kit::counting(200, uint8_t(i)))) << "frame " << i;
    }
    EXPECT_FALSE(task->wait(0));
}

// One command byte, whether an echo must come back, and the text that must stand in the task's
// error output.
struct DpramCase : kit::NamedRow {
    uint8_t command;
    bool echoed;
    const char* report;
};

class DrvCommDpram : public DrvComm, public testing::WithParamInterface<DpramCase> {};

// The frame socket refuses every control request, as a device that cannot
// switch the DPRAM would; the echo must be out before the request is made.
TEST_P(DrvCommDpram, CommandIsConsumedAndARefusedRequestIsFatal)
{
    start();
    // The byte 0x55 shows that the echo returns the rest of the body untouched while the command
    // byte becomes 1.
    controller_send(kit::controller_frame(MSG_DPRAM_CTRL, {GetParam().command, 0x55}, 0, 1, 2));
    if (GetParam().echoed) {
        EXPECT_EQ(controller_read(), kit::controller_frame(MSG_DPRAM_CTRL, {1, 0x55}, 0, 1, 2));
    }
    // A fatal report ends the task with status 1. Nothing can arrive after that, so the two checks
    // for silence need no waiting time.
    EXPECT_EQ(task->wait(5000), 1);
    EXPECT_NE(task->err().find(GetParam().report), std::string::npos) << task->err();
    EXPECT_FALSE(controller_read(0));
    // Routing class 0 would lead to COMMON_CTRL, so a quiet queue there shows that the control was
    // consumed and not passed on.
    EXPECT_TRUE(queue_of(COMMON_CTRL).quiet(0));
}

// The texts stop at the # because a source line number follows, which changes with edits to the
// file under test.
const DpramCase dpram_cases[] = {
    {"EchoThenEnable", 0, true, "Assertion at ../ppc_base/source/c161_comm filter_dpram_ctrl() #"},
    {"Disable", 2, false, "Assertion at ../ppc_base/source/c161_comm filter_dpram_ctrl() #"},
    {"Unknown", 5, false, "Unknown command 5: at ../ppc_base/source/c161_comm filter_dpram_ctrl() #"},
};

INSTANTIATE_TEST_SUITE_P(Commands, DrvCommDpram, testing::ValuesIn(dpram_cases), kit::RowName());

TEST_F(DrvComm, LastImageSegmentIsConfirmedWith209AndEveryFrameIsRoutedOn)
{
    start();
    // Longer than the 15 bytes that are kept, and beginning with 5, the transfer number that the
    // segments must repeat.
    Bytes start_body = kit::counting(20, 5);
    controller_send(kit::controller_frame(MSG_DISPLAY_BITMAP_START, start_body, MSG_TYPE_ID_REMOTE_DISPLAY, 3, 4));
    // 512 bytes left including this segment, so it is not the last one and must not be confirmed.
    controller_send(kit::controller_frame(MSG_DISPLAY_BITMAP_SEGMENT, kit::display_segment(5, 0, 512), MSG_TYPE_ID_REMOTE_DISPLAY));
    kit::SlotQueue& line_mode = queue_of(LINE_MODE_CTRL);
    auto first = line_mode.read();
    auto second = line_mode.read();
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->type, MSG_DISPLAY_BITMAP_START);
    EXPECT_EQ(second->type, MSG_DISPLAY_BITMAP_SEGMENT);
    // Both frames have reached LINE_MODE_CTRL by now, so a completion message sent too early would
    // come before the marker.
    expect_next_to_controller_is_marker();

    controller_send(kit::controller_frame(MSG_DISPLAY_BITMAP_SEGMENT, kit::display_segment(5, 1, 256), MSG_TYPE_ID_REMOTE_DISPLAY));
    Bytes kept(start_body.begin(), start_body.begin() + 15);
    // The expected body repeats the swap of bytes 9 and 10. The control bytes 3 and 4 below come
    // from the start frame, as the segments were sent without them.
    std::swap(kept[9], kept[10]);
    EXPECT_EQ(controller_read(), kit::controller_frame(MSG_DISPLAY_BITMAP_DONE, kept, MSG_TYPE_ID_REMOTE_DISPLAY, 3, 4));
    auto last = line_mode.read();
    ASSERT_TRUE(last);
    EXPECT_EQ(last->body, kit::display_segment(5, 1, 256));
}

TEST_F(DrvComm, SegmentOfAnotherTransferIsPrintedAndNotConfirmed)
{
    start();
    controller_send(kit::controller_frame(MSG_DISPLAY_BITMAP_START, kit::counting(15, 5), MSG_TYPE_ID_REMOTE_DISPLAY));
    // The count of 256 would complete the image if the number were 5, so the missing confirmation
    // is due to the number alone.
    controller_send(kit::controller_frame(MSG_DISPLAY_BITMAP_SEGMENT, kit::display_segment(6, 0, 256), MSG_TYPE_ID_REMOTE_DISPLAY));
    // The foreign segment is still routed on, and its arrival shows that the watch has already
    // seen it before the marker is sent.
    ASSERT_TRUE(queue_of(LINE_MODE_CTRL).wait_for(MSG_DISPLAY_BITMAP_SEGMENT));
    expect_next_to_controller_is_marker();
    EXPECT_TRUE(kit::eventually(
        [&] { return task->out().find("segmentation error [#5, 6]\n") != std::string::npos; }, 2000))
        << task->out();
    // rfind with position 0 tests for a prefix: the output must begin with this text, with nothing
    // printed before it.
    EXPECT_EQ(task->out().rfind("../ppc_base/source/c161_comm filter_vnc_trafic() : ", 0), 0u) << task->out();
}

TEST_F(DrvComm, NewStartAbortsTheOpenTransfer)
{
    start();
    controller_send(kit::controller_frame(MSG_DISPLAY_BITMAP_START, kit::counting(15, 5), MSG_TYPE_ID_REMOTE_DISPLAY));
    Bytes second_start = kit::counting(15, 7);
    controller_send(kit::controller_frame(MSG_DISPLAY_BITMAP_START, second_start, MSG_TYPE_ID_REMOTE_DISPLAY, 1, 1));
    // 100 is below 256 and so also marks a last segment. It belongs to transfer 7, which must have
    // replaced transfer 5.
    controller_send(kit::controller_frame(MSG_DISPLAY_BITMAP_SEGMENT, kit::display_segment(7, 0, 100), MSG_TYPE_ID_REMOTE_DISPLAY));
    std::swap(second_start[9], second_start[10]);
    EXPECT_EQ(controller_read(), kit::controller_frame(MSG_DISPLAY_BITMAP_DONE, second_start, MSG_TYPE_ID_REMOTE_DISPLAY, 1, 1));
    EXPECT_TRUE(kit::eventually(
        [&] { return task->out() == "VNC: The transfer of the last display bmp is aborted [#5]\n"; }, 2000))
        << task->out();
}

struct BadFrame : kit::NamedRow {
    Bytes bytes;
    const char* fault; // nullptr: the frame is sound and routed
};

// Sends a single frame straight to the socket, so that heads can be wrong in ways a task's message
// would not be.
class DrvCommFrameCheck : public DrvComm, public testing::WithParamInterface<BadFrame> {};

TEST_P(DrvCommFrameCheck, FrameOutsideTheProtocolIsReportedAndDropped)
{
    start();
    controller_send(GetParam().bytes);
    // A sound frame for the same queue follows. Whichever of the two arrives first tells whether
    // the frame before it was dropped, and the task is shown to go on.
    controller_send(kit::controller_frame(MSG_ECHO_REQ, {9, 9, 9, 9}));
    auto first = queue_of(COMMON_CTRL).read();
    ASSERT_TRUE(first);
    // This row holds the frame at the limit, which has to arrive complete and ahead of the echo
    // request.
    if (GetParam().fault == nullptr) {
        EXPECT_EQ(first->type, MSG_TEST_RESULT);
        EXPECT_EQ(first->body.size(), 395u);
        return;
    }
    EXPECT_EQ(first->type, MSG_ECHO_REQ);
    EXPECT_NE(task->err().find(std::string("dropped: ") + GetParam().fault), std::string::npos) << task->err();
}

// Works on its own copy, so the built frame gets a wrong length while its other bytes stay as they
// were.
Bytes with_length_field(Bytes bytes, uint16_t length)
{
    put_le16(bytes.data() + 2, length);
    return bytes;
}

// Four body bytes have the true length 7, so 8 and 3 miss it on either side. Bodies of 395 and 396
// bytes stand on the two sides of the limit, and both fit the read buffer, so the refusal comes
// from the check and not from the read.
const BadFrame bad_frames[] = {
    {"ShorterThanHead", {MSG_TEST_RESULT, 0, 3, 0, 0}, "shorter than its head"},
    {"LengthFieldAboveBytesRead", with_length_field(kit::controller_frame(MSG_TEST_RESULT, kit::counting(4)), 8),
     "length field disagrees with the bytes read"},
    {"LengthFieldBelowBytesRead", with_length_field(kit::controller_frame(MSG_TEST_RESULT, kit::counting(4)), 3),
     "length field disagrees with the bytes read"},
    {"BodyAboveLimit", kit::controller_frame(MSG_TEST_RESULT, kit::counting(396)), "body above the limit"},
    {"BodyAtLimit", kit::controller_frame(MSG_TEST_RESULT, kit::counting(395)), nullptr},
};

INSTANTIATE_TEST_SUITE_P(Frames, DrvCommFrameCheck, testing::ValuesIn(bad_frames), kit::RowName());

TEST_F(DrvComm, SigtermEndsOnlyDrvCommWithStatus0)
{
    // A real process whose number is entered for slot 0. If drv_comm's handler ended the system
    // through that slot, this process would be gone at the last check.
    kit::Program slot0_stand_in("/bin/sleep", {"30"});
    pid_t slot0_pid = slot0_stand_in.pid();
    // Runs in the task after init_drv_comm and before drv_comm, so the entry is in place before
    // the signal can be handled in the loop.
    start([slot0_pid] { a1Pid[TIMER_TASK] = slot0_pid; });
    task->signal(SIGTERM);
    EXPECT_EQ(task->wait(5000), 0);
    EXPECT_TRUE(slot0_stand_in.running());
}

TEST(DrvCommInit, MissingDeviceIsFatal)
{
    kit::BoardRoot root;
    // The fatal report ends the calling process, so the call needs a child of its own. This board
    // root gets no /dev/spi0, unlike the one in the fixture.
    auto result = kit::run_in_child([] { init_drv_comm(); });
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("../ppc_base/source/c161_comm init_drv_comm(): Can't open /dev/spi0 (" +
                              root("/dev/spi0") + "; the device host does not serve " + root("/dev") + "): "),
              std::string::npos)
        << result.err;
}

} // namespace
