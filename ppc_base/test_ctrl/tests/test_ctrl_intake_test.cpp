// Message intake of test_ctrl: ids, test types, refusals and the test-id pool.
#include "test_ctrl_fixture.h"

#include "byte_order.h"
#include "msg_types.h"
#include "named_rows.h"

using kit::Bytes;
using tc::StartBody;

namespace {

class Intake : public tc::TestCtrlTask {
protected:
    void SetUp() override { start(); }

    // A start of an unknown type on valid ids: its copy and its result are
    // the next messages, so anything a message before it caused shows first.
    void expect_only_marker_follows(bool refusal_expected_before = false)
    {
        send(MSG_TEST_START, StartBody(23).bytes, 0, 0);
        auto copy = common.read();
        ASSERT_TRUE(copy);
        EXPECT_EQ(copy->type, MSG_TEST_START);
        EXPECT_EQ(copy->body[0], 23);
        auto marker = drv.read();
        ASSERT_TRUE(marker);
        EXPECT_EQ(marker->type, MSG_TEST_RESULT);
        EXPECT_EQ(marker->body[1], 3) << (refusal_expected_before ? "" : "a message came before the marker");
    }

    std::optional<kit::RawMsg> request_id(uint8_t line_mode_id, uint32_t token)
    {
        Bytes body(5);
        put_be32(body.data(), token);
        body[4] = DRV_COMM;
        kit::send_to_slot(TEST_CTRL, MSG_TEST_ID_REQ, body, 0, line_mode_id, 0);
        return drv.wait_for(MSG_TEST_ID_ASSIGNED);
    }
};

struct BadIdCase : kit::NamedRow {
    uint16_t type;
    uint8_t line_mode_id;
    uint8_t test_id;
    int refusal; // result code of the refusal, or -1: no answer
};

class BadIds : public Intake, public testing::WithParamInterface<BadIdCase> {};

const BadIdCase bad_id_cases[] = {
    {"StartLineModeId2", MSG_TEST_START, 2, 1, 41},
    {"StartTestId8", MSG_TEST_START, 0, 8, 42},
    {"StartBothBadGetsLineModeError", MSG_TEST_START, 5, 9, 41},
    {"StopIsDropped", MSG_TEST_STOP, 2, 1, -1},
    {"ExtendedStartIsDropped", MSG_TEST_START_EXT, 2, 1, -1},
};

} // namespace

TEST_P(BadIds, RefusedToTheControllerOnly)
{
    const BadIdCase& c = GetParam();
    send(c.type, tc::ping_start(1, 1000, 64, 1).bytes, c.line_mode_id, c.test_id);
    if (c.refusal >= 0) {
        auto refusal = drv.read();
        ASSERT_TRUE(refusal);
        EXPECT_EQ(refusal->type, MSG_TEST_RESULT);
        EXPECT_EQ(refusal->body.size(), 8u);
        EXPECT_EQ(Bytes(refusal->body.begin(), refusal->body.begin() + 3), (Bytes{0, uint8_t(c.refusal), 1}));
        EXPECT_EQ(Bytes(refusal->ctrl, refusal->ctrl + 3), (Bytes{2, c.line_mode_id, c.test_id}));
    }
    expect_only_marker_follows();
    EXPECT_TRUE(standins.runs().empty());
}

INSTANTIATE_TEST_SUITE_P(TestCtrl, BadIds, testing::ValuesIn(bad_id_cases), kit::RowName());

TEST_F(Intake, UnknownTypeEndsAtOnceAndFreesTheId)
{
    for (int round = 0; round < 2; ++round) {
        send(MSG_TEST_START, StartBody(23).bytes, 1, 6);
        auto copy = common.read();
        ASSERT_TRUE(copy);
        EXPECT_EQ(copy->type, MSG_TEST_START);
        auto counted = result(common);
        auto shown = result(drv);
        ASSERT_TRUE(counted && shown);
        EXPECT_EQ(tc::head6(*shown), (Bytes{0, 3, 1, 0, 0, 0}));
        EXPECT_EQ(counted->body, shown->body);
        EXPECT_EQ(Bytes(shown->ctrl, shown->ctrl + 3), (Bytes{2, 1, 6}));
    }
}

// The retired type is refused as a wrong test: counted once, ended once.
TEST_F(Intake, RetiredTestTypeIsRefusedAsWrongTest)
{
    for (uint8_t type : {19}) {
        send(MSG_TEST_START, StartBody(type).bytes, 0, 2);
        auto copy = common.read();
        ASSERT_TRUE(copy);
        EXPECT_EQ(copy->type, MSG_TEST_START);
        auto counted = common.read();
        ASSERT_TRUE(counted);
        EXPECT_EQ(tc::head6(*counted), (Bytes{0, 3, 1, 0, 0, 0})) << int(type);
        auto shown = result(drv);
        ASSERT_TRUE(shown);
        EXPECT_EQ(shown->body[1], 3) << int(type);
    }
}

// A start that starts nothing is not counted, as no result would follow;
// the idle record refuses a stop.
TEST_F(Intake, StartOfTypeNoneIsNotCountedAndItsStopRefused)
{
    send(MSG_TEST_START, StartBody(0).bytes, 0, 3);
    send(MSG_TEST_STOP, {}, 0, 3);
    auto refusal = drv.read();
    ASSERT_TRUE(refusal);
    EXPECT_EQ(tc::head6(*refusal), (Bytes{0, 42, 1, 0, 0, 0}));
    EXPECT_EQ(Bytes(refusal->ctrl, refusal->ctrl + 3), (Bytes{2, 0, 3}));
    expect_only_marker_follows(true);
}

TEST_F(Intake, ExtendedStartIsEchoedAndCountedOnce)
{
    Bytes body = StartBody(23).bytes;
    send(MSG_TEST_START_EXT, body, 0, 1);
    auto copy = common.read();
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->type, MSG_TEST_START_EXT);
    EXPECT_EQ(result(common)->body[1], 3);
    // An unknown type is not echoed; the result is all the controller gets.
    auto shown = drv.read();
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->type, MSG_TEST_RESULT);

    Bytes ping = tc::ping_start(1, 1000, 64, 1).bytes;
    send(MSG_TEST_START_EXT, ping, 0, 1);
    auto echo = drv.read();
    ASSERT_TRUE(echo);
    EXPECT_EQ(echo->type, MSG_TEST_START_EXT);
    EXPECT_EQ(echo->body, ping);
    EXPECT_EQ(Bytes(echo->ctrl, echo->ctrl + 3), (Bytes{2, 0, 1}));
    EXPECT_EQ(common.read()->type, MSG_TEST_START_EXT);
    EXPECT_TRUE(standins.wait_for_run("ping"));
    EXPECT_EQ(result(common)->body[1], 7);
}

TEST_F(Intake, TestIdPoolHandsOutFourIdsAndTakesBackEnded)
{
    for (uint8_t expected : {4, 5, 6, 7}) {
        auto answer = request_id(1, 0xA0B0C000u + expected);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->body, (Bytes{0xA0, 0xB0, 0xC0, expected, 1}));
        EXPECT_EQ(Bytes(answer->ctrl, answer->ctrl + 3), (Bytes{2, 1, expected}));
    }
    EXPECT_EQ(request_id(1, 9)->body[4], 0);
    EXPECT_EQ(request_id(0, 9)->body[4], 1) << "each line mode has its own pool";

    send(MSG_TEST_START, StartBody(23).bytes, 1, 5);
    ASSERT_TRUE(result(drv));
    auto again = request_id(1, 10);
    EXPECT_EQ(again->body[4], 1);
    EXPECT_EQ(again->ctrl[2], 5);
    EXPECT_EQ(request_id(1, 11)->body[4], 0);
}

// The answer to an outside program goes only to one that runs: sent to a
// queue without a reader it would end test_ctrl, and the id would be lost.
TEST_F(Intake, TestIdForAnOutsideProgramThatDoesNotRunIsNotTaken)
{
    kit::send_to_slot(TEST_CTRL, MSG_TEST_ID_REQ, {0, 0, 0, 1, uint8_t(EXT_VOIP_PROCESS)}, 0, 1, 0);
    auto answer = request_id(1, 2);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->body, (Bytes{0, 0, 0, 2, 1}));
    EXPECT_EQ(answer->ctrl[2], 4) << "the dropped request took no id";

    kit::SlotQueue voice(EXT_VOIP_PROCESS);
    kit::send_to_slot(TEST_CTRL, MSG_TEST_ID_REQ, {0, 0, 0, 3, uint8_t(EXT_VOIP_PROCESS)}, 0, 1, 0);
    auto to_voice = voice.wait_for(MSG_TEST_ID_ASSIGNED);
    ASSERT_TRUE(to_voice);
    EXPECT_EQ(to_voice->body, (Bytes{0, 0, 0, 3, 1}));
    EXPECT_EQ(to_voice->ctrl[2], 5);
}

// An id that the pool still holds is not taken back a second time when a
// record on it ends; otherwise the pool would hand it out twice.
TEST_F(Intake, EndedRecordOnAFreeIdDoesNotDoubleIt)
{
    send(MSG_TEST_START, StartBody(23).bytes, 0, 4);
    ASSERT_TRUE(result(drv));
    for (uint8_t expected : {4, 5, 6, 7})
        EXPECT_EQ(request_id(0, 1)->ctrl[2], expected);
    EXPECT_EQ(request_id(0, 1)->body[4], 0);
}

namespace {

struct ExtStartLengthCase : kit::NamedRow {
    size_t body_len;
    bool echoed; // else refused
};

// A frame to the controller holds 288 bytes with its 7-byte head.
const ExtStartLengthCase ext_start_length_cases[] = {
    {"Body281IsEchoed", 281, true},
    {"Body282IsRefused", 282, false},
    {"LongestBodyIsRefused", 395, false},
};

class ExtStartLength : public Intake, public testing::WithParamInterface<ExtStartLengthCase> {};

} // namespace

// The echo of a 129 longer than a frame to the controller would end
// drv_comm and with it the instrument: such a start is refused as it comes
// in, to the controller only, and nothing runs.
TEST_P(ExtStartLength, EchoFitsAFrameToTheController)
{
    const ExtStartLengthCase& c = GetParam();
    Bytes body = tc::ping_start(1, 1000, 64, 1).bytes;
    body.resize(c.body_len, 0xA5);
    send(MSG_TEST_START_EXT, body, 0, 1);
    auto answer = drv.read();
    ASSERT_TRUE(answer);
    EXPECT_EQ(Bytes(answer->ctrl, answer->ctrl + 3), (Bytes{2, 0, 1}));
    if (c.echoed) {
        EXPECT_EQ(answer->type, MSG_TEST_START_EXT);
        EXPECT_EQ(answer->body, body);
        EXPECT_EQ(common.read()->type, MSG_TEST_START_EXT);
        EXPECT_TRUE(standins.wait_for_run("ping"));
        return;
    }
    EXPECT_EQ(answer->type, MSG_TEST_RESULT);
    EXPECT_EQ(answer->body, (Bytes{0, 3, 1, 0, 0, 0, 0, 0}));
    expect_only_marker_follows(true);
    EXPECT_TRUE(standins.runs().empty());
}

INSTANTIATE_TEST_SUITE_P(TestCtrl, ExtStartLength, testing::ValuesIn(ext_start_length_cases), kit::RowName());

namespace {

struct ShortStartCase : kit::NamedRow {
    uint16_t type; // 9 or 129
    StartBody start;
    size_t body_len;
};

// Each one byte short of the fields its type reads, or shorter. Where the
// type's own check would refuse what the cut leaves, the fields before the
// cut are ones it takes, and the missing one would read as a value it takes
// too (ATM ping kind 0, no jitter-buffer emulator): only the body's length
// refuses the start.
const ShortStartCase short_start_cases[] = {
    {"PingTypeByteOnly", MSG_TEST_START, StartBody(2), 1},
    {"PingWithoutItsPathMtuMode", MSG_TEST_START, StartBody(2), 60},
    {"TracerouteWithoutItsLastByte", MSG_TEST_START, StartBody(3), 57},
    {"DownloadWithoutTheLastPasswordByte", MSG_TEST_START, StartBody(13), 216},
    {"AtmPingWithoutItsKind", MSG_TEST_START, StartBody(5).le16(1, 500).byte(3, 8).le16(4, 35).le32(6, 3), 10},
    {"VoipCallWithoutTheEmulatorByte", MSG_TEST_START, StartBody(11).text(1, 50, "100"), 51},
    {"IpTvWithoutItsCaching", MSG_TEST_START, StartBody(16), 157},
    {"ExtendedMdiWithoutItsLossByte", MSG_TEST_START_EXT, StartBody(18), 10},
    {"ExtendedAtmBertWithoutItsRate", MSG_TEST_START_EXT, StartBody(10), 9},
};

class ShortStart : public Intake, public testing::WithParamInterface<ShortStartCase> {};

} // namespace

// A start that ends inside its parameter area is refused as a wrong test:
// counted and ended once, no program, nothing echoed to the controller.
TEST_P(ShortStart, RefusedWithTheStartsErrorResult)
{
    const ShortStartCase& c = GetParam();
    Bytes body = c.start.bytes;
    body.resize(c.body_len);
    send(c.type, body, 1, 3);
    EXPECT_EQ(common.read()->type, c.type);
    auto shown = drv.read();
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->type, MSG_TEST_RESULT) << "the start is not echoed";
    EXPECT_EQ(tc::head6(*shown), (Bytes{0, 3, 1, 0, 0, 0}));
    EXPECT_EQ(result(common)->body, shown->body);
    expect_only_marker_follows();
    EXPECT_TRUE(standins.runs().empty());
}

INSTANTIATE_TEST_SUITE_P(TestCtrl, ShortStart, testing::ValuesIn(short_start_cases), kit::RowName());
