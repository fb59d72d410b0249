// The intake of the controller's configuration messages through the
// task's queue: the line-mode id check, the copy for common_ctrl, the
// refusals and the messages that are ignored.
#include "lmc_fixture.h"

#include "msg_types.h"
#include "named_rows.h"
#include "records/lmc_records.h"
#include "text_command.h"

using kit::Bytes;
using lmc_test::LineConfig;
using lmc_test::LineConfigExt;

namespace {

class Intake : public lmc_test::LineModeTask {};

Bytes refusal(uint8_t cause)
{
    Bytes body(LINE_STATUS_LEN, 0);
    body[ST_CAUSE] = cause;
    return body;
}

struct BadIdCase : kit::NamedRow {
    uint16_t type;
    size_t body_len;
    uint8_t line_mode_id;
};

const BadIdCase bad_id_cases[] = {
    {"Config2", MSG_LINE_CONFIG, LINE_CONFIG_LEN, 2},
    {"ConfigExt3", MSG_LINE_CONFIG_EXT, LINE_CONFIG_EXT_LEN, 3},
    {"Deactivate255", MSG_LINE_DEACTIVATE, 0, 255},
};

class BadLineModeId : public Intake, public testing::WithParamInterface<BadIdCase> {};

} // namespace

// The refusal answers the controller alone: common_ctrl never counted it.
TEST_P(BadLineModeId, RefusedToTheControllerOnly)
{
    const BadIdCase& c = GetParam();
    start();
    send(c.type, Bytes(c.body_len, 0), c.line_mode_id);
    auto shown = line_status(drv);
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->body, refusal(41));
    EXPECT_EQ(Bytes(shown->ctrl, shown->ctrl + 3), (Bytes{1, c.line_mode_id, 8}));
    EXPECT_TRUE(common.quiet(300));
}

INSTANTIATE_TEST_SUITE_P(LineModeCtrl, BadLineModeId, testing::ValuesIn(bad_id_cases), kit::RowName());

// common_ctrl gets the configuration as it came; a refused validation is
// the final report, to both.
TEST_F(Intake, ConfigurationIsCopiedAndItsRefusalReported)
{
    start();
    LineConfig config(37, PROT_PPPOE);
    config.text(CFG_PPP_USER, CFG_PPP_USER_LEN, "anna");
    send(MSG_LINE_CONFIG, config.bytes, 0, 1, 5);
    auto copy = common.read();
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->type, MSG_LINE_CONFIG);
    EXPECT_EQ(copy->body, config.bytes);
    EXPECT_EQ(Bytes(copy->ctrl, copy->ctrl + 3), (Bytes{1, 0, 5}));
    send(MSG_LINE_CONFIG_EXT, Bytes(LINE_CONFIG_EXT_LEN, 0), 0);
    Bytes wrong_mode = refusal(1);
    auto shown = line_status(drv);
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->body, wrong_mode);
    EXPECT_EQ(Bytes(shown->ctrl, shown->ctrl + 3), (Bytes{1, 0, 8}));
    auto counted = line_status(common);
    ASSERT_TRUE(counted);
    EXPECT_EQ(counted->body, wrong_mode);
}

namespace {

struct ShortCase : kit::NamedRow {
    uint16_t type;
    size_t body_len;
};

const ShortCase short_cases[] = {
    {"ConfigOneByteShort", MSG_LINE_CONFIG, LINE_CONFIG_LEN - 1},
    {"ConfigEmpty", MSG_LINE_CONFIG, 0},
    {"ConfigExtOneByteShort", MSG_LINE_CONFIG_EXT, LINE_CONFIG_EXT_LEN - 1},
};

class ShortConfiguration : public Intake, public testing::WithParamInterface<ShortCase> {};

} // namespace

// A configuration too short to read is refused to the controller, is not
// counted by common_ctrl and activates nothing.
TEST_P(ShortConfiguration, IsRefusedUnread)
{
    const ShortCase& c = GetParam();
    start();
    send(c.type, Bytes(c.body_len, 0xff), 1);
    auto shown = line_status(drv);
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->body, refusal(1));
    EXPECT_EQ(Bytes(shown->ctrl, shown->ctrl + 3), (Bytes{1, 1, 8}));
    EXPECT_TRUE(common.quiet(300));
    EXPECT_TRUE(standins.runs().empty());
    EXPECT_NE(task->err().find("body bytes dropped"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(LineModeCtrl, ShortConfiguration, testing::ValuesIn(short_cases), kit::RowName());

namespace {

struct RunningShortCase : kit::NamedRow {
    uint16_t type;
    size_t body_len;
    bool kept; // a configuration (10.0.0.2) was kept aside for after the line's end
};

const RunningShortCase running_short_cases[] = {
    {"ConfigOneByteShort", MSG_LINE_CONFIG, LINE_CONFIG_LEN - 1, false},
    {"ConfigEmptyAfterAKeptOne", MSG_LINE_CONFIG, 0, true},
    {"ConfigExtOneByteShort", MSG_LINE_CONFIG_EXT, LINE_CONFIG_EXT_LEN - 1, false},
    {"ConfigExtShortAfterAKeptOne", MSG_LINE_CONFIG_EXT, 10, true},
};

class ShortConfigurationWhileUp : public Intake, public testing::WithParamInterface<RunningShortCase> {};

} // namespace

// A record whose line is up reports its own end: a configuration too short
// to read gets no 8 (the controller would take it for the line's end) and
// is only logged. What was stored or kept aside stays: after the line's end
// the activation request takes it, counted (the validation has changed the
// stored one, so its LAN address tells which it is).
TEST_P(ShortConfigurationWhileUp, IsDroppedAndTheLineRunsOn)
{
    const RunningShortCase& c = GetParam();
    start([] { lmc_test::seed_line_up(lmc_test::eth_static_line({192, 168, 1, 1})); });
    LineConfig expected = lmc_test::eth_static_line({192, 168, 1, 1});
    if (c.kept) {
        expected = lmc_test::eth_static_line({10, 0, 0, 2});
        send(MSG_LINE_CONFIG, expected.bytes, 0);
    }
    send(c.type, Bytes(c.body_len, 0xff), 0);
    ASSERT_TRUE(kit::eventually([&] { return task->err().find("body bytes dropped") != std::string::npos; }, 5000))
        << task->err();
    EXPECT_TRUE(drv.quiet(300)) << "no report for a line that runs";
    EXPECT_TRUE(common.quiet(0));

    send(MSG_LINE_DEACTIVATE, {}, 0);
    auto ended = line_status(drv);
    ASSERT_TRUE(ended) << task->err();
    EXPECT_EQ(ended->body, (Bytes{1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    ASSERT_TRUE(line_status(common));
    send(MSG_LINE_CONFIG_EXT, LineConfigExt().bytes, 0);
    auto counted = common.wait_for(MSG_LINE_CONFIG);
    ASSERT_TRUE(counted) << task->err();
    auto lan_address = [](const Bytes& config) {
        return Bytes(config.begin() + CFG_LAN_ADDR, config.begin() + CFG_LAN_ADDR + 4);
    };
    ASSERT_EQ(counted->body.size(), size_t(LINE_CONFIG_LEN));
    EXPECT_EQ(lan_address(counted->body), lan_address(expected.bytes));
}

INSTANTIATE_TEST_SUITE_P(LineModeCtrl, ShortConfigurationWhileUp, testing::ValuesIn(running_short_cases),
                         kit::RowName());

// Date and time, a capture status, a timer of line-mode id 2 and a text
// command of line-mode id 7 change nothing and answer nothing.
TEST_F(Intake, MessagesWithoutAnAnswer)
{
    start();
    send(MSG_DATE_TIME, Bytes(8, 1), 0, 0);
    send(MSG_CAPTURE_STATUS, Bytes(4, 0), 0);
    Bytes handle(12, 0);
    handle[6] = 2;
    send(MSG_TIMER_EXPIRED, handle, 0, 0, 0);
    send(MSG_TIMER_EXPIRED, Bytes(5, 0), 0, 0, 0);
    const char* words[] = {"LC-line-activate", "7"};
    tMsg* text = create_text_command(2, words);
    kit::send_to_slot(LINE_MODE_CTRL, MSG_TEXT_COMMAND, Bytes(msg_body(text), msg_body(text) + msg_body_len(text)));
    release_msg(&text);
    EXPECT_TRUE(drv.quiet(300));
    EXPECT_TRUE(common.quiet(0));
    EXPECT_TRUE(slot0.queue().quiet(0));
}
