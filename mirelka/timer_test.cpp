/*
 * Runs the timer service end to end: a forked child serves slot 0, while the test process starts
 * and stops timers by message and reads the expiries from its own queue. SetUp lets no request out
 * before the child's queue is ready; TearDown ends the child by message and checks its exit
 * status, unless the test has already collected it. Tests that play another requester switch
 * OwnProcessId before they start a timer. What slot 0 writes to stderr goes to a file that the
 * tests search.
 */
#include "timer.h"

#include "board_kit.h"
#include "byte_order.h"
#include "messages.h"
#include "msg_types.h"
#include "processes.h"

#include <chrono>
#include <ctime>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// Slot 0's timer service in a child process; the test process is a task
// (test_ctrl) that requests timers and reads their expiries from its queue.
class TimerService : public testing::Test {
protected:
    void SetUp() override
    {
        err_path_ = root("/var/slot0.err");
        pid_ = fork();
        if (pid_ == 0) {
            // Redirected before the service is set up, so that reports from its first steps land
            // in the file too.
            freopen(err_path_.c_str(), "w", stderr);
            init_messages_np();
            OwnProcessId = TIMER_TASK;
            create_rcv_msg_queue_np(TIMER_TASK);
            timer_init();
            // _exit keeps the child from running the test program's exit handlers and from
            // flushing output buffers copied by the fork. The result of timer_task becomes the
            // status that slot0_status returns.
            _exit(timer_task());
        }
        ASSERT_TRUE(kit::eventually([] { return kit::queue_ready(TIMER_TASK); }, 5000));
        // Set again on this side, because what the child assigned after the fork stays in the
        // child.
        init_messages_np();
        OwnProcessId = TEST_CTRL;
    }

    void TearDown() override
    {
        // Once a test has called slot0_status the child is reaped, and there is nobody left to ask
        // or wait for.
        if (pid_ > 0 && !ended_) {
            kit::send_to_slot(TIMER_TASK, MSG_TIMER_TASK_END, {});
            EXPECT_EQ(slot0_status(), 0);
        }
        for (uint32_t slot = 0; slot < NOF_PROCESSES; ++slot)
            if (slot != OwnProcessId)
                close_snd_msg_queue_np(slot);
    }

    // Blocks until the child has ended. A child killed by a signal gives -1, so a crash is not
    // taken for exit status 0.
    int slot0_status()
    {
        int status = 0;
        waitpid(pid_, &status, 0);
        ended_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    tTimerId expiry_id(const kit::RawMsg& msg) { return get_timer_id(msg.body.data()); }

    kit::BoardRoot root;
    // Declared after root, so it is constructed later and destroyed earlier than the board root.
    kit::SlotQueue own{TEST_CTRL};
    std::string err_path_;
    pid_t pid_ = -1;
    bool ended_ = false;
};

} // namespace

TEST_F(TimerService, ExpiresInOrderOfDelay)
{
    // The longer timer is requested first, so the order of arrival can only come from the delays.
    // The user ids equal the delays; the process id and sequence are left 0 for start_timer_ms to
    // fill in.
    tTimerId slow{0, 300, 0}, fast{0, 100, 0};
    auto start = Clock::now();
    start_timer_ms(&slow, 300);
    start_timer_ms(&fast, 100);
    EXPECT_NE(slow.sequence, 0u);
    EXPECT_EQ(fast.process_id, uint32_t(getpid()));
    EXPECT_EQ(fast.user_id, 100u);

    auto first = own.read(2000);
    ASSERT_TRUE(first);
    auto first_at = Clock::now() - start;
    auto second = own.read(2000);
    ASSERT_TRUE(second);
    auto second_at = Clock::now() - start;

    EXPECT_EQ(first->type, MSG_TIMER_EXPIRED);
    EXPECT_EQ(first->body.size(), TIMER_ID_LEN);
    EXPECT_TRUE(same_timer_id(expiry_id(*first), fast));
    EXPECT_TRUE(same_timer_id(expiry_id(*second), slow));
    // Each window runs from 10 ms below the delay to 150 ms above it: 90 to 250 for 100 ms, 290 to
    // 450 for 300 ms.
    EXPECT_GE(first_at, std::chrono::milliseconds(90));
    EXPECT_LT(first_at, std::chrono::milliseconds(250));
    EXPECT_GE(second_at, std::chrono::milliseconds(290));
    EXPECT_LT(second_at, std::chrono::milliseconds(450));
}

TEST_F(TimerService, StoppedTimerSendsNothing)
{
    tTimerId id{0, 7, 0};
    start_timer_ms(&id, 1000);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    stop_timer(&id);
    EXPECT_EQ(id.sequence, 0u);
    // Stopped about 500 ms into its 1000 ms, the timer would have expired in the middle of this
    // quiet second.
    EXPECT_TRUE(own.quiet(1000));
}

TEST_F(TimerService, StopAfterExpiryChangesNothing)
{
    tTimerId id{0, 8, 0};
    start_timer_ms(&id, 50);
    ASSERT_TRUE(own.read(2000));
    // The expiry did not touch the local handle, so it still carries the old sequence here.
    stop_timer(&id);
    tTimerId next{0, 9, 0};
    start_timer_ms(&next, 50);
    auto got = own.read(2000);
    ASSERT_TRUE(got);
    EXPECT_TRUE(same_timer_id(expiry_id(*got), next));
}

TEST_F(TimerService, RestartingARunningHandleLeavesTheFirstTimerRunning)
{
    tTimerId id{0, 10, 0};
    start_timer_ms(&id, 100);
    // The second start overwrites the sequence in the handle, and this copy is then the only way
    // to recognise the first expiry.
    tTimerId first = id;
    start_timer_ms(&id, 300);
    auto a = own.read(2000);
    auto b = own.read(2000);
    ASSERT_TRUE(a && b);
    EXPECT_TRUE(same_timer_id(expiry_id(*a), first));
    EXPECT_TRUE(same_timer_id(expiry_id(*b), id));
    EXPECT_NE(first.sequence, id.sequence);
}

TEST_F(TimerService, UnknownMessageIsReportedAndIgnored)
{
    kit::send_to_slot(TIMER_TASK, MSG_TEXT_COMMAND, kit::Bytes(251, 0));
    tTimerId id{0, 11, 0};
    start_timer_ms(&id, 50);
    // This expiry shows that slot 0 has got past the unknown message, so its report can be looked
    // up without a further wait. The reported length 254 is 3 more than the 251 body bytes.
    ASSERT_TRUE(own.read(2000));
    EXPECT_NE(kit::read_file(err_path_).find(
                  "<i>'../mirelka/source/timer' Rx unknown message: type:0x29, Len:254. ignore it.\n"),
              std::string::npos);
}

TEST_F(TimerService, ClockStepLargerThanTheDelayExpiresAtTheNextPass)
{
    // A request stamped an hour ago: as if the clock had been set forward.
    auto start = Clock::now();
    // 60 s counted from a stamp 3600 s back was due 3540 s ago. The handle is written by hand,
    // with a sequence other than 0 because 0 means not running.
    kit::request_timer(TEST_CTRL, {0, 12, 1}, 60000, uint32_t(time(nullptr) - 3600));
    auto got = own.read(2000);
    ASSERT_TRUE(got);
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(500));
    // Bytes 4 to 7 of the handle hold the user id, high byte first.
    EXPECT_EQ(get_be32(got->body.data() + 4), 12u);
}

TEST_F(TimerService, CloseQueueMakesSlot0WriteToTheNewFifo)
{
    tTimerId id{0, 13, 0};
    start_timer_ms(&id, 20);
    ASSERT_TRUE(own.read(2000));
    {
        // The owner of slot 11 restarts with a new FIFO and tells slot 0.
        kit::SlotQueue modemd(MODEMD);
        OwnProcessId = MODEMD;
        start_timer_ms(&id, 20);
        ASSERT_TRUE(modemd.read(2000));
    }
    kit::SlotQueue modemd(MODEMD);
    // Sent ahead of the request, so that slot 0 lets go of the former FIFO before it has an expiry
    // to deliver to the new one.
    snd_msg_close_msg_queue(TIMER_TASK, MODEMD);
    start_timer_ms(&id, 20);
    EXPECT_TRUE(modemd.read(2000));
}

// modemd killed while its poll timer runs: the expiry finds no reader of
// its queue and is dropped; slot 0 serves on.
TEST_F(TimerService, ExpiryForAnOutsideProgramThatHasGoneIsDropped)
{
    tTimerId id{0, 14, 0};
    {
        kit::SlotQueue modemd(MODEMD);
        OwnProcessId = MODEMD;
        start_timer_ms(&id, 20);
        ASSERT_TRUE(modemd.read(2000));
        // Started just before the queue goes out of scope, so the expiry 20 ms later meets no
        // reader. The one read above shows that delivery worked until then.
        start_timer_ms(&id, 20);
    }
    OwnProcessId = TEST_CTRL;
    tTimerId after{0, 15, 0};
    // 100 ms lies well after the lost expiry, so the report of the drop is in the file once this
    // one arrives.
    start_timer_ms(&after, 100);
    auto got = own.read(2000);
    ASSERT_TRUE(got);
    EXPECT_TRUE(same_timer_id(expiry_id(*got), after));
    EXPECT_NE(kit::read_file(err_path_).find("modemd does not run, message 232 dropped"), std::string::npos)
        << kit::read_file(err_path_);
}

TEST_F(TimerService, SixtyFifthTimerEndsSlot0)
{
    // With 100 s each, no timer frees its place during the loop, and the 65th request finds all 64
    // taken.
    for (uint32_t i = 0; i < MAX_TIMERS + 1; ++i) {
        tTimerId id{0, i, 0};
        start_timer(&id, 100);
    }
    EXPECT_EQ(slot0_status(), 1);
    EXPECT_NE(kit::read_file(err_path_).find("out of resorces[64 started]"), std::string::npos)
        << kit::read_file(err_path_);
}

TEST(TimerRequest, DelayOfZeroIsAFatalAssertion)
{
    // The zero delay is caught in the requester, not in slot 0, so the test needs no service but a
    // child process that may end.
    kit::ChildResult r = kit::run_in_child([] {
        tTimerId id{0, 1, 0};
        start_timer_ms(&id, 0);
    });
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Assertion failed (../mirelka/source/timer:"), std::string::npos) << r.err;
}
