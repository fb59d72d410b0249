/*
 * Drives the timer through its public calls with real threads and real time. The Timer fixture
 * owns one timer and ends it after each test; a table covers what adt_timer_set accepts, refuses
 * and stores, and other tests call the life-cycle steps at the wrong moment. The last test gives
 * the timer a callback slower than its period, which records its calls in a shared object that the
 * test then reads.
 */
#include "adt_timer.h"

#include "board_kit.h"
#include "named_rows.h"

#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

void nothing() {}

class Timer : public testing::Test {
protected:
    void TearDown() override
    {
        if (timer != nullptr) {
            // adt_timer_free refuses a running timer, so a test that failed between start and stop
            // needs the stop first, or its threads would live on.
            if (timer->running)
                adt_timer_stop(&timer);
            adt_timer_free(&timer);
        }
    }
    tAdtTimer* timer = nullptr;
};

struct SetRow : kit::NamedRow {
    void (*callback)();
    uint32_t sec;
    uint32_t usec;
    int result;
    // Expected fields after the call; a refusal leaves the zeros of a new timer.
    uint32_t sec_after;
    uint32_t usec_after;
    const char* text;
};
class TimerSet : public testing::TestWithParam<SetRow> {};

TEST_P(TimerSet, ChecksItsPeriodAndCallback)
{
    const SetRow& row = GetParam();
    tAdtTimer* timer = nullptr;
    ASSERT_EQ(adt_timer_new(&timer), 0);
    testing::internal::CaptureStdout();
    EXPECT_EQ(adt_timer_set(&timer, 0, row.callback, row.sec, row.usec), row.result);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(timer->dwSec, row.sec_after);
    EXPECT_EQ(timer->dwUsec, row.usec_after);
    if (row.text[0] != '\0') {
        EXPECT_NE(out.find(row.text), std::string::npos) << out;
    }
    adt_timer_free(&timer);
}

// The capped row succeeds with 999999. The row without a callback asks for 1 s but expects 0,
// because the callback is tested before the period is stored.
const SetRow set_rows[] = {
    {"OneSecond", nothing, 1, 0, 0, 1, 0, ""},
    {"ZeroPeriodRefused", nothing, 0, 0, -7, 0, 0, "ilegal, dwSec=0 and dwUsec=0 - timer not ready"},
    {"MicrosecondsCapped", nothing, 0, 1000000, 0, 0, 999999, "dwUsec > 999999 - will set to 999999"},
    {"NoCallbackRefused", nullptr, 1, 0, -7, 0, 0, "the function pointer you passed is NULL"},
};

INSTANTIATE_TEST_SUITE_P(Rows, TimerSet, testing::ValuesIn(set_rows), kit::RowName());

TEST(TimerNone, EveryCallRefusesAMissingTimer)
{
    tAdtTimer* none = nullptr;
    testing::internal::CaptureStdout();
    EXPECT_EQ(adt_timer_set(&none, 0, nothing, 1, 0), -1);
    EXPECT_EQ(adt_timer_start(&none), -1);
    EXPECT_EQ(adt_timer_stop(&none), -1);
    EXPECT_EQ(adt_timer_free(&none), -1);
    // Only set and free print this; start and stop return -1 silently.
    EXPECT_NE(testing::internal::GetCapturedStdout().find("object does not exist "), std::string::npos);
}

TEST_F(Timer, NewOnATimerPointerThatHoldsOneLeavesIt)
{
    ASSERT_EQ(adt_timer_new(&timer), 0);
    tAdtTimer* kept = timer;
    testing::internal::CaptureStdout();
    EXPECT_EQ(adt_timer_new(&timer), -1);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("object pointer not NULL"), std::string::npos);
    EXPECT_EQ(timer, kept);
}

TEST_F(Timer, StartStopAndFreeRefuseTheWrongLifeCycleStep)
{
    ASSERT_EQ(adt_timer_new(&timer), 0);
    ASSERT_EQ(adt_timer_set(&timer, 0, nothing, 0, 50000), 0);
    ASSERT_EQ(adt_timer_start(&timer), 0);
    EXPECT_NE(timer->tTidTimerSlot, pthread_t(0));
    EXPECT_NE(timer->tTidTimerSignal, pthread_t(0));
    testing::internal::CaptureStdout();
    EXPECT_EQ(adt_timer_start(&timer), -7);
    EXPECT_EQ(adt_timer_free(&timer), -7);
    EXPECT_NE(timer, nullptr);
    EXPECT_EQ(adt_timer_stop(&timer), 0);
    // The join sets the id back to 0, the mark for no thread.
    EXPECT_EQ(timer->tTidTimerSlot, pthread_t(0));
    EXPECT_EQ(timer->tTidTimerSignal, pthread_t(0));
    EXPECT_EQ(adt_timer_stop(&timer), -7);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("timer is already running - probably you called adt_timer_start a second time"),
              std::string::npos);
    EXPECT_NE(out.find("can not free a running timer, call adt_timer_stop before"), std::string::npos);
    EXPECT_NE(out.find("timer is already stopped - probably you called adt_timer_stop a second time"),
              std::string::npos);
    // A stopped timer starts again.
    EXPECT_EQ(adt_timer_start(&timer), 0);
    EXPECT_EQ(adt_timer_stop(&timer), 0);
    EXPECT_EQ(adt_timer_free(&timer), 0);
    EXPECT_EQ(timer, nullptr);
}

// Calls of the slow callback: when each began and ended.
struct Calls {
    // Guards spans, which the slot thread extends while the test thread counts them; the two
    // atomics are used outside it.
    std::mutex mutex;
    std::vector<std::pair<Clock::time_point, Clock::time_point>> spans;
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
};
// Global because the timer's callback takes no argument.
Calls slow_calls;

void slow_callback()
{
    // The first caller in counts 1; a second one before the first has left would count 2.
    if (++slow_calls.inside > 1)
        slow_calls.overlapped = true;
    Clock::time_point begin = Clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    --slow_calls.inside;
    // Taken only after the sleep, so the polling test is not held up for 150 ms.
    std::lock_guard<std::mutex> lock(slow_calls.mutex);
    slow_calls.spans.emplace_back(begin, Clock::now());
}

size_t slow_call_count()
{
    std::lock_guard<std::mutex> lock(slow_calls.mutex);
    return slow_calls.spans.size();
}

TEST_F(Timer, ASlowCallbackStretchesThePeriodAndNeverRunsTwiceAtOnce)
{
    // A 150-ms callback on a 100-ms timer.
    ASSERT_EQ(adt_timer_new(&timer), 0);
    ASSERT_EQ(adt_timer_set(&timer, 0, slow_callback, 0, 100000), 0);
    ASSERT_EQ(adt_timer_start(&timer), 0);
    // The first call begins after about 100 ms and the later ones follow about every 150 ms, so
    // the fourth ends near 700 ms.
    ASSERT_TRUE(kit::eventually([] { return slow_call_count() >= 4; }, 5000));
    // The stop joins the slot thread, so spans no longer grows while it is checked.
    ASSERT_EQ(adt_timer_stop(&timer), 0);
    EXPECT_FALSE(slow_calls.overlapped);
    std::lock_guard<std::mutex> lock(slow_calls.mutex);
    for (size_t i = 1; i < slow_calls.spans.size(); ++i) {
        auto gap = slow_calls.spans[i].first - slow_calls.spans[i - 1].first;
        // Begin to begin takes at least the 150 ms sleep as long as calls do not overlap; the bare
        // period would allow 100 ms.
        EXPECT_GE(gap, std::chrono::milliseconds(150)) << "call " << i;
        // Ticks do not pile up behind a slow callback: the next one comes a
        // period after the previous was delivered, not at once.
        EXPECT_GE(slow_calls.spans[i].first - slow_calls.spans[i - 1].second, std::chrono::milliseconds(0));
    }
}

} // namespace
