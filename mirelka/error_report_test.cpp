/*
 * Makes the reporting calls in child processes, because several severities end the process that
 * reports. The parent then compares the child's exit status and standard error, or reads the
 * message that arrived in the DRV_COMM queue. The system log output is requested but not checked.
 */
#include "error_report.h"

#include "board_build.h"
#include "board_kit.h"
#include "msg_types.h"
#include "named_rows.h"
#include "processes.h"

#include <cerrno>
#include <gtest/gtest.h>

namespace {

struct SeverityCase : kit::NamedRow {
    unsigned severity;
    int status;          // exit status of the reporting process (0: it returned)
    const char* stderr_text;
};


// The format "disk %d%% full" with 50 gives "disk 50% full". Severities 0 and 2 stop there; the
// others add ": %s ", hence the space before the newline. 7 stands for any value above SEV_ABORT.
const SeverityCase severity_cases[] = {
    {"LogsAndReturns", 0, 0, "disk 50% full\n"},
    {"AppendsErrnoAndReturns", 1, 0, "disk 50% full: No such file or directory \n"},
    {"EndsWithStatus1", 2, 1, "disk 50% full\n"},
    {"AppendsErrnoAndEnds", 3, 1, "disk 50% full: No such file or directory \n"},
    {"AbortsOnSeverity4", 4, -SIGABRT, "disk 50% full: No such file or directory \n"},
    {"RefusesAWrongCall", 7, 3, "Wrong call to error_report...: No such file or directory \n"},
};

class ErrorReportSeverity : public testing::TestWithParam<SeverityCase> {};

TEST_P(ErrorReportSeverity, WritesTheTextAndActsOnTheSeverity)
{
    const SeverityCase& c = GetParam();
    if (c.status < 0 && kit::board_emulated())
        GTEST_SKIP() << "qemu-user adds its own line to the standard error of a process that a signal ends";
    kit::ChildResult r = kit::run_in_child([&] {
        // Set right before the call so that the appended errno text is known.
        errno = ENOENT;
        error_report(REPORT_SYSLOG | REPORT_STDERR, c.severity, "disk %d%% full", 50);
    });
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.stderr_text);
}

INSTANTIATE_TEST_SUITE_P(Severities, ErrorReportSeverity, testing::ValuesIn(severity_cases), kit::RowName());

} // namespace

TEST(ErrorReport, OnlineDebugTextReachesDrvCommOnlyWhenSwitchedOn)
{
    kit::BoardRoot root;
    // The queue is set up before the child sends, since snd_msg_np treats a FIFO without a reader
    // as fatal.
    kit::SlotQueue drv_comm(DRV_COMM);
    kit::run_in_child([] { error_report(REPORT_ONLINE, SEV_NOTE, "quiet"); });
    EXPECT_TRUE(drv_comm.quiet(200));

    kit::run_in_child([] {
        // Switched on inside the child only, so the flag of the test process stays 0.
        set_online_debug_info(1);
        error_report(REPORT_ONLINE, SEV_NOTE, "line %d down", 1);
    });
    auto msg = drv_comm.read(2000);
    ASSERT_TRUE(msg);
    EXPECT_EQ(msg->type, MSG_ONLINE_DEBUG_TEXT);
    // 3 control bytes, then 11 characters, the newline and the NUL.
    EXPECT_EQ(msg->length, 3 + 13);
    // The explicit length 13 takes the literal's own NUL into the comparison.
    EXPECT_EQ(std::string(msg->body.begin(), msg->body.end()), std::string("line 1 down\n", 13));
}

TEST(ErrorReport, LongOnlineDebugTextIsCutToItsBody)
{
    kit::BoardRoot root;
    kit::SlotQueue drv_comm(DRV_COMM);
    kit::run_in_child([] {
        set_online_debug_info(1);
        // 300 characters and the newline are cut to 199, and the NUL makes 200.
        error_report(REPORT_ONLINE, SEV_NOTE, "%s", std::string(300, 'x').c_str());
    });
    auto msg = drv_comm.read(2000);
    ASSERT_TRUE(msg);
    ASSERT_EQ(msg->body.size(), ONLINE_DEBUG_BODY_MAX);
    EXPECT_EQ(msg->body.back(), 0);
}

TEST(ErrorReport, DebugReportNeverEndsTheProcess)
{
    kit::ChildResult r = kit::run_in_child([] { debug_report(REPORT_STDERR, "100%% %s", "done"); });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "100% done\n");
}
