// The line queries against the daemon's stand-in: the commands in their
// order, the line info record, the open mode from the XTSE octets in use,
// the inventory records and the training-values flag.
#include "ifxa_query.h"
#include "ifxa_records.h"
#include "ifxa_report.h"
#include "ifxa_state.h"
#include "qvdbg.h"

#include "byte_order.h"
#include "dsl_daemon_fixture.h"
#include "messages.h"
#include "msg_types.h"
#include "named_rows.h"
#include "processes.h"

#include <string>
#include <vector>

namespace {

class LineQueries : public DslDaemonTest {
protected:
    void SetUp() override
    {
        init_messages_np();
        ifxa = tIfxaProgram{};
        ifxa_invalidate_answers();
        start_daemon();
    }
    void TearDown() override { deinit_messages(); }

    // Collects the record while capturing what is printed, so a test can check the 18 bytes and
    // then look in out for the traces of the same call.
    kit::Bytes line_info()
    {
        uint8_t record[IFXA_LINE_INFO_LEN];
        out = printed([&] { ifxa_collect_line_info(record); });
        return kit::Bytes(record, record + sizeof record);
    }

    // The data of the next 252 with this sub-id.
    kit::Bytes next_report(uint8_t sub_id)
    {
        auto msg = xdsl.read();
        if (!msg || msg->type != MSG_XDSL_IND || msg->body.empty() || msg->body[0] != sub_id) {
            ADD_FAILURE() << "no 252 with sub-id " << int(sub_id);
            return {};
        }
        return kit::Bytes(msg->body.begin() + 1, msg->body.end());
    }

    kit::SlotQueue xdsl{XDSL_CTRL};
    std::string out;
};

// The answer numbers the octets from 1 while the mask table counts from 0: the element at index 4
// becomes XTSE5, which the code prints as octet 4.
std::string xtse_answer(const std::vector<unsigned>& octets)
{
    std::string text = "nReturn=0";
    for (size_t i = 0; i < octets.size(); ++i)
        text += " XTSE" + std::to_string(i + 1) + "=0x" + std::to_string(octets[i]);
    return text;
}

// Only the direction and the vendor id vary, as these are what the inventory tests look at; the
// remaining fields are there to complete the answer.
std::string lig_answer(int dir, const std::string& id)
{
    return "nReturn=0 nDirection=" + std::to_string(dir) + " G994VendorID=" + id +
           " SystemVendorID=(00) VersionNumber=(31) SerialNumber=(4B) SelfTestResult=0 XTSECapabilities=(05) ";
}

} // namespace

TEST_F(LineQueries, LineInfoInShowtime)
{
    ifxa.state = IFXA_STATE_SHOWTIME;
    ifxa.line_state = 0x801;
    // In order: line state 0x801 in little-endian, open mode 4, trellis 1, latency path 1 in four
    // bytes, 3 full inits, 1 failed init, and four bytes that stay zero.
    EXPECT_EQ(line_info(), (kit::Bytes{0x01, 0x08, 0, 0, 4, 1, 1, 0, 0, 0, 3, 0, 1, 0, 0, 0, 0, 0}));
    EXPECT_EQ(dsl.commands(),
              (std::vector<std::string>{"lfsg 0 ", "pmlictg ", "g997fpsg 0 0 ", "g997fpsg 0 1 ", "g997xtusesg "}));
    EXPECT_NE(out.find("Map open mode idx 4(octet 4)\n"), std::string::npos) << out;
}

TEST_F(LineQueries, LineInfoOutsideShowtimeAsksNothing)
{
    ifxa.state = IFXA_STATE_OPEN;
    ifxa.line_state = 0x300;
    // Outside showtime the collector returns after the line state and the open mode, so 0x300
    // appears as 00 03 and byte 4 is 18, the value for no open mode.
    EXPECT_EQ(line_info(), (kit::Bytes{0x00, 0x03, 0, 0, 18, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_TRUE(dsl.commands().empty());
}

TEST_F(LineQueries, FailedQueriesLeaveTheirFieldsAtZero)
{
    ifxa.state = IFXA_STATE_SHOWTIME;
    ifxa.line_state = 0x801;
    dsl.answer("pmlictg", "nReturn=-1");
    dsl.answer("g997fpsg 0 0", "nReturn=-1");
    dsl.answer("g997fpsg 0 1", "nReturn=-1");
    kit::Bytes record = line_info();
    // Bytes 6 to 13 are the latency path and the two init counters, the fields that are written
    // only when their answer is valid.
    EXPECT_EQ(kit::Bytes(record.begin() + 6, record.begin() + 14), kit::Bytes(8, 0));
    EXPECT_NE(out.find("Query of pmlictg failed (-1: nReturn=-1) Assertion failed ("), std::string::npos) << out;
}

TEST_F(LineQueries, LatencyPathOfUpstreamWhenDownstreamFails)
{
    ifxa.state = IFXA_STATE_SHOWTIME;
    ifxa.line_state = 0x801;
    // Upstream reports path 2, a value unlike the 1 in the expected record of LineInfoInShowtime,
    // so the result shows which direction was used.
    dsl.answer("g997fpsg 0 0",
               "nReturn=0 nChannel=0 nDirection=0 nNFEC=1 nRFEC=1 nLSYMB=1 nINTLVDEPTH=1 nINTLVBLOCK=1 nLPATH=2");
    dsl.answer("g997fpsg 0 1", "nReturn=-1");
    EXPECT_EQ(get_le32(line_info().data() + 6), 2u);
}

// The asserted flag goes with open mode 18: no match or a failed query leaves that value, which is
// above the highest mode, 17, and so is traced.
struct OpenModeCase : kit::NamedRow {
    std::string answer;
    uint8_t open_mode;
    bool asserted;
};

class OpenMode : public LineQueries, public testing::WithParamInterface<OpenModeCase> {};

TEST_P(OpenMode, LastMatchingRowWins)
{
    const OpenModeCase& c = GetParam();
    ifxa.state = IFXA_STATE_SHOWTIME;
    ifxa.line_state = 0x801;
    dsl.answer("g997xtusesg", c.answer);
    EXPECT_EQ(line_info()[4], c.open_mode);
    EXPECT_EQ(out.find("Assertion failed (") != std::string::npos, c.asserted) << out;
}

// The first case has two bits set in one octet, 4 for row 0 and 1 for row 14, and shows that the
// later row wins. The last two cases reach 18 by different ways: an octet with no row, and an
// answer that is not valid.
const OpenModeCase open_mode_cases[] = {
    {"Octet1Of5MatchesRows0And14", xtse_answer({5, 0, 0, 0, 0, 0, 0, 0}), 14, false},
    {"Octet2Bit0", xtse_answer({0, 1, 0, 0, 0, 0, 0, 0}), 13, false},
    {"Octet5Bit3", xtse_answer({0, 0, 0, 0, 8, 0, 0, 0}), 17, false},
    {"Octet4Bit6", xtse_answer({0, 0, 0, 64, 0, 0, 0, 0}), 9, false},
    {"NoRowMatches", xtse_answer({0, 0, 0, 0, 0, 0, 0, 0x80}), 18, true},
    {"QueryFailed", "nReturn=-1", 18, true},
};

INSTANTIATE_TEST_SUITE_P(Ifxa, OpenMode, testing::ValuesIn(open_mode_cases), kit::RowName());

// The id is the text the daemon sends, and the record is what must go out for it, with end 0 for
// the far end and the last two id bytes swapped.
struct FarEndCase : kit::NamedRow {
    const char* id;
    uint8_t training_flag;
    kit::Bytes record;
};

class Inventory : public LineQueries, public testing::WithParamInterface<FarEndCase> {};

TEST_P(Inventory, FarEndRecordAndTrainingFlag)
{
    const FarEndCase& c = GetParam();
    dsl.answer("g997lig 1", lig_answer(1, c.id));
    // Set beforehand because sending the inventory can only clear the flag; starting from 0, the
    // cases that keep it could not be told from those that clear it.
    boIfxaTrainingValues = 1;
    printed([] { ifxa_send_inventory(); });
    EXPECT_EQ(next_report(XDSL_IND_INVENTORY), (kit::Bytes{1, 0xB5, 0x00, 'I', 'F', 'T', 'N', 0x06, 0xB2}));
    EXPECT_EQ(next_report(XDSL_IND_INVENTORY), c.record);
    EXPECT_EQ(boIfxaTrainingValues, c.training_flag);
    EXPECT_EQ(dsl.commands(), (std::vector<std::string>{"g997lig 0 ", "g997lig 1 "}));
}

// The first four cases lie on both sides of each limit: 0x9051 and 0xAFFF are kept, 0x9050 and
// 0xB000 are not. The last has a number inside the range, 0xA000, so only its different letters
// can clear the flag.
const FarEndCase far_end_cases[] = {
    {"LowestKeptNumber", "(B5,00,49,46,54,4E,90,51)", 1, {0, 0xB5, 0x00, 'I', 'F', 'T', 'N', 0x51, 0x90}},
    {"HighestKeptNumber", "(B5,00,49,46,54,4E,AF,FF)", 1, {0, 0xB5, 0x00, 'I', 'F', 'T', 'N', 0xFF, 0xAF}},
    {"NumberBelowTheRange", "(B5,00,49,46,54,4E,90,50)", 0, {0, 0xB5, 0x00, 'I', 'F', 'T', 'N', 0x50, 0x90}},
    {"NumberAboveTheRange", "(B5,00,49,46,54,4E,B0,00)", 0, {0, 0xB5, 0x00, 'I', 'F', 'T', 'N', 0x00, 0xB0}},
    {"OtherProvider", "(B5,00,42,44,43,4D,A0,00)", 0, {0, 0xB5, 0x00, 'B', 'D', 'C', 'M', 0x00, 0xA0}},
};

INSTANTIATE_TEST_SUITE_P(Ifxa, Inventory, testing::ValuesIn(far_end_cases), kit::RowName());

TEST_F(LineQueries, AFailedNearEndIsLeftOutWithAnAssertionAndAFailedFarEndSilently)
{
    dsl.answer("g997lig 0", "nReturn=-1");
    out = printed([] { ifxa_send_inventory(); });
    EXPECT_NE(out.find("Assertion failed ("), std::string::npos) << out;
    // The first report in the queue already has end 0, so nothing was sent for the near end and
    // its failure did not stop the far-end query.
    EXPECT_EQ(next_report(XDSL_IND_INVENTORY)[0], 0);

    dsl.answer("g997lig 0", lig_answer(0, "(B5,00,49,46,54,4E,B2,06)"));
    dsl.answer("g997lig 1", "nReturn=-1");
    boIfxaTrainingValues = 1;
    out = printed([] { ifxa_send_inventory(); });
    EXPECT_EQ(out, "");
    EXPECT_EQ(next_report(XDSL_IND_INVENTORY)[0], 1);
    EXPECT_TRUE(xdsl.quiet(200));
    // A far end that gives no answer is not judged, so the flag keeps its value.
    EXPECT_EQ(boIfxaTrainingValues, 1);
}

TEST_F(LineQueries, StatisticsQueriesInTheirOrder)
{
    // With query 1 the commands are sent. In each pair direction 1 is asked before direction 0,
    // and the comparison fixes that order.
    out = printed([] { ifxa_send_show_time_stats(1); });
    EXPECT_EQ(dsl.commands(),
              (std::vector<std::string>{"g997lsg 1 1 ", "g997lsg 0 1 ", "pmlscsg 1 0 ", "pmlscsg 0 0 ", "pmcctg 0 1 ",
                                        "pmcctg 0 0 ", "g997csg 0 1 ", "g997csg 0 0 ", "pmdpcsg 0 1 0 ",
                                        "pmdpcsg 0 0 0 "}));
    kit::Bytes record = next_report(XDSL_IND_STATISTICS);
    ASSERT_EQ(record.size(), IFXA_STAT_RECORD_LEN);
    // Values are four bytes each, so index 2 starts at byte 8 and index 4 at byte 16.
    EXPECT_EQ(get_le32(record.data() + 4 * 2), 11264000u);
    EXPECT_EQ(get_le32(record.data() + 4 * 4), 12288000u);
    EXPECT_EQ(out, "");
}

TEST_F(LineQueries, LineStateQuery)
{
    EXPECT_EQ(ifxa_query_line_state(), 0);
    EXPECT_EQ(ifxa.line_state, 0x300u);
    dsl.answer("lsg", "nReturn=-1");
    out = printed([] { EXPECT_LT(ifxa_query_line_state(), 0); });
    // Searching with rfind from position 0 tests that the text starts with the trace. The stored
    // line state below is still 0x300, because a failed query does not overwrite it.
    EXPECT_EQ(out.rfind("Assertion failed (", 0), 0u) << out;
    EXPECT_EQ(ifxa.line_state, 0x300u);
}

TEST_F(LineQueries, EventMasksForTheTenEventsGiveTheLastResult)
{
    // Only event 16, the last one, fails, and its result is the one returned.
    dsl.answer("esmcs 16 1", "nReturn=-1");
    std::string text = printed([] { EXPECT_LT(ifxa_set_event_masks(1), 0); });
    std::vector<std::string> expected;
    for (int event = 7; event <= 16; ++event)
        expected.push_back("esmcs " + std::to_string(event) + " 1 ");
    EXPECT_EQ(dsl.commands(), expected);
    EXPECT_EQ(text, "The esmcs failed \"nReturn=-1\"\n");
    // This time event 7, the first, gives an answer that can't be scanned, yet the result is 0
    // because event 16 succeeds. The percent sign also shows that answers are printed as plain
    // text and not used as a format.
    dsl.answer("esmcs 7 0", "%s");
    text = printed([] { EXPECT_EQ(ifxa_set_event_masks(0), 0); });
    EXPECT_EQ(text, "The esmcs-result string can't be scanned \"%s\"\n");
}

TEST_F(LineQueries, LineInitStatusIsTracedWhenItChanges)
{
    // The change traces need the progress level. The level is global, so it is put back at the end
    // of the test.
    qvdebug_level = QV_ERR | QV_PROGRESS;
    struct Step {
        const char* answer;
        const char* printed;
    } steps[] = {
        {"nReturn=0 nLineInitStatus=4 nLineInitSubStatus=2",
         ">> g997lisg : Line Init: LINIT_NO_PEER_XTU,  Line Sub Init: LINIT_SUB_NO_COMMON_MODE\n"},
        {"nReturn=0 nLineInitStatus=4 nLineInitSubStatus=2", ""},
        {"nReturn=0 nLineInitStatus=6 nLineInitSubStatus=0",
         "g997lisg :(WARNING! Unknown nLineInitStatus)  nReturn=0 nLineInitStatus=6 nLineInitSubStatus=0"},
        {"nReturn=0 nLineInitStatus=0 nLineInitSubStatus=3",
         "g997lisg : (WARNING! Unknown nLineInitSubStatus) nReturn=0 nLineInitStatus=0 nLineInitSubStatus=3"},
        {"nReturn=-1", "The g997lisg  failed nReturn=-1"},
        {"%n", "The g997lisg-result string can't be scanned %n"},
    };
    // The steps depend on their order, since each answer is compared with the one before: the
    // second repeats the first and prints nothing.
    for (const Step& step : steps) {
        dsl.answer("g997lisg", step.answer);
        EXPECT_EQ(printed([] { ifxa_query_line_init_status(); }), step.printed) << step.answer;
    }
    qvdebug_level = QV_ERR;
}

// Each end remembers its own last failures. After 0x4 at the near end, the same value at the far
// end is still traced as new, while repeating it at the near end prints nothing. Zero is traced as
// CLEANED, and 0x6, which has no name, as its number.
TEST_F(LineQueries, LineFailuresAreTracedPerEndWhenTheyChange)
{
    qvdebug_level = QV_ERR | QV_PROGRESS;
    struct Step {
        uint8_t direction;
        const char* answer;
        const char* printed;
    } steps[] = {
        {0, "nReturn=0 nDirection=0 nLineFailures=0x4", ">> g997lfsg near end : LOS\n"},
        {0, "nReturn=0 nDirection=0 nLineFailures=0x4", ""},
        {1, "nReturn=0 nDirection=1 nLineFailures=0x4", ">> g997lfsg far end : LOS\n"},
        {1, "nReturn=0 nDirection=1 nLineFailures=0x0", ">> g997lfsg far end : CLEANED\n"},
        {0, "nReturn=0 nDirection=0 nLineFailures=0x6", ">> g997lfsg near end : ??? 6\n"},
        {1, "nReturn=-1", "The g997lfsg  failed nReturn=-1"},
    };
    for (const Step& step : steps) {
        dsl.answer(step.direction ? "g997lfsg 1" : "g997lfsg 0", step.answer);
        EXPECT_EQ(printed([&] { ifxa_query_line_failures(step.direction); }), step.printed) << step.answer;
    }
    // Direction 2 is neither end: the answer scans, but the query gives an assertion trace and a
    // negative result.
    dsl.answer("g997lfsg 0", "nReturn=0 nDirection=2 nLineFailures=0x0");
    std::string text = printed([] { EXPECT_LT(ifxa_query_line_failures(0), 0); });
    EXPECT_EQ(text.rfind("Assertion failed (", 0), 0u) << text;
    qvdebug_level = QV_ERR;
}
