// The answer parsers: for every answer format a good answer, a short one, a
// malformed one and one with a failing return code; what each stores and
// what it traces. Answers are outside text: none is ever read as a format.
#include "ifxa_pipe.h"
#include "ifxa_records.h"
#include "ifxa_state.h"
#include "named_rows.h"
#include "qvdbg.h"

#include <gtest/gtest.h>

#include <functional>
#include <cstring>
#include <string>

namespace {

// Runs each answer parser on a fixed text and checks its result, what it prints and what it leaves
// in the globals ifxa and ifxa_answers. A row of parser_cases holds a parser, its answer and the
// expected outcome; the fixture puts the globals back to a start state, and the one parameterized
// test captures standard output around the call, compares, then runs the row's own check. The
// plain tests at the end cover what a single call can't show: values kept over a second parse, a
// line state traced only when it changes, and the cutting of long texts. They don't use the
// fixture, so they set up the globals they depend on themselves.
struct ParserCase : kit::NamedRow {
    tIfxaParser parser;
    const char* answer;
    // True expects exactly 0, false a negative result of whatever value. This is the parser's
    // result and not the answer's nReturn: Asg_ReturnFailed expects 0 for an answer with
    // nReturn=-1.
    bool ok;
    // Compared in full, so a row with the empty text also proves that the parser stays silent. The
    // exception is a text that begins with "Assertion failed (", which has to match only the start
    // of the output.
    const char* printed;                       // what standard output shows ("" nothing)
    // Runs for each row, the failing ones included, after the result and the output were compared.
    // A row that leaves it out gets the empty lambda, because calling a std::function that holds
    // nothing throws bad_function_call.
    std::function<void()> check = [] {};       // the stored answer after a good parse
};

// A reference to the live records and not a copy, so a check that runs after the parse reads what
// this parse stored.
const tIfxaStoredAnswers& A = ifxa_answers;

const char* const lsg_good = "nReturn=0 nLineState=0x801";
// The vendor id is eight octets in hex without 0x. The G997lig rows vary this text one field at a
// time: seven octets, eight zero octets and an overlong SystemVendorID are each refused without a
// trace.
const char* const lig_far = "nReturn=0 nDirection=1 G994VendorID=(B5,00,49,46,54,4E,90,51) SystemVendorID=(00) "
                            "VersionNumber=(31) SerialNumber=(4B) SelfTestResult=0 XTSECapabilities=(05) ";
// SATN and ACTPS are negative and ATTNDR needs more than 16 bits, so a field scanned with the
// wrong sign or width shows up in the checks of G997lsg_Good.
const char* const lsg_us = "nReturn=0 nDirection=0 nDeltDataType=1 LATN=120 SATN=-1 SNR=65 ATTNDR=1184000 "
                           "ACTPS=-90 ACTATP=125";

// The parsers differ in what they refuse and what they trace. For lfsg, an answer without a
// readable nReturn prints "can't be scanned", a failing nReturn prints "Query of lfsg failed", and
// a good nReturn with too few fields is refused silently. g997lsg traces its short answer too and
// accepts nReturn=3, while g997fpsg reports nReturn=1 as failed. Where a malformed text with
// conversions such as %n is traced, the expected output repeats it letter for letter.
const ParserCase parser_cases[] = {
    {"Lsg_Good", scan_lsg, lsg_good, true, "",
     [] {
         EXPECT_EQ(ifxa.line_state, 0x801u);
         // The fixture has just replaced ifxa, so the first state parsed counts as a change and
         // sets the flag.
         EXPECT_EQ(ifxa.line_state_changed, 1);
     }},
    {"Lsg_Short", scan_lsg, "nReturn=0", false, ""},
    {"Lsg_Malformed", scan_lsg, "%s%n garbage", false, ""},
    {"Lsg_ReturnFailed", scan_lsg, "nReturn=-1 nLineState=0x801", false, "",
     [] { EXPECT_EQ(ifxa.line_state, IFXA_LINE_STATE_NONE); }},

    {"Asg_Good", scan_asg, "nReturn=0 nStatus=2 nFirmwareRequestType=0", true, "",
     [] {
         // scan_asg returns 0 for this answer, for an empty one and for nReturn=-1 alike, so a
         // caller learns of the failure only from the stored nReturn, which is -1 in the other two
         // rows.
         EXPECT_EQ(A.boot.nReturn, 0);
         EXPECT_EQ(A.boot.nStatus, 2);
     }},
    {"Asg_Empty", scan_asg, "", true, "", [] { EXPECT_EQ(A.boot.nReturn, -1); }},
    {"Asg_ReturnFailed", scan_asg, "nReturn=-1", true, "", [] { EXPECT_EQ(A.boot.nReturn, -1); }},

    {"Acs_Good", scan_acs, "nReturn=0", true, "", [] { EXPECT_EQ(A.acs_return, 0); }},
    {"Acs_Empty", scan_acs, "", false, "<!> Last 'acs' failed\n"},
    {"Acs_Malformed", scan_acs, "nReturn=x", false, "<!> Last 'acs' failed\n"},
    {"Acs_ReturnFailed", scan_acs, "nReturn=-1", false, "<!> Last 'acs' failed\n",
     [] { EXPECT_EQ(A.acs_return, -1); }},

    {"G997lig_GoodFarEnd", sscan_g997lig_1, lig_far, true, "",
     [] {
         // The stored end is the reverse of nDirection: sscan_g997lig_1 with nDirection=1 fills
         // inventory[1] with end 0, and sscan_g997lig_0 with nDirection=0 fills inventory[0] with
         // end 1.
         EXPECT_EQ(A.inventory[1].end, 0);
         // The octets 49,46,54,4E of the answer are the letters IFTN. The id is binary and its
         // second octet is zero, so all 8 bytes are compared with memcmp; a string comparison
         // would stop after B5.
         const uint8_t id[8] = {0xB5, 0x00, 'I', 'F', 'T', 'N', 0x90, 0x51};
         EXPECT_EQ(0, memcmp(A.inventory[1].vendor_id, id, 8));
     }},
    {"G997lig_NearEndIsEndOne", sscan_g997lig_0,
     "nReturn=0 nDirection=0 G994VendorID=(B5,00,49,46,54,4E,B2,06) SystemVendorID=(00) VersionNumber=(31) "
     "SerialNumber=(4B) SelfTestResult=0 XTSECapabilities=(05) ",
     true, "", [] { EXPECT_EQ(A.inventory[0].end, 1); }},
    {"G997lig_Short", sscan_g997lig_1, "nReturn=0 nDirection=1 G994VendorID=(B5,00,49,46,54,4E,90,51)", false, ""},
    {"G997lig_SevenOctets", sscan_g997lig_1,
     "nReturn=0 nDirection=1 G994VendorID=(B5,00,49,46,54,4E,90) SystemVendorID=(00) VersionNumber=(31) "
     "SerialNumber=(4B) SelfTestResult=0 XTSECapabilities=(05) ",
     false, ""},
    {"G997lig_NoVendor", sscan_g997lig_1,
     "nReturn=0 nDirection=1 G994VendorID=(00,00,00,00,00,00,00,00) SystemVendorID=(00) VersionNumber=(31) "
     "SerialNumber=(4B) SelfTestResult=0 XTSECapabilities=(05) ",
     false, ""},
    {"G997lig_OverlongFieldIsCut", sscan_g997lig_1,
     "nReturn=0 nDirection=1 G994VendorID=(B5,00,49,46,54,4E,90,51) SystemVendorID=("
     "0000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
     "0000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
     "0000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000) "
     "VersionNumber=(31) SerialNumber=(4B) SelfTestResult=0 XTSECapabilities=(05) ",
     false, ""},
    {"G997lig_Malformed", sscan_g997lig_1, "%s%s%s%n", false, ""},
    {"G997lig_ReturnFailed", sscan_g997lig_1, "nReturn=-2", false, "",
     [] { EXPECT_EQ(A.inventory[1].nReturn, -2); }},

    {"G997lsg_Good", scan_g997lsg_0, lsg_us, true, "",
     [] {
         // The parser's suffix picks the slot, 0 here and 1 in the next row. The numbers are
         // stored as they stand in the answer, LATN=120 as 120, without scaling.
         const tIfxaLineStatus& r = A.line_status[0];
         EXPECT_EQ(r.LATN, 120);
         EXPECT_EQ(r.SATN, -1);
         EXPECT_EQ(r.ATTNDR, 1184000u);
         EXPECT_EQ(r.ACTPS, -90);
     }},
    {"G997lsg_WarningCountsAsSuccess", scan_g997lsg_1,
     "nReturn=3 nDirection=1 nDeltDataType=1 LATN=235 SATN=230 SNR=98 ATTNDR=12288000 ACTPS=-400 ACTATP=190", true,
     "", [] { EXPECT_EQ(A.line_status[1].nReturn, 3); }},
    {"G997lsg_Short", scan_g997lsg_0, "nReturn=0 nDirection=0 nDeltDataType=1 LATN=120", false,
     "The g997lsg-result string can't be scanned \"nReturn=0 nDirection=0 nDeltDataType=1 LATN=120\" cause: count of "
     "paramether",
     [] {}},
    {"G997lsg_Malformed", scan_g997lsg_0, "100%d %s", false,
     "The g997lsg-result string can't be scanned \"100%d %s\" cause: count of paramether"},
    {"G997lsg_ReturnFailed", scan_g997lsg_0,
     "nReturn=-1 nDirection=0 nDeltDataType=1 LATN=1 SATN=1 SNR=1 ATTNDR=1 ACTPS=1 ACTATP=1", false,
     "-Query of g997lsg failed (-1: nReturn=-1 nDirection=0 nDeltDataType=1 LATN=1 SATN=1 SNR=1 ATTNDR=1 ACTPS=1 "
     "ACTATP=1) cause: return value"},

    {"Lfsg_Good", scan_lfsg, "nReturn=0 nDirection=0 bTrellisEnable=1 bBitswapEnable=0", true, "",
     [] { EXPECT_EQ(A.line_feature.bTrellisEnable, 1u); }},
    {"Lfsg_OtherDirectionAsserts", scan_lfsg, "nReturn=0 nDirection=1 bTrellisEnable=1 bBitswapEnable=0", true,
     "Assertion failed ("},
    {"Lfsg_Short", scan_lfsg, "nReturn=0 nDirection=0", false, ""},
    {"Lfsg_Malformed", scan_lfsg, "%n%n", false, "The lfsg-result string can't be scanned \"%n%n\""},
    {"Lfsg_ReturnFailed", scan_lfsg, "nReturn=-1", false, "Query of lfsg failed (-1: nReturn=-1) "},

    {"Pmlictg_Good", scan_pmlictg, "nReturn=0 nElapsedTime=60 nFullInits=70000 nFailedFullInits=1", true, "",
     [] { EXPECT_EQ(A.line_inits.nFullInits, 70000u); }},
    {"Pmlictg_Short", scan_pmlictg, "nReturn=0 nElapsedTime=60", false, ""},
    {"Pmlictg_Malformed", scan_pmlictg, "x", false, "The pmlictg-result string can't be scanned \"x\""},
    {"Pmlictg_ReturnFailed", scan_pmlictg, "nReturn=-5", false, "Query of pmlictg failed (-5: nReturn=-5) "},

    {"G997fpsg_Good", scan_g997fpsg_1,
     "nReturn=0 nChannel=0 nDirection=1 nNFEC=255 nRFEC=16 nLSYMB=4000 nINTLVDEPTH=64 nINTLVBLOCK=255 nLPATH=1",
     true, "",
     [] {
         EXPECT_EQ(A.framing[1].nINTLVDEPTH, 64);
         // nLPATH is the last of the nine fields, so its value shows that the scan got to the end
         // of the answer.
         EXPECT_EQ(A.framing[1].nLPATH, 1);
     }},
    {"G997fpsg_Short", scan_g997fpsg_0, "nReturn=0 nChannel=0 nDirection=0 nNFEC=255", false, ""},
    {"G997fpsg_Malformed", scan_g997fpsg_0, "", false, "The g997fpsg-result string can't be scanned \"\""},
    {"G997fpsg_ReturnFailed", scan_g997fpsg_0, "nReturn=1", false, "Query of g997fpsg failed (1: nReturn=1) "},

    {"G997xtusesg_Good", scan_g997xtusesg,
     "nReturn=0 XTSE1=0x5 XTSE2=0x0 XTSE3=0x0 XTSE4=0x0 XTSE5=0x4 XTSE6=0x0 XTSE7=0x0 XTSE8=0x0", true,
     "ADSL open mode : 'nReturn=0 XTSE1=0x5 XTSE2=0x0 XTSE3=0x0 XTSE4=0x0 XTSE5=0x4 XTSE6=0x0 XTSE7=0x0 XTSE8=0x0'\n",
     [] { EXPECT_EQ(A.xtse.XTSE[4], 4u); }},
    {"G997xtusesg_Short", scan_g997xtusesg, "nReturn=0 XTSE1=0x5", false, "ADSL open mode : 'nReturn=0 XTSE1=0x5'\n"},
    {"G997xtusesg_Malformed", scan_g997xtusesg, "%s", false,
     "ADSL open mode : '%s'\nThe g997xtusesg-result string can't be scanned \"%s\""},
    {"G997xtusesg_ReturnFailed", scan_g997xtusesg, "nReturn=-1", false,
     "ADSL open mode : 'nReturn=-1'\nQuery of g997xtusesg failed (-1: nReturn=-1) "},

    {"G997csg_Good", scan_g997csg_0,
     "nReturn=0 nChannel=0 nDirection=0 ActualDataRate=1024000 PreviousDataRate=0 ActualInterleaveDelay=4 "
     "ActualImpulseNoiseProtection=10",
     true, "", [] { EXPECT_EQ(A.channel_status[0].ActualDataRate, 1024000u); }},
    {"G997csg_Short", scan_g997csg_0, "nReturn=0 nChannel=0", false, ""},
    {"G997csg_Malformed", scan_g997csg_0, "ActualDataRate=1", false,
     "The g997csg-result string can't be scanned \"ActualDataRate=1\""},
    {"G997csg_ReturnFailed", scan_g997csg_1, "nReturn=-1", false, "Query of g997csg failed (-1: nReturn=-1) "},

    {"Pmcctg_Good", scan_pmcctg_1, "nReturn=0 nChannel=0 nDirection=1 nElapsedTime=60 nCodeViolations=7 nFEC=9", true,
     "", [] { EXPECT_EQ(A.channel_counters[1].nFEC, 9u); }},
    {"Pmcctg_Short", scan_pmcctg_0, "nReturn=0 nChannel=0 nDirection=0 nElapsedTime=60", false, ""},
    {"Pmcctg_Malformed", scan_pmcctg_0, "-", false, "The pmcctg-result string can't be scanned \"-\""},
    {"Pmcctg_ReturnFailed", scan_pmcctg_0, "nReturn=-1", false, "Query of pmcctg failed (-1: nReturn=-1) "},

    {"Pmdpcsg_Good", scan_pmdpcsg_0,
     "nReturn=0 nChannel=0 nDirection=0 nHistoryInterval=0 nElapsedTime=60 bValid=1 nHEC=5 nTotalCells=1 "
     "nUserTotalCells=1 nIBE=0",
     true, "", [] { EXPECT_EQ(A.data_path_counters[0].nHEC, 5u); }},
    {"Pmdpcsg_Short", scan_pmdpcsg_0, "nReturn=0 nChannel=0 nDirection=0 nHistoryInterval=0", false, ""},
    {"Pmdpcsg_Malformed", scan_pmdpcsg_1, "nHEC=5", false, "The pmdpcsg-result string can't be scanned \"nHEC=5\""},
    {"Pmdpcsg_ReturnFailed", scan_pmdpcsg_1, "nReturn=-1", false, "Query of pmdpcsg failed (-1: nReturn=-1) "},

    {"Pmlscsg_Good", scan_pmlscsg_1,
     "nReturn=0 nDirection=1 nHistoryInterval=0 nElapsedTime=60 bValid=1 nES=2 nSES=1 nLOSS=0 nUAS=30 nLOFS=4", true,
     "", [] { EXPECT_EQ(A.line_sec_counters[1].nLOFS, 4u); }},
    {"Pmlscsg_Short", scan_pmlscsg_0, "nReturn=0 nDirection=0 nHistoryInterval=0 nElapsedTime=60 bValid=1", false,
     ""},
    {"Pmlscsg_Malformed", scan_pmlscsg_0, "%x", false, "The pmlscsg-result string can't be scanned \"%x\""},
    {"Pmlscsg_ReturnFailed", scan_pmlscsg_0, "nReturn=-1", false, "Query of pmlscsg failed (-1: nReturn=-1) "},
};

class Parser : public testing::TestWithParam<ParserCase> {
protected:
    void SetUp() override
    {
        // The parsers write to globals that outlive a test. A line state of 0x801 left by an
        // earlier test, for instance, would no longer be a change when Lsg_Good parses it.
        ifxa = tIfxaProgram{};
        ifxa_invalidate_answers();
    }
};

} // namespace

TEST_P(Parser, ResultStoredAnswerAndTrace)
{
    const ParserCase& c = GetParam();
    // The capture spans the parser call alone, so messages of failing expectations don't get into
    // the compared text.
    testing::internal::CaptureStdout();
    int result = c.parser(c.answer);
    std::string out = testing::internal::GetCapturedStdout();
    if (c.ok)
        EXPECT_EQ(result, 0);
    else
        EXPECT_LT(result, 0);
    // rfind with position 0 looks only at the start of the text, which makes this a starts-with
    // test. The output of an assertion goes on after the part the row gives; other rows must match
    // to the last character, a missing line end included.
    if (std::string(c.printed).rfind("Assertion failed (", 0) == 0)
        EXPECT_EQ(out.rfind(c.printed, 0), 0u) << out;
    else
        EXPECT_EQ(out, c.printed);
    c.check();
}

// kit::RowName makes the test names. googletest needs them to be unique within the suite and made
// of letters, digits and underscores, which a new row has to respect.
INSTANTIATE_TEST_SUITE_P(Ifxa, Parser, testing::ValuesIn(parser_cases), kit::RowName());

// A reader must look at nReturn before it uses the other fields of a record, because after a
// failed parse they still hold the last good answer. Here the first answer stores
// nCodeViolations=7, the second carries only nReturn=-1, and the 7 stays beside the -1.
TEST(IfxaParsers, AFailingParseLeavesTheRecordInvalidButItsValues)
{
    ifxa_invalidate_answers();
    EXPECT_EQ(scan_pmcctg_0("nReturn=0 nChannel=0 nDirection=0 nElapsedTime=60 nCodeViolations=7 nFEC=9"), 0);
    // Keeps the failure's trace out of the test output. Its text isn't compared here, since the
    // row Pmcctg_ReturnFailed does that.
    testing::internal::CaptureStdout();
    EXPECT_LT(scan_pmcctg_0("nReturn=-1"), 0);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(A.channel_counters[0].nReturn, -1);
    EXPECT_EQ(A.channel_counters[0].nCodeViolations, 7u);
}

// Four parses give three traces: the second 0x300 is no change and prints nothing. 0x801 adds a
// SHOWTIME line of its own, and 0x1234, which has no name, is shown as its hex digits in quotes.
TEST(IfxaParsers, LineStateChangeIsTracedOnce)
{
    ifxa = tIfxaProgram{};
    // The MODEMSTATUS lines are expected with QV_PROGRESS in the level; Lsg_Good also parses a new
    // state but must print nothing.
    qvdebug_level = QV_ERR | QV_PROGRESS;
    testing::internal::CaptureStdout();
    scan_lsg("nReturn=0 nLineState=0x300");
    scan_lsg("nReturn=0 nLineState=0x300");
    scan_lsg("nReturn=0 nLineState=0x801");
    scan_lsg("nReturn=0 nLineState=0x1234");
    std::string out = testing::internal::GetCapturedStdout();
    // The level is global. Left as it was, it would add lines to the output that later tests in
    // the same process compare in full.
    qvdebug_level = QV_ERR;
    EXPECT_EQ(out, "*** MODEMSTATUS 300 :: HANDSHAKE\n*** MODEMSTATUS 801 :: SHOWTIME_TC_SYNC\nSHOWTIME\n"
                   "*** MODEMSTATUS 1234 :: '1234'\n");
}

// With 300 letters, a limit of 64 gives 64 and a limit of 300 gives 255 after an assertion, so the
// function has an upper bound of its own. A text below the limit comes back whole.
TEST(IfxaParsers, ClipTextCutsLongAnswers)
{
    std::string answer(300, 'a');
    EXPECT_EQ(std::string(ifxa_clip_text(answer.c_str(), 64)), std::string(64, 'a'));
    EXPECT_STREQ(ifxa_clip_text("short", 64), "short");
    testing::internal::CaptureStdout();
    EXPECT_EQ(std::string(ifxa_clip_text(answer.c_str(), 300)), std::string(255, 'a'));
    EXPECT_EQ(testing::internal::GetCapturedStdout().rfind("Assertion failed (", 0), 0u);
}
