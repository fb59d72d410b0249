// The debug utilities in-process: the trace mask, the hex text and its room,
// the assertion report and the time helpers.
#include "named_rows.h"
#include "qvdbg.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// The level is global to the process; resetting it on both sides keeps a raised or silenced mask
// from reaching the next test.
class Qvdbg : public testing::Test {
protected:
    void SetUp() override { qvdebug_level = QV_ERR; }
    void TearDown() override { qvdebug_level = QV_ERR; }
};

// Runs fn and returns what it wrote to standard output. One capture can be open at a time, so fn
// must not call printed itself.
std::string printed(const std::function<void()>& fn)
{
    testing::internal::CaptureStdout();
    fn();
    return testing::internal::GetCapturedStdout();
}

} // namespace

// A mask of two bits needs both in the level: at level 1, 3 & 1 is 1 and not 3, so "both" is held
// back. A mask of 0 asks for nothing and passes.
TEST_F(Qvdbg, DefaultMaskPrintsOnlyErrorsUntilTheLevelIsRaised)
{
    EXPECT_EQ(GET_DEBUG_LEVEL(), 1u);
    EXPECT_EQ(printed([] {
                  TRACE(QV_ERR, "err %d\n", 1);
                  TRACE(QV_PROGRESS, "progress\n");
                  TRACE(QV_ERR | QV_PROGRESS, "both\n");
                  TRACE(0, "always\n");
              }),
              "err 1\nalways\n");
    uint32_t old = 0;
    EXPECT_EQ(printed([&] { old = SET_DEBUG_LEVEL(3); }), "Debug level changed from 1 to 3\n");
    EXPECT_EQ(old, 1u);
    EXPECT_EQ(printed([] {
                  TRACE(QV_PROGRESS, "progress\n");
                  TRACE(QV_ERR | QV_PROGRESS, "both\n");
              }),
              "progress\nboth\n");
}

TEST_F(Qvdbg, LoweringTheLevelIsNotTracedUnderTheNewMask)
{
    // This first change prints its line outside the capture. The second one has nothing to print,
    // because level 1 lacks the progress bit its message needs.
    SET_DEBUG_LEVEL(3);
    EXPECT_EQ(printed([] { SET_DEBUG_LEVEL(1); }), "");
}

TEST_F(Qvdbg, InsertedTextIsPrintedAsItStandsAndLongLinesAreCut)
{
    // The conversions sit in an argument, not in the format, so they must come out unchanged; a
    // second formatting pass would look for arguments that are not there.
    EXPECT_EQ(printed([] { TRACE(QV_ERR, "answer %s\n", "nReturn=%d %s %n"); }), "answer nReturn=%d %s %n\n");
    std::string long_text(600, 'x');
    std::string out = printed([&] { TRACE(QV_ERR, "%s", long_text.c_str()); });
    // The 524-byte buffer keeps one byte for the terminator.
    EXPECT_EQ(out, std::string(523, 'x'));
}

struct RoomCase : kit::NamedRow {
    size_t room;
    const char* text;
    int result;
};

class BytesToSzRoom : public testing::TestWithParam<RoomCase> {};

TEST_P(BytesToSzRoom, TextNeverOutgrowsTheRoom)
{
    const RoomCase& c = GetParam();
    const uint8_t bytes[] = {0xAA, 0xBB, 0xCC};
    char text[32];
    // The filler shows any write beyond the room: text[c.room] is the first byte that must stay
    // '#'. A row's room therefore has to be below 32.
    memset(text, '#', sizeof text);
    EXPECT_EQ(BytesToSz(bytes, sizeof bytes, text, c.room), c.result);
    EXPECT_STREQ(text, c.text);
    EXPECT_EQ(text[c.room], '#');
}

// Seven is two bytes of three characters plus the terminator; the third byte would need 10. At
// exactly 10 all three are written, but the result is still 0, and only a spare character, as in
// 11, turns it to 1.
const RoomCase room_cases[] = {
    {"TwoBytesFitInSeven", 7, "AA BB ", 0},
    {"ThreeBytesFillTenExactly", 10, "AA BB CC ", 0},
    {"ThreeBytesLeaveRoomInEleven", 11, "AA BB CC ", 1},
    {"NothingFitsInThree", 3, "", 0},
};

INSTANTIATE_TEST_SUITE_P(Qvdbg, BytesToSzRoom, testing::ValuesIn(room_cases), kit::RowName());

TEST_F(Qvdbg, TracememCutsFortyBytesToTwentySixAfterAOneCharacterLabel)
{
    uint8_t bytes[40];
    for (int i = 0; i < 40; ++i)
        bytes[i] = uint8_t(i);
    std::string expected = "X L:40[";
    // The label leaves 81 - 1 = 80 characters. 26 bytes need 79 with the terminator and 27 would
    // need 82, so the rest becomes "...", while L: still gives the full 40.
    for (int i = 0; i < 26; ++i) {
        char hex[4];
        snprintf(hex, sizeof hex, "%.2X ", i);
        expected += hex;
    }
    expected += "...]\n";
    EXPECT_EQ(printed([&] { TRACEMEM("X", bytes, sizeof bytes); }), expected);
    EXPECT_EQ(printed([&] { TRACEMEM("X", bytes, 2); }), "X L:2[00 01 ]\n");
}

TEST_F(Qvdbg, AssertionIsTracedAndNeverFatal)
{
    EXPECT_EQ(printed([] { ASSERT_HANDLER("ifxa_pipe.cpp", 42); }), "Assertion failed (ifxa_pipe.cpp: 42)\n");
    // The report is an ordinary QV_ERR trace, so a level of 0 silences it.
    qvdebug_level = 0;
    EXPECT_EQ(printed([] { ASSERT_HANDLER("ifxa_pipe.cpp", 42); }), "");
}

TEST_F(Qvdbg, TimevalSubtractCarriesMicroseconds)
{
    // 100 is less than 900000, so one second is moved: y becomes {4, -100000}, and the difference
    // is 1 s and 100100 us.
    timeval x{5, 100}, y{3, 900000}, r{};
    EXPECT_EQ(timeval_subtract(&r, &x, &y), 0);
    EXPECT_EQ(r.tv_sec, 1);
    EXPECT_EQ(r.tv_usec, 100100);
    EXPECT_EQ(timeval_to_ms(&r), 1100);

    // An earlier first time gives the result 1 and negative seconds.
    timeval a{3, 0}, b{5, 0};
    EXPECT_EQ(timeval_subtract(&r, &a, &b), 1);
    EXPECT_EQ(r.tv_sec, -2);

    // More than a second of microseconds is carried over: 2500000 adds 2 s to the 1 s and leaves
    // 500000 us, 3500 ms in all.
    timeval big{1, 2500000}, small{0, 0};
    EXPECT_EQ(timeval_subtract(&r, &big, &small), 0);
    EXPECT_EQ(timeval_to_ms(&r), 3500);
}

TEST_F(Qvdbg, ElapsedTimeOfAStartInThePast)
{
    timeval now;
    gettimeofday(&now, nullptr);
    timeval start{now.tv_sec - 2, now.tv_usec};
    long ms = timeval_elapsed_ms(&start);
    EXPECT_GE(ms, 2000);
    // The wide upper limit leaves time for a slow machine and still catches a wrong unit.
    EXPECT_LT(ms, 60000);
}

#if !QVDBG_DEBUGGER
TEST_F(Qvdbg, BuildWithoutTheDebuggerNeverStartsOne)
{
    // With the flag set, the assertion does reach start_debugger, which must give up before it
    // announces anything or sets debuger_started.
    boAssertStartsDebugger = 1;
    std::string out = printed([] {
        ASSERT_HANDLER("fec_tool.cpp", 7);
        EXPECT_EQ(start_debugger(qvdbg_debug_endpoint), -1);
    });
    // The fixture restores only the level, so this flag is put back here.
    boAssertStartsDebugger = 0;
    EXPECT_EQ(out.find("DEBUGEE"), std::string::npos);
    EXPECT_EQ(debuger_started, 0u);
}
#endif
