// Text commands as msginject sends them: "TC-test-start" starts the canned
// MDI test through test_ctrl's own queue, "TC-test-stop" stops it.
#include "test_ctrl_fixture.h"

#include "board_build.h"
#include "msg_types.h"
#include "named_rows.h"

#include <cstring>
#include <vector>

using kit::Bytes;

namespace {

Bytes ctrl_of(const kit::RawMsg& msg) { return Bytes(msg.ctrl, msg.ctrl + 3); }

class TextCommands : public tc::TestCtrlTask {
protected:
    void inject(const std::vector<std::string>& words)
    {
        kit::Program msginject(kit::board_command("msginject"), words);
        auto status = msginject.wait(5000);
        ASSERT_TRUE(status);
        EXPECT_EQ(*status, 0) << msginject.err();
    }

    // The canned start on line mode 1, test id 5, as test_ctrl passes it
    // to common_ctrl and line_mode_ctrl.
    void expect_canned_start()
    {
        auto start_msg = common.read();
        ASSERT_TRUE(start_msg);
        EXPECT_EQ(start_msg->type, MSG_TEST_START);
        EXPECT_EQ(ctrl_of(*start_msg), (Bytes{2, 1, 5}));
        ASSERT_EQ(start_msg->body.size(), 217u);
        EXPECT_EQ(Bytes(start_msg->body.begin(), start_msg->body.begin() + 11),
                  (Bytes{18, 0, 3, 0, 1, 255, 255, 239, 0x10, 0x27, 1}));
        EXPECT_EQ(Bytes(start_msg->body.begin() + 11, start_msg->body.end()), Bytes(206, 0));

        auto request = line_mode.read();
        ASSERT_TRUE(request);
        EXPECT_EQ(request->type, MSG_MDI_START);
        EXPECT_EQ(ctrl_of(*request), (Bytes{2, 1, 5}));
        EXPECT_EQ(request->body, (Bytes{0, 0, 3, 1, 255, 255, 239, 0x27, 0x10, 1}));
    }

    kit::SlotQueue line_mode{LINE_MODE_CTRL};
};

} // namespace

// A start for a running test is ignored; the text stop ends it as a
// success, without a summary.
TEST_F(TextCommands, StartRunsTheCannedMdiTestAndStopEndsIt)
{
    start();
    inject({"TC-test-start", "1", "5"});
    expect_canned_start();

    inject({"TC-test-start", "1", "5"});
    EXPECT_TRUE(line_mode.quiet(200));
    EXPECT_TRUE(common.quiet(0));
    EXPECT_TRUE(drv.quiet(0));

    inject({"TC-test-stop", "1", "5"});
    auto stop = line_mode.read();
    ASSERT_TRUE(stop);
    EXPECT_EQ(stop->type, MSG_MDI_STOP);
    EXPECT_EQ(ctrl_of(*stop), (Bytes{2, 1, 5}));
    auto shown = drv.read();
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->type, MSG_TEST_RESULT);
    EXPECT_EQ(ctrl_of(*shown), (Bytes{2, 1, 5}));
    EXPECT_EQ(tc::head6(*shown), (Bytes{1, 6, 1, 0, 0, 0}));
    EXPECT_EQ(result(common)->body, shown->body);

    inject({"TC-test-start", "1", "5"});
    expect_canned_start();
}

struct BadIdCase : kit::NamedRow {
    std::vector<std::string> words;
};

const BadIdCase bad_id_cases[] = {
    {"StartLineModeTwo", {"TC-test-start", "2", "5"}},
    {"StartTestIdEight", {"TC-test-start", "0", "8"}},
    {"StartNegative", {"TC-test-start", "-1", "0"}},
    {"StopUnknownRecord", {"TC-test-stop", "0", "4"}},
    {"StopLineModeTwo", {"TC-test-stop", "2", "0"}},
};

class TextCommandBadIds : public TextCommands, public testing::WithParamInterface<BadIdCase> {};

// A bad id or a record that does not exist: no record, no answer.
TEST_P(TextCommandBadIds, AreNotAnswered)
{
    start();
    inject(GetParam().words);
    EXPECT_TRUE(drv.quiet(200));
    EXPECT_TRUE(common.quiet(0));
    EXPECT_TRUE(line_mode.quiet(0));
    EXPECT_FALSE(task->wait(0));
}

INSTANTIATE_TEST_SUITE_P(TestCtrl, TextCommandBadIds, testing::ValuesIn(bad_id_cases), kit::RowName());

namespace {

struct IgnoredStopCase : kit::NamedRow {
    tc::StartBody start;
    const char* axel_wait; // the download stalls after its complete run
};

tc::StartBody voip_call_start()
{
    tc::StartBody body(11);
    body.text(1, 50, "4711");
    return body;
}

const IgnoredStopCase ignored_stop_cases[] = {
    {"VoipWaitTest", tc::StartBody(12), ""},
    {"VoipCallTest", voip_call_start(), ""},
    {"TransferWhoseRunEnds", tc::download_start(tc::TYPE_FTP_DOWNLOAD, "h", "f", {}, 3), "signal"},
};

class IgnoredTextStop : public TextCommands, public testing::WithParamInterface<IgnoredStopCase> {};

} // namespace

// The VoIP tests and a test in an ending state take no "TC-test-stop"; the
// controller's stop still ends them.
TEST_P(IgnoredTextStop, OnlyTheControllersStopEndsTheTest)
{
    const IgnoredStopCase& c = GetParam();
    standins.set("axel", "WAIT", c.axel_wait);
    start();
    send(MSG_TEST_START, c.start.bytes, 1, 2);
    if (*c.axel_wait != '\0') {
        ASSERT_TRUE(timer_of_kind(TIMER_KIND_GRACE)) << "the run has ended";
    }
    kit::send_to_slot(TEST_CTRL, MSG_TEXT_COMMAND, tc::text_command({"TC-test-stop", "1", "2"}));
    EXPECT_FALSE(result(drv, 300)) << "the text stop was taken";
    send(MSG_TEST_STOP, {}, 1, 2);
    auto shown = result(drv);
    ASSERT_TRUE(shown);
    EXPECT_EQ(ctrl_of(*shown), (Bytes{2, 1, 2}));
}

INSTANTIATE_TEST_SUITE_P(TestCtrl, IgnoredTextStop, testing::ValuesIn(ignored_stop_cases), kit::RowName());

// Ids that are no numbers read as 0: the stop reaches the test on 0, 0.
TEST_F(TextCommands, StopIdsThatAreNoNumbersReadAsZero)
{
    start();
    send(MSG_TEST_START, tc::StartBody(7).bytes, 0, 0);
    inject({"TC-test-stop", "zero", "none"});
    auto shown = result(drv);
    ASSERT_TRUE(shown);
    EXPECT_EQ(ctrl_of(*shown), (Bytes{2, 0, 0}));
    EXPECT_EQ(shown->body[1], 6);
}
