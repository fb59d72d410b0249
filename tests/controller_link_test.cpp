// The controller link with the board's devices on a PC: the device host
// serves /dev/spi0 and /dev/sdrv1, the controller simulator plays the C161.
// First drv_comm alone, with the test playing the tasks' queues, then the
// whole of ctrlhost.
#include "board_build.h"
#include "board_clock.h"
#include "board_devices.h"
#include "board_kit.h"
#include "byte_order.h"
#include "c161_comm.h"
#include "controller_frames.h"
#include "ctrlsim_log.h"
#include "link_wire.h"
#include "msg_types.h"
#include "named_rows.h"
#include "processes.h"
#include "task_child.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <map>

namespace {

using kit::Bytes;

// A test puts a frame in at one end, the simulator or DRV_COMM's queue, and checks what drv_comm
// lets out at the other.
class ControllerLink : public testing::Test {
protected:
    void SetUp() override
    {
        // A skip here keeps the test body from running, but TearDown still follows, with
        // drv_comm_task null; reset() then does nothing.
        if (kit::board_emulated())
            GTEST_SKIP() << "drv_comm runs inside the PC test program here; ControllerLinkCtrlhost runs the board's build";
        // The devices must be served first: drv_comm opens its device at start and ends if it is
        // not there.
        ASSERT_TRUE(host.serving());
        drv_comm_task = std::make_unique<kit::TaskChild>(DRV_COMM, init_drv_comm, drv_comm, slot0);
        ASSERT_TRUE(drv_comm_task->started()) << drv_comm_task->err();
    }
    // Drops the task while the queues, the device host and the board root still exist. The member
    // order gives the same sequence, as drv_comm_task is declared last and so destroyed first;
    // keep it last.
    void TearDown() override { drv_comm_task.reset(); }

    kit::BoardRoot root;
    kit::DevHost host;
    kit::SlotQueue slot0{TIMER_TASK};
    kit::SlotQueues tasks{COMMON_CTRL, LINE_MODE_CTRL, TEST_CTRL, XDSL_CTRL};
    std::unique_ptr<kit::TaskChild> drv_comm_task;
};

TEST_F(ControllerLink, EveryRoutingClassReachesItsTask)
{
    // The class is the first of a frame's three control bytes. Classes 9 and 255 stand for those
    // without a task of their own: they fall to COMMON_CTRL.
    const std::pair<uint8_t, uint32_t> routes[] = {
        {MSG_TYPE_ID_COMMON, COMMON_CTRL},       {MSG_TYPE_ID_LINE_MODE, LINE_MODE_CTRL},
        {MSG_TYPE_ID_TEST, TEST_CTRL},           {MSG_TYPE_ID_XDSL, XDSL_CTRL},
        {MSG_TYPE_ID_VOIP_LINE, LINE_MODE_CTRL}, {MSG_TYPE_ID_5, LINE_MODE_CTRL},
        {MSG_TYPE_ID_OAM_LOOPBACK, LINE_MODE_CTRL}, {MSG_TYPE_ID_7, LINE_MODE_CTRL},
        {MSG_TYPE_ID_REMOTE_DISPLAY, LINE_MODE_CTRL}, {9, COMMON_CTRL},
        {255, COMMON_CTRL},
    };
    std::string scenario;
    // Type and body both carry the class, so that a message in the wrong queue cannot pass for the
    // right one: class 9 goes out as type 0x0309 with the body 1, 2, 9. Classes that share a queue
    // are read back below in the order they were sent.
    for (auto [routing_class, slot] : routes)
        scenario += kit::send_step(uint16_t(0x0300 + routing_class), {routing_class, 7, 9}, {1, 2, routing_class});
    kit::CtrlsimResult sim = kit::run_ctrlsim(scenario);
    ASSERT_EQ(sim.status, 0) << sim.err;
    for (auto [routing_class, slot] : routes) {
        auto msg = tasks.at(slot).read();
        ASSERT_TRUE(msg) << "class " << int(routing_class);
        EXPECT_EQ(msg->type, 0x0300 + routing_class);
        // The length counts the three control bytes and the three body bytes, not the type or the
        // length field itself.
        EXPECT_EQ(msg->length, 6);
        EXPECT_EQ(Bytes(msg->ctrl, msg->ctrl + 3), (Bytes{routing_class, 7, 9}));
        EXPECT_EQ(msg->body, (Bytes{1, 2, routing_class}));
    }
}

TEST_F(ControllerLink, RepliesReachTheControllerUpTo288BytesAndLongerAreDropped)
{
    kit::Ctrlsim sim("expect 16\nexpect 27\n");
    kit::send_to_slot(DRV_COMM, MSG_ECHO_RSP, {1, 2, 3, 4}, 0, 3, 7);
    // The longest body that still fits: 281 bytes and 7 of head make 288. The 282 bytes sent
    // further down make 289, one too many.
    Bytes longest = kit::counting(281);
    kit::send_to_slot(DRV_COMM, MSG_FILE_CHUNK, longest);
    kit::CtrlsimResult result = sim.finish();
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, kit::from_linux(MSG_ECHO_RSP, {0, 3, 7}, {1, 2, 3, 4}) + kit::from_linux(MSG_FILE_CHUNK, {0, 0, 0}, longest));

    // Only a faulty program writes a longer one: dropped with its report,
    // and the link goes on.
    kit::Ctrlsim after("expect 16\n");
    // The oversized message goes first, so the echo reply behind it proves that drv_comm went on;
    // the comparison of the whole output proves that nothing of the long one reached the
    // controller.
    kit::send_to_slot(DRV_COMM, MSG_FILE_CHUNK, kit::counting(282));
    kit::send_to_slot(DRV_COMM, MSG_ECHO_RSP, {5, 6, 7, 8}, 0, 3, 8);
    result = after.finish();
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, kit::from_linux(MSG_ECHO_RSP, {0, 3, 8}, {5, 6, 7, 8}));
    // wait(0) does not wait: an empty result means that the task still runs.
    EXPECT_FALSE(drv_comm_task->wait(0));
    EXPECT_NE(drv_comm_task->err().find("drv_comm_msg(): message size > 288 (MAX_LINUX_2_TRAVEN_MSG_LENGTH)!!!"),
              std::string::npos)
        << drv_comm_task->err();
}

TEST_F(ControllerLink, DpramControlIsConsumedEchoedAndSwitched)
{
    // The body 00 is answered with a message of the same type and control bytes and the body 1.
    // The echo request at the end marks the point up to which drv_comm has worked through the
    // frames.
    kit::CtrlsimResult sim = kit::run_ctrlsim("send 221 0 1 2 00\n"
                                              "expect 221\n"
                                              "send 221 0 1 2 02\n"
                                              "send 14 0 0 0 09 09 09 09\n");
    ASSERT_EQ(sim.status, 0) << sim.err;
    EXPECT_NE(sim.out.find(kit::from_linux(MSG_DPRAM_CTRL, {0, 1, 2}, {1})), std::string::npos) << sim.out;
    // All three frames have class 0, which leads to COMMON_CTRL. Had drv_comm passed on either
    // control message, it would be read here ahead of the echo request.
    auto next = tasks.at(COMMON_CTRL).read();
    ASSERT_TRUE(next);
    EXPECT_EQ(next->type, MSG_ECHO_REQ);
    EXPECT_FALSE(drv_comm_task->wait(0)) << drv_comm_task->err();
}

// Frames that drv_comm cannot take: the device hands over an empty frame as
// a read of no bytes and fails the read of one above drv_comm's buffer (the
// frame is then gone). Either is reported and the next frame goes through.
struct DroppedFrame : kit::NamedRow {
    Bytes frame;
    // Text that drv_comm must write to its error output once for each such frame.
    const char* report;
};

class ControllerLinkDrop : public ControllerLink, public testing::WithParamInterface<DroppedFrame> {};

TEST_P(ControllerLinkDrop, FrameIsReportedAndTheLinkGoesOn)
{
    // The bad frame is sent twice: the second report shows that drv_comm came back to reading
    // after the first. The good frame comes last, so once it is in the queue both bad ones have
    // been dealt with and the error output can be checked without waiting.
    kit::CtrlsimResult sim = kit::run_ctrlsim(kit::raw_step(GetParam().frame) + kit::raw_step(GetParam().frame) +
                                              kit::send_step(MSG_ECHO_REQ, {0, 1, 2}, {9, 9, 9, 9}));
    ASSERT_EQ(sim.status, 0) << sim.err;
    auto next = tasks.at(COMMON_CTRL).read();
    ASSERT_TRUE(next);
    EXPECT_EQ(next->type, MSG_ECHO_REQ);
    EXPECT_EQ(next->body, (Bytes{9, 9, 9, 9}));
    std::string err = drv_comm_task->err();
    size_t first = err.find(GetParam().report);
    EXPECT_NE(first, std::string::npos) << err;
    // If the first search found nothing, first + 1 wraps to 0 and this search fails as well, so a
    // missing report shows as two failures.
    EXPECT_NE(err.find(GetParam().report, first + 1), std::string::npos) << "reported once only:\n" << err;
    EXPECT_FALSE(drv_comm_task->wait(0)) << err;
    EXPECT_TRUE(host.serving());
}

// The size includes the head, so the body gets what is left. A size below MSG_HEAD_LEN would wrap
// around to a huge count.
Bytes frame_of_size(size_t size)
{
    return kit::controller_frame(MSG_ECHO_REQ, kit::counting(size - MSG_HEAD_LEN));
}

// The two long frames are the ends of the range that gets lost: the first size above the read
// buffer and the largest the link carries.
const DroppedFrame dropped_frames[] = {
    {"Empty", {}, "drv_comm_drvio(): frame of 0 bytes from the controller dropped: shorter than its head"},
    {"OneByteAboveTheReadBuffer", frame_of_size(CONTROLLER_READ_MAX + 1),
     "../ppc_base/source/c161_comm drv_comm_drvio(): frame from the controller lost: read error: 5"},
    {"LongestFrameOfTheLink", frame_of_size(LINK_MAX_PAYLOAD),
     "../ppc_base/source/c161_comm drv_comm_drvio(): frame from the controller lost: read error: 5"},
};

INSTANTIATE_TEST_SUITE_P(Frames, ControllerLinkDrop, testing::ValuesIn(dropped_frames), kit::RowName());

TEST_F(ControllerLink, CompletedDisplayImageIsConfirmed)
{
    Bytes start = kit::counting(20, 5);
    // The confirmation repeats the first 15 of the 20 bytes of the start message, with bytes 9 and
    // 10 exchanged.
    Bytes kept(start.begin(), start.begin() + 15);
    std::swap(kept[9], kept[10]);
    kit::CtrlsimResult sim = kit::run_ctrlsim(kit::send_step(MSG_DISPLAY_BITMAP_START, {8, 3, 4}, start) +
                                              kit::send_step(MSG_DISPLAY_BITMAP_SEGMENT, {8, 3, 4}, kit::display_segment(5, 0, 512)) +
                                              kit::send_step(MSG_DISPLAY_BITMAP_SEGMENT, {8, 3, 4}, kit::display_segment(5, 1, 256)) +
                                              "expect 209\n");
    ASSERT_EQ(sim.status, 0) << sim.err;
    EXPECT_NE(sim.out.find(kit::from_linux(MSG_DISPLAY_BITMAP_DONE, {8, 3, 4}, kept)), std::string::npos) << sim.out;
    kit::SlotQueue& line_mode = tasks.at(LINE_MODE_CTRL);
    // Confirming the image does not consume it: the start and both segments also reach
    // line_mode_ctrl, in the order they were sent.
    for (uint16_t type : {MSG_DISPLAY_BITMAP_START, MSG_DISPLAY_BITMAP_SEGMENT, MSG_DISPLAY_BITMAP_SEGMENT}) {
        auto msg = line_mode.read();
        ASSERT_TRUE(msg);
        EXPECT_EQ(msg->type, type);
    }
}

// The device holds 34 frames towards a stalled controller (one with it, one
// on the wire, 32 in its transmit FIFO); beyond that drv_comm retries every
// 250 ms and nothing is lost.
TEST_F(ControllerLink, StalledControllerIsWaitedOut)
{
    // Six more than the device holds, so the 35th frame is the first that drv_comm has to retry.
    constexpr int count = 40;
    std::string scenario = "stall 1200\n";
    for (int i = 0; i < count; ++i)
        scenario += "expect 16\n";
    kit::Ctrlsim sim(scenario);
    for (int i = 0; i < count; ++i)
        kit::send_to_slot(DRV_COMM, MSG_ECHO_RSP, {uint8_t(i)});
    // The second "busy" report proves a retry during the stall. The stall must therefore outlast
    // the filling of the device and one 250 ms pause; 1200 ms has room for four.
    ASSERT_TRUE(kit::eventually(
        [&] { return drv_comm_task->err().find("block_write(): driver is busy 2 ... try again") != std::string::npos; },
        5000))
        << drv_comm_task->err();
    EXPECT_NE(drv_comm_task->err().find("../ppc_base/source/c161_comm block_write(): driver is busy 1 ... try again\n"),
              std::string::npos);
    kit::CtrlsimResult result = sim.finish();
    EXPECT_EQ(result.status, 0) << result.err;
    std::string expected = "ctrl stalls 1200 ms\n";
    // Each body is its frame's number, 0 to 39, so a lost, doubled or reordered frame breaks the
    // comparison of the whole output.
    for (int i = 0; i < count; ++i)
        expected += kit::from_linux(MSG_ECHO_RSP, {0, 0, 0}, {uint8_t(i)});
    EXPECT_EQ(result.out, expected);
    EXPECT_FALSE(drv_comm_task->wait(0));
}

// The whole program: ctrlhost with all its tasks against the devices.
class ControllerLinkCtrlhost : public testing::Test {
protected:
    void SetUp() override
    {
        // ctrlhost fails its start when drv_comm finds no device, so the device host comes first.
        ASSERT_TRUE(host.serving());
        ctrlhost = std::make_unique<kit::Program>(kit::board_command("ctrlhost"), std::vector<std::string>{"12345678901234567890"});
    }

    kit::BoardRoot root;
    kit::DevHost host;
    std::unique_ptr<kit::Program> ctrlhost;
};

TEST_F(ControllerLinkCtrlhost, StartUpExchangeEndsInAnAcknowledgedShutdown)
{
    kit::CtrlsimResult sim = kit::run_ctrlsim(kit::read_file(std::string(KORVA_SOURCE_DIR) + "/board/scenarios/startup.txt"));
    EXPECT_EQ(sim.status, 0) << sim.err;
    Bytes announcement(17, 0);
    announcement[0] = 5;
    // Little-endian: 265 is 0x0109, so bytes 13 and 14 are 09 01; the 14 fills bytes 15 and 16,
    // the last of the 17, as 0e 00.
    put_le16(announcement.data() + 13, 265);
    put_le16(announcement.data() + 15, 14);
    EXPECT_EQ(sim.out, kit::from_linux(MSG_APPL_STARTED, {0, 0, 8}, announcement) +
                           kit::to_linux(MSG_DATE_TIME, {0, 0, 0},
                                   {0x10, 0x0c, 0x18, 0x0a, 0x08, 0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e, 0, 0, 0, 0, 0x10}) +
                           kit::from_linux(MSG_DATE_TIME_ACK, {0, 0, 0}, {0}) +
                           kit::to_linux(MSG_ECHO_REQ, {0, 1, 2}, {1, 2, 3, 4}) +
                           kit::from_linux(MSG_ECHO_RSP, {0, 1, 2}, {1, 2, 3, 4}) +
                           kit::to_linux(MSG_SHUTDOWN_REQ, {0, 3, 7}, {}) +
                           kit::from_linux(MSG_SHUTDOWN_ACK, {0, 3, 7}, {0, 0, 0, 0}));
    // The time comes from the first five bytes of the date message: 0x10 0x0c 0x18 0x0a 0x08 are
    // day 16, month 12, year 24, 10 hours and 8 minutes.
    EXPECT_EQ(kit::read_file(root(BOARD_CLOCK_RECORD)), "2024-12-16 10:08:00\n");
    // common_ctrl ends with the acknowledgement; slot 0 then stops the rest.
    EXPECT_EQ(ctrlhost->wait(8000), 0) << ctrlhost->err();
    // Meaningful only after the wait above: the queue exists for as long as the system runs.
    EXPECT_FALSE(std::filesystem::exists(root("/home/fifo.drv_comm")));
}

TEST_F(ControllerLinkCtrlhost, TasksAnswerThroughTheLink)
{
    // The scenario holds the test start back until message 15 has come from the board.
    kit::Ctrlsim sim("expect 15\n" + kit::send_step(MSG_TEST_START, {MSG_TYPE_ID_TEST, 0, 1}, [] {
                         Bytes body(217, 0);
                         body[0] = 23; // a test type this build does not run
                         return body;
                     }()) +
                     "expect 11\nexpect 153\n");
    // Fed in once the simulator runs. The status enters through /dev/sdrv1 and has to leave as a
    // link message, which takes it through the tasks and drv_comm.
    host.sdrv1_status("6:0100001014");
    kit::CtrlsimResult result = sim.finish();
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.out.find(kit::from_linux(MSG_ETH_LINK_STATUS, {0, 0, 0}, {16, 2, 0, 0, 1, 0})), std::string::npos)
        << result.out;
    // Only the start of the log line is compared: the type and the control bytes 2 0 1, which are
    // those of the start message. The result's body is left open.
    EXPECT_NE(result.out.find("linux -> ctrl  11 MSG_TEST_RESULT  tCtrl 2 0 1"), std::string::npos) << result.out;
    ctrlhost->signal(SIGTERM);
    EXPECT_EQ(ctrlhost->wait(5000), 0);
}

} // namespace
