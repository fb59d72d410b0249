// The hold test: no program; it announces itself and holds until stopped.
#include "test_ctrl_fixture.h"

#include "msg_types.h"
#include "named_rows.h"

#include <cstring>

using kit::Bytes;
using tc::StartBody;

namespace {

class HoldTest : public tc::TestCtrlTask {};

struct StopCase : kit::NamedRow {
    bool text_command;
};

const StopCase stop_cases[] = {{"Stop", false}, {"TextStop", true}};

// Both ways of stopping must give the same result, so one body serves them.
class HoldTestStop : public HoldTest, public testing::WithParamInterface<StopCase> {};

} // namespace

// Messages of other tests' kinds leave it holding; the stop is its success.
TEST_P(HoldTestStop, HoldsUntilStoppedAndSucceeds)
{
    start();
    Bytes start_body = StartBody(tc::TYPE_HOLD).bytes;
    send(MSG_TEST_START, start_body, 0, 6);
    EXPECT_EQ(common.read()->body, start_body);
    auto started = drv.read();
    ASSERT_TRUE(started);
    EXPECT_EQ(started->type, MSG_HOLD_TEST_STARTED);
    // The last two bytes repeat the 0 and 6 that the start was sent with.
    EXPECT_EQ(Bytes(started->ctrl, started->ctrl + 3), (Bytes{2, 0, 6}));
    EXPECT_EQ(started->body, (Bytes{0, 0, 0, 0}));

    // None of these may move the state: an end of program means nothing here, and a second start
    // for the running test must bring no second announcement.
    send(MSG_TRANSFER_PROGRESS, Bytes(21, 0), 0, 6);
    send(MSG_TEST_PROGRAM_ENDED, Bytes(8, 0), 0, 6);
    send(MSG_TEST_START, start_body, 0, 6);
    EXPECT_TRUE(drv.quiet(200));

    if (GetParam().text_command) {
        const char* words[] = {"TC-test-stop", "0", "6"};
        // Byte 0 counts the words and each word has a field of 25 bytes, so the three begin at 1,
        // 26 and 51. The zeroed body pads them.
        Bytes body(251, 0);
        body[0] = 3;
        for (int k = 0; k < 3; ++k)
            memcpy(body.data() + 1 + 25 * k, words[k], strlen(words[k]));
        kit::send_to_slot(TEST_CTRL, MSG_TEXT_COMMAND, body);
    } else {
        send(MSG_TEST_STOP, {}, 0, 6);
    }
    auto shown = drv.read();
    ASSERT_TRUE(shown);
    ASSERT_EQ(shown->type, MSG_TEST_RESULT);
    // A stop gives ok 1 here, and the program bytes stay 0 since none ran.
    EXPECT_EQ(tc::head6(*shown), (Bytes{1, 6, 1, 0, 0, 0}));
    EXPECT_EQ(result(common)->body, shown->body);
    EXPECT_TRUE(standins.runs().empty());

    // The same 0 and 6 are used again, so an answer shows that the first test let go of its
    // record.
    send(MSG_TEST_START, StartBody(23).bytes, 0, 6);
    EXPECT_EQ(result(drv)->body[1], 3) << "a new test on the freed record";
}

INSTANTIATE_TEST_SUITE_P(TestCtrl, HoldTestStop, testing::ValuesIn(stop_cases), kit::RowName());
