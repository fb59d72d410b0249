// The statistics record from stored answers (no daemon): what each index
// carries, when a value is left out, saved values, since-reset baselines and
// the training values; read as xdsl_ctrl reads message 252.
#include "ifxa_pipe.h"
#include "ifxa_query.h"
#include "ifxa_records.h"
#include "ifxa_report.h"
#include "ifxa_state.h"
#include "qvdbg.h"

#include "board_kit.h"
#include "byte_order.h"
#include "messages.h"
#include "msg_types.h"
#include "named_rows.h"
#include "processes.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace {

// A parser together with the text it is fed, which replaces a query to the daemon.
struct Answer {
    tIfxaParser parser;
    std::string text;
};

// The answers stored before one report. Answers from earlier rounds stay stored, so a round
// without any sends the previous ones again.
struct Round {
    std::vector<Answer> answers;
    bool reset_before = false;
};

// FileMissing and FileGood both switch the training values on; they differ only in whether the
// file exists when it is read.
enum class Training { Off, FileMissing, FileGood };

struct Expect {
    int index;
    std::optional<uint32_t> value; // nothing: not valid
};

// Only the last round's record and printed text are compared; the earlier rounds build up saved
// values and baselines.
struct StatCase : kit::NamedRow {
    Training training;
    std::vector<Round> rounds;
    std::vector<Expect> expect; // in the last record
    const char* printed = "";   // found in what the last round printed
};

// Builds a line status answer. SATN is always latn - 2, so a case with latn 120 has SATN 118 and
// one with 235 has 233.
std::string lsg(int dir, int latn, int snr, uint32_t attndr, int actps = -90, int actatp = 125)
{
    return "nReturn=0 nDirection=" + std::to_string(dir) + " nDeltDataType=1 LATN=" + std::to_string(latn) +
           " SATN=" + std::to_string(latn - 2) + " SNR=" + std::to_string(snr) + " ATTNDR=" + std::to_string(attndr) +
           " ACTPS=" + std::to_string(actps) + " ACTATP=" + std::to_string(actatp);
}

// The fixed nSES=1 and nUAS=30 give nonzero raw counters, so a reported 0 shows that a baseline
// was subtracted.
std::string lines(int dir, uint32_t es, uint32_t lofs = 0)
{
    return "nReturn=0 nDirection=" + std::to_string(dir) + " nHistoryInterval=0 nElapsedTime=60 bValid=1 nES=" +
           std::to_string(es) + " nSES=1 nLOSS=0 nUAS=30 nLOFS=" + std::to_string(lofs);
}

// The fixed delay of 4 and noise protection of 65535 are what the saved-value case expects at
// indices 46 and 44.
std::string csg(int dir, uint32_t rate)
{
    return "nReturn=0 nChannel=0 nDirection=" + std::to_string(dir) + " ActualDataRate=" + std::to_string(rate) +
           " PreviousDataRate=0 ActualInterleaveDelay=4 ActualImpulseNoiseProtection=65535";
}

// fec is expected at two indices of the record, 23 and 24 for direction 0 and 36 and 37 for
// direction 1.
std::string cctg(int dir, uint32_t cv, uint32_t fec)
{
    return "nReturn=0 nChannel=0 nDirection=" + std::to_string(dir) + " nElapsedTime=60 nCodeViolations=" +
           std::to_string(cv) + " nFEC=" + std::to_string(fec);
}

// Its numbers differ from those the cases put into the line status answer, so a value taken from
// the wrong source is noticed. The negative SNR also covers the zero extension.
const char* const training_text =
    "nReturn=0 nDirection=0 nDeltDataType=1 LATN=118 SATN=116 SNR=-71 ATTNDR=1203000 ACTPS=-90 ACTATP=124";

// The last record is checked by index. In the growth case nCodeViolations goes from 7 to 9 and
// nFEC from 100 to 150, which gives 2 at index 22 and 50 at 23 and 24. In the reset case the raw
// 15 is still stored, becomes the new baseline and is reported as 0.
const StatCase stat_cases[] = {
    {"AttndrUpAt32768IsLeftOut", Training::Off, {{{{scan_g997lsg_0, lsg(0, 120, 65, 32768)}}}},
     {{5, std::nullopt}, {9, 120}, {13, 65}, {1, uint32_t(-90)}, {15, 125}},
     "Readed value adslATTNDRus ignored. It's to low 32768\n"},
    {"AttndrUpAt32769IsTaken", Training::Off, {{{{scan_g997lsg_0, lsg(0, 120, 65, 32769)}}}}, {{5, 32769}}},
    {"AttndrUpAt32768KeepsTheSavedValue",
     Training::Off,
     {{{{scan_g997lsg_0, lsg(0, 120, 65, 40000)}}}, {{{scan_g997lsg_0, lsg(0, 120, 65, 32768)}}}},
     {{5, 40000}}},
    {"TrainingFileMissing",
     Training::FileMissing,
     {{{{scan_g997lsg_0, lsg(0, 120, 65, 1184000, -91, 126)}}}},
     {{9, 0xFFFF8000}, {11, 0xFFFF8000}, {13, 0xFFFF8000}, {5, 0}, {1, uint32_t(-91)}, {15, 126}}},
    {"TrainingValuesReplaceTheUpstreamLineStatus",
     Training::FileGood,
     {{{{scan_g997lsg_0, lsg(0, 120, 65, 1184000)}}}},
     {{9, 118}, {11, 116}, {13, 0xFFB9}, {5, 1203000}}},
    {"TrainingValuesTakeActpsOfAFailedUpstreamAnswer",
     Training::FileGood,
     {{{{scan_g997lsg_0, "nReturn=-1 nDirection=0 nDeltDataType=1 LATN=1 SATN=1 SNR=1 ATTNDR=1 ACTPS=-95 ACTATP=111"}}}},
     {{9, 118}, {5, 1203000}, {1, uint32_t(-95)}, {15, 111}},
     "g997lsg(training) LATN 118, SATN 116, SNR 65465, ATTNDR 1203000\n"},
    {"DownstreamSixteenBitValuesAreZeroExtended",
     Training::Off,
     {{{{scan_g997lsg_1, lsg(1, 235, -1, 12288000)}}}},
     {{12, 0xFFFF}, {8, 235}, {4, 12288000}, {10, 233}}},
    {"CounterStartsAtZeroAtItsFirstReading",
     Training::Off,
     {{{{scan_pmlscsg_0, lines(0, 10, 3)}, {scan_pmlscsg_1, lines(1, 20)}}}},
     {{25, 0}, {18, 0}, {38, 0}, {28, 0}}},
    {"CounterBelowItsBaselineWraps",
     Training::Off,
     {{{{scan_pmlscsg_0, lines(0, 10)}}}, {{{scan_pmlscsg_0, lines(0, 9)}}}},
     {{25, 0xFFFFFFFF}}},
    {"CounterAfterAStatisticsReset",
     Training::Off,
     {{{{scan_pmlscsg_0, lines(0, 10)}}}, {{{scan_pmlscsg_0, lines(0, 15)}}}, {{}, true}},
     {{25, 0}}},
    {"CounterGrowsFromItsBaseline",
     Training::Off,
     {{{{scan_pmcctg_0, cctg(0, 7, 100)}, {scan_pmcctg_1, cctg(1, 1, 2)}}},
      {{{scan_pmcctg_0, cctg(0, 9, 150)}, {scan_pmcctg_1, cctg(1, 4, 2)}}}},
     {{22, 2}, {23, 50}, {24, 50}, {35, 3}, {36, 0}, {37, 0}}},
    {"FailedQueryFallsBackToTheSavedValue",
     Training::Off,
     {{{{scan_g997csg_0, csg(0, 1024000)}}}, {{{scan_g997csg_0, "nReturn=-1"}}}},
     {{3, 1024000}, {44, 65535}, {46, 4}, {2, std::nullopt}},
     "ifxa_send_show_time_stats Use saved value for idx:3\n"},
    {"NeverValidIndicesStayOut",
     Training::Off,
     {{{{scan_pmlscsg_0, lines(0, 1)}, {scan_pmcctg_0, cctg(0, 1, 1)}}}},
     {{16, std::nullopt}, {17, std::nullopt}, {19, std::nullopt}, {30, std::nullopt}, {32, std::nullopt}}},
};

// The report code keeps its state in globals, so every case has to start from cleared ones
// whatever ran before it.
class Statistics : public testing::TestWithParam<StatCase> {
protected:
    void SetUp() override
    {
        init_messages_np();
        ifxa = tIfxaProgram{};
        // Answers, saved values and baselines are three separate stores; if one were left filled,
        // an index expected to be missing could appear as valid.
        ifxa_invalidate_answers();
        ifxa_clear_saved_stats();
        ifxa_clear_stat_baselines();
        boIfxaTrainingValues = 0;
        // The expected "Use saved value" and "g997lsg(training)" lines are progress traces and
        // need this level; TearDown puts it back to errors only.
        qvdebug_level = QV_ERR | QV_PROGRESS;
    }
    void TearDown() override
    {
        qvdebug_level = QV_ERR;
        deinit_messages();
    }

    kit::BoardRoot root;
    kit::SlotQueue xdsl{XDSL_CTRL};
};

} // namespace

TEST_P(Statistics, LastRecordOfTheRounds)
{
    const StatCase& c = GetParam();
    if (c.training != Training::Off) {
        // For FileMissing nothing is created, so the read fails and the report must carry the
        // unreadable marker.
        if (c.training == Training::FileGood) {
            std::filesystem::create_directories(root("/proc/driver/drv_dsl_cpe_api/kelmo_modem_training"));
            std::ofstream(root(IFXA_TRAINING_FILE)) << training_text;
        }
        // The output of this read is thrown away. The capture must end before the rounds begin,
        // because googletest allows only one stdout capture at a time.
        testing::internal::CaptureStdout();
        ifxa_read_training_values();
        testing::internal::GetCapturedStdout();
        boIfxaTrainingValues = 1;
    }
    std::optional<kit::RawMsg> msg;
    std::string out;
    // Every round sends one message, and it is read at once, so after the loop msg and out belong
    // to the last round.
    for (const Round& round : c.rounds) {
        testing::internal::CaptureStdout();
        for (const Answer& a : round.answers)
            a.parser(a.text.c_str());
        // The reset comes after the answers are stored and before the report, so this very report
        // sets the new baselines.
        if (round.reset_before)
            ifxa_clear_stat_baselines();
        // Flag 0 keeps the report from querying a daemon, so it works on the answers parsed just
        // above.
        ifxa_send_show_time_stats(0);
        out = testing::internal::GetCapturedStdout();
        msg = xdsl.read();
        ASSERT_TRUE(msg);
    }
    ASSERT_EQ(msg->type, MSG_XDSL_IND);
    EXPECT_EQ(kit::Bytes(msg->ctrl, msg->ctrl + 3), (kit::Bytes{3, 2, 8}));
    // The body is the sub-id byte followed by the record, hence the 1 added here and skipped again
    // for the record pointer.
    ASSERT_EQ(msg->body.size(), 1 + IFXA_STAT_RECORD_LEN);
    EXPECT_EQ(msg->body[0], XDSL_IND_STATISTICS);
    const uint8_t* record = msg->body.data() + 1;
    for (const Expect& e : c.expect) {
        // The bitmap starts behind 47 values of four bytes, at byte 188. Index 44 is bit 4 of byte
        // 193.
        bool valid = record[188 + e.index / 8] >> (e.index % 8) & 1;
        uint32_t value = get_le32(record + 4 * e.index);
        if (e.value) {
            EXPECT_TRUE(valid) << "index " << e.index;
            EXPECT_EQ(value, *e.value) << "index " << e.index;
        } else {
            EXPECT_FALSE(valid) << "index " << e.index;
            // A missing value must also be sent as zero, so that no stale number travels behind a
            // clear valid bit.
            EXPECT_EQ(value, 0u) << "index " << e.index;
        }
    }
    EXPECT_NE(out.find(c.printed), std::string::npos) << out;
}

INSTANTIATE_TEST_SUITE_P(Ifxa, Statistics, testing::ValuesIn(stat_cases), kit::RowName());

// The training file may fill the whole read: its text still ends inside the
// buffer.
TEST(IfxaTraining, AFileOfMoreThan4096BytesIsReadUpTo4096)
{
    kit::BoardRoot root;
    std::filesystem::create_directories(root("/proc/driver/drv_dsl_cpe_api/kelmo_modem_training"));
    // The 5000 spaces push the file past 4096 bytes while the numbers stay at its start, so the
    // cut must not cost any field.
    std::string text = std::string(training_text) + std::string(5000, ' ');
    std::ofstream(root(IFXA_TRAINING_FILE)) << text;
    // Clearing first ensures that the 0 in nReturn checked below comes from this read.
    ifxa_invalidate_answers();
    ifxa_read_training_values();
    EXPECT_EQ(ifxa_answers.training.nReturn, 0);
    EXPECT_EQ(ifxa_answers.training.ATTNDR, 1203000u);
}

TEST(IfxaTraining, EmptyAndMissingFilesLeaveTheRecordInvalid)
{
    kit::BoardRoot root;
    ifxa_invalidate_answers();
    // A 0 is planted here so that the -1 checked below can only come from the failed read.
    ifxa_answers.training.nReturn = 0;
    testing::internal::CaptureStdout();
    ifxa_read_training_values();
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(ifxa_answers.training.nReturn, -1);
    EXPECT_EQ(out, "modemd: Can't open " + root(IFXA_TRAINING_FILE) + "\n");

    std::filesystem::create_directories(root("/proc/driver/drv_dsl_cpe_api/kelmo_modem_training"));
    // Creates a file of length zero, so opening succeeds and the separate message for an empty
    // file is expected.
    std::ofstream(root(IFXA_TRAINING_FILE)) << "";
    testing::internal::CaptureStdout();
    ifxa_read_training_values();
    out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(ifxa_answers.training.nReturn, -1);
    EXPECT_NE(out.find(" is empty 0 <"), std::string::npos) << out;
}
