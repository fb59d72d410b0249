// The command pipe client against the daemon's stand-in: the command line's
// bytes, the answer size limit, time-outs, a late answer, a daemon that has
// gone.
#include "ifxa_pipe.h"
#include "qvdbg.h"

#include "dsl_daemon_fixture.h"
#include "named_rows.h"

#include <chrono>
#include <string>

namespace {

// Sends commands through the real pipe client to a daemon process started by the fixture and
// checks what the daemon received, what the parser was given, what was printed and how long it
// took. A test sets the daemon's faults with dsl.set before start_daemon, and dsl.commands gives
// the received lines in order. keep_answer is the parser of each transaction and leaves its text
// in parsed, which the next transaction overwrites, so a test must look at it in between.
std::string parsed;

// A failed transaction hands the parser the empty text, and ifxa_dsl_cmd returns the parser's
// result, so -1 for an empty answer turns a pipe failure into a negative result.
int keep_answer(const char* answer)
{
    parsed = answer;
    return parsed.empty() ? -1 : 0;
}

using Clock = std::chrono::steady_clock;

// Uses the steady clock, so a change of the system time can't upset the limits, and cuts to whole
// milliseconds.
long ms_since(Clock::time_point start)
{
    return long(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

class PipeClient : public DslDaemonTest {
protected:
    // One second instead of five keeps the time-out tests short. The same value bounds the wait
    // for a late answer, so the delays in the fault texts are chosen against it.
    void SetUp() override { ifxa_answer_timeout_ms = 1000; }
    // The time-out is a global of the client and would otherwise stay changed for later tests.
    void TearDown() override { ifxa_answer_timeout_ms = IFXA_ANSWER_TIMEOUT_MS; }

    // Runs the command and returns what was printed; the answer is in parsed.
    std::string run(const std::function<int()>& transaction, int* result = nullptr)
    {
        testing::internal::CaptureStdout();
        int r = transaction();
        if (result != nullptr)
            *result = r;
        return testing::internal::GetCapturedStdout();
    }
};

} // namespace

TEST_F(PipeClient, EachWordIsFollowedByABlankAndTheLineHasNoLineEnd)
{
    start_daemon();
    ifxa_dsl_cmd(keep_answer, "acs", "0", nullptr);
    EXPECT_EQ(parsed, "nReturn=0");
    ifxa_dsl_cmd(keep_answer, "g997lsg 1 1", nullptr);
    // Three words must give the same bytes as the single word with blanks in it, because the
    // client puts one blank after each word and doesn't look inside it.
    ifxa_dsl_cmd(keep_answer, "g997lsg", "1", "1", nullptr);
    std::vector<std::string> cmds = dsl.commands();
    ASSERT_EQ(cmds.size(), 3u);
    EXPECT_EQ(cmds[0], "acs 0 ");
    EXPECT_EQ(cmds[1], "g997lsg 1 1 ");
    EXPECT_EQ(cmds[2], cmds[1]);
}

TEST_F(PipeClient, SeventeenWordsSendSixteenAfterAnAssertion)
{
    start_daemon();
    std::string out = run([] {
        return ifxa_dsl_cmd(keep_answer, "esmcs", "1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12", "13",
                            "14", "15", "16", nullptr);
    });
    EXPECT_NE(out.find("ifxa_pipe.cpp"), std::string::npos) << out;
    EXPECT_EQ(out.rfind("Assertion failed (", 0), 0u) << out;
    ASSERT_EQ(dsl.commands().size(), 1u);
    // The command itself counts as a word, so the sixteen are "esmcs" and 1 to 15. The
    // seventeenth, "16", is dropped after the assertion and the rest is still sent.
    EXPECT_EQ(dsl.commands()[0], "esmcs 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 ");
}

struct SizeCase : kit::NamedRow {
    long size;
    bool accepted;
};

// PipeClient is already a googletest fixture, so the parameter comes in through
// WithParamInterface; TestWithParam would bring a second Test base.
class AnswerSize : public PipeClient, public testing::WithParamInterface<SizeCase> {};

TEST_P(AnswerSize, AnAnswerHoldsAtMost16383Bytes)
{
    const SizeCase& c = GetParam();
    dsl.set("FAULTS", "pmlictg:size:" + std::to_string(c.size) + ":1");
    start_daemon();
    int result = 0;
    std::string out = run([] { return ifxa_dsl_cmd(keep_answer, "pmlictg", nullptr); }, &result);
    if (c.accepted) {
        EXPECT_EQ(result, 0);
        EXPECT_EQ(parsed.size(), size_t(c.size));
        EXPECT_EQ(out, "");
    } else {
        EXPECT_LT(result, 0);
        // The client refuses the answer as a whole: the parser gets the empty text and not the
        // first 16383 bytes.
        EXPECT_EQ(parsed, "");
        EXPECT_NE(out.find("string ist to long"), std::string::npos) << out;
    }
    // The rest of an answer that was too long does not reach the next one.
    ifxa_dsl_cmd(keep_answer, "lfsg", "0", nullptr);
    EXPECT_EQ(parsed, "nReturn=0 nDirection=0 bTrellisEnable=1 bBitswapEnable=1");
}

// The buffer has 16384 bytes and the closing zero needs one. 16383 bytes just fit, while 16384
// fill it and are refused. With 40000 the buffer is filled twice and started again, the last 7232
// bytes are read as well, and the message still comes once.
const SizeCase size_cases[] = {
    {"JustBelowTheBuffer", 16383, true},
    {"FillsTheBuffer", 16384, false},
    {"FarAboveTheBuffer", 40000, false},
};

INSTANTIATE_TEST_SUITE_P(PipeClient, AnswerSize, testing::ValuesIn(size_cases), kit::RowName());

TEST_F(PipeClient, ANeverAnsweredCommandCostsTheAnswerTimeAndLaterCommandsGetTheirOwnAnswers)
{
    // This test measures the real answer time of 5000 ms, so it undoes the fixture's shorter one
    // for the first command.
    ifxa_answer_timeout_ms = IFXA_ANSWER_TIMEOUT_MS;
    dsl.set("FAULTS", "lsg:none::1");
    start_daemon();
    auto start = Clock::now();
    int result = 0;
    std::string out = run([] { return ifxa_dsl_cmd(keep_answer, "lsg", nullptr); }, &result);
    long took = ms_since(start);
    EXPECT_GE(took, 4900);
    EXPECT_LT(took, 8000);
    EXPECT_LT(result, 0);
    EXPECT_EQ(parsed, "");
    EXPECT_NE(out.find("WARNING! Timeout by reading of the " + root("/tmp/pipe/dsl_cpe0_ack")), std::string::npos)
        << out;

    // The next command waits for the missing answer once, up to the answer
    // time, and is sent all the same; every command reaches the daemon.
    ifxa_answer_timeout_ms = 1000;
    start = Clock::now();
    run([] { return ifxa_dsl_cmd(keep_answer, "asg", nullptr); });
    // The wait is the one for the missing lsg answer, now 1000 ms long, and it comes before asg is
    // sent. The bound is a little lower to allow for rounding.
    EXPECT_GE(ms_since(start), 950);
    EXPECT_EQ(parsed.rfind("nReturn=0 nStatus=", 0), 0u) << parsed;
    ifxa_dsl_cmd(keep_answer, "lfsg", "0", nullptr);
    EXPECT_EQ(parsed, "nReturn=0 nDirection=0 bTrellisEnable=1 bBitswapEnable=1");
    EXPECT_EQ(dsl.commands(), (std::vector<std::string>{"lsg ", "asg ", "lfsg 0 "}));
}

// A daemon that answers none of a run of commands still receives each one.
TEST_F(PipeClient, EveryCommandAfterATimedOutOneIsSent)
{
    dsl.set("FAULTS", "lsg:none");
    start_daemon();
    // The first lsg costs one answer time, the second and third two each, for the late answer and
    // their own, and lfsg waits once more: about 6 seconds in all.
    for (int i = 0; i < 3; ++i)
        run([] { return ifxa_dsl_cmd(keep_answer, "lsg", nullptr); });
    ifxa_dsl_cmd(keep_answer, "lfsg", "0", nullptr);
    EXPECT_EQ(parsed, "nReturn=0 nDirection=0 bTrellisEnable=1 bBitswapEnable=1");
    EXPECT_EQ(dsl.commands(), (std::vector<std::string>{"lsg ", "lsg ", "lsg ", "lfsg 0 "}));
}

TEST_F(PipeClient, ALateAnswerIsDroppedAndDoesNotShiftTheAnswersAfterIt)
{
    // The lsg times out after 1000 ms and its answer comes after 1500 ms. The next command waits
    // up to 1000 ms before it is sent, so the answer arrives in that wait and is dropped.
    dsl.set("FAULTS", "lsg:late:1500:1");
    dsl.set("LINE", "801");
    start_daemon();
    run([] { return ifxa_dsl_cmd(keep_answer, "lsg", nullptr); });
    EXPECT_EQ(parsed, "");

    std::string out = run([] { return ifxa_dsl_cmd(keep_answer, "lfsg", "0", nullptr); });
    EXPECT_EQ(parsed, "nReturn=0 nDirection=0 bTrellisEnable=1 bBitswapEnable=1");
    EXPECT_NE(out.find("late answer dropped"), std::string::npos) << out;
    ifxa_dsl_cmd(keep_answer, "lsg", nullptr);
    EXPECT_EQ(parsed, "nReturn=0 nLineState=0x801");

    ifxa_dsl_cmd(keep_answer, "g997lsg", "0", "1", nullptr);
    EXPECT_EQ(parsed.rfind("nReturn=0 nDirection=0 nDeltDataType=1", 0), 0u) << parsed;
}

// An answer later than the time-out and the wait for it may be taken by a
// command sent meanwhile, but the answers come back in step after that.
TEST_F(PipeClient, AnAnswerLaterThanTwoAnswerTimesPutsTheAnswersBackInStep)
{
    // 3000 ms is more than the time-out and the following wait together, so lfsg goes out after
    // about 2000 ms with the lsg answer still to come.
    dsl.set("FAULTS", "lsg:late:3000:1");
    dsl.set("LINE", "801");
    start_daemon();
    run([] { return ifxa_dsl_cmd(keep_answer, "lsg", nullptr); });
    EXPECT_EQ(parsed, "");
    const std::string lfsg_answer = "nReturn=0 nDirection=0 bTrellisEnable=1 bBitswapEnable=1";
    // The answer of an earlier lfsg looks the same as that of the latest one, so a match here
    // doesn't yet prove that the answers are in step. The rounds below do, with three commands
    // whose answers all differ.
    ASSERT_TRUE(kit::eventually(
        [&] {
            run([] { return ifxa_dsl_cmd(keep_answer, "lfsg", "0", nullptr); });
            return parsed == lfsg_answer;
        },
        8000));
    for (int round = 0; round < 2; ++round) {
        run([] { return ifxa_dsl_cmd(keep_answer, "pmlictg", nullptr); });
        EXPECT_EQ(parsed.rfind("nReturn=0 nElapsedTime=", 0), 0u) << parsed;
        run([] { return ifxa_dsl_cmd(keep_answer, "lsg", nullptr); });
        EXPECT_EQ(parsed, "nReturn=0 nLineState=0x801");
        run([] { return ifxa_dsl_cmd(keep_answer, "lfsg", "0", nullptr); });
        EXPECT_EQ(parsed, lfsg_answer);
    }
}

TEST_F(PipeClient, WithTheDaemonGoneATransactionReturnsAtOnce)
{
    dsl.set("FAULTS", "lsg:die");
    start_daemon();
    run([] { return ifxa_dsl_cmd(keep_answer, "lsg", nullptr); });
    // Waits until the process has ended; before that the command pipe might still have a reader
    // and its open succeed.
    ASSERT_TRUE(daemon->wait(5000));
    auto start = Clock::now();
    int result = 0;
    std::string out = run([] { return ifxa_dsl_cmd(keep_answer, "lfsg", "0", nullptr); }, &result);
    // Well below the answer time of 1000 ms: a non-blocking open for writing fails at once when
    // the pipe has no reader, so no answer is waited for.
    EXPECT_LT(ms_since(start), 250);
    EXPECT_LT(result, 0);
    EXPECT_EQ(parsed, "");
    EXPECT_NE(out.find("can't read the ack from the " + root("/tmp/pipe/dsl_cpe0_cmd")), std::string::npos) << out;
}

TEST_F(PipeClient, WithoutPipesATransactionReturnsAtOnce)
{
    auto start = Clock::now();
    int result = 0;
    run([] { return ifxa_dsl_cmd(keep_answer, "lsg", nullptr); }, &result);
    EXPECT_LT(ms_since(start), 250);
    EXPECT_LT(result, 0);
    // The parser is called even though nothing was sent, which is what empties parsed here.
    EXPECT_EQ(parsed, "");
}
