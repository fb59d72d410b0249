#include "messages.h"

#include "board_build.h"
#include "board_kit.h"
#include "byte_order.h"
#include "msg_types.h"
#include "named_rows.h"
#include "processes.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <iostream>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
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

struct BadLength : kit::NamedRow {
    uint16_t length_field;
    size_t bytes_after_head; // what the sender really wrote after the 4-byte head
    bool alone = false;      // the next message is sent only after the drop
};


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

INSTANTIATE_TEST_SUITE_P(Lengths, MessageBadLength, testing::ValuesIn(bad_lengths), kit::RowName());

// Stray bytes of a faulty program among whole messages, written at each
// timing a reader meets: the reader lives and takes exactly the whole
// messages, byte for byte and in order. A stray byte costs none of them and
// forges none.
enum class Timing {
    OneWrite,    // the messages and the stray bytes in one write
    KeepingUp,   // a write each, the reader taking all it can after each
    Backlog,     // a write each, read after the last
    LongBacklog, // the same behind more messages than the reader's buffer holds
};

struct StrayRow : kit::NamedRow {
    kit::Bytes stray;
    std::vector<kit::Bytes> before; // whole messages written ahead of the stray bytes
    std::vector<kit::Bytes> after;  // and behind them
    bool over_long = false;         // the stray bytes are a message too long to store, drained with a report
};

kit::Bytes cat(kit::Bytes a, const kit::Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Message i of a burst: its number in tCtrl and in each byte of its body.
kit::Bytes burst_msg(uint16_t type, int i, size_t body_len = 4)
{
    return kit::encode(type, kit::Bytes(body_len, uint8_t(i)), 1, 0, uint8_t(i));
}

std::vector<kit::Bytes> burst(uint16_t type, int n, size_t body_len = 4)
{
    std::vector<kit::Bytes> msgs;
    for (int i = 0; i < n; ++i)
        msgs.push_back(burst_msg(type, i, body_len));
    return msgs;
}

std::vector<kit::Bytes> with(kit::Bytes first, std::vector<kit::Bytes> rest)
{
    rest.insert(rest.begin(), std::move(first));
    return rest;
}

// A message whose body, longer than a receiver stores, carries a whole
// message at the offset and zeros around it; the length field says what it
// is told to, the real length where it is told 0.
kit::Bytes over_long(uint16_t type, size_t body_len, size_t offset, const kit::Bytes& inside, uint16_t length = 0)
{
    kit::Bytes body(body_len, 0);
    std::copy(inside.begin(), inside.end(), body.begin() + long(offset));
    kit::Bytes msg = kit::encode(type, body, 2, 0, 0);
    if (length != 0)
        put_be16(msg.data() + 2, length);
    return msg;
}

const kit::Bytes echo = kit::encode(MSG_ECHO_REQ, {1, 2, 3, 4}, 2, 1, 5);
const kit::Bytes echo2 = kit::encode(MSG_ECHO_REQ, {5, 6, 7, 8}, 2, 1, 6);
const kit::Bytes zero_run(400, 0x00);

// Echoes whose tCtrl and body read, two bytes in, as the head of a shutdown
// request whose whole message lies in the echo.
std::vector<kit::Bytes> echoes_hiding_a_shutdown()
{
    std::vector<kit::Bytes> msgs;
    for (int i = 0; i < 6; ++i)
        msgs.push_back(kit::encode(MSG_ECHO_REQ, {0x00, 0x07, 0, 0, 0, uint8_t(i)}, 0, 0, MSG_SHUTDOWN_REQ));
    return msgs;
}

// Line states whose length field is their type and whose bodies end in
// 00 and that type: two bytes ahead of each head begins a false head of
// the same length, and those false heads follow one another.
std::vector<kit::Bytes> bodies_ending_in_a_type()
{
    std::vector<kit::Bytes> msgs;
    for (int i = 0; i < 20; ++i)
        msgs.push_back(kit::encode(MSG_LINE_STATUS, {uint8_t(i), 0, 0, 0x00, MSG_LINE_STATUS}, 2, 0, 8));
    return msgs;
}

const StrayRow stray_rows[] = {
    {"OneZeroByteAlone", {0x00}, {}, {}},
    {"OneZeroByteAheadOfOne", {0x00}, {}, {echo}},
    {"OneZeroByteAheadOfTwenty", {0x00}, {}, burst(MSG_VOIP_CALL_ACTIVE, 20)},
    {"OneByte41AheadOfTwenty", {0x41}, {}, burst(MSG_VOIP_CALL_ACTIVE, 20)},
    {"OneByteFFAheadOfTwenty", {0xFF}, {}, burst(MSG_VOIP_CALL_ACTIVE, 20)},
    {"TwoZeroBytesAlone", {0x00, 0x00}, {}, {}},
    {"TwoZeroBytesAheadOfOne", {0x00, 0x00}, {}, {echo}},
    {"TwoZeroBytes", {0x00, 0x00}, {}, burst(MSG_ECHO_REQ, 20)},
    {"TwoBytes41", {0x41, 0x41}, {}, burst(MSG_ECHO_REQ, 20)},
    {"TwoBytesFF", {0xFF, 0xFF}, {}, burst(MSG_ECHO_REQ, 20)},
    {"ThreeZeroBytesAlone", {0x00, 0x00, 0x00}, {}, {}},
    {"ThreeZeroBytesAheadOfOne", {0x00, 0x00, 0x00}, {}, {echo}},
    {"ThreeZeroBytes", {0x00, 0x00, 0x00}, {}, burst(MSG_ECHO_REQ, 20)},
    {"ZeroRunAlone", zero_run, {}, {}},
    {"ZeroRunAheadOfOne", zero_run, {}, {echo}},
    {"ZeroRunAheadOfTwenty", zero_run, {}, burst(MSG_ECHO_REQ, 20)},
    // Read one byte early, the head has a length of 256: no 260-byte
    // message may be made of the messages behind it.
    {"ByteAheadOfType1", {0x00}, {}, with(burst_msg(MSG_PROCESS_READY, 0), burst(MSG_ECHO_REQ, 40))},
    {"ByteAheadOfType257", {0x00}, {}, with(burst_msg(MSG_XDSL_INFO_CNF, 0), burst(MSG_ECHO_REQ, 40))},
    {"TwoBytesAheadOfEchoesHidingAShutdown", {0x41, 0x41}, {}, echoes_hiding_a_shutdown()},
    {"ByteAheadOfBodiesEndingInAType", {0x00}, {}, bodies_ending_in_a_type()},
    {"TwoBytesAheadOfBodiesEndingInAType", {0x00, MSG_LINE_STATUS}, {}, bodies_ending_in_a_type()},
    {"ByteBetweenTwoMessages", {0x41}, {echo}, {echo2}},
    {"ByteBetweenTwentyMessages", {0x00}, burst(MSG_VOIP_CALL_ACTIVE, 10), burst(MSG_ECHO_REQ, 10)},
    {"HeadCutShortBehindAMessage", {0x00, 0x0E, 0x00, 0x07}, {echo}, {}},
    {"HeadCutShortBetweenTwoMessages", {0x00, 0x0E, 0x00, 0x07}, {echo}, {echo2}},
    // Drained whole: nothing in the body is taken for a message.
    {"OverLongWithAnEchoInside", over_long(MSG_JBE_STARTED, 497, 0, echo), {}, {echo2}, true},
    {"OverLongWithAStatusInside", over_long(MSG_VOIP_STATUS, 450, 100, kit::encode(MSG_LINE_STATUS, {1, 0, 0, 0}, 2, 0, 8)),
     {echo}, {echo2}, true},
    // A length no write can hold is no head: the echo inside is no message.
    {"LengthAbovePipeBufWithAnEchoInside", over_long(MSG_JBE_STARTED, 4497, 100, echo, 4500), {}, {}},
};

using StrayCase = std::tuple<StrayRow, Timing>;

class StrayBytes : public MessageQueue, public testing::WithParamInterface<StrayCase> {};

// Everything the queue holds, taken as a task's loop takes it.
void take_all(std::vector<kit::Bytes>& taken)
{
    tMsg* msg = nullptr;
    while (rcv_msg_ex_np(TEST_CTRL, &msg, nullptr, 0) == 0) {
        taken.emplace_back(msg, msg + MSG_HEAD_LEN + msg_body_len(msg));
        release_msg(&msg);
    }
}

// In a child that owns the queue: the sound message written after a pause
// is the next message taken, exactly as written, and the last; else the
// child ends with status 3 or 4.
void take_only_the_sound_msg(const kit::Bytes& sound)
{
    kit::write_to_slot(TEST_CTRL, sound);
    tMsg* msg = nullptr;
    if (rcv_msg_ex_np(TEST_CTRL, &msg, nullptr, 1000) != 0 ||
        kit::Bytes(msg, msg + MSG_HEAD_LEN + msg_body_len(msg)) != sound)
        _exit(3);
    release_msg(&msg);
    if (rcv_msg_ex_np(TEST_CTRL, &msg, nullptr, 0) != -1)
        _exit(4);
}

void print_msgs(const char* what, const std::vector<kit::Bytes>& msgs)
{
    fprintf(stderr, "%s:\n", what);
    for (const kit::Bytes& msg : msgs) {
        for (uint8_t b : msg)
            fprintf(stderr, " %02X", b);
        fprintf(stderr, "\n");
    }
}

TEST_P(StrayBytes, CostAndForgeNoWholeMessage)
{
    const auto& [c, timing] = GetParam();
    // More than the reader's buffer holds, ahead of the row's writes.
    std::vector<kit::Bytes> backlog = timing == Timing::LongBacklog ? burst(MSG_TIMER_EXPIRED, 450) : std::vector<kit::Bytes>{};
    std::vector<kit::Bytes> writes = backlog;
    writes.insert(writes.end(), c.before.begin(), c.before.end());
    writes.push_back(c.stray);
    writes.insert(writes.end(), c.after.begin(), c.after.end());
    std::vector<kit::Bytes> written = backlog;
    written.insert(written.end(), c.before.begin(), c.before.end());
    written.insert(written.end(), c.after.begin(), c.after.end());
    const kit::Bytes sound = kit::encode(MSG_TEST_RESULT, {0x5A, 0xA5, 0x5A, 0xA5, 0x5A, 0xA5}, 3, 4, 5);

    kit::ChildResult r = kit::run_in_child([&] {
        std::vector<kit::Bytes> taken;
        if (timing == Timing::OneWrite) {
            kit::Bytes all;
            for (const kit::Bytes& w : writes)
                all = cat(all, w);
            kit::write_to_slot(TEST_CTRL, all);
        } else {
            for (const kit::Bytes& w : writes) {
                kit::write_to_slot(TEST_CTRL, w);
                if (timing == Timing::KeepingUp)
                    take_all(taken);
            }
        }
        take_all(taken);
        if (taken != written) {
            print_msgs("taken", taken);
            print_msgs("written", written);
            _exit(2);
        }
        take_only_the_sound_msg(sound);
    });
    ASSERT_EQ(r.status, 0) << r.err;
    if (c.over_long) {
        EXPECT_NE(r.err.find("Assertion failed (pid:"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("dropped from fifo"), std::string::npos) << r.err;
    } else {
        EXPECT_NE(r.err.find("bytes that make no whole message dropped"), std::string::npos) << r.err;
    }
}

std::string stray_case_name(const testing::TestParamInfo<StrayCase>& info)
{
    static const char* const timings[] = {"OneWrite", "KeepingUp", "Backlog", "LongBacklog"};
    return std::string(std::get<0>(info.param).name) + "_" + timings[int(std::get<1>(info.param))];
}

INSTANTIATE_TEST_SUITE_P(Rows, StrayBytes,
                         testing::Combine(testing::ValuesIn(stray_rows),
                                          testing::Values(Timing::OneWrite, Timing::KeepingUp, Timing::Backlog,
                                                          Timing::LongBacklog)),
                         stray_case_name);

// A read that holds nothing but stray bytes is, to every receive form, a
// read without a message: a receive without limit goes on waiting and
// returns the message written after it, one with a time-out waits out the
// rest of it, and a poll returns as on an empty queue. The stray bytes are
// in the queue before the receive is called and read by it alone.
enum class Form { Plain, Ex, Extended };

struct ReceiveForm : kit::NamedRow {
    Form form;
    const char* list; // the extra descriptors: "" none, "fd" one that stays quiet, "-1" a list ending at once
    int timeout_ms;
};

std::vector<ReceiveForm> receive_forms()
{
    static std::deque<std::string> names;
    std::vector<ReceiveForm> forms = {{"RcvMsgNp", Form::Plain, "", -1}};
    const std::pair<Form, const char*> calls[] = {{Form::Ex, "RcvMsgExNp"}, {Form::Extended, "RcvMsgExtendedNp"}};
    const std::pair<const char*, const char*> lists[] = {{"", "NoList"}, {"fd", "List"}, {"-1", "ListOfEndMark"}};
    const std::pair<int, const char*> timeouts[] = {{-1, "NoTimeOut"}, {0, "TimeOut0"}, {100, "TimeOut100ms"}};
    for (const auto& [form, call] : calls)
        for (const auto& [list, list_name] : lists)
            for (const auto& [timeout, timeout_name] : timeouts) {
                names.push_back(std::string(call) + list_name + timeout_name);
                forms.push_back({names.back().c_str(), form, list, timeout});
            }
    return forms;
}

struct StrayOnly : kit::NamedRow {
    kit::Bytes stray;
};

const StrayOnly stray_only_reads[] = {
    {"OneByte41", {0x41}},
    {"TwoZeroBytes", {0x00, 0x00}},
    {"ZeroRunFillingTheFifo", kit::Bytes(65536, 0x00)},
};

using StrayOnlyCase = std::tuple<ReceiveForm, StrayOnly>;

class StrayOnlyRead : public MessageQueue, public testing::WithParamInterface<StrayOnlyCase> {};

// Bytes in a FIFO, asked through a descriptor of its own.
int fifo_bytes(int fd)
{
    int n = -1;
    return ioctl(fd, FIONREAD, &n) == 0 ? n : -1;
}

TEST_P(StrayOnlyRead, IsNoMessageToAnyReceiveForm)
{
    const auto& [f, stray_read] = GetParam();
    const kit::Bytes& stray = stray_read.stray;
    const kit::Bytes sound = kit::encode(MSG_TEST_RESULT, {0x5A, 0xA5}, 3, 4, 5);
    kit::ChildResult r = kit::run_in_child([&] {
        int quiet[2];
        if (pipe2(quiet, O_CLOEXEC) != 0)
            _exit(10);
        const int list[] = {quiet[0], -1};
        const int end_mark[] = {-1};
        const int* fds = strcmp(f.list, "fd") == 0 ? list : strcmp(f.list, "-1") == 0 ? end_mark : nullptr;
        const int own_result = fds == list ? 1 : 0;
        auto receive = [&](tMsg** msg) {
            switch (f.form) {
            case Form::Plain:
                *msg = rcv_msg_np(TEST_CTRL, 0);
                return own_result;
            case Form::Ex:
                return rcv_msg_ex_np(TEST_CTRL, msg, fds, f.timeout_ms);
            case Form::Extended:
                return rcv_msg_extended_np(TEST_CTRL, msg, fds, f.timeout_ms);
            }
            return -2;
        };
        auto takes_sound = [&](int result, tMsg* msg) {
            return result == own_result && msg != nullptr &&
                   kit::Bytes(msg, msg + MSG_HEAD_LEN + msg_body_len(msg)) == sound;
        };
        int queue = open(msg_queue_path(TEST_CTRL).c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (queue < 0)
            _exit(11);
        kit::write_to_slot(TEST_CTRL, stray);
        tMsg* msg = nullptr;
        if (f.timeout_ms < 0) {
            // Once the receive has read the stray bytes, the message comes
            // in a read of its own.
            pid_t peer = fork();
            if (peer == 0) {
                if (!kit::eventually([&] { return fifo_bytes(queue) == 0; }, 5000))
                    _exit(1);
                kit::write_to_slot(TEST_CTRL, sound);
                _exit(0);
            }
            int result = receive(&msg);
            int peer_status = -1;
            waitpid(peer, &peer_status, 0);
            if (peer_status != 0)
                _exit(12);
            if (!takes_sound(result, msg)) {
                fprintf(stderr, "receive without limit returned %d\n", result);
                _exit(2);
            }
            release_msg(&msg);
            _exit(0);
        }
        auto start = std::chrono::steady_clock::now();
        int result = receive(&msg);
        auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        if (result != RCV_NOTHING || msg != nullptr || fifo_bytes(queue) != 0) {
            fprintf(stderr, "receive returned %d with the stray bytes\n", result);
            _exit(3);
        }
        if (waited.count() < f.timeout_ms || waited.count() > f.timeout_ms + 1000) {
            fprintf(stderr, "receive returned after %lld ms\n", (long long)waited.count());
            _exit(4);
        }
        kit::write_to_slot(TEST_CTRL, sound);
        result = receive(&msg);
        if (!takes_sound(result, msg)) {
            fprintf(stderr, "the message behind returned %d\n", result);
            _exit(5);
        }
        release_msg(&msg);
    });
    EXPECT_EQ(r.status, 0) << r.err;
}

std::string stray_only_name(const testing::TestParamInfo<StrayOnlyCase>& info)
{
    return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
}

INSTANTIATE_TEST_SUITE_P(Forms, StrayOnlyRead,
                         testing::Combine(testing::ValuesIn(receive_forms()), testing::ValuesIn(stray_only_reads)),
                         stray_only_name);

// A message that a faulty writer writes in two pieces, the reader taking
// what it can after each: neither piece is whole where its write ends, and
// neither makes a message.
struct CutRow : kit::NamedRow {
    size_t at;
};

const CutRow cut_rows[] = {
    {"HeadCutAfter1Byte", 1}, {"HeadSplitAcrossWrites", 2}, {"HeadCutAfter4Bytes", 4},
    {"HeadCutAfter6Bytes", 6}, {"BodyCutShort", 9},
};

class MessageCut : public MessageQueue, public testing::WithParamInterface<CutRow> {};

TEST_P(MessageCut, MakesNoMessage)
{
    const CutRow& c = GetParam();
    const kit::Bytes sound = kit::encode(MSG_TEST_RESULT, {0x5A, 0xA5}, 3, 4, 5);
    kit::ChildResult r = kit::run_in_child([&] {
        std::vector<kit::Bytes> taken;
        kit::write_to_slot(TEST_CTRL, kit::Bytes(echo.begin(), echo.begin() + long(c.at)));
        take_all(taken);
        kit::write_to_slot(TEST_CTRL, kit::Bytes(echo.begin() + long(c.at), echo.end()));
        take_all(taken);
        if (!taken.empty())
            _exit(2);
        take_only_the_sound_msg(sound);
    });
    EXPECT_EQ(r.status, 0) << r.err;
}

INSTANTIATE_TEST_SUITE_P(Rows, MessageCut, testing::ValuesIn(cut_rows), kit::RowName());

// A writer that trickles: a head announcing the longest message, then a
// byte every 5 ms. A receive returns at its time-out however long the bytes
// come, a message written while the writer pauses is taken at once, and the
// drops are reported once a second with every byte counted.
TEST_F(MessageQueue, TrickleHoldsNoReceivePastItsTimeOut)
{
    kit::ChildResult r = kit::run_in_child([&] {
        int paused[2];
        int go_on[2];
        if (pipe(paused) != 0 || pipe(go_on) != 0)
            _exit(1);
        pid_t writer = fork();
        if (writer == 0) {
            int fd = open(msg_queue_path(TEST_CTRL).c_str(), O_WRONLY | O_CLOEXEC);
            const uint8_t head[] = {0x00, 0x0E, 0x0F, 0xFC};
            char token = 0;
            auto trickle = [fd](int bytes) {
                for (int i = 0; i < bytes; ++i) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                    if (write(fd, "\x41", 1) != 1)
                        _exit(1);
                }
            };
            if (write(fd, head, sizeof head) != ssize_t(sizeof head))
                _exit(1);
            trickle(100);
            if (write(paused[1], "p", 1) != 1 || read(go_on[0], &token, 1) != 1)
                _exit(1);
            trickle(200);
            _exit(0);
        }
        auto receives_time_out = [](int times) {
            for (int i = 0; i < times; ++i) {
                auto start = std::chrono::steady_clock::now();
                tMsg* msg = nullptr;
                if (rcv_msg_ex_np(TEST_CTRL, &msg, nullptr, 100) != -1)
                    _exit(2);
                // A loaded machine's scheduling delay may add to it; the writer may not.
                if (std::chrono::steady_clock::now() - start > std::chrono::milliseconds(400))
                    _exit(3);
            }
        };
        receives_time_out(4);
        char token = 0;
        if (read(paused[0], &token, 1) != 1)
            _exit(1);
        kit::write_to_slot(TEST_CTRL, echo);
        auto start = std::chrono::steady_clock::now();
        tMsg* msg = nullptr;
        if (rcv_msg_ex_np(TEST_CTRL, &msg, nullptr, 1000) != 0 ||
            kit::Bytes(msg, msg + MSG_HEAD_LEN + msg_body_len(msg)) != echo ||
            std::chrono::steady_clock::now() - start > std::chrono::milliseconds(300))
            _exit(4);
        release_msg(&msg);
        if (write(go_on[1], "g", 1) != 1)
            _exit(1);
        receives_time_out(8);
        waitpid(writer, nullptr, 0);
        // The last bytes and one more, a second after the last report: the
        // report that counts them.
        receives_time_out(1);
        std::this_thread::sleep_for(std::chrono::milliseconds(1100));
        kit::write_to_slot(TEST_CTRL, {0x41});
        if (rcv_msg_ex_np(TEST_CTRL, &msg, nullptr, 0) != -1)
            _exit(5);
    });
    ASSERT_EQ(r.status, 0) << r.err;
    // The first drop is reported at once, then one a second at most.
    size_t reports = 0;
    size_t bytes = 0;
    const std::string text = " bytes that make no whole message dropped";
    for (size_t at = r.err.find(text); at != std::string::npos; at = r.err.find(text, at + 1)) {
        ++reports;
        size_t start = r.err.rfind(':', at) + 2;
        bytes += std::stoul(r.err.substr(start, at - start));
    }
    EXPECT_GE(reports, 3u) << r.err;
    EXPECT_LE(reports, 4u) << r.err;
    EXPECT_EQ(bytes, 4u + 300u + 1u) << r.err;
}

// Reports a line of standard error holds from the start of `text`.
size_t count_lines_with(const std::string& err, const std::string& text)
{
    size_t n = 0;
    for (size_t at = err.find(text); at != std::string::npos; at = err.find(text, at + 1))
        ++n;
    return n;
}

// A writer that floods the queue with 4096-byte writes that make no message
// a receiver keeps: 0xff bytes and whole messages too long to store, one
// after the other, then for the last second the messages alone (read
// without the 0xff runs they are drained, each with its reports). Receives
// with a time-out return by it, each kind of report comes once a second at
// most, and a message written after the flood is taken at once.
TEST_F(MessageQueue, FloodHoldsNoReceivePastItsTimeOutNorFloodsTheLog)
{
    constexpr auto FLOOD = std::chrono::milliseconds(2500);
    kit::ChildResult r = kit::run_in_child([&] {
        pid_t writer = fork();
        if (writer == 0) {
            int fd = open(msg_queue_path(TEST_CTRL).c_str(), O_WRONLY | O_CLOEXEC);
            const kit::Bytes ff(MAX_MSG_SIZE, 0xFF);
            const kit::Bytes too_long = kit::encode(MSG_VOIP_STATUS, kit::Bytes(MAX_MSG_SIZE - MSG_HEAD_LEN, 0x5A), 2);
            auto until = std::chrono::steady_clock::now() + FLOOD;
            auto messages_alone = until - std::chrono::seconds(1);
            for (int i = 0; std::chrono::steady_clock::now() < until; ++i) {
                const kit::Bytes& w = i % 2 == 0 && std::chrono::steady_clock::now() < messages_alone ? ff : too_long;
                if (write(fd, w.data(), w.size()) != ssize_t(w.size()))
                    _exit(1);
            }
            _exit(0);
        }
        std::vector<long> overruns_us;
        for (int status = 0; waitpid(writer, &status, WNOHANG) == 0;) {
            auto start = std::chrono::steady_clock::now();
            tMsg* msg = nullptr;
            if (rcv_msg_ex_np(TEST_CTRL, &msg, nullptr, 50) != -1)
                _exit(2);
            auto took = std::chrono::steady_clock::now() - start - std::chrono::milliseconds(50);
            overruns_us.push_back(long(std::chrono::duration_cast<std::chrono::microseconds>(took).count()));
        }
        std::sort(overruns_us.begin(), overruns_us.end());
        fprintf(stderr, "receives past their time-out: median %ld us, most %ld us of %zu\n",
                overruns_us[overruns_us.size() / 2], overruns_us.back(), overruns_us.size());
        // A loaded machine's scheduling adds to the worst; the bytes may not.
        if (overruns_us.size() < 10 || overruns_us[overruns_us.size() / 2] > 10000 || overruns_us.back() > 200000)
            _exit(3);
        tMsg* msg = nullptr;
        while (rcv_msg_ex_np(TEST_CTRL, &msg, nullptr, 0) != -1) {
        }
        kit::write_to_slot(TEST_CTRL, echo);
        if (rcv_msg_ex_np(TEST_CTRL, &msg, nullptr, 100) != 0 ||
            kit::Bytes(msg, msg + MSG_HEAD_LEN + msg_body_len(msg)) != echo)
            _exit(4);
        release_msg(&msg);
    });
    ASSERT_EQ(r.status, 0) << r.err;
    size_t timing = r.err.find("receives past their time-out");
    printf("%s\n", r.err.substr(timing, r.err.find('\n', timing) - timing).c_str());
    const size_t seconds = 3; // the flood's, begun
    EXPECT_GE(count_lines_with(r.err, " bytes that make no whole message dropped"), 1u) << r.err;
    EXPECT_LE(count_lines_with(r.err, " bytes that make no whole message dropped"), seconds) << r.err;
    EXPECT_GE(count_lines_with(r.err, " with length "), 1u) << r.err;
    EXPECT_LE(count_lines_with(r.err, " with length "), seconds) << r.err;
    EXPECT_LE(count_lines_with(r.err, " dropped from fifo"), 2 * seconds) << r.err;
    EXPECT_GE(count_lines_with(r.err, "Assertion failed (pid:"), 1u) << r.err;
    EXPECT_LE(count_lines_with(r.err, "Assertion failed (pid:"), seconds) << r.err;
}

// The FIFO made larger than it was when the queue was opened: a read that
// fills the buffer is followed by the rest before anything is judged, so a
// backlog larger than the buffer, with a stray byte about where the buffer
// ends, is read whole.
TEST_F(MessageQueue, ReadTakesAllOfAFifoMadeLarger)
{
    kit::ChildResult r = kit::run_in_child([&] {
        int fd = open(msg_queue_path(TEST_CTRL).c_str(), O_WRONLY | O_CLOEXEC);
        int before = fcntl(fd, F_GETPIPE_SZ);
        if (before <= 0 || fcntl(fd, F_SETPIPE_SZ, 4 * before) < 4 * before)
            _exit(77);
        std::vector<kit::Bytes> written;
        size_t bytes = 0;
        for (int i = 0; bytes < size_t(3 * before); ++i) {
            written.push_back(kit::encode(MSG_TIMER_EXPIRED, {0, 0, uint8_t(i >> 8), uint8_t(i)}, 0, 0, uint8_t(i)));
            bytes += written.back().size();
            kit::write_to_slot(TEST_CTRL, written.back());
            if (bytes / size_t(before) != (bytes - written.back().size()) / size_t(before))
                kit::write_to_slot(TEST_CTRL, {0x00});
        }
        close(fd);
        std::vector<kit::Bytes> taken;
        take_all(taken);
        if (taken != written) {
            fprintf(stderr, "taken %zu of %zu\n", taken.size(), written.size());
            _exit(2);
        }
    });
    if (r.status == 77)
        GTEST_SKIP() << "the FIFO cannot be made larger here";
    ASSERT_EQ(r.status, 0) << r.err;
}

// Judging reads with stray bytes costs the room it is done in, once, and
// no more however many reads are judged: after three judged backlogs of the
// FIFO's 64 KiB a process holds within 100 kB of what it held after two
// clean ones, and a FIFO made 1 MiB large costs its read buffer and at most
// a quarter of it beyond. Each backlog fills the FIFO with 11-byte messages
// written one a write, a judged one behind a stray byte, and is taken whole.
struct JudgingMemory : kit::NamedRow {
    int fifo_size; // 0: as the kernel makes it
    int clean;     // backlogs read before the memory is taken
    int judged;
    long allowed_kb;
};

const JudgingMemory judging_memory[] = {
    {"ThreeJudgedBacklogs", 0, 2, 3, 100},
    {"FifoMadeLarger", 1 << 20, 2, 2, 1024 + 256},
};

class JudgingCosts : public MessageQueue, public testing::WithParamInterface<JudgingMemory> {};

TEST_P(JudgingCosts, TheRoomOnce)
{
    const JudgingMemory& c = GetParam();
    if (kit::address_sanitized())
        GTEST_SKIP() << "the sanitizer's allocator keeps freed blocks; the board's build measures the C library's heap";
    kit::ChildResult r = kit::run_in_child([&] {
        int fd = open(msg_queue_path(TEST_CTRL).c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        auto backlog = [&](bool stray) {
            if (stray && write(fd, "A", 1) != 1)
                _exit(10);
            size_t n = 0;
            for (;; ++n) {
                kit::Bytes msg = kit::encode(MSG_TIMER_EXPIRED, {0, 0, uint8_t(n >> 8), uint8_t(n)});
                ssize_t written = write(fd, msg.data(), msg.size());
                if (written < 0 && errno == EAGAIN)
                    break;
                if (written != ssize_t(msg.size()))
                    _exit(11);
            }
            // Counted, not kept: the test's own memory stays as it was.
            size_t taken = 0;
            tMsg* msg = nullptr;
            for (; rcv_msg_ex_np(TEST_CTRL, &msg, nullptr, 0) == 0; ++taken) {
                if (msg_type(msg) != MSG_TIMER_EXPIRED || get_be16(msg_body(msg) + 2) != uint16_t(taken))
                    _exit(12);
                release_msg(&msg);
            }
            if (taken != n) {
                fprintf(stderr, "taken %zu of %zu\n", taken, n);
                _exit(13);
            }
        };
        for (int i = 0; i < c.clean; ++i)
            backlog(false);
        long before = kit::anon_memory_kb(getpid());
        if (c.fifo_size != 0 && fcntl(fd, F_SETPIPE_SZ, c.fifo_size) < c.fifo_size)
            _exit(77);
        for (int i = 0; i < c.judged; ++i)
            backlog(true);
        long after = kit::anon_memory_kb(getpid());
        fprintf(stderr, "anonymous memory %ld kB after the clean backlogs, %ld kB after the judged ones\n", before,
                after);
        if (before < 0 || after - before > c.allowed_kb)
            _exit(2);
    });
    if (r.status == 77)
        GTEST_SKIP() << "the FIFO cannot be made larger here";
    EXPECT_EQ(r.status, 0) << r.err;
    std::cout << kit::lines_of(r.err).back() << std::endl;
}

INSTANTIATE_TEST_SUITE_P(Backlogs, JudgingCosts, testing::ValuesIn(judging_memory), kit::RowName());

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

// A length below 3 is no sender's: the reading is out of step. It drops the
// messages shorter than a head in a row, up to the message behind them,
// with one report.
TEST_F(MessageQueue, ShortMessagesInARowAreOneSkip)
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
    EXPECT_NE(r.err.find("15 bytes that make no whole message dropped"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("dropped", r.err.find("dropped") + 1), std::string::npos) << "one report\n" << r.err;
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

struct OwnSlot : kit::NamedRow {
    uint32_t slot;
};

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

INSTANTIATE_TEST_SUITE_P(Slots, CloseOwnQueue, testing::ValuesIn(own_slots), kit::RowName());

// Messages that were in the FIFO together: one read takes many of them, and
// the reads' ends fall inside heads and bodies. Body lengths above what is
// stored are messages the receiver drops.
struct Together : kit::NamedRow {
    std::vector<uint16_t> body_lens;
};

std::vector<uint16_t> lens(std::initializer_list<std::pair<int, uint16_t>> runs)
{
    std::vector<uint16_t> all;
    for (auto [count, len] : runs)
        all.insert(all.end(), size_t(count), len);
    return all;
}

// Ten 405-byte messages fill 4050 bytes of the first 4096-byte read.
const Together togethers[] = {
    {"SmallOnes", lens({{200, 20}})},
    {"EmptyBodies", lens({{700, 0}})},
    {"BodyCutByTheRead", lens({{12, 398}})},
    {"HeadCutAfter3Bytes", lens({{10, 398}, {1, 36}, {3, 398}})},
    {"HeadCutAfter4Bytes", lens({{10, 398}, {1, 35}, {3, 398}})},
    {"HeadCutAfter6Bytes", lens({{10, 398}, {1, 33}, {3, 398}})},
    {"DroppedOneCutByTheRead", lens({{5, 398}, {1, 3997}, {5, 20}})},
    {"DroppedShortOnesBetween", lens({{3, 20}, {1, 402}, {2, 0}, {1, 402}, {3, 20}})},
};

class MessagesTogether : public MessageQueue, public testing::WithParamInterface<Together> {};

// Every call takes them in order, whole, also with a time-out of 0 once the
// FIFO is empty and only what was read before is left.
TEST_P(MessagesTogether, AreReceivedOneByOneInOrder)
{
    const std::vector<uint16_t>& body_lens = GetParam().body_lens;
    kit::Bytes stream;
    for (size_t i = 0; i < body_lens.size(); ++i) {
        kit::Bytes body(body_lens[i]);
        for (size_t k = 0; k < body.size(); ++k)
            body[k] = uint8_t(i * 7 + k);
        kit::Bytes msg = kit::encode(uint16_t(100 + i), body, uint8_t(i), uint8_t(i >> 8), 9);
        stream.insert(stream.end(), msg.begin(), msg.end());
    }
    kit::ChildResult r = kit::run_in_child([&] {
        kit::write_to_slot(TEST_CTRL, stream);
        int call = 0;
        for (size_t i = 0; i < body_lens.size(); ++i) {
            if (body_lens[i] > MAX_RCV_BODY_LEN)
                continue;
            tMsg* msg = nullptr;
            int got = 0;
            switch (call++ % 3) {
            case 0:
                msg = rcv_msg_np(TEST_CTRL, 0);
                break;
            case 1:
                got = rcv_msg_ex_np(TEST_CTRL, &msg, nullptr, 0);
                break;
            case 2:
                got = rcv_msg_extended_np(TEST_CTRL, &msg, nullptr, 0);
                break;
            }
            bool whole = got == 0 && msg != nullptr && msg_type(msg) == 100 + i && msg_body_len(msg) == body_lens[i] &&
                         msg_tctrl(msg)[0] == uint8_t(i) && msg_tctrl(msg)[1] == uint8_t(i >> 8) &&
                         msg_tctrl(msg)[2] == 9;
            for (size_t k = 0; whole && k < body_lens[i]; ++k)
                whole = msg_body(msg)[k] == uint8_t(i * 7 + k);
            if (!whole) {
                fprintf(stderr, "message %zu: result %d, type %d\n", i, got, msg ? msg_type(msg) : -1);
                _exit(2);
            }
            release_msg(&msg);
        }
        tMsg* msg = nullptr;
        if (rcv_msg_ex_np(TEST_CTRL, &msg, nullptr, 0) != -1)
            _exit(3);
    });
    EXPECT_EQ(r.status, 0) << r.err;
    bool drops = std::any_of(body_lens.begin(), body_lens.end(), [](uint16_t n) { return n > MAX_RCV_BODY_LEN; });
    EXPECT_EQ(r.err.find("dropped") != std::string::npos, drops) << r.err;
}

INSTANTIATE_TEST_SUITE_P(Streams, MessagesTogether, testing::ValuesIn(togethers), kit::RowName());

// A message taken from the FIFO together with an earlier one is the own
// queue's as long as it waits in the process: it comes before a ready
// extra descriptor.
TEST_F(MessageQueue, MessageReadWithAnEarlierOneComesBeforeExtraDescriptors)
{
    int pipefd[2];
    ASSERT_EQ(pipe(pipefd), 0);
    ASSERT_EQ(write(pipefd[1], "ab", 2), 2);
    kit::send_to_slot(TEST_CTRL, 70, {});
    kit::send_to_slot(TEST_CTRL, 71, {});
    kit::send_to_slot(TEST_CTRL, 72, {});
    const int fds[] = {pipefd[0], -1};

    tMsg* msg = nullptr;
    for (uint16_t type : {70, 71}) {
        ASSERT_EQ(rcv_msg_ex_np(TEST_CTRL, &msg, fds, 0), 1);
        EXPECT_EQ(msg_type(msg), type);
        release_msg(&msg);
    }
    ASSERT_EQ(rcv_msg_extended_np(TEST_CTRL, &msg, fds, 0), 1);
    EXPECT_EQ(msg_type(msg), 72);
    release_msg(&msg);
    EXPECT_EQ(rcv_msg_extended_np(TEST_CTRL, &msg, fds, 0), 0);
    EXPECT_EQ(msg, nullptr);
    close(pipefd[0]);
    close(pipefd[1]);
}

// Slot 0's wake-up comes before a message that was read with an earlier
// one and waits in the process.
TEST_F(MessageQueue, WakeUpComesBeforeAMessageAlreadyRead)
{
    static int actions;
    actions = 0;
    int wakeup[2];
    ASSERT_EQ(pipe2(wakeup, O_NONBLOCK | O_CLOEXEC), 0);
    set_msg_wakeup(wakeup[0], [] { ++actions; });
    kit::send_to_slot(TEST_CTRL, 70, {});
    kit::send_to_slot(TEST_CTRL, 71, {});
    tMsg* msg = rcv_msg_np(TEST_CTRL, 0);
    EXPECT_EQ(msg_type(msg), 70);
    release_msg(&msg);

    ASSERT_EQ(write(wakeup[1], "x", 1), 1);
    EXPECT_EQ(rcv_msg_ex_np(TEST_CTRL, &msg, nullptr, 0), -1);
    EXPECT_EQ(actions, 1);
    ASSERT_EQ(rcv_msg_ex_np(TEST_CTRL, &msg, nullptr, 0), 0);
    EXPECT_EQ(msg_type(msg), 71);
    release_msg(&msg);
    set_msg_wakeup(-1, nullptr);
    close(wakeup[0]);
    close(wakeup[1]);
}

// Something happens while a receive waits without limit on an empty queue,
// then a message comes: the receive acts on the event while it waits and
// still returns the message.
struct Interruption : kit::NamedRow {
    bool wake_up;    // slot 0's wake-up byte; otherwise a signal with a handler
    int actions;     // wake-up actions run by the time the message is returned
};

const Interruption interruptions[] = {
    {"WakeUpRunsTheAction", true, 1},
    {"SignalIsNoMessage", false, 0},
};

// A process sleeping in a wait: state S in /proc/PID/stat.
static bool sleeping(pid_t pid)
{
    std::string stat = kit::read_file("/proc/" + std::to_string(pid) + "/stat");
    size_t end = stat.rfind(')');
    return end != std::string::npos && stat.compare(end + 1, 3, " S ") == 0;
}

class WaitWithoutLimit : public MessageQueue, public testing::WithParamInterface<Interruption> {};

// The peer sends message 75 once the action (or the signal's handler) has
// run (76 when it has not within a second), so the event must be acted on
// during the wait, not after the message.
TEST_P(WaitWithoutLimit, IsInterruptedAndStillReceives)
{
    const Interruption& c = GetParam();
    kit::ChildResult r = kit::run_in_child([&] {
        static int actions;
        static int ran[2];
        int wakeup[2];
        if (pipe2(wakeup, O_NONBLOCK | O_CLOEXEC) != 0 || pipe2(ran, O_CLOEXEC) != 0)
            _exit(4);
        if (c.wake_up)
            set_msg_wakeup(wakeup[0], [] {
                ++actions;
                (void)!write(ran[1], "r", 1);
            });
        struct sigaction sa = {};
        // No SA_RESTART: the wait's call fails with EINTR.
        sa.sa_handler = [](int) { (void)!write(ran[1], "s", 1); };
        sigaction(SIGUSR1, &sa, nullptr);
        pid_t self = getpid();
        pid_t peer = fork();
        if (peer == 0) {
            // The receive sleeps in its wait before the event comes.
            if (!kit::eventually([&] { return sleeping(self); }, 5000))
                _exit(5);
            if (c.wake_up)
                (void)!write(wakeup[1], "x", 1);
            else
                kill(self, SIGUSR1);
            pollfd acted{ran[0], POLLIN, 0};
            uint16_t type = poll(&acted, 1, 1000) == 1 ? 75 : 76;
            kit::send_to_slot(TEST_CTRL, type, {});
            _exit(0);
        }
        tMsg* msg = rcv_msg_np(TEST_CTRL, 0);
        waitpid(peer, nullptr, 0);
        if (msg_type(msg) != 75 || actions != c.actions) {
            fprintf(stderr, "message %u, %d actions\n", msg_type(msg), actions);
            _exit(2);
        }
    });
    EXPECT_EQ(r.status, 0) << r.err;
}

INSTANTIATE_TEST_SUITE_P(Events, WaitWithoutLimit, testing::ValuesIn(interruptions), kit::RowName());

// The failure results keep the values the tasks compare with.
struct ExtraFailure : kit::NamedRow {
    bool extended;       // rcv_msg_extended_np, else rcv_msg_ex_np
    bool bad_descriptor; // a closed descriptor: the wait fails; else a folder: its read fails
    int status;          // of the receiving process
    int result;          // of rcv_msg_ex_np
    const char* report;
};

const ExtraFailure extra_failures[] = {
    {"ReadOfEveryReadyDescriptorFails", false, false, 0, -406, ""},
    {"WaitFails", false, true, 0, -286, "rcv_msg_ex_np(): rcv from fifo"},
    {"WaitFailsInTheReportingCall", true, true, 1, 0, "rcv_msg_extended_np(): rvc from fifo"},
};

class ExtraDescriptor : public MessageQueue, public testing::WithParamInterface<ExtraFailure> {};

TEST_P(ExtraDescriptor, FailureIsReturnedOrEndsTheTask)
{
    const ExtraFailure& c = GetParam();
    int folder = open(root("/home").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    kit::ChildResult r = kit::run_in_child([&] {
        // A number inside the process's descriptor table that is not open.
        int closed = dup(folder);
        close(closed);
        const int fds[] = {c.bad_descriptor ? closed : folder, -1};
        tMsg* msg = nullptr;
        if (c.extended) {
            rcv_msg_extended_np(TEST_CTRL, &msg, fds, 1000);
            _exit(2);
        }
        if (rcv_msg_ex_np(TEST_CTRL, &msg, fds, 1000) != c.result || msg != nullptr)
            _exit(2);
    });
    close(folder);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(c.report), std::string::npos) << r.err;
}

INSTANTIATE_TEST_SUITE_P(Failures, ExtraDescriptor, testing::ValuesIn(extra_failures), kit::RowName());

// A harness that empties a task's queue between runs forgets what the
// receive has read ahead as well.
TEST_F(MessageQueue, ReadAheadMessagesCanBeForgotten)
{
    kit::send_to_slot(TEST_CTRL, 70, {});
    kit::send_to_slot(TEST_CTRL, 71, {});
    tMsg* msg = rcv_msg_np(TEST_CTRL, 0);
    EXPECT_EQ(msg_type(msg), 70);
    release_msg(&msg);
    forget_read_ahead_msgs();
    EXPECT_EQ(rcv_msg_ex_np(TEST_CTRL, &msg, nullptr, 0), -1);
    kit::send_to_slot(TEST_CTRL, 72, {});
    ASSERT_EQ(rcv_msg_ex_np(TEST_CTRL, &msg, nullptr, 0), 0);
    EXPECT_EQ(msg_type(msg), 72);
    release_msg(&msg);
}
