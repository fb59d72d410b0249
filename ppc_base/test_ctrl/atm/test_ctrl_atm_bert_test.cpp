// The ATM bit error rate test with the test playing atm_bert through its
// queue: the start, the relayed insertions and reports, the stop.
#include "test_ctrl_fixture.h"

#include "byte_order.h"
#include "msg_types.h"
#include "named_rows.h"

using kit::Bytes;
using tc::StartBody;

namespace {

constexpr uint8_t TYPE_ATM_BERT = 10;

StartBody bert_start(uint8_t pattern, uint16_t block_len)
{
    StartBody body(TYPE_ATM_BERT);
    body.le16(1, 0x0123).byte(3, 8).byte(4, pattern).le16(5, 0x00FF).le16(7, block_len).le32(9, 1000000);
    return body;
}

class AtmBertTest : public tc::TestCtrlTask {
protected:
    void from_bert(uint16_t type, const Bytes& body) { kit::send_to_slot(TEST_CTRL, type, body, 2, 1, 2); }

    kit::SlotQueue bert{ATM_BERT};
};

// The parameters go to atm_bert big-endian; insertions and reports are
// relayed; the stop ends the test once atm_bert has stopped.
TEST_F(AtmBertTest, RunsInAtmBertUntilStopped)
{
    start();
    send(MSG_TEST_START, bert_start(9, 48).bytes, 1, 2);
    auto started = bert.read();
    ASSERT_TRUE(started);
    EXPECT_EQ(started->type, MSG_ATM_BERT_START);
    EXPECT_EQ(Bytes(started->ctrl, started->ctrl + 3), (Bytes{2, 1, 2}));
    EXPECT_EQ(started->body, (Bytes{0x01, 0x23, 8, 9, 0x00, 0xFF, 0, 48, 0x00, 0x0F, 0x42, 0x40}));

    send(MSG_ATM_BERT_INSERT_ERRORS, {3}, 1, 2);
    auto insert = bert.read();
    ASSERT_TRUE(insert);
    EXPECT_EQ(insert->type, MSG_ATM_BERT_INSERT_ERRORS);
    EXPECT_EQ(insert->body, Bytes{3});

    from_bert(MSG_ATM_BERT_RESULT, {1, 0x01, 0x02, 0x03, 0x04, 0, 0, 0, 5, 0x01, 0x02, 0, 1});
    auto report = drv.read();
    ASSERT_TRUE(report);
    EXPECT_EQ(report->type, MSG_ATM_BERT_RESULT);
    EXPECT_EQ(report->body, (Bytes{1, 0x04, 0x03, 0x02, 0x01, 5, 0, 0, 0, 0x02, 0x01, 1, 0}));

    send(MSG_TEST_STOP, {}, 1, 2);
    auto stop = bert.read();
    ASSERT_TRUE(stop);
    EXPECT_EQ(stop->type, MSG_ATM_BERT_STOP);
    EXPECT_TRUE(drv.quiet(200)) << "the result waits for atm_bert";
    from_bert(MSG_ATM_BERT_STOPPED, {0, 0, 0, 0});
    auto shown = expect_result({1, 6, 1, 0, 0, 0});
    ASSERT_TRUE(shown);
    EXPECT_EQ(result(common)->body, shown->body);
}

// atm_bert ending the test by itself: the preset and ok 0.
TEST_F(AtmBertTest, EndedByAtmBertKeepsThePreset)
{
    start();
    send(MSG_TEST_START, bert_start(0, 48).bytes, 1, 2);
    ASSERT_TRUE(bert.wait_for(MSG_ATM_BERT_START));
    from_bert(MSG_ATM_BERT_STOPPED, {0, 0, 0, 0});
    expect_result({0, 52, 1, 0, 0, 0});
}

// A stop that atm_bert never answers still ends the test.
TEST_F(AtmBertTest, UnansweredStopEndsByTheWatchdog)
{
    start();
    send(MSG_TEST_START, bert_start(0, 48).bytes, 1, 2);
    ASSERT_TRUE(bert.wait_for(MSG_ATM_BERT_START));
    send(MSG_TEST_STOP, {}, 1, 2);
    auto watchdog = timer_of_kind(TIMER_KIND_KILL);
    ASSERT_TRUE(watchdog);
    slot0.expire(*watchdog);
    expect_result({1, 6, 1, 0, 0, 0});
}

struct RefusedCase : kit::NamedRow {
    uint8_t pattern;
    uint16_t block_len;
};

const RefusedCase refused_cases[] = {
    {"PatternAboveTheTable", 11, 48}, {"BlockLengthZero", 0, 0}, {"BlockLengthNotWords", 0, 50}};

class AtmBertRefused : public AtmBertTest, public testing::WithParamInterface<RefusedCase> {};

TEST_P(AtmBertRefused, EndsAtTheStart)
{
    start();
    send(MSG_TEST_START, bert_start(GetParam().pattern, GetParam().block_len).bytes, 1, 2);
    expect_result({0, 3, 1, 0, 0, 0});
    EXPECT_TRUE(bert.quiet(300));
}

INSTANTIATE_TEST_SUITE_P(TestCtrl, AtmBertRefused, testing::ValuesIn(refused_cases), kit::RowName());

// An insertion without a running test is dropped.
TEST_F(AtmBertTest, InsertionWithoutTestIsDropped)
{
    start();
    send(MSG_ATM_BERT_INSERT_ERRORS, {3}, 1, 2);
    EXPECT_TRUE(bert.quiet(300));
}

} // namespace
