// The capture step of a bridge line mode that captures both sides (VDSL
// bridge, 38): the WAN capture, then the LAN capture, each answered as the
// capture task may answer it (started, refused as busy, a worker that fails
// its set-up, no answer at all), then the line up report and a teardown
// that stops exactly the captures that run, the LAN side first. And the
// answers to an MDI analysis's request while the line is up.
#include "lmc_fixture.h"

#include "capture/lmc_capture.h"
#include "msg_types.h"
#include "named_rows.h"
#include "records/lmc_records.h"
#include "records/lmc_timers.h"
#include "states/lmc_states.h"

using kit::Bytes;
using lmc_test::LineConfig;

namespace {

enum class Answer {
    STARTED,      // 229 {1}
    REFUSED,      // 229 {0}: a worker already runs in that context
    SETUP_FAILED, // 231 alone: the worker could not open its interface
    NONE,         // nothing: the step's timer runs out
};

struct CaptureStepCase : kit::NamedRow {
    Answer wan;
    Answer lan;
    std::vector<uint8_t> stops; // contexts stopped in the teardown, in order
};

const CaptureStepCase capture_step_cases[] = {
    {"BothStart", Answer::STARTED, Answer::STARTED, {CAPTURE_LAN, CAPTURE_WAN}},
    {"LanRefused", Answer::STARTED, Answer::REFUSED, {CAPTURE_WAN}},
    {"WanRefused", Answer::REFUSED, Answer::STARTED, {CAPTURE_LAN}},
    {"BothRefused", Answer::REFUSED, Answer::REFUSED, {}},
    {"LanWorkerFailsItsSetUp", Answer::STARTED, Answer::SETUP_FAILED, {CAPTURE_WAN}},
    // A capture without an answer counts as running: the teardown asks for
    // its stop.
    {"WanUnanswered", Answer::NONE, Answer::STARTED, {CAPTURE_LAN, CAPTURE_WAN}},
    {"LanUnanswered", Answer::STARTED, Answer::NONE, {CAPTURE_LAN, CAPTURE_WAN}},
    {"NeitherAnswered", Answer::NONE, Answer::NONE, {CAPTURE_LAN, CAPTURE_WAN}},
};

class CaptureStepTask : public lmc_test::LineModeTask {
protected:
    // Record 0 as the activation leaves it at its capture step: the
    // interfaces are up and the WAN capture is asked for.
    void start_at_capture_step()
    {
        start([] {
            lmc_test::prepare_record(0, LineConfig(38, PROT_IP).byte(CFG_CAPTURE, 1));
            pLineMode->capture_if[CAPTURE_WAN] = IF_ETH1;
            pLineMode->capture_context = CAPTURE_WAN;
            pLineMode->init_if_up_done = 1;
            lmc_start_capture();
        });
    }

    // The request of the context and its step timer.
    std::optional<kit::TimerRequest> expect_request(uint8_t context, const char* iface)
    {
        auto request = capture.wait_for(MSG_CAPTURE_START);
        EXPECT_TRUE(request) << task->err();
        if (!request)
            return std::nullopt;
        EXPECT_EQ(request->body[0], context);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(request->body.data() + 5)), iface);
        auto timer = timer_of_kind(LMT_SCRIPT_OR_STOP);
        EXPECT_TRUE(timer);
        EXPECT_EQ(timer ? timer->delay_ms : 0, 10000u);
        return timer;
    }

    void answer(Answer how, uint8_t context, const kit::TimerRequest& timer)
    {
        switch (how) {
        case Answer::STARTED:
            send(MSG_CAPTURE_STARTED, {1, context}, 0, 1, 0);
            break;
        case Answer::REFUSED:
            send(MSG_CAPTURE_STARTED, {0, context}, 0, 1, 0);
            break;
        case Answer::SETUP_FAILED:
            send(MSG_CAPTURE_ENDED, {context}, 0, 1, 0);
            break;
        case Answer::NONE:
            slot0.expire(timer);
            return;
        }
        auto stopped = slot0.next_stop();
        ASSERT_TRUE(stopped) << "the step's timer is stopped by the answer";
        EXPECT_EQ(*stopped, timer.handle);
    }

    // Record 0 up as a VDSL bridge without file captures.
    void start_line_up()
    {
        start([] {
            lmc_test::prepare_record(0, LineConfig(38, PROT_IP));
            pLineMode->init_if_up_done = 1;
            pLineMode->clear_done = 1;
            pLineMode->activating = 0;
            pLineMode->state = LM_LINE_UP;
        });
    }

    kit::SlotQueue capture{TCPDUMP};
};

class CaptureStep : public CaptureStepTask, public testing::WithParamInterface<CaptureStepCase> {};

TEST_P(CaptureStep, WalksWanThenLanOnceAndStopsWhatRuns)
{
    const CaptureStepCase& c = GetParam();
    start_at_capture_step();
    auto wan_timer = expect_request(CAPTURE_WAN, "eth1");
    ASSERT_TRUE(wan_timer);
    ASSERT_NO_FATAL_FAILURE(answer(c.wan, CAPTURE_WAN, *wan_timer));
    auto lan_timer = expect_request(CAPTURE_LAN, "eth0");
    ASSERT_TRUE(lan_timer);
    if (c.wan == Answer::NONE) {
        // The late answer of the WAN request is not the LAN request's.
        send(MSG_CAPTURE_STARTED, {1, CAPTURE_WAN}, 0, 1, 0);
        EXPECT_TRUE(drv.quiet(300)) << "no line up before the LAN answer";
    }
    ASSERT_NO_FATAL_FAILURE(answer(c.lan, CAPTURE_LAN, *lan_timer));
    ASSERT_TRUE(drv.wait_for(MSG_LINE_UP)) << task->err();
    EXPECT_TRUE(capture.quiet(300)) << "the LAN capture is asked for once";

    send(MSG_LINE_DEACTIVATE, {}, 0);
    for (uint8_t context : c.stops) {
        auto stop = capture.wait_for(MSG_CAPTURE_STOP);
        ASSERT_TRUE(stop) << task->err();
        EXPECT_EQ(stop->body, Bytes{context});
        send(MSG_CAPTURE_ENDED, {context}, 0, 1, 0);
    }
    auto ended = line_status(common, 10000);
    ASSERT_TRUE(ended) << task->err();
    EXPECT_EQ(Bytes(ended->body.begin(), ended->body.begin() + 2), (Bytes{1, 0}));
    EXPECT_TRUE(capture.quiet(100)) << "no stop of a capture that does not run";
}

INSTANTIATE_TEST_SUITE_P(LineModeCtrl, CaptureStep, testing::ValuesIn(capture_step_cases), kit::RowName());

// A deactivation while the start is awaited: the step's timer goes, the
// capture is stopped like a running one, and the start's late answer
// changes nothing.
TEST_F(CaptureStepTask, DeactivationWhileTheStartIsAwaited)
{
    start_at_capture_step();
    auto timer = expect_request(CAPTURE_WAN, "eth1");
    ASSERT_TRUE(timer);
    send(MSG_LINE_DEACTIVATE, {}, 0);
    auto stopped = slot0.next_stop();
    ASSERT_TRUE(stopped);
    EXPECT_EQ(*stopped, timer->handle);
    auto stop = capture.wait_for(MSG_CAPTURE_STOP);
    ASSERT_TRUE(stop);
    EXPECT_EQ(stop->body, Bytes{CAPTURE_WAN});
    send(MSG_CAPTURE_STARTED, {1, CAPTURE_WAN}, 0, 1, 0);
    send(MSG_CAPTURE_ENDED, {CAPTURE_WAN}, 0, 1, 0);
    auto ended = line_status(common);
    ASSERT_TRUE(ended) << task->err();
    EXPECT_EQ(Bytes(ended->body.begin(), ended->body.begin() + 2), (Bytes{0, 6}));
    EXPECT_TRUE(capture.quiet(100)) << "no LAN capture after the deactivation";
}

// An MDI analysis whose request the capture task answers without a
// capture: refused (229 {0}) or a worker that fails before it captures (its
// end alone), after the test's stop or without one. The answer ends the MDI
// capture and nothing else: the start is not sent once more, and the
// teardown stops no capture.
struct MdiAnswerCase : kit::NamedRow {
    bool stopped_first;
    Answer answer;
};

const MdiAnswerCase mdi_answer_cases[] = {
    {"RefusedAfterTheStop", true, Answer::REFUSED},
    {"WorkerFailsAfterTheStop", true, Answer::SETUP_FAILED},
    {"Refused", false, Answer::REFUSED},
    {"WorkerFails", false, Answer::SETUP_FAILED},
};

class MdiAnswer : public CaptureStepTask, public testing::WithParamInterface<MdiAnswerCase> {};

TEST_P(MdiAnswer, EndsTheMdiCaptureOnly)
{
    const MdiAnswerCase& c = GetParam();
    start_line_up();
    send(MSG_MDI_START, {0, 0, 0, 1, 0, 30, 239, 1, 2, 3}, 0, 2, 5);
    auto request = capture.wait_for(MSG_CAPTURE_START);
    ASSERT_TRUE(request) << task->err();
    ASSERT_EQ(request->body[0], CAPTURE_WAN);
    if (c.stopped_first) {
        send(MSG_MDI_STOP, {}, 0, 2, 5);
        auto stop = capture.wait_for(MSG_CAPTURE_STOP);
        ASSERT_TRUE(stop) << task->err();
        EXPECT_EQ(stop->body, Bytes{CAPTURE_WAN});
    }
    if (c.answer == Answer::REFUSED)
        send(MSG_CAPTURE_STARTED, {0, CAPTURE_WAN}, 0, 1, 0);
    else
        send(MSG_CAPTURE_ENDED, {CAPTURE_WAN}, 0, 1, 0);
    EXPECT_TRUE(capture.quiet(300)) << "the MDI start is sent once";

    send(MSG_LINE_DEACTIVATE, {}, 0);
    auto ended = line_status(common);
    ASSERT_TRUE(ended) << task->err();
    EXPECT_EQ(Bytes(ended->body.begin(), ended->body.begin() + 2), (Bytes{1, 0}));
    EXPECT_TRUE(capture.quiet(100)) << "no stop of an MDI capture that does not run";
}

INSTANTIATE_TEST_SUITE_P(LineModeCtrl, MdiAnswer, testing::ValuesIn(mdi_answer_cases), kit::RowName());

} // namespace
