#include "messages.h"

#include "board_kit.h"
#include "byte_order.h"
#include "msg_types.h"
#include "processes.h"

#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The test process owns the queue of one slot, as a task does.
class MessageQueue : public testing::Test {
protected:
    void SetUp() override
    {
        OwnProcessId = TEST_CTRL;
        init_messages_np();
        create_rcv_msg_queue_np(TEST_CTRL);
    }
    void TearDown() override
    {
        remove_rcv_msg_queue_np(TEST_CTRL);
        for (uint32_t slot = 0; slot < NOF_PROCESSES; ++slot)
            if (slot != TEST_CTRL)
                close_snd_msg_queue_np(slot);
        OwnProcessId = owner_before;
    }
    kit::BoardRoot root;
    uint32_t owner_before = OwnProcessId;
};

tMsg* build(uint16_t type, const kit::Bytes& body)
{
    tMsg* msg = create_msg(type, uint16_t(body.size()));
    set_msg_tctrl(msg, 2, 1, 5);
    if (!body.empty())
        memcpy(msg_body(msg), body.data(), body.size());
    return msg;
}

} // namespace

TEST(Message, EmptyBodyIsASevenByteMessageWithLength3)
{
    tMsg* msg = create_msg(MSG_TIMER_TASK_END, 0);
    EXPECT_EQ(msg_type(msg), MSG_TIMER_TASK_END);
    EXPECT_EQ(msg_length(msg), 3);
    EXPECT_EQ(msg_body_len(msg), 0u);
    release_msg(&msg);
    EXPECT_EQ(msg, nullptr);
    release_msg(&msg); // harmless on none
}

TEST_F(MessageQueue, QueueIsCreatedForItsOwnerOnly)
{
    struct stat st;
    ASSERT_EQ(stat(root("/home/fifo.test_ctrl").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(MessageQueue, SentMessageArrivesByteForByte)
{
    kit::SlotQueue peer(LINE_MODE_CTRL);
    tMsg* msg = build(9, {0x01, 0x02, 0x03});
    snd_msg_np(LINE_MODE_CTRL, &msg, 0);
    ASSERT_NE(msg, nullptr); // release 0 leaves the block with the caller
    snd_msg_np(LINE_MODE_CTRL, &msg, 1);
    EXPECT_EQ(msg, nullptr);

    for (int i = 0; i < 2; ++i) {
        auto got = peer.read(1000);
        ASSERT_TRUE(got);
        EXPECT_EQ(got->type, 9);
        EXPECT_EQ(got->length, 6);
        EXPECT_EQ(kit::Bytes(got->ctrl, got->ctrl + 3), (kit::Bytes{2, 1, 5}));
        EXPECT_EQ(got->body, (kit::Bytes{1, 2, 3}));
    }
}

TEST_F(MessageQueue, ReceivedMessageIsANewBlock)
{
    kit::send_to_slot(TEST_CTRL, 11, {0xAA, 0xBB}, 2, 0, 3);
    tMsg* msg = rcv_msg_np(TEST_CTRL, 0);
    EXPECT_EQ(msg_type(msg), 11);
    EXPECT_EQ(msg_length(msg), 5);
    EXPECT_EQ(msg_tctrl(msg)[0], 2);
    EXPECT_EQ(msg_tctrl(msg)[2], 3);
    EXPECT_EQ(msg_body(msg)[1], 0xBB);
    release_msg(&msg);
}

TEST_F(MessageQueue, SendLimitIsOneAtomicWrite)
{
    kit::SlotQueue peer(LINE_MODE_CTRL);
    tMsg* msg = create_msg(50, 4089);
    snd_msg_np(LINE_MODE_CTRL, &msg, 1);
    auto got = peer.read(1000);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->body.size(), 4089u);

    kit::ChildResult r = kit::run_in_child([] {
        tMsg* big = create_msg(50, 4090);
        snd_msg_np(LINE_MODE_CTRL, &big, 1);
    });
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("(PIPE_BUF:4096, message: 4097)"), std::string::npos) << r.err;
}

TEST_F(MessageQueue, SendToAMissingQueueEndsTheSender)
{
    kit::ChildResult r = kit::run_in_child([] {
        tMsg* msg = create_msg(50, 0);
        snd_msg_np(COMMON_CTRL, &msg, 1);
    });
    EXPECT_EQ(r.status, 1);
    // The error's text follows on the same line.
    EXPECT_NE(r.err.find("Cannot open fifo with name " + root("/home/fifo.common_ctrl") + ": No such file or directory"),
              std::string::npos)
        << r.err;
}

TEST_F(MessageQueue, SlotOutsideTheTableIsRefused)
{
    kit::ChildResult r = kit::run_in_child([] {
        tMsg* msg = create_msg(50, 0);
        snd_msg_np(NOF_PROCESSES, &msg, 1);
        if (msg != nullptr)
            _exit(2);
        close_snd_msg_queue_np(200);
        remove_rcv_msg_queue_np(13);
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.err.find("slot 13 out of range"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("slot 200 out of range"), std::string::npos) << r.err;
}

TEST_F(MessageQueue, OwnQueueIsServedBeforeExtraDescriptors)
{
    int pipefd[2];
    ASSERT_EQ(pipe(pipefd), 0);
    ASSERT_EQ(write(pipefd[1], "abc", 3), 3);
    kit::send_to_slot(TEST_CTRL, 77, {});
    const int fds[] = {pipefd[0], -1};

    tMsg* msg = nullptr;
    EXPECT_EQ(rcv_msg_ex_np(TEST_CTRL, &msg, fds, 1000), 1);
    ASSERT_NE(msg, nullptr);
    EXPECT_EQ(msg_type(msg), 77);
    release_msg(&msg);

    EXPECT_EQ(rcv_msg_ex_np(TEST_CTRL, &msg, fds, 1000), 0);
    ASSERT_NE(msg, nullptr);
    EXPECT_EQ(msg_length(msg), 3); // bytes read, without the tCtrl bytes
    EXPECT_EQ(memcmp(msg_body(msg), "abc", 3), 0);
    release_msg(&msg);

    ASSERT_EQ(write(pipefd[1], "x", 1), 1);
    EXPECT_EQ(rcv_msg_extended_np(TEST_CTRL, &msg, fds, 1000), 0);
    EXPECT_EQ(msg, nullptr); // only reported, not read
    close(pipefd[0]);
    close(pipefd[1]);
}

TEST_F(MessageQueue, ClosedExtraDescriptorGivesAnEmptyBlock)
{
    int pipefd[2];
    ASSERT_EQ(pipe(pipefd), 0);
    close(pipefd[1]);
    const int fds[] = {pipefd[0], -1};
    tMsg* msg = nullptr;
    EXPECT_EQ(rcv_msg_ex_np(TEST_CTRL, &msg, fds, 1000), 0);
    ASSERT_NE(msg, nullptr);
    EXPECT_EQ(msg_length(msg), 0);
    release_msg(&msg);
    close(pipefd[0]);
}

TEST_F(MessageQueue, ListBeginningWithEndMarkIsNoList)
{
    const int fds[] = {-1, 5, -1};
    kit::send_to_slot(TEST_CTRL, 78, {});
    tMsg* msg = nullptr;
    EXPECT_EQ(rcv_msg_ex_np(TEST_CTRL, &msg, fds, 1000), 0);
    ASSERT_NE(msg, nullptr);
    release_msg(&msg);
}

TEST_F(MessageQueue, TimeOutOfZeroPollsOnce)
{
    tMsg* msg = nullptr;
    EXPECT_EQ(rcv_msg_ex_np(TEST_CTRL, &msg, nullptr, 0), -1);
    EXPECT_EQ(msg, nullptr);
}

TEST_F(MessageQueue, LengthFieldAboveTheLimitIsReportedAndReceivedWhole)
{
    kit::ChildResult r = kit::run_in_child([] {
        kit::send_to_slot(TEST_CTRL, 80, kit::Bytes(396, 0x5A));
        tMsg* msg = nullptr;
        if (rcv_msg_ex_np(TEST_CTRL, &msg, nullptr, 1000) != 0 || msg_body_len(msg) != 396 ||
            msg_body(msg)[395] != 0x5A)
            _exit(2);
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.err.find("Assertion failed (pid:"), std::string::npos) << r.err;
}

struct BadLength {
    const char* name;
    uint16_t length_field;
    size_t bytes_after_head; // what the sender really wrote after the 4-byte head
    bool alone = false;      // the next message is sent only after the drop
};

void PrintTo(const BadLength& c, std::ostream* os) { *os << c.name; }


const BadLength bad_lengths[] = {
    {"Zero", 0, 0},
    {"Two", 2, 2},
    {"BodyAboveWhatIsStored", 402, 402},
    {"NearPipeBuf", 4000, 4000},
    {"ZeroAlone", 0, 0, true},
    {"TwoAlone", 2, 2, true},
    {"BodyAboveWhatIsStoredAlone", 402, 402, true},
};

class MessageBadLength : public MessageQueue, public testing::WithParamInterface<BadLength> {};

TEST_P(MessageBadLength, IsDroppedWithoutLosingTheNextMessage)
{
    const BadLength& c = GetParam();
    kit::Bytes bad(4 + c.bytes_after_head, 0xEE);
    put_be16(bad.data(), 60);
    put_be16(bad.data() + 2, c.length_field);
    kit::ChildResult r = kit::run_in_child([&] {
        kit::write_to_slot(TEST_CTRL, bad);
        tMsg* msg = nullptr;
        if (c.alone && rcv_msg_ex_np(TEST_CTRL, &msg, nullptr, 0) != -1)
            _exit(3);
        kit::send_to_slot(TEST_CTRL, 61, {1, 2, 3});
        msg = rcv_msg_np(TEST_CTRL, 0);
        if (msg_type(msg) != 61 || msg_body_len(msg) != 3 || msg_body(msg)[2] != 3)
            _exit(2);
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.err.find("dropped"), std::string::npos) << r.err;
}

INSTANTIATE_TEST_SUITE_P(Lengths, MessageBadLength, testing::ValuesIn(bad_lengths),
                         [](const testing::TestParamInfo<BadLength>& item) { return item.param.name; });

TEST_F(MessageQueue, CloseQueueMakesTheNextSendOpenTheNewFifo)
{
    auto peer = std::make_unique<kit::SlotQueue>(MODEMD);
    tMsg* msg = create_msg(90, 0);
    snd_msg_np(MODEMD, &msg, 1);
    ASSERT_TRUE(peer->read(1000));

    // The owner restarts: a new FIFO under the same name, then message 3.
    peer.reset();
    peer = std::make_unique<kit::SlotQueue>(MODEMD);
    kit::send_to_slot(TEST_CTRL, MSG_CLOSE_QUEUE, {0, 0, 0, MODEMD});
    tMsg* close_msg = rcv_msg_np(TEST_CTRL, 0);
    close_msg_queue_rcvd(close_msg);
    release_msg(&close_msg);

    msg = create_msg(91, 0);
    snd_msg_np(MODEMD, &msg, 1);
    auto got = peer->read(1000);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->type, 91);
}

TEST_F(MessageQueue, SendToAQueueWhoseReaderIsGoneEndsTheSender)
{
    kit::ChildResult r = kit::run_in_child([] {
        signal(SIGPIPE, SIG_IGN);
        std::string path = msg_queue_path(MODEMD);
        mkfifo(path.c_str(), 0700);
        tMsg* msg = create_msg(90, 0);
        snd_msg_np(MODEMD, &msg, 1);
    });
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("is not opened for reading!"), std::string::npos) << r.err;
}

// Bytes read after a message shorter than a head begin the next head, which
// may itself be such a message.
TEST_F(MessageQueue, ShortMessagesInARowAreDroppedOneByOne)
{
    kit::Bytes bytes;
    for (uint16_t length : {0, 2, 1}) {
        kit::Bytes bad(4 + length, 0xEE);
        put_be16(bad.data(), 60);
        put_be16(bad.data() + 2, length);
        bytes.insert(bytes.end(), bad.begin(), bad.end());
    }
    kit::Bytes next = kit::encode(61, {1, 2, 3}, 4, 5, 6);
    bytes.insert(bytes.end(), next.begin(), next.end());
    kit::ChildResult r = kit::run_in_child([&] {
        kit::write_to_slot(TEST_CTRL, bytes);
        tMsg* msg = rcv_msg_np(TEST_CTRL, 0);
        if (msg_type(msg) != 61 || msg_tctrl(msg)[0] != 4 || msg_body_len(msg) != 3 || msg_body(msg)[2] != 3)
            _exit(2);
    });
    EXPECT_EQ(r.status, 0) << r.err;
    for (const char* report : {"with length 0 dropped", "with length 2 dropped", "with length 1 dropped"})
        EXPECT_NE(r.err.find(report), std::string::npos) << r.err;
}

// Bytes that were not written as one whole message: the head is completed
// by a later read, wherever it was cut.
TEST_F(MessageQueue, HeadCutShortIsCompletedByALaterRead)
{
    kit::Bytes whole = kit::encode(72, {1, 2, 3}, 4, 5, 6);
    for (size_t cut : {1, 4, 6}) {
        SCOPED_TRACE(cut);
        kit::write_to_slot(TEST_CTRL, kit::Bytes(whole.begin(), whole.begin() + long(cut)));
        tMsg* msg = nullptr;
        EXPECT_EQ(rcv_msg_ex_np(TEST_CTRL, &msg, nullptr, 0), -1);
        EXPECT_EQ(msg, nullptr);
        kit::write_to_slot(TEST_CTRL, kit::Bytes(whole.begin() + long(cut), whole.end()));
        ASSERT_EQ(rcv_msg_ex_np(TEST_CTRL, &msg, nullptr, 1000), 0);
        EXPECT_EQ(msg_type(msg), 72);
        EXPECT_EQ(kit::Bytes(msg_tctrl(msg), msg_tctrl(msg) + 3), (kit::Bytes{4, 5, 6}));
        EXPECT_EQ(kit::Bytes(msg_body(msg), msg_body(msg) + msg_body_len(msg)), (kit::Bytes{1, 2, 3}));
        release_msg(&msg);
    }
}

// Slot 0's signals reach it through the wake-up pipe; its action runs
// before the next message is taken, however many wait.
TEST_F(MessageQueue, WakeUpActionRunsWhileTheQueueHoldsMessages)
{
    static int actions;
    actions = 0;
    int wakeup[2];
    ASSERT_EQ(pipe2(wakeup, O_NONBLOCK | O_CLOEXEC), 0);
    set_msg_wakeup(wakeup[0], [] { ++actions; });
    kit::send_to_slot(TEST_CTRL, 70, {});
    kit::send_to_slot(TEST_CTRL, 71, {});

    ASSERT_EQ(write(wakeup[1], "x", 1), 1);
    tMsg* msg = nullptr;
    EXPECT_EQ(rcv_msg_ex_np(TEST_CTRL, &msg, nullptr, 1000), -1);
    EXPECT_EQ(msg, nullptr);
    EXPECT_EQ(actions, 1);

    ASSERT_EQ(write(wakeup[1], "xx", 2), 2);
    msg = rcv_msg_np(TEST_CTRL, 0);
    EXPECT_EQ(actions, 2); // once for both bytes
    EXPECT_EQ(msg_type(msg), 70);
    release_msg(&msg);

    EXPECT_EQ(rcv_msg_extended_np(TEST_CTRL, &msg, nullptr, 1000), 0);
    ASSERT_NE(msg, nullptr);
    EXPECT_EQ(msg_type(msg), 71);
    EXPECT_EQ(actions, 2);
    release_msg(&msg);
    set_msg_wakeup(-1, nullptr);
    close(wakeup[0]);
    close(wakeup[1]);
}

struct OwnSlot {
    const char* name;
    uint32_t slot;
};

void PrintTo(const OwnSlot& c, std::ostream* os) { *os << c.name; }

const OwnSlot own_slots[] = {
    {"Slot0", TIMER_TASK},
    {"CommonCtrl", COMMON_CTRL},
};

class CloseOwnQueue : public testing::TestWithParam<OwnSlot> {
protected:
    kit::BoardRoot root;
};

// Message 3 naming the receiver itself would close the queue it reads.
TEST_P(CloseOwnQueue, IsRefusedAndTheQueueStillReceives)
{
    uint32_t slot = GetParam().slot;
    kit::ChildResult r = kit::run_in_child([slot] {
        OwnProcessId = slot;
        init_messages_np();
        create_rcv_msg_queue_np(slot);
        kit::send_to_slot(slot, MSG_CLOSE_QUEUE, {0, 0, 0, uint8_t(slot)});
        tMsg* msg = rcv_msg_np(slot, 0);
        close_msg_queue_rcvd(msg);
        release_msg(&msg);
        close_snd_msg_queue_np(slot);

        kit::send_to_slot(slot, 62, {});
        msg = create_msg(63, 0);
        snd_msg_np(slot, &msg, 1);
        for (uint16_t type : {62, 63}) {
            if (rcv_msg_ex_np(slot, &msg, nullptr, 1000) != 0 || msg_type(msg) != type)
                _exit(2);
            release_msg(&msg);
        }
        remove_rcv_msg_queue_np(slot);
    });
    EXPECT_EQ(r.status, 0) << r.err;
    std::string report = "close_snd_msg_queue_np(): slot " + std::to_string(slot) + " is the own queue, not closed";
    EXPECT_NE(r.err.find(report), std::string::npos) << r.err;
}

INSTANTIATE_TEST_SUITE_P(Slots, CloseOwnQueue, testing::ValuesIn(own_slots),
                         [](const testing::TestParamInfo<OwnSlot>& item) { return item.param.name; });
