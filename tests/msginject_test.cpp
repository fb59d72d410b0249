// msginject packs its words into text command message 41 and routes it by
// the first word's prefix.
#include "board_build.h"
#include "board_kit.h"
#include "msg_types.h"
#include "processes.h"

#include <gtest/gtest.h>

namespace {

// msginject is run as a child process while the test holds the message queue of the task that
// should receive its words. The body read from that queue is a count byte followed by ten fields
// of 25 bytes, and word() takes one field back out as text. A queue has to exist before run() is
// called, since sending to a missing one ends the program with an error.
std::string word(const kit::RawMsg& msg, int k)
{
    // k counts from 1, so word 2 starts at 1 + 25 = 26. strnlen stays inside the field even if no
    // zero byte ends it.
    const char* slot = reinterpret_cast<const char*>(msg.body.data() + 1 + (k - 1) * 25);
    return std::string(slot, strnlen(slot, 25));
}

int run(const std::vector<std::string>& words)
{
    kit::Program p(kit::board_command("msginject"), words);
    return p.wait(5000).value_or(-100);
}

} // namespace

TEST(Msginject, PacksTheWordsByteForByte)
{
    kit::BoardRoot root;
    kit::SlotQueue line_mode(LINE_MODE_CTRL);
    ASSERT_EQ(run({"LC-pppd-ip-up", "0"}), 0);
    auto msg = line_mode.read(2000);
    ASSERT_TRUE(msg);
    EXPECT_EQ(msg->type, MSG_TEXT_COMMAND);
    // Three control bytes and the 251 bytes of the body.
    EXPECT_EQ(msg->length, 254);
    ASSERT_EQ(msg->body.size(), 251u);
    kit::Bytes expected(251, 0);
    expected[0] = 2;
    memcpy(expected.data() + 1, "LC-pppd-ip-up", 13);
    expected[26] = '0';
    // Comparing the whole body also proves that the unused bytes are zero.
    EXPECT_EQ(msg->body, expected);
}

TEST(Msginject, CutsLongWordsAndExtraWords)
{
    kit::BoardRoot root;
    kit::SlotQueue test_ctrl(TEST_CTRL);
    // 30 characters, of which 24 fit: the field's last byte, body[25], stays zero.
    std::vector<std::string> words{"TC-" + std::string(27, 'w')};
    // Together with the long word this makes twelve, two more than the message holds.
    for (int i = 2; i <= 12; ++i)
        words.push_back(std::to_string(i));
    ASSERT_EQ(run(words), 0);
    auto msg = test_ctrl.read(2000);
    ASSERT_TRUE(msg);
    EXPECT_EQ(msg->body[0], 10);
    EXPECT_EQ(word(*msg, 1), words[0].substr(0, 24));
    EXPECT_EQ(msg->body[25], 0);
    EXPECT_EQ(word(*msg, 10), "10");
}

struct Route {
    const char* word;
    uint32_t slot;
};

// GoogleTest finds this by argument lookup and shows the word when a case fails, not the struct's
// bytes.
void PrintTo(const Route& c, std::ostream* os) { *os << c.word; }


class MsginjectRoute : public testing::TestWithParam<Route> {};

TEST_P(MsginjectRoute, GoesToTheTaskOfItsPrefix)
{
    kit::BoardRoot root;
    kit::SlotQueue queue(GetParam().slot);
    ASSERT_EQ(run({GetParam().word}), 0);
    auto msg = queue.read(2000);
    ASSERT_TRUE(msg);
    EXPECT_EQ(word(*msg, 1), GetParam().word);
}

// The prefix is matched with its case, so "tc-lower" goes to the timer task, just as a word
// without a known prefix does.
const Route routes[] = {
    {"TC-stop", TEST_CTRL}, {"LC-dhcp", LINE_MODE_CTRL}, {"CC-x", COMMON_CTRL},
    {"XC-y", XDSL_CTRL},    {"tc-lower", TIMER_TASK},   {"other", TIMER_TASK},
};

INSTANTIATE_TEST_SUITE_P(Prefixes, MsginjectRoute, testing::ValuesIn(routes),
                         [](const testing::TestParamInfo<Route>& item) {
                             std::string name = item.param.word;
                             for (char& c : name)
                                 c = isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             return name;
                         });

TEST(Msginject, WithoutWordsPrintsTheVersionAndSendsNothing)
{
    kit::BoardRoot root;
    kit::SlotQueue slot0(TIMER_TASK);
    kit::Program p(kit::board_command("msginject"), {});
    EXPECT_EQ(p.wait(5000), 1);
    EXPECT_EQ(p.out(), "0.9.14 (K73T9)\n");
    EXPECT_TRUE(slot0.quiet(200));
}

TEST(Msginject, FailsWhenTheQueueDoesNotExist)
{
    kit::BoardRoot root;
    kit::Program p(kit::board_command("msginject"), {"TC-start", "0"});
    EXPECT_EQ(p.wait(5000), 1);
    EXPECT_NE(p.err().find("Cannot open fifo"), std::string::npos);
}
