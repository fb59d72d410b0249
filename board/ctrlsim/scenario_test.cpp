// The scenario language and the decoded log lines of the controller
// simulator.
#include "frame_text.h"
#include "scenario.h"

#include <cstring>
#include <gtest/gtest.h>

namespace {

using Bytes = std::vector<uint8_t>;

struct GoodLine {
    const char* name;
    const char* line;
    StepKind kind;
    uint16_t type;
    Bytes ctrl;
    Bytes bytes;
    int ms;
};

const GoodLine good_lines[] = {
    {"SendWithBody", "send 14 0 1 2 01 02 03 04", StepKind::SEND, 14, {0, 1, 2}, {1, 2, 3, 4}, 0},
    {"SendJoinedHexAndComment", "  send 221 0 0 255 00FfA0 # DPRAM", StepKind::SEND, 221, {0, 0, 255}, {0, 0xff, 0xa0}, 0},
    {"SendEmptyBody", "send 104 0 3 7", StepKind::SEND, 104, {0, 3, 7}, {}, 0},
    {"RawShortFrame", "raw 0e 00 05", StepKind::RAW, 0, {0, 0, 0}, {0x0e, 0, 5}, 0},
    {"RawEmpty", "raw", StepKind::RAW, 0, {0, 0, 0}, {}, 0},
    {"ExpectDefaultTime", "expect 15", StepKind::EXPECT, 15, {0, 0, 0}, {}, 5000},
    {"ExpectFractionOfSecond", "expect 209 0.25", StepKind::EXPECT, 209, {0, 0, 0}, {}, 250},
    {"Sleep", "sleep 300", StepKind::SLEEP, 0, {0, 0, 0}, {}, 300},
    {"StallZero", "stall 0", StepKind::STALL, 0, {0, 0, 0}, {}, 0},
};

class ScenarioGoodLine : public testing::TestWithParam<GoodLine> {};

TEST_P(ScenarioGoodLine, GivesItsStep)
{
    const GoodLine& row = GetParam();
    std::optional<Step> step;
    ASSERT_EQ(parse_scenario_line(row.line, &step), nullptr);
    ASSERT_TRUE(step);
    EXPECT_EQ(step->kind, row.kind);
    EXPECT_EQ(step->type, row.type);
    EXPECT_EQ(Bytes(step->ctrl, step->ctrl + 3), row.ctrl);
    EXPECT_EQ(step->bytes, row.bytes);
    EXPECT_EQ(step->ms, row.ms);
}

INSTANTIATE_TEST_SUITE_P(Lines, ScenarioGoodLine, testing::ValuesIn(good_lines),
                         [](const testing::TestParamInfo<GoodLine>& info) { return info.param.name; });

struct BadLine {
    const char* name;
    std::string line;
};

const BadLine bad_lines[] = {
    {"UnknownStep", "receive 14"},
    {"SendWithoutTctrl", "send 14 0 1"},
    {"TypeAbove16Bits", "send 65536 0 0 0"},
    {"NegativeType", "send -1 0 0 0"},
    {"TctrlAboveByte", "send 14 0 256 0"},
    {"TctrlNotDecimal", "send 14 0 0x1 0"},
    {"OddHexDigits", "send 14 0 0 0 012"},
    {"NotHex", "send 14 0 0 0 0g"},
    {"BodyBeyondLink", "send 14 0 0 0 " + std::string(2 * 2068, 'a')},
    {"RawBeyondLink", "raw " + std::string(2 * 2075, '0')},
    {"ExpectWithoutType", "expect"},
    {"ExpectZeroSeconds", "expect 16 0"},
    {"ExpectWordSeconds", "expect 16 soon"},
    {"ExpectExtraWord", "expect 16 1 2"},
    {"SleepWithoutTime", "sleep"},
    {"SleepNegative", "sleep -5"},
    {"StallFraction", "stall 1.5"},
    {"StallAboveHour", "stall 3600001"},
};

class ScenarioBadLine : public testing::TestWithParam<BadLine> {};

TEST_P(ScenarioBadLine, IsRefusedWithAReason)
{
    std::optional<Step> step;
    const char* fault = parse_scenario_line(GetParam().line, &step);
    ASSERT_NE(fault, nullptr);
    EXPECT_GT(strlen(fault), 0u);
    EXPECT_FALSE(step);
}

INSTANTIATE_TEST_SUITE_P(Lines, ScenarioBadLine, testing::ValuesIn(bad_lines),
                         [](const testing::TestParamInfo<BadLine>& info) { return info.param.name; });

TEST(ScenarioLine, BlankAndCommentLinesGiveNoStep)
{
    for (const char* line : {"", "   ", "# send 14 0 0 0", "\t# only a comment"}) {
        std::optional<Step> step;
        EXPECT_EQ(parse_scenario_line(line, &step), nullptr) << line;
        EXPECT_FALSE(step) << line;
    }
}

TEST(SendFrame, HeadIsLittleEndianWithLengthOfTctrlAndBody)
{
    std::optional<Step> step;
    ASSERT_EQ(parse_scenario_line("send 290 9 8 7 aa bb", &step), nullptr);
    EXPECT_EQ(send_frame(*step), (Bytes{0x22, 0x01, 0x05, 0x00, 9, 8, 7, 0xaa, 0xbb}));
}

TEST(FrameText, NamesTheTypeAndShowsTctrlAndBody)
{
    EXPECT_EQ(frame_text(Direction::TO_LINUX, {221, 0, 4, 0, 0, 1, 2, 0}),
              "ctrl -> linux  221 MSG_DPRAM_CTRL  tCtrl 0 1 2  body 00");
    EXPECT_EQ(frame_text(Direction::FROM_LINUX, {0x2a, 0x2a, 3, 0, 5, 6, 7}),
              "linux -> ctrl  10794 ?  tCtrl 5 6 7  body -");
}

TEST(FrameText, MarksFramesThatBreakTheHeadRules)
{
    EXPECT_EQ(frame_text(Direction::FROM_LINUX, {209, 0, 3}), "linux -> ctrl  short frame (3 bytes): d1 00 03");
    EXPECT_EQ(frame_text(Direction::FROM_LINUX, {209, 0, 9, 0, 0, 0, 0, 1}),
              "linux -> ctrl  209 MSG_DISPLAY_BITMAP_DONE  tCtrl 0 0 0  body 01  (length field 9, frame of 8 bytes)");
}

} // namespace
