// common_ctrl through its FIFOs: announcement, clock, MAC address, echo,
// status records, beeps, activity counting and the shutdown.
#include "common_ctrl_fixture.h"

#include "board_clock.h"
#include "byte_order.h"
#include "controller_frames.h"
#include "named_rows.h"

#include <chrono>
#include <fstream>

namespace {

using kit::Bytes;

// start() has already taken the announcement off drv_comm's queue and kept it, so the test only
// inspects the copy. The two little-endian numbers close the body: 13 + 2 = 15 and 15 + 2 = 17,
// its full length.
TEST_F(CommonCtrl, AnnouncesTheLinuxSideAtStart)
{
    start();
    EXPECT_EQ(announcement->ctrl[2], 8);
    ASSERT_EQ(announcement->body.size(), 17u);
    EXPECT_EQ(announcement->body[0], 5);
    EXPECT_EQ(get_le16(announcement->body.data() + 13), 265);
    EXPECT_EQ(get_le16(announcement->body.data() + 15), 14);
    // send_msg_appl_started() reports before it sends, so both lines are in the child's stderr
    // once the announcement has arrived, and no wait is needed.
    EXPECT_NE(task->err().find("../ppc_base/source/common_ctrl send_msg_appl_started(): LastMsgID: 265 QurId: 5\n"),
              std::string::npos)
        << task->err();
    EXPECT_NE(task->err().find("send_msg_appl_started(): LastXdslIndCommand: 14\n"), std::string::npos);
}

// Does without the CommonCtrl fixture, whose constructor creates /dev/sdrv1: here the open has to
// fail.
TEST(CommonCtrlInit, MissingStatusDeviceIsFatal)
{
    kit::BoardRoot root;
    // The announcement goes out before the device is opened, so drv_comm's queue has to be there
    // even though nothing reads it.
    kit::SlotQueue drv(DRV_COMM);
    auto result = kit::run_in_child([] {
        init_messages_np();
        init_common_ctrl();
    });
    EXPECT_EQ(result.status, 1);
    // The text names the device as the board knows it, not its place under the private root.
    EXPECT_NE(result.err.find(" ../ppc_base/source/common_ctrl:init_common_ctrl(): Can't open /dev/sdrv1"),
              std::string::npos)
        << result.err;
}

// Date 5 March 2024, 14:07; MAC 00:11:22:AA:BB:CC; hardware byte last.
Bytes date_time_body(uint8_t hardware)
{
    // Offsets as the handler reads them: 0 to 4 date and time, 5 to 10 the MAC address, 15 the
    // hardware byte. It uses none of 11 to 14, but they must still reach line_mode_ctrl in the
    // copy.
    Bytes body{5, 3, 24, 14, 7, 0x00, 0x11, 0x22, 0xAA, 0xBB, 0xCC, 0x31, 0x32, 0, 0, hardware};
    return body;
}

// The acknowledgement is the handler's last step. Once it is read, the clock, the copy and the
// reports are all in place and can be checked without waiting.
TEST_F(CommonCtrl, DateAndTimeSetTheClockAndAreAcknowledged)
{
    start();
    auto sent = std::chrono::steady_clock::now();
    kit::send_to_slot(COMMON_CTRL, MSG_DATE_TIME, date_time_body(0x10), 0, 1, 2);
    auto ack = drv.read();
    ASSERT_TRUE(ack);
    // The start time is taken before the request is sent, so a slow machine can only lengthen the
    // interval, not break this lower bound.
    EXPECT_GE(std::chrono::steady_clock::now() - sent, std::chrono::milliseconds(100));
    EXPECT_EQ(ack->type, MSG_DATE_TIME_ACK);
    EXPECT_EQ(ack->body.size(), 1u);
    EXPECT_EQ(ack->ctrl[0], MSG_TYPE_ID_COMMON);
    // Year 24 becomes tm_year 124, that is 2024, and month 3 becomes tm_mon 2. The message has no
    // seconds, so they stay at the 0 of the cleared tm.
    EXPECT_EQ(kit::read_file(root(BOARD_CLOCK_RECORD)), "2024-03-05 14:07:00\n");

    auto copy = line_mode.read();
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->type, MSG_DATE_TIME);
    EXPECT_EQ(copy->body, date_time_body(0x10));
    // line_mode_ctrl gets the received message itself, passed on with its tctrl unchanged, not a
    // newly built one.
    EXPECT_EQ(Bytes(copy->ctrl, copy->ctrl + 3), (Bytes{0, 1, 2}));

    std::string err = task->err();
    EXPECT_NE(err.find("msg_date_time_rcvd(): bHardwareVersion_DeviceID 0x10\n"), std::string::npos) << err;
    // 0x10 splits into version index 1 (bits 4 to 6) and device index 0 (bits 0 to 3).
    EXPECT_NE(err.find("msg_date_time_rcvd(): hardware version: 1.1\n"), std::string::npos) << err;
    EXPECT_NE(err.find("msg_date_time_rcvd(): device ID       : Korva73T9\n"), std::string::npos) << err;
}

TEST_F(CommonCtrl, UnnamedHardwareIndexGivesNoText)
{
    start();
    // 0x75 gives version index 7 and device index 5. Neither table has such a row, so the null
    // result must be replaced by an empty text before it is printed.
    kit::send_to_slot(COMMON_CTRL, MSG_DATE_TIME, date_time_body(0x75));
    ASSERT_TRUE(drv.wait_for(MSG_DATE_TIME_ACK));
    EXPECT_NE(task->err().find("hardware version: \n"), std::string::npos) << task->err();
    EXPECT_NE(task->err().find("device ID       : \n"), std::string::npos) << task->err();
}

TEST_F(CommonCtrl, EchoIsAnsweredWithTheSameBytesAndTctrl)
{
    start();
    // The tctrl differs from all zeros, so an answer that failed to copy it would show.
    kit::send_to_slot(COMMON_CTRL, MSG_ECHO_REQ, {1, 2, 3, 4}, 0, 3, 7);
    auto rsp = drv.read();
    ASSERT_TRUE(rsp);
    EXPECT_EQ(rsp->type, MSG_ECHO_RSP);
    EXPECT_EQ(rsp->body, (Bytes{1, 2, 3, 4}));
    EXPECT_EQ(Bytes(rsp->ctrl, rsp->ctrl + 3), (Bytes{0, 3, 7}));
}

TEST_F(CommonCtrl, ShortRequestsAreDroppedWithAReport)
{
    start();
    kit::send_to_slot(COMMON_CTRL, MSG_ECHO_REQ, {1, 2, 3});
    kit::send_to_slot(COMMON_CTRL, MSG_DATE_TIME, {5, 3, 24});
    // The queue is served in order, so the echo's answer proves that both short requests have been
    // handled. That is also why the next check needs no waiting time.
    EXPECT_TRUE(to_controller_until_echo().empty());
    EXPECT_TRUE(line_mode.quiet(0));
    EXPECT_NE(task->err().find("msg_echo_req_rcvd(): message 14 with a body of 3 bytes dropped"), std::string::npos);
    EXPECT_NE(task->err().find("msg_date_time_rcvd(): message 13 with a body of 3 bytes dropped"),
              std::string::npos);
}

// Eight records of 125 bytes, as one read of /dev/sdrv1 gives them.
struct StatusRecords {
    // All zero means that no record is marked changed. The parentheses matter: braces would make a
    // list of two bytes instead of 1000 zeros.
    Bytes bytes = Bytes(8 * 125, 0);
    // Record 6 starts at byte 750: the change mark goes there and the link word, big-endian, into
    // bytes 751 to 754.
    void link(uint32_t word)
    {
        bytes[6 * 125] = 1;
        put_be32(bytes.data() + 6 * 125 + 1, word);
    }
    // Record 7 starts at byte 875, with its status in byte 876.
    void voice(uint8_t status)
    {
        bytes[7 * 125] = 1;
        bytes[7 * 125 + 1] = status;
    }
};

TEST_F(CommonCtrl, ChangedStatusRecordsArePassedOn)
{
    // With a queue for the voice program in place, a status sent by mistake would be seen here
    // instead of being dropped.
    kit::SlotQueue voice(EXT_VOIP_PROCESS);
    start();
    StatusRecords link_changed;
    // 0x1014 is link up (0x10), mode bit A (0x4) and bit 12. The body becomes 16, mode code 2,
    // then 1 in byte 4; byte 5 stays 0 because bits 13 and 14 are clear.
    link_changed.link(0x1014);
    link_changed.bytes[7 * 125 + 1] = 0x42; // record 7 not marked changed
    // All records go in one write, which a Linux FIFO keeps whole up to 4096 bytes. The reader
    // counts records from the start of each read, so a split would shift them.
    ASSERT_EQ(write(sdrv, link_changed.bytes.data(), link_changed.bytes.size()), 1000);
    auto to_line_mode = line_mode.read();
    ASSERT_TRUE(to_line_mode);
    EXPECT_EQ(to_line_mode->type, MSG_ETH_LINK_STATUS);
    EXPECT_EQ(to_line_mode->body, (Bytes{16, 2, 0, 0, 1, 0}));
    auto to_controller = drv.read();
    ASSERT_TRUE(to_controller);
    EXPECT_EQ(to_controller->type, MSG_ETH_LINK_STATUS);
    EXPECT_EQ(to_controller->body, to_line_mode->body);
    EXPECT_EQ(to_controller->ctrl[0], MSG_TYPE_ID_COMMON);
    EXPECT_TRUE(voice.quiet(0));

    StatusRecords voice_changed;
    voice_changed.voice(0x42);
    ASSERT_EQ(write(sdrv, voice_changed.bytes.data(), voice_changed.bytes.size()), 1000);
    auto status = voice.read();
    ASSERT_TRUE(status);
    EXPECT_EQ(status->type, MSG_SDRV_STATUS);
    EXPECT_EQ(status->body, (Bytes{0x42}));
    // Record 6 is unmarked in the second write, so the earlier link status must not be sent again.
    EXPECT_TRUE(to_controller_until_echo().empty());
    EXPECT_TRUE(line_mode.quiet(0));
}

TEST_F(CommonCtrl, MessagesForTheVoiceProgramAreDroppedWhileItDoesNotRun)
{
    start();
    StatusRecords voice_changed;
    voice_changed.voice(0x42);
    ASSERT_EQ(write(sdrv, voice_changed.bytes.data(), voice_changed.bytes.size()), 1000);
    kit::send_to_slot(COMMON_CTRL, MSG_BEEP_DEST, {1, EXT_VOIP_PROCESS});
    kit::send_to_slot(COMMON_CTRL, MSG_BEEP, {7});
    // The device and the queue are served in their own order: wait for both.
    EXPECT_TRUE(kit::eventually(
        [&] {
            std::string err = task->err();
            return err.find("ext_voip_process does not run, message 179 dropped") != std::string::npos &&
                   err.find("ext_voip_process does not run, message 160 dropped") != std::string::npos;
        },
        5000))
        << task->err();
    EXPECT_TRUE(to_controller_until_echo().empty());
    // wait(0) giving nothing means that the child still runs: the lost messages must not end
    // common_ctrl.
    EXPECT_FALSE(task->wait(0)) << task->err();
}

namespace {

// Read calls the process has made so far.
uint64_t read_calls(pid_t pid)
{
    // Linux counts a process's read calls in the syscr line of this file, whatever descriptor they
    // were made on.
    std::string io = kit::read_file("/proc/" + std::to_string(pid) + "/io");
    size_t at = io.find("syscr: ");
    return at == std::string::npos ? 0 : std::stoull(io.substr(at + 7));
}

// Counts occurrences that do not overlap. The part must not be empty, or the search would stay at
// position 0 without end.
size_t count_of(const std::string& text, const std::string& part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++n;
    return n;
}

} // namespace

// A status device whose reads fail (here a plain file read to its end) is
// reported once and then read again after pauses, not in a busy loop; the
// queue is served all the while, and a good read starts over.
TEST_F(CommonCtrl, FailingStatusReadsAreReportedOnceAndRetriedAfterPauses)
{
    close(sdrv);
    // The destructor closes sdrv again. With -1 that does nothing, while the old number might by
    // then belong to another open file.
    sdrv = -1;
    unlink(root("/dev/sdrv1").c_str());
    // An empty plain file counts as ready to read and yet gives 0 bytes, which read_sdrv_status()
    // takes as a failure. Without pauses this would be a busy loop.
    std::ofstream(root("/dev/sdrv1"));
    start();
    // Only perror's prefix is searched for: a read that returns 0 sets no errno, so the rest of
    // the line is not fixed.
    ASSERT_TRUE(kit::eventually([&] { return count_of(task->err(), "read 1 failed") == 1; }, 5000))
        << count_of(task->err(), "read 1 failed") << " reports";
    uint64_t before = read_calls(task->pid());
    EXPECT_TRUE(drv.quiet(500));
    EXPECT_TRUE(to_controller_until_echo().empty());
    // The pauses run 10, 20, 40, 80, 160, 320 ms and so on. The first five add up to 310 ms and
    // the sixth passes 500, so about six device reads are due; the bound leaves room for reads of
    // the queue.
    EXPECT_LT(read_calls(task->pid()) - before, 50u) << "reads of the failing device in half a second";
    EXPECT_EQ(count_of(task->err(), "read 1 failed"), 1u);

    StatusRecords link_changed;
    link_changed.link(0x0010);
    // The child keeps this file open at offset 0, so appending lets its next retry read the 1000
    // bytes. The temporary stream is flushed and closed when the statement ends.
    std::ofstream(root("/dev/sdrv1"), std::ios::app | std::ios::binary)
        .write(reinterpret_cast<const char*>(link_changed.bytes.data()), std::streamsize(link_changed.bytes.size()));
    // A pause lasts at most 1000 ms, so the retry falls well within this limit.
    auto passed_on = line_mode.wait_for(MSG_ETH_LINK_STATUS, 3000);
    ASSERT_TRUE(passed_on);
    EXPECT_EQ(passed_on->body, (Bytes{16, 1, 0, 0, 0, 0}));
    // The good read sets sdrv_retry_ms back to 0. The read after it meets the end of the file
    // again and therefore counts as a first failure.
    EXPECT_TRUE(kit::eventually([&] { return count_of(task->err(), "read 1 failed") == 2; }, 3000))
        << "the failure after a good read is reported again\n"
        << task->err();
}

struct LinkCase {
    uint32_t word;
    Bytes body;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// LinkCase. It makes failures show the word instead of raw bytes.
void PrintTo(const LinkCase& row, std::ostream* os)
{
    char word[16];
    snprintf(word, sizeof word, "Word%04X", row.word);
    *os << word;
}

class EthLinkStatus : public testing::TestWithParam<LinkCase> {};

TEST_P(EthLinkStatus, LinkWordMapsToTheMessageBody)
{
    // Filled with 0xFF, so a byte that the function leaves unwritten would differ from the
    // expected 0.
    Bytes body(ETH_LINK_STATUS_LEN, 0xFF);
    fill_eth_link_status(body.data(), GetParam().word);
    EXPECT_EQ(body, GetParam().body);
}

// 0x7045 sets every bit in use except link up: only bit 0 still counts, as it is copied before the
// link is tested. 0x0054 has both mode bits, 1 + 2 = 3, hence code 4. 0x3010 and 0x5010 show that
// bit 13 or 14 alone sets byte 5, 0x6010 that neither counts without bit 12.
const LinkCase link_cases[] = {
    {0x0000, {0, 0, 0, 0, 0, 0}},  {0x7045, {0, 0, 1, 0, 0, 0}},  {0x0010, {16, 1, 0, 0, 0, 0}},
    {0x0014, {16, 2, 0, 0, 0, 0}}, {0x0050, {16, 3, 0, 0, 0, 0}}, {0x0054, {16, 4, 0, 0, 0, 0}},
    {0x0011, {16, 1, 1, 0, 0, 0}}, {0x1010, {16, 1, 0, 0, 1, 0}}, {0x3010, {16, 1, 0, 0, 1, 1}},
    {0x5010, {16, 1, 0, 0, 1, 1}}, {0x6010, {16, 1, 0, 0, 0, 0}},
};

INSTANTIATE_TEST_SUITE_P(Words, EthLinkStatus, testing::ValuesIn(link_cases),
                         [](const testing::TestParamInfo<LinkCase>& item) {
                             // Test names must be unique, so each word may appear only once in the
                             // table.
                             char name[16];
                             snprintf(name, sizeof name, "Word%04X", item.param.word);
                             return std::string(name);
                         });

TEST_F(CommonCtrl, BeepGoesToTheDestinationSetByLineModeCtrl)
{
    // Held by pointer so that the queue can be destroyed and made anew in the middle of the test.
    auto voice = std::make_unique<kit::SlotQueue>(EXT_VOIP_PROCESS);
    start();
    kit::send_to_slot(COMMON_CTRL, MSG_BEEP, {7}, 0, 1, 2);
    kit::send_to_slot(COMMON_CTRL, MSG_BEEP_DEST, {1, EXT_VOIP_PROCESS});
    kit::send_to_slot(COMMON_CTRL, MSG_BEEP, {8}, 0, 1, 2);
    auto beep = voice->read();
    ASSERT_TRUE(beep);
    EXPECT_EQ(beep->type, MSG_BEEP);
    EXPECT_EQ(beep->body, (Bytes{8})); // the one before the destination was dropped
    EXPECT_EQ(Bytes(beep->ctrl, beep->ctrl + 3), (Bytes{0, 1, 2}));

    // The voice program restarts with a new queue; the next beep finds it.
    voice.reset();
    // common_ctrl keeps only the slot number as its destination, so no second MSG_BEEP_DEST is
    // needed after the restart.
    voice = std::make_unique<kit::SlotQueue>(EXT_VOIP_PROCESS);
    kit::send_to_slot(COMMON_CTRL, MSG_BEEP, {9});
    beep = voice->read();
    ASSERT_TRUE(beep);
    EXPECT_EQ(beep->body, (Bytes{9}));

    // A first byte of 0 clears the destination, whatever slot the second byte names.
    kit::send_to_slot(COMMON_CTRL, MSG_BEEP_DEST, {0, EXT_VOIP_PROCESS});
    kit::send_to_slot(COMMON_CTRL, MSG_BEEP, {10});
    // Called for the waiting alone: after the echo's answer the last beep has been handled, and
    // quiet(0) is enough.
    to_controller_until_echo();
    EXPECT_TRUE(voice->quiet(0));
}

// A beep passed on to the controller goes back whole: one too long for a
// frame to the controller is dropped before it could end drv_comm.
TEST_F(CommonCtrl, BeepToTheControllerTooLongForAFrameIsDropped)
{
    start();
    kit::send_to_slot(COMMON_CTRL, MSG_BEEP_DEST, {1, DRV_COMM});
    // 282 bytes is one more than a controller frame takes. It is sent first, so the 281-byte beep
    // arriving next shows both the limit and that common_ctrl carried on.
    kit::send_to_slot(COMMON_CTRL, MSG_BEEP, kit::counting(282));
    kit::send_to_slot(COMMON_CTRL, MSG_BEEP, kit::counting(281));
    auto beep = drv.wait_for(MSG_BEEP);
    ASSERT_TRUE(beep);
    EXPECT_EQ(beep->body, kit::counting(281));
    EXPECT_TRUE(to_controller_until_echo().empty());
    EXPECT_NE(task->err().find("beep of 282 body bytes too long for the controller, dropped"), std::string::npos)
        << task->err();
}

struct Step {
    uint16_t type;
    // For the counted messages this is the routing class that decides whether they count. In a
    // shutdown request it has no effect, as the acknowledgement overwrites it: 9, 1, 2 comes back
    // as 0, 1, 2.
    uint8_t ctrl0 = 0;
    uint8_t ctrl1 = 0;
    uint8_t ctrl2 = 0;
};

struct ShutdownCase : kit::NamedRow {
    // Must hold at least one step, since the test takes the last one separately.
    std::vector<Step> steps; // the last one makes common_ctrl acknowledge
    Bytes ack_ctrl;
};

// WithParamInterface adds only the parameter. TestWithParam would bring in testing::Test a second
// time beside the one from CommonCtrl.
class CommonCtrlShutdown : public CommonCtrl, public testing::WithParamInterface<ShutdownCase> {};

TEST_P(CommonCtrlShutdown, AcknowledgedOnlyWhenNothingIsActive)
{
    start();
    const std::vector<Step>& steps = GetParam().steps;
    for (size_t i = 0; i + 1 < steps.size(); ++i) {
        kit::send_to_slot(COMMON_CTRL, steps[i].type, {}, steps[i].ctrl0, steps[i].ctrl1, steps[i].ctrl2);
        // Shows after each early step that no acknowledgement came too soon and that common_ctrl
        // still answers.
        EXPECT_TRUE(to_controller_until_echo().empty()) << "after step " << i;
    }
    const Step& last = steps.back();
    // In the case with a line and a test, the request finds both counts at 1 and is stored. The
    // line's end leaves the test count at 1; the test's result brings it to 0 and releases the
    // stored tctrl 0, 4, 5.
    kit::send_to_slot(COMMON_CTRL, last.type, {}, last.ctrl0, last.ctrl1, last.ctrl2);
    // Read directly, without an echo, because common_ctrl ends right after this message.
    auto ack = drv.read();
    ASSERT_TRUE(ack) << task->err();
    EXPECT_EQ(ack->type, MSG_SHUTDOWN_ACK);
    EXPECT_EQ(ack->body.size(), 4u);
    EXPECT_EQ(Bytes(ack->ctrl, ack->ctrl + 3), GetParam().ack_ctrl);
    EXPECT_EQ(task->wait(5000), 1);
}

// line_mode_ctrl passes a configuration and a line's end on with a routing
// class of its own (1, 4 to 8), test_ctrl a test's start and result with
// class 2; a 5, 8, 9, 129 or 11 of class 0 or above 8 came from the
// controller straight to common_ctrl.
const ShutdownCase shutdown_cases[] = {
    {"IdleAcknowledgesAtOnce", {{MSG_SHUTDOWN_REQ, 9, 1, 2}}, {0, 1, 2}},
    {"WaitsForTheLineModeAndTheTest",
     {{MSG_LINE_CONFIG, 1}, {MSG_TEST_START, 2}, {MSG_SHUTDOWN_REQ, 0, 4, 5}, {MSG_LINE_STATUS, 1}, {MSG_TEST_RESULT, 2}},
     {0, 4, 5}},
    {"ExtendedTestStartCounts",
     {{MSG_TEST_START_EXT, 2}, {MSG_SHUTDOWN_REQ, 0, 6, 6}, {MSG_TEST_RESULT, 2}},
     {0, 6, 6}},
    {"LaterRequestReplacesTheWaitingOne",
     {{MSG_LINE_CONFIG, 8}, {MSG_SHUTDOWN_REQ, 0, 1, 1}, {MSG_SHUTDOWN_REQ, 0, 2, 2}, {MSG_LINE_STATUS, 4}},
     {0, 2, 2}},
    {"MisroutedLineConfigIsNotCounted",
     {{MSG_LINE_CONFIG, 0}, {MSG_LINE_CONFIG, 9}, {MSG_LINE_CONFIG, 255}, {MSG_SHUTDOWN_REQ, 0, 3, 3}},
     {0, 3, 3}},
    {"MisroutedTestStartsAreNotCounted",
     {{MSG_TEST_START, 0},
      {MSG_TEST_START, 9},
      {MSG_TEST_START, 200},
      {MSG_TEST_START_EXT, 0},
      {MSG_TEST_START_EXT, 1},
      {MSG_TEST_START_EXT, 200},
      {MSG_SHUTDOWN_REQ, 0, 3, 4}},
     {0, 3, 4}},
    {"MisroutedEndsLeaveTheCountsAlone",
     {{MSG_LINE_STATUS, 0},
      {MSG_LINE_STATUS, 9},
      {MSG_LINE_STATUS, 200},
      {MSG_LINE_STATUS, 2},
      {MSG_TEST_RESULT, 0},
      {MSG_TEST_RESULT, 9},
      {MSG_TEST_RESULT, 200},
      {MSG_TEST_RESULT, 1},
      {MSG_LINE_CONFIG, 1},
      {MSG_TEST_START, 2},
      {MSG_SHUTDOWN_REQ, 0, 5, 6},
      {MSG_LINE_STATUS, 1},
      {MSG_TEST_RESULT, 2}},
     {0, 5, 6}},
    {"EndsWithoutABeginningStopAtZero",
     {{MSG_LINE_STATUS, 1},
      {MSG_TEST_RESULT, 2},
      {MSG_LINE_CONFIG, 5},
      {MSG_TEST_START, 2},
      {MSG_SHUTDOWN_REQ, 0, 7, 8},
      {MSG_TEST_RESULT, 2},
      {MSG_LINE_STATUS, 5}},
     {0, 7, 8}},
};

// In the last case the early ends must leave both counts at 0. If they wrapped to 255, the
// following start would bring them back to 0 and the request would be acknowledged while a line
// and a test are active.
INSTANTIATE_TEST_SUITE_P(Sequences, CommonCtrlShutdown, testing::ValuesIn(shutdown_cases), kit::RowName());

} // namespace

// A beep destination naming common_ctrl itself is refused: the beep would
// come back to it without end, and its send must not close the queue
// common_ctrl reads. The destination set before stays.
TEST_F(CommonCtrl, BeepDestinationNamingItselfIsRefused)
{
    kit::SlotQueue voice(EXT_VOIP_PROCESS);
    start();
    kit::send_to_slot(COMMON_CTRL, MSG_BEEP_DEST, {1, EXT_VOIP_PROCESS});
    // The refusal leaves the stored destination alone, so the beep below still goes to the voice
    // program.
    kit::send_to_slot(COMMON_CTRL, MSG_BEEP_DEST, {1, COMMON_CTRL});
    kit::send_to_slot(COMMON_CTRL, MSG_BEEP, {7});
    auto beep = voice.read();
    ASSERT_TRUE(beep);
    EXPECT_EQ(beep->body, (Bytes{7}));
    EXPECT_TRUE(to_controller_until_echo().empty());
    EXPECT_TRUE(voice.quiet(0));
    EXPECT_FALSE(task->wait(0)) << task->err();
    EXPECT_NE(task->err().find("beep destination common_ctrl refused"), std::string::npos) << task->err();
}

// What is not counted is said so, with its routing class.
TEST_F(CommonCtrl, UncountedMessagesAreReported)
{
    start();
    kit::send_to_slot(COMMON_CTRL, MSG_TEST_START, {}, 0);
    // The extended start shares its handler with the plain one, so its report carries the name
    // msg_test_start_rcvd() too.
    kit::send_to_slot(COMMON_CTRL, MSG_TEST_START_EXT, {}, 200);
    kit::send_to_slot(COMMON_CTRL, MSG_LINE_STATUS, {}, 9);
    // Class 2 is right for a test result, so this one passes the class check and is turned away by
    // the count, which is still 0.
    kit::send_to_slot(COMMON_CTRL, MSG_TEST_RESULT, {}, 2);
    EXPECT_TRUE(to_controller_until_echo().empty());
    std::string err = task->err();
    for (const char* line : {"msg_test_start_rcvd(): test start with routing class 0 not counted\n",
                             "msg_test_start_rcvd(): test start with routing class 200 not counted\n",
                             "msg_line_status_rcvd(): line status with routing class 9 not counted\n",
                             "msg_test_result_rcvd(): test result without an active one not counted\n"})
        EXPECT_NE(err.find(line), std::string::npos) << line << err;
}
