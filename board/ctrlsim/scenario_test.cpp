// The scenario language and the decoded log lines of the controller
// simulator.
#include "body_builder.h"
#include "body_layouts.h"
#include "frame_text.h"
#include "named_rows.h"
#include "scenario.h"

#include <gtest/gtest.h>

namespace {

using Bytes = std::vector<uint8_t>;

// One accepted line and the Step it must give. The first string of a row initialises the base
// kit::NamedRow, the rest the members in order. Members that a kind of step does not use hold the
// defaults of Step, so the test can compare all of them for any kind.
struct GoodLine : kit::NamedRow {
    const char* line;
    StepKind kind;
    uint16_t type;
    Bytes ctrl;
    // For send the body alone, for raw the whole payload with its head; empty for expect, sleep
    // and stall.
    Bytes bytes;
    int ms;
};

// The rows cover each kind except standin, which has tables of its own. "00FfA0" shows that digits
// of either case may be joined: it gives 00 ff a0. The two rows with any-length would be refused
// without that word, since message 14 needs 4 bytes and not 2, and 17 zeros are one more than
// message 13 takes. "expect 15" gets the default of 5000 ms, and 0.25 s becomes 250.
const GoodLine good_lines[] = {
    {"SendWithBody", "send 14 0 1 2 01 02 03 04", StepKind::SEND, 14, {0, 1, 2}, {1, 2, 3, 4}, 0},
    {"SendJoinedHexAndComment", "  send 221 0 0 255 00FfA0 # DPRAM", StepKind::SEND, 221, {0, 0, 255}, {0, 0xff, 0xa0}, 0},
    {"SendEmptyBody", "send 104 0 3 7", StepKind::SEND, 104, {0, 3, 7}, {}, 0},
    {"ShortEchoOnPurpose", "send 14 0 0 0 any-length 01 02", StepKind::SEND, 14, {0, 0, 0}, {1, 2}, 0},
    {"LongDateOnPurpose", "send 13 0 0 0 any-length 00*17", StepKind::SEND, 13, {0, 0, 0}, Bytes(17, 0), 0},
    {"RawShortFrame", "raw 0e 00 05", StepKind::RAW, 0, {0, 0, 0}, {0x0e, 0, 5}, 0},
    {"RawEmpty", "raw", StepKind::RAW, 0, {0, 0, 0}, {}, 0},
    {"ExpectDefaultTime", "expect 15", StepKind::EXPECT, 15, {0, 0, 0}, {}, 5000},
    {"ExpectFractionOfSecond", "expect 209 0.25", StepKind::EXPECT, 209, {0, 0, 0}, {}, 250},
    {"Sleep", "sleep 300", StepKind::SLEEP, 0, {0, 0, 0}, {}, 300},
    {"StallZero", "stall 0", StepKind::STALL, 0, {0, 0, 0}, {}, 0},
};

// An empty fixture that carries the row as its parameter. gtest runs a test for each row, so a
// failing one is reported by itself and the others still run.
class ScenarioGoodLine : public testing::TestWithParam<GoodLine> {};

TEST_P(ScenarioGoodLine, GivesItsStep)
{
    const GoodLine& row = GetParam();
    std::optional<Step> step;
    ASSERT_EQ(parse_scenario_line(row.line, &step), "");
    ASSERT_TRUE(step);
    EXPECT_EQ(step->kind, row.kind);
    EXPECT_EQ(step->type, row.type);
    EXPECT_EQ(Bytes(step->ctrl, step->ctrl + 3), row.ctrl);
    EXPECT_EQ(step->bytes, row.bytes);
    EXPECT_EQ(step->ms, row.ms);
}

// The last argument makes the test names from the rows. gtest wants them unique within a suite, so
// a new row needs a name that no other row of its table has.
INSTANTIATE_TEST_SUITE_P(Lines, ScenarioGoodLine, testing::ValuesIn(good_lines), kit::RowName());

struct BadLine : kit::NamedRow {
    std::string line;
    // The default "" is found at index 0 of any reason, so a row that leaves it out checks just
    // that there is a reason.
    const char* says = ""; // part of the reason, where it matters
};

// Many rows sit one past a limit: 65536 for a 16-bit type, 256 for a tCtrl byte, 3600001 for an
// hour in milliseconds, 51 letters for a user name of 50 bytes, 191 zeros where message 130 needs
// 192. KORVA_ADSL_LINE_MODE is refused because it names 11, 20 and 21 alike, so no single value
// could be written. In FieldsMixedWithHex the "=" makes the 02 count as a field too. When a
// parser's wording changes, the reasons quoted here must follow.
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
    {"ZeroCount", "send 14 0 0 0 00*0"},
    {"CountOfAOneDigitByte", "send 14 0 0 0 0*5"},
    {"CountBeyondLink", "send 14 0 0 0 00*2069"},
    {"FieldOfNoLayout", "send 104 0 0 0 value=1"},
    {"UnknownField", "send 9 2 0 1 test-type=TEST_PING colour=red"},
    {"FieldWithoutName", "send 9 2 0 1 =2"},
    {"ByteAbove255", "send 9 2 0 1 test-type=TEST_PING pmtu-mode=256"},
    {"UnknownTestTypeName", "send 9 2 0 1 test-type=TEST_COFFEE", "unknown test type TEST_COFFEE"},
    {"UnknownTestTypeBesideOtherFields", "send 9 2 0 1 test-type=TEST_PINGG host=192.0.2.1",
     "test-type: unknown test type TEST_PINGG"},
    {"ShortEcho", "send 14 0 0 0 01 02", "message 14 needs a body of 4 bytes, not 2"},
    {"LongEcho", "send 14 0 0 0 01 02 03 04 05", "needs a body of 4 bytes, not 5"},
    {"ShortLineConfigInHex", "send 130 1 0 8 00*191", "needs a body of 192 bytes, not 191"},
    {"ShortTestStartInHex", "send 9 2 0 1 02 00 01", "needs a body of 217 bytes"},
    {"AnyLengthWithFields", "send 9 2 0 1 any-length test-type=TEST_PING", "goes with a body in hex"},
    {"NameOfSeveralLineModes", "send 5 1 0 8 line-mode=KORVA_ADSL_LINE_MODE", "names several values (11, 20, 21)"},
    {"UnknownIpModeName", "send 5 1 0 8 LAN-IP-mode=DHCP", "nor one of its names"},
    {"NotAnAddress", "send 9 2 0 1 test-type=TEST_MDI group=239.1.2"},
    {"TextLongerThanItsField", "send 9 2 0 1 test-type=TEST_HTTP_DOWNLOAD user=" + std::string(51, 'a')},
    {"NotAMac", "send 5 1 0 8 LAN-MAC=00:11:22:33:44"},
    {"YearBefore2000", "send 13 0 0 0 year=1999"},
    {"CounterRecordByField", "send 40 0 0 0 record-1=1"},
    {"FieldsMixedWithHex", "send 9 2 0 1 02 test-type=TEST_PING"},
    {"QuoteNotClosed", "send 9 2 0 1 test-type=TEST_VOIP_CALL dial-target=\"4711"},
    {"ExpectFieldOfNoLayout", "expect 105 1 value=0"},
    {"ExpectBadFieldValue", "expect 250 ended=yes"},
    {"StandinWithoutSetting", "standin traceroute"},
    {"StandinLowerCaseKey", "standin traceroute hops=1.2.3.4"},
    {"StandinPath", "standin ../bin/x EXIT=1"},
    {"StandinMisspeltProgram", "standin pnig ANSWERS=t", "no stand-in runs as pnig"},
    {"StandinMisspeltKey", "standin ping ANSWER=t", "the stand-in ping has no setting ANSWER"},
    {"StandinKeyOfAnotherProgram", "standin vlc HOPS=1.2.3.4", "the stand-in vlc has no setting HOPS"},
    {"StandinDslDaemon", "standin dsl_cpe_control_a LINE=300", "from its environment only"},
    // A value that the setting does not take would leave the stand-in at
    // its default: the scenario would test nothing (the misspelt words of
    // a closed set run through ctrlsim in tests/ctrlsim_test.cpp).
    {"StandinRunOfAnotherProgram", "standin ping RUN=session", "ping's RUN takes none (or empty), not \"session\""},
    {"StandinSignalBesideAMisspeltOne", "standin init_if IGNORE=TERM,HUPP", "not \"TERM,HUPP\""},
    {"StandinSignalsSeparatedByBlanks", "standin init_if IGNORE=\"TERM HUP\"", "not \"TERM HUP\""},
    {"StandinWaitForANamedSignal", "standin ping WAIT=SIGUSR1", "ping's WAIT takes signal (or empty)"},
    {"StandinMillisecondsInWords", "standin ping PACE_MS=fast",
     "ping's PACE_MS takes a whole number from 0 to 3600000"},
    {"StandinNegativeMilliseconds", "standin pppd DROP_MS=-1", "not \"-1\""},
    {"StandinMillisecondsWithUnit", "standin pppd UP_MS=300ms", "not \"300ms\""},
    {"StandinExitCodeAboveByte", "standin init_if EXIT=256", "init_if's EXIT takes a whole number from 0 to 255"},
    {"StandinEmptyAddressWithADefault", "standin pppd LOCAL=", "pppd's LOCAL takes an IPv4 address, not \"\""},
    {"StandinEmptyHop", "standin traceroute HOPS=10.0.0.1,,192.0.2.1", "each an IPv4 address or *"},
    {"StandinRoutersByComma", "standin udhcpc ROUTER=192.168.7.1,192.168.7.2",
     "udhcpc's ROUTER takes a blank-separated list, each an IPv4 address (or empty)"},
    {"StandinUnknownEvent", "standin udhcpc EVENTS=bound,renwe", "each bound, renew or nak"},
    {"StandinPortAbove16Bits", "standin asterisk RTP=127.0.0.1:65536", "ADDRESS:PORT"},
    {"StandinIncomingWithoutTestId", "standin asterisk INCOMING=1", "2 \".\"-separated items"},
    {"StandinPercentAbove100", "standin axel PERCENT=50,101", "each a whole number from 0 to 100"},
    {"StandinZapWord", "standin vlc ZAP=120,none", "each a whole number from 0 to 65535 or -"},
    {"BitmapStartOfTheSwappedFieldsOnly", "send 122 8 0 0 01 00*10", "needs a body of 15 bytes, not 11"},
};

class ScenarioBadLine : public testing::TestWithParam<BadLine> {};

TEST_P(ScenarioBadLine, IsRefusedWithAReason)
{
    std::optional<Step> step;
    std::string fault = parse_scenario_line(GetParam().line, &step);
    // Three things must hold together: a reason is given, it contains the expected words, and no
    // half-filled step is left behind. The reason is printed when the words are not in it.
    EXPECT_NE(fault, "");
    EXPECT_NE(fault.find(GetParam().says), std::string::npos) << fault;
    EXPECT_FALSE(step);
}

INSTANTIATE_TEST_SUITE_P(Lines, ScenarioBadLine, testing::ValuesIn(bad_lines), kit::RowName());

// Two spellings of one step, which must lead to the same frame. The hex side is the reference: it
// fixes the offsets and the byte order that the field side has to reproduce.
struct FieldLine : kit::NamedRow {
    std::string fields; // the step by field name
    std::string hex;    // the same step in hex
};

const FieldLine field_lines[] = {
    {"ValuesByTheirNames", "send 5 1 0 8 line-mode=KORVA_ETH_LINE_MODE protocol=ip LAN-IP-mode=DHCP_CLIENT NAT-mode=NAT_DISABLED",
     "send 5 1 0 8 00 0e 03 00*89 01 01 00*112"},
    {"PingOfTheDemo",
     "send 9 2 0 1 test-type=TEST_PING host=192.0.2.1 count=4 interval=1000 size=64 pmtu-mode=1",
     "send 9 2 0 1 02 00 01 02 00 c0 00*46 04 00 00 00 e8 03 40 00 01 00*156"},
    {"TestTypeByNumberAndNamedHost", "send 129 2 0 1 test-type=3 host=\"gw.example\" max-hops=0x1e",
     "send 129 2 0 1 03 01 67 77 2e 65 78 61 6d 70 6c 65 00*40 1e 00*164"},
    {"LineModeAddressesAndReversedMac",
     "send 5 1 0 8 line-mode=14 protocol=3 LAN-address=192.168.1.1 LAN-MAC=00:11:22:33:44:55 DNS-1=192.0.2.53",
     "send 5 1 0 8 00 0e 03 00*91 01 01 a8 c0 00*72 55 44 33 22 11 00 00*21 35 02 00 c0 00*5"},
    {"DateWithTheFullYearAndMac", "send 13 0 0 0 day=16 month=12 year=2024 hour=10 minute=8 MAC=00:1a:2b:3c:4d:5e "
                                  "bHardwareVersion_DeviceID=0x10",
     "send 13 0 0 0 10 0c 18 0a 08 00 1a 2b 3c 4d 5e 00 00 00 00 10"},
    {"QuotedTextKeepsBlanksAndHash", "send 9 2 0 1 test-type=TEST_VOIP_CALL dial-target=\"47 #11\"  # a comment",
     "send 9 2 0 1 0b 34 37 20 23 31 31 00*210"},
    {"SecretTextIsWritten", "send 91 4 0 8 SIP-user=anna SIP-password=demo",
     "send 91 4 0 8 00 61 6e 6e 61 00*46 64 65 6d 6f 00*93"},
    {"ShortMessageEndsAtItsLastField", "send 251 3 0 8 request=0 ADSL-mode=5", "send 251 3 0 8 00 00 05 00 00"},
    {"RunOfAnyByte", "send 14 0 0 0 ff*3 01", "send 14 0 0 0 ff ff ff 01"},
    {"BitmapStartAsLongAsDrvCommKeepsIt", "send 122 8 0 0 transfer=1", "send 122 8 0 0 01 00*14"},
};

class ScenarioFieldLine : public testing::TestWithParam<FieldLine> {};

TEST_P(ScenarioFieldLine, GivesTheBytesOfItsHexForm)
{
    std::optional<Step> by_field, by_hex;
    ASSERT_EQ(parse_scenario_line(GetParam().fields, &by_field), "");
    // The hex form does not use any-length, so where the message has a fixed length a wrong count
    // of zeros in a row fails here, with the needed length in the reason, and not at the
    // comparison.
    ASSERT_EQ(parse_scenario_line(GetParam().hex, &by_hex), "");
    ASSERT_TRUE(by_field && by_hex);
    // Whole frames are compared, so the type, the tCtrl bytes and the length field must agree as
    // well as the body.
    EXPECT_EQ(send_frame(*by_field), send_frame(*by_hex));
}

INSTANTIATE_TEST_SUITE_P(Lines, ScenarioFieldLine, testing::ValuesIn(field_lines), kit::RowName());

// The setting travels as an environment variable, so the dot of ins.voip becomes "_" and the name
// is put in capitals: STANDIN_, the program, "_" and the key.
TEST(ScenarioLine, StandinSetsTheVariableOfItsProgram)
{
    std::optional<Step> step;
    ASSERT_EQ(parse_scenario_line("standin ins.voip EXIT=3", &step), "");
    ASSERT_TRUE(step);
    EXPECT_EQ(step->kind, StepKind::STANDIN);
    EXPECT_EQ(step->variable, "STANDIN_INS_VOIP_EXIT");
    EXPECT_EQ(step->value, "3");
}

// Every value that a setting's row of the table takes is set as written:
// each word of a closed set, numbers and addresses, lists, and an empty
// value where it means unset or none.
struct StandinValue : kit::NamedRow {
    const char* line;
    const char* variable;
    // The value without the quotes of the line, which split_words removes; otherwise character for
    // character.
    const char* value;
};

// The counterpart of the standin rows in bad_lines. END_ON takes -1 here, while DROP_MS=-1 is
// refused there, so the range belongs to the setting and not to numbers as such. FAIL= and DNS2=
// give an empty value, not a missing one. The router list keeps both blanks between its addresses,
// since the quotes hold it together as one word and the value is not normalised.
const StandinValue standin_values[] = {
    {"SessionOfPppd", "standin pppd RUN=session", "STANDIN_PPPD_RUN", "session"},
    {"NoneOfEveryStandin", "standin pppd RUN=none", "STANDIN_PPPD_RUN", "none"},
    {"AxelsOwnRun", "standin axel RUN=debian", "STANDIN_AXEL_RUN", "debian"},
    {"BusyboxsClient", "standin udhcpc RUN=busybox", "STANDIN_UDHCPC_RUN", "busybox"},
    {"EachFailure", "standin pptp FAIL=pads", "STANDIN_PPTP_FAIL", "pads"},
    {"FailureUnsetAgain", "standin pppd FAIL=", "STANDIN_PPPD_FAIL", ""},
    {"NoSecondDnsServer", "standin pptp DNS2=", "STANDIN_PPTP_DNS2", ""},
    {"TwoSignals", "standin init_if IGNORE=TERM,HUP", "STANDIN_INIT_IF_IGNORE", "TERM,HUP"},
    {"AnswerLetters", "standin ping ANSWERS=rrt", "STANDIN_PING_ANSWERS", "rrt"},
    {"HopWithoutAnswer", "standin traceroute HOPS=10.0.0.1,*,192.0.2.1", "STANDIN_TRACEROUTE_HOPS",
     "10.0.0.1,*,192.0.2.1"},
    {"RoutersByBlanks", "standin udhcpc ROUTER=\"192.168.7.1  192.168.7.2\"", "STANDIN_UDHCPC_ROUTER",
     "192.168.7.1  192.168.7.2"},
    {"ChannelWithoutZapTime", "standin vlc ZAP=120,-,80", "STANDIN_VLC_ZAP", "120,-,80"},
    {"NoMessageEndsTheRun", "standin modemd END_ON=-1", "STANDIN_MODEMD_END_ON", "-1"},
    {"IncomingCall", "standin asterisk INCOMING=0.1", "STANDIN_ASTERISK_INCOMING", "0.1"},
    {"EmulatorTarget", "standin asterisk RTP=127.0.0.1:40000", "STANDIN_ASTERISK_RTP", "127.0.0.1:40000"},
    {"LongestDrop", "standin pppd DROP_MS=3600000", "STANDIN_PPPD_DROP_MS", "3600000"},
    {"EmptyPassword", "standin axel PASSWORD=", "STANDIN_AXEL_PASSWORD", ""},
    {"PlayedStreamAsText", "standin vlc PLAY=\"160 01; 161 02\"", "STANDIN_VLC_PLAY", "160 01; 161 02"},
};

class ScenarioStandinValue : public testing::TestWithParam<StandinValue> {};

TEST_P(ScenarioStandinValue, IsSetAsWritten)
{
    std::optional<Step> step;
    ASSERT_EQ(parse_scenario_line(GetParam().line, &step), "");
    ASSERT_TRUE(step);
    EXPECT_EQ(step->variable, GetParam().variable);
    EXPECT_EQ(step->value, GetParam().value);
}

INSTANTIATE_TEST_SUITE_P(Lines, ScenarioStandinValue, testing::ValuesIn(standin_values), kit::RowName());

// What a failed expect says of a message that came: the fields it wanted
// that the body does not hold, a secret's values not shown.
struct DifferingCase : kit::NamedRow {
    const char* expect;
    Bytes body;
    // The exact text, empty when all wanted fields are held; several differences are joined by ";
    // ".
    const char* says;
};

// Fields that agree are left out: in the body 01 01 09 ended matches, and exit-code alone is
// named, with 9. An IPv4 host covers a form and an address; here the form 0 agrees and the address
// is reported. In FieldOfTheSubIdWanted the sub-id that is wanted, 6, chooses the layout, so
// closed is read from a body that itself carries sub-id 0. A secret that differs is named, but
// neither of its values appears.
const DifferingCase differing_cases[] = {
    {"AllHeld", "expect 250 ended=1 exit-code=0", {1, 1, 0}, ""},
    {"OneOfTwo", "expect 250 ended=1 exit-code=0", {1, 1, 9}, "exit-code wanted 0, came 9"},
    {"ResultWithItsText", "expect 11 result=6", {0, 7}, "result wanted 6, came 7 \"No Ping Error\""},
    {"HostFormHeldButNotTheAddress", "expect 9 test-type=TEST_PING host=192.0.2.1",
     [] {
         Bytes body{2, 0, 9, 2, 0, 192};
         body.resize(217);
         return body;
     }(),
     "host wanted 192.0.2.1, came 192.0.2.9"},
    {"FieldOfTheSubIdWanted", "expect 252 sub-id=6 closed=1", {0, 0, 0, 0}, "sub-id wanted 6, came 0; closed wanted 1, came 0"},
    {"SecretNotShown", "expect 91 SIP-user=anna SIP-password=demo", Bytes(148, 0),
     "SIP-user wanted anna, came \"\"; SIP-password wanted (not shown), came (not shown)"},
};

class ExpectDiffering : public testing::TestWithParam<DifferingCase> {};

TEST_P(ExpectDiffering, NamesTheFieldsWithTheValueWantedAndTheOneThatCame)
{
    const DifferingCase& row = GetParam();
    std::optional<Step> step;
    ASSERT_EQ(parse_scenario_line(row.expect, &step), "");
    ASSERT_TRUE(step);
    EXPECT_EQ(differing_fields_text(step->type, row.body.data(), row.body.size(), step->fields), row.says);
}

INSTANTIATE_TEST_SUITE_P(Steps, ExpectDiffering, testing::ValuesIn(differing_cases), kit::RowName());

// Declared ahead of its definition further down, because the expect tests call it before the
// frame_text tests do.
Bytes frame_of(uint16_t type, const Bytes& ctrl, const Bytes& body);

struct MeetCase : kit::NamedRow {
    const char* expect;
    Bytes body;
    bool meets;
};

// BodyTooShortForTheField wants exit-code 0 from a body of two bytes: the third is absent, and an
// absent byte does not count as 0. A text has to end where the wanted one ends, so "ab" is not met
// by "abc". The 15 in FieldsHeld is the time limit, which plays no part in the comparison. With
// sub-id 6 the byte after it is read as closed.
const MeetCase meet_cases[] = {
    {"TypeAlone", "expect 250", {1, 0, 9}, true},
    {"FieldsHeld", "expect 250 15 ended=1 exited-normally=1 exit-code=0", {1, 1, 0}, true},
    {"OneFieldDiffers", "expect 250 ended=1 exited-normally=1", {1, 0, 9}, false},
    {"BodyTooShortForTheField", "expect 250 exit-code=0", {1, 1}, false},
    {"SubIdPicksTheLayout", "expect 252 sub-id=6 closed=1", {6, 1}, true},
    {"OtherSubId", "expect 252 sub-id=6", {0, 0, 0, 0, 0}, false},
    {"TextUpToItsEnd", "expect 23 text=\"ab\"", {1, 0, 1, 0, 'a', 'b', 0}, true},
    {"LongerText", "expect 23 text=\"ab\"", {1, 0, 1, 0, 'a', 'b', 'c', 0}, false},
};

class ExpectFields : public testing::TestWithParam<MeetCase> {};

TEST_P(ExpectFields, AreMetByTheFrameThatHoldsThem)
{
    const MeetCase& row = GetParam();
    std::optional<Step> step;
    ASSERT_EQ(parse_scenario_line(row.expect, &step), "");
    ASSERT_TRUE(step);
    uint16_t type = step->type;
    EXPECT_EQ(frame_meets(*step, frame_of(type, {0, 0, 0}, row.body)), row.meets);
    // The same body under the next type number must not meet the step, even where the fields agree
    // or none are wanted.
    EXPECT_FALSE(frame_meets(*step, frame_of(uint16_t(type + 1), {0, 0, 0}, row.body)));
}

INSTANTIATE_TEST_SUITE_P(Steps, ExpectFields, testing::ValuesIn(meet_cases), kit::RowName());

// An empty reason alone does not mean that there is a step: a caller has to test the optional as
// well. Blanks or a tab before the "#" change nothing.
TEST(ScenarioLine, BlankAndCommentLinesGiveNoStep)
{
    for (const char* line : {"", "   ", "# send 14 0 0 0", "\t# only a comment"}) {
        std::optional<Step> step;
        EXPECT_EQ(parse_scenario_line(line, &step), "") << line;
        EXPECT_FALSE(step) << line;
    }
}

// 290 is 0x0122, so the type is sent as 22 01. The length is 3 tCtrl bytes and 2 body bytes, 5,
// sent as 05 00. The tCtrl bytes differ from each other, so a changed order would show.
TEST(SendFrame, HeadIsLittleEndianWithLengthOfTctrlAndBody)
{
    std::optional<Step> step;
    ASSERT_EQ(parse_scenario_line("send 290 9 8 7 aa bb", &step), "");
    EXPECT_EQ(send_frame(*step), (Bytes{0x22, 0x01, 0x05, 0x00, 9, 8, 7, 0xaa, 0xbb}));
}

TEST(FrameText, NamesTheTypeAndShowsTctrlAndBody)
{
    // The length field 7 is 3 tCtrl bytes and 4 body bytes, which agrees with the frame of 11, so
    // no remark about the length follows.
    EXPECT_EQ(frame_text(Direction::TO_LINUX, {14, 0, 7, 0, 0, 1, 2, 1, 2, 3, 4}),
              "ctrl -> linux  14 MSG_ECHO_REQ  tCtrl 0 1 2  body 01 02 03 04");
    // 0x2a2a is 10794, which the catalogue does not know: "?" stands for the name. A length of 3
    // means an empty body, written "-".
    EXPECT_EQ(frame_text(Direction::FROM_LINUX, {0x2a, 0x2a, 3, 0, 5, 6, 7}),
              "linux -> ctrl  10794 ?  tCtrl 5 6 7  body -");
}

TEST(FrameText, LongBodyShowsItsFirstBytesUnlessFull)
{
    Bytes frame{0x2a, 0x2a, 3 + 200, 0, 3, 0, 8}; // a type without a layout
    // Counting from 1 keeps zeros out of the body. Zeros in a row would be drawn together, and 200
    // bytes would no longer be 200 items.
    for (int i = 0; i < 200; ++i)
        frame.push_back(uint8_t(i + 1));
    std::string summary = frame_text(Direction::FROM_LINUX, frame);
    // 200 items are more than the 64 that may be shown, so the text stops after 16 of them, at 10
    // hex, and gives the length.
    EXPECT_NE(summary.find("body 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f 10 ... (200 bytes)"), std::string::npos)
        << summary;
    std::string full = frame_text(Direction::FROM_LINUX, frame, true);
    EXPECT_NE(full.find(" c6 c7 c8"), std::string::npos) << full;
    EXPECT_EQ(full.find("..."), std::string::npos) << full;
}

TEST(FrameText, MarksFramesThatBreakTheHeadRules)
{
    // Three bytes do not hold the head of 7, so type and tCtrl are not decoded and the bytes are
    // shown as they came.
    EXPECT_EQ(frame_text(Direction::FROM_LINUX, {209, 0, 3}), "linux -> ctrl  short frame (3 bytes): d1 00 03");
    // A length field of 9 would belong to a frame of 13 bytes, as type and length are not counted
    // in it; this one has 8. The fields are still decoded, and the mismatch is put at the end.
    EXPECT_EQ(frame_text(Direction::FROM_LINUX, {209, 0, 9, 0, 0, 0, 0, 1}),
              "linux -> ctrl  209 MSG_DISPLAY_BITMAP_DONE  tCtrl 0 0 0  transfer 1  (1 byte)  (length field 9, frame of 8 bytes)");
}

// The named fields say it; the bytes come only when asked for.
TEST(FrameText, NamedFieldsLeaveTheBytesOutUnlessFull)
{
    // The length field 6 is 3 tCtrl and 3 body bytes. The body 01 07 01 ends after the third field
    // of the result message, and the fields past its end are not shown.
    Bytes result{11, 0, 3 + 3, 0, 2, 0, 1, 1, 7, 1};
    EXPECT_EQ(frame_text(Direction::FROM_LINUX, result),
              "linux -> ctrl  11 MSG_TEST_RESULT  tCtrl 2 0 1  ok 1, result 7 \"No Ping Error\", program ended 1  (3 bytes)");
    EXPECT_EQ(frame_text(Direction::FROM_LINUX, result, true),
              "linux -> ctrl  11 MSG_TEST_RESULT  tCtrl 2 0 1  ok 1, result 7 \"No Ping Error\", program ended 1  body 01 07 01");
}

// The reference names the values, the lengths and the codes; a message is
// found by its number or its name.
TEST(BodyLayouts, ReferenceNamesValuesLengthsAndCodes)
{
    std::string all = body_layouts_reference();
    for (const char* text : {"values: 0 STATIC_IP, 1 DHCP_CLIENT, 2 DHCP_SERVER, 3 DHCP_AUTO", "values: 0 PPPOE, 1 PPPOA",
                             "14 KORVA_ETH_LINE_MODE", "14 MSG_ECHO_REQ\n  body of 4 bytes", "  6 KORVA_STOP\n",
                             "  2 TEST_PING\n", "5 MSG_LINE_CONFIG\n  body of 206 bytes"})
        EXPECT_NE(all.find(text), std::string::npos) << text;
    uint16_t type = 0;
    // A name is found in lower case too, and a number goes through the same function. An unknown
    // name and 65536, one past 16 bits, are refused.
    ASSERT_TRUE(message_type_of("msg_line_config", &type));
    EXPECT_EQ(type, 5);
    ASSERT_TRUE(message_type_of("130", &type));
    EXPECT_EQ(type, 130);
    EXPECT_FALSE(message_type_of("MSG_NO_SUCH", &type));
    EXPECT_FALSE(message_type_of("65536", &type));
    std::string one = message_layout_reference(14);
    EXPECT_EQ(one.find("MSG_LINE_CONFIG"), std::string::npos) << one;
    EXPECT_EQ(body_length_needed(221), 0u); // no fixed length: not checked
}

// Builds the frame by hand and not with send_frame, so a mistake there cannot hide in these tests.
// ctrl must have three entries, or the body would not begin at offset 7. The length is split into
// low and high byte: a body of 217 gives 220, sent as dc 00.
Bytes frame_of(uint16_t type, const Bytes& ctrl, const Bytes& body)
{
    Bytes frame{uint8_t(type), uint8_t(type >> 8), uint8_t(body.size() + 3), uint8_t((body.size() + 3) >> 8)};
    frame.insert(frame.end(), ctrl.begin(), ctrl.end());
    frame.insert(frame.end(), body.begin(), body.end());
    return frame;
}

struct FieldsCase : kit::NamedRow {
    uint16_t type;
    Bytes body;
    const char* text; // what follows the tCtrl
};

class FrameFields : public ::testing::TestWithParam<FieldsCase> {};

TEST_P(FrameFields, AreShownByNameBeforeTheBody)
{
    const FieldsCase& c = GetParam();
    // full is set so that the bytes follow the fields; without it a body with named fields would
    // end with its length instead.
    std::string text = frame_text(Direction::FROM_LINUX, frame_of(c.type, {1, 2, 3}, c.body), true);
    // The name of the message stands between the type and tCtrl and is not compared here.
    std::string head = "linux -> ctrl  " + std::to_string(c.type) + " ";
    ASSERT_EQ(text.substr(0, head.size()), head);
    size_t fields = text.find("tCtrl 1 2 3  ");
    ASSERT_NE(fields, std::string::npos) << text;
    // 13 is the length of "tCtrl 1 2 3  " with its two blanks. What follows is compared to the end
    // of the line, so a remark on a wrong length would fail as well.
    EXPECT_EQ(text.substr(fields + 13), c.text);
}

// The start of a ping: type 2 at offset 0, the host from 2, the count at 52, the interval at 56,
// the size at 58 and the PMTU mode at 60. Byte 1 stays 0, which means that the host is an address
// and not a name.
Bytes ping_start()
{
    kit::Body body(217);
    body.byte(0, 2).address(2, {192, 0, 2, 1});
    return body.le32(52, 4).le16(56, 1000).le16(58, 64).byte(60, 1).bytes;
}

// The dial target has 50 bytes from offset 1, so the emulator flag follows at 51.
Bytes voip_call_start()
{
    return kit::Body(217).byte(0, 11).text(1, 50, "4711").byte(51, 1).bytes;
}

// Five fields are set, each to another value, so a value read from a neighbour's offset shows up.
// 384 is 0x180 and tests both bytes: it is stored as 80 01.
Bytes voip_summary()
{
    return kit::Body(41).le32(9, 100).le16(17, 10).le16(23, 200).le16(27, 384).le32(29, 2).bytes;
}

// Byte 1 is 1 for a host given by name. The quote marks and the newline in that name test the
// escaping: they must come out as \x22 and \x0a, otherwise the text would seem to end at its first
// quote and the log line would break in two.
Bytes named_host_traceroute()
{
    return kit::Body(217).byte(0, 3).byte(1, 1).text(2, 50, "gw.\"x\"\n").le16(52, 30).bytes;
}

// An HTTP download of 3 runs with 2 connections, with a login.
Bytes download_start_with_password()
{
    // The server takes 80 bytes from 1, the path 60 from 81, the repetitions two from 141 and the
    // connections one at 143; user and password follow at 144 and 194. 194 and 23 make 217, so the
    // password field ends with the body, and all its 23 bytes are hidden, the zeros after the text
    // included.
    kit::Body body(217);
    body.byte(0, 13).text(1, 80, "192.0.2.7:8080").text(81, 60, "pub/f").le16(141, 3).byte(143, 2);
    return body.text(144, 50, "anna").text(194, 23, "sesam").bytes;
}

// An upload of 70000 bytes, run once, with a login.
Bytes upload_start_with_password()
{
    // The size takes four bytes at 141, so the login lies 3 bytes further on than in a download:
    // the user at 147 and the password at 197, with 20 bytes up to 217. 70000 is 0x11170, stored
    // as 70 11 01 00.
    kit::Body body(217);
    body.byte(0, 14).text(1, 80, "ftp.example").text(81, 60, "up.bin").le32(141, 70000).le16(145, 1);
    return body.text(147, 50, "anna").text(197, 20, "sesam").bytes;
}

Bytes line_config_with_password()
{
    // The password takes 20 bytes from 57, and the zeros from 77 to 93 are written as a run of 17.
    // Hidden zeros must not join such a run, or its count would tell where the text ends. The MAC
    // at 170 is stored last byte first, with 5e at the front.
    kit::Body body(206);
    body.byte(1, 14).text(7, 50, "anna").text(57, 20, "sesam");
    return body.address(94, {192, 168, 0, 1}).mac(170, {0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e}).bytes;
}

Bytes voip_line_config_with_password()
{
    // The password takes 20 bytes from 51. The 60 at 123 is the fixed jitter buffer and the 1 at
    // 133 switches the first codec on, so the long list of fields is not zero throughout.
    return kit::Body(148).text(1, 50, "anna").text(51, 20, "sesam").le16(123, 60).byte(133, 1).bytes;
}

// Record 1 of interface 2: 12 packets and 4000 bytes in, 3 packets and 258
// bytes out, 1 collision.
Bytes if_statistics()
{
    // Four records of 53 bytes make 212: one byte for the interface and 13 counters of four bytes.
    // Offsets 1, 21, 25, 45 and 49 are therefore counters 1, 6, 7, 12 and 13. The interface byte
    // of the other three records is 0, which is shown as empty.
    return kit::Body(212).byte(0, 2).le32(1, 12).le32(21, 4000).le32(25, 3).le32(45, 1).le32(49, 258).bytes;
}

// The display interface 10.1.2.3/24.
Bytes remote_display_config()
{
    kit::Body body(154);
    // 0x1234 is stored as 34 12 and shown as 4660; read in the wrong order it would give 13330.
    body.le16(2, 0x1234).le16(4, 800);
    return body.address(72, {10, 1, 2, 3}).address(76, {255, 255, 255, 0}).bytes;
}

// PVC 1 at 1/32, the LAN VLAN 7, the PHY fixed at 10 Mbit/s full duplex
// without flow control.
Bytes line_config_ext()
{
    // The bytes before offset 165 have no names in the text and appear as a run of 165 zeros. The
    // VCI 32 at 167 and the VLAN id 7 at 181 take two bytes each. Byte 190 stays 0, which means
    // full duplex.
    kit::Body body(192);
    body.byte(165, 1).byte(166, 1).le16(167, 32).byte(180, 1).le16(181, 7);
    return body.byte(188, 1).byte(189, 1).byte(191, 1).bytes;
}

// The rows differ in byte order as the messages do: in message 125 the bytes 00 7a are 122, and in
// 207 30 39 is 12345, high byte first, while in 246 04 03 02 01 gives 16909060, low byte first. In
// the rows of message 252 the first byte, the sub-id, chooses which fields come after it. A body
// that ends early shows the fields it holds. A change to a layout's names or offsets has to be
// followed here.
INSTANTIATE_TEST_SUITE_P(
    Messages, FrameFields,
    ::testing::Values(
        FieldsCase{"PingStart", 9, ping_start(),
                   "test type 2 TEST_PING, host form 0, host 192.0.2.1, count 4, interval 1000, size 64, pmtu mode 1  "
                   "body 02 00 01 02 00 c0 00*46 04 00 00 00 e8 03 40 00 01 00*156"},
        FieldsCase{"TracerouteToANamedHost", 9, named_host_traceroute(),
                   "test type 3 TEST_TRACEROUTE, host form 1, host \"gw.\\x22x\\x22\\x0a\", max hops 30, probes 0, wait 0  "
                   "body 03 01 67 77 2e 22 78 22 0a 00*43 1e 00*164"},
        FieldsCase{"OtherTestTypesShowTheTypeAlone", 9, {22, 0, 0}, "test type 22 TEST_DMT_LINE_QUALIFICATION  body 16 00 00"},
        FieldsCase{"IpTvChannelThatTimedOut", 168, {12, 0, 0, 0}, "channel 12, ok 0, zap time 0  body 0c 00 00 00"},
        FieldsCase{"IpTvScanResult", 172, {1, 0x50, 0, 0x78, 0, 0x64, 0},
                   "valid 1, min zap time 80, max zap time 120, mean zap time 100  body 01 50 00 78 00 64 00"},
        FieldsCase{"RemoteDisplayConfig", 120, remote_display_config(),
                   "tolp value 1 4660, tolp value 2 800, server started 0, display address 10.1.2.3, display netmask "
                   "255.255.255.0  "
                   "body 00 00 34 12 20 03 00*66 03 02 01 0a 00 ff ff ff 00*74"},
        FieldsCase{"AtmPingStart", 9, {5, 0xf4, 0x01, 8, 35, 0, 3, 0, 0, 0, 1},
                   "test type 5 TEST_ATM_PING, cell time-out 500, VPI 8, VCI 35, cells 3, loopback kind 1  "
                   "body 05 f4 01 08 23 00 03 00 00 00 01"},
        FieldsCase{"VpiVciScanStart", 9, {6, 0, 2, 32, 0, 34, 0, 100, 0, 1, 0, 0, 0},
                   "test type 6 TEST_VPI_VCI_SCAN, first VPI 0, last VPI 2, first VCI 32, last VCI 34, cell time-out 100, cells per "
                   "probe 1  body 06 00 02 20 00 22 00 64 00 01 00 00 00"},
        FieldsCase{"AtmBertStart", 9, {10, 35, 0, 8, 9, 0xff, 0, 48, 0, 0x40, 0x42, 0x0f, 0},
                   "test type 10 TEST_ATM_BERT, VCI 35, VPI 8, pattern 9, user word 255, block length 48, rate 1000000  "
                   "body 0a 23 00 08 09 ff 00 30 00 40 42 0f 00"},
        FieldsCase{"AtmPingReply", 31, {7, 0, 0, 0, 8, 0, 35, 0, 0x45, 0x23},
                   "tag 7, VPI 8, VCI 35, round-trip us 9029  body 07 00 00 00 08 00 23 00 45 23"},
        FieldsCase{"VcScanReply", 39, {1, 0, 33, 0}, "VPI 1, VCI 33  body 01 00 21 00"},
        FieldsCase{"AtmBertResult", 246, {1, 4, 3, 2, 1, 5, 0, 0, 0, 2, 1, 1, 0},
                   "sync 1, bits 16909060, bit errors 5, blocks 258, errored blocks 1  "
                   "body 01 04 03 02 01 05 00 00 00 02 01 01 00"},
        FieldsCase{"ResultWithItsText", 11, {1, 7, 1, 1, 0, 0, 0x01, 0x02},
                   "ok 1, result 7 \"No Ping Error\", program ended 1, exit info valid 1, exit code reported 0, "
                   "exit code 0, transfer value 258  body 01 07 01 01 00 00 01 02"},
        FieldsCase{"CodeWithoutText", 11, {0, 4, 1}, "ok 0, result 4, program ended 1  body 00 04 01"},
        FieldsCase{"Announcement", 15, {5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x09, 0x01, 14, 0},
                   "QurId 5, LastMsgID 265, LastXdslIndCommand 14  body 05 00*12 09 01 0e 00"},
        FieldsCase{"PasswordNeverShown", 5, line_config_with_password(),
                   "line mode 14 KORVA_ETH_LINE_MODE, protocol 0 PPPOE, VPI 0, VCI 0, encapsulation 0, PPP user \"anna\", PPP password (not "
                   "shown), fixed PPP address on 0, fixed PPP address 0.0.0.0, WAN address alias 0, PPP hold time 0, "
                   "PPTP server 0.0.0.0, NAT mode 0 NAT_ENABLED, LAN IP mode 0 STATIC_IP, LAN address 192.168.0.1, LAN netmask 0.0.0.0, "
                   "LAN gateway 0.0.0.0, DHCP pool start 0.0.0.0, DHCP pool end 0.0.0.0, DHCP domain \"\", lease "
                   "time 0, LAN lease wait 0, LAN MAC 00:1A:2B:3C:4D:5E, WAN IP mode 0 STATIC_IP, WAN address 0.0.0.0, WAN "
                   "netmask 0.0.0.0, WAN gateway 0.0.0.0, WAN lease wait 0, WAN MAC 00:00:00:00:00:00, DNS 1 "
                   "0.0.0.0, DNS 2 0.0.0.0, capture 0  body 00 0e 00*5 61 6e 6e 61 00*46 ** ** ** ** ** ** ** ** ** "
                   "** ** ** ** ** ** ** ** ** ** ** 00*17 01 00 a8 c0 00*72 5e 4d 3c 2b 1a 00*31"},
        FieldsCase{"VoipLineConfigHidesThePassword", 91, voip_line_config_with_password(),
                   "line kind 0, SIP user \"anna\", SIP password (not shown), caller id \"\", answer mode 0, "
                   "silence suppression 0, jitter buffer fixed 60, jitter buffer minimum 0, jitter buffer maximum 0, "
                   "jitter buffer value 4 0, jitter buffer mode 0, codec 1 0, codec 1 on 1, codec 2 0, codec 2 on 0, "
                   "codec 3 0, codec 3 on 0, codec 4 0, codec 4 on 0, codec 5 0, codec 5 on 0, codec 6 0, codec 6 "
                   "on 0, codec 7 0, codec 7 on 0, codec 8 0, codec 8 on 0  body 00 61 6e 6e 61 00*46 ** ** ** ** ** "
                   "** ** ** ** ** ** ** ** ** ** ** ** ** ** ** 00*52 3c 00*9 01 00*14"},
        FieldsCase{"VoipLineStatusWithItsCause", 97, {0, 75},
                   "active 0, cause 75 \"VOIP_REGISTER_TIMEOUT\"  body 00 4b"},
        FieldsCase{"DownloadStartHidesThePassword", 9, download_start_with_password(),
                   "test type 13 TEST_HTTP_DOWNLOAD, server \"192.0.2.7:8080\", path \"pub/f\", repetitions 3, connections 2, user "
                   "\"anna\", password (not shown)  body 0d 31 39 32 2e 30 2e 32 2e 37 3a 38 30 38 30 00*66 70 75 "
                   "62 2f 66 00*55 03 00 02 61 6e 6e 61 00*46 ** ** ** ** ** ** ** ** ** ** ** ** ** ** ** ** ** ** ** "
                   "** ** ** **"},
        FieldsCase{"ExtendedUploadStartHidesThePassword", 129, upload_start_with_password(),
                   "test type 14 TEST_FTP_UPLOAD, server \"ftp.example\", file \"up.bin\", size 70000, repetitions 1, user \"anna\", "
                   "password (not shown)  body 0e 66 74 70 2e 65 78 61 6d 70 6c 65 00*69 75 70 2e 62 69 6e 00*54 70 "
                   "11 01 00 01 00 61 6e 6e 61 00*46 ** ** ** ** ** ** ** ** ** ** ** ** ** ** ** ** ** ** ** **"},
        FieldsCase{"TransferProgress", 29,
                   {0, 1, 2, 0, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00, 0x10, 0x00, 50, 0x00, 0x00, 0x04, 0x00, 7, 0, 0,
                    0},
                   "line-mode id 0, test id 1, repetition 2, bytes done 524288, bytes in all 1048576, percent 50, "
                   "bytes per second 262144, seconds 7  body 00 01 02 00 00 00 08 00 00 00 10 00 32 00 00 04 00 07 00 "
                   "00 00"},
        FieldsCase{"PppIpUp", 17, {1, 0, 0, 10, 254, 0, 0, 10, 53, 2, 0, 192, 0, 0, 0, 0},
                   "local 10.0.0.1, remote 10.0.0.254, DNS 1 192.0.2.53, DNS 2 0.0.0.0  body 01 00 00 0a fe 00 00 0a "
                   "35 02 00 c0 00*4"},
        FieldsCase{"PppEvent", 24, {18, 1}, "event 18, received 1  body 12 01"},
        FieldsCase{"DhcpLease", 26, {1, 0, 0, 50, 1, 168, 192, 0, 255, 255, 255, 1, 1, 168, 192, 88, 2, 0, 0,
                                     1, 1, 168, 192, 99, 2, 0, 192},
                   "interface 1, status 0, auto 0, address 192.168.1.50, netmask 255.255.255.0, gateway 192.168.1.1, "
                   "lease time 600, DNS 1 192.168.1.1, DNS 2 192.0.2.99  body 01 00 00 32 01 a8 c0 00 ff ff ff 01 01 "
                   "a8 c0 58 02 00 00 01 01 a8 c0 63 02 00 c0"},
        FieldsCase{"InterfaceCountersByRecord", 40, if_statistics(),
                   "record 1 interface 2 rx packets 12 rx errors 0 rx dropped 0 rx fifo errors 0 rx frame errors 0 "
                   "rx bytes 4000 tx packets 3 tx errors 0 tx dropped 0 tx fifo errors 0 tx carrier errors 0 "
                   "collisions 1 tx bytes 258, record 2 empty, record 3 empty, record 4 empty  body 02 0c 00*19 "
                   "a0 0f 00 00 03 00*19 01 00 00 00 02 01 00*161"},
        FieldsCase{"LineConfigExtPvcsVlansAndPhy", 130, line_config_ext(),
                   "PVC 1 on 1, PVC 1 VPI 1, PVC 1 VCI 32, PVC 2 on 0, PVC 2 VPI 0, PVC 2 VCI 0, PVC 3 on 0, PVC 3 "
                   "VPI 0, PVC 3 VCI 0, LAN VLAN on 1, LAN VLAN id 7, WAN VLAN on 0, WAN VLAN id 0, PHY fixed 1, PHY "
                   "10 Mbit/s 1, PHY half duplex 0, PHY flow control off 1  body 00*165 01 01 20 00*12 01 07 00*6 01 "
                   "01 00 01"},
        FieldsCase{"ShortBodyShowsTheFieldsItHolds", 20, {0, 1, 5, 0, 0, 0, 64},
                   "line-mode id 0, test id 1, sequence 5, TTL 64  body 00 01 05 00 00 00 40"},
        FieldsCase{"VoipCallStart", 9, voip_call_start(),
                   "test type 11 TEST_VOIP_CALL, dial target \"4711\", with emulator 1  body 0b 34 37 31 31 00*46 01 00*165"},
        FieldsCase{"VoipCallEnd", 102, {16}, "cause 16  body 10"},
        FieldsCase{"VoipCallSummary", 136, voip_summary(),
                   "codec 0, jitter 0, interval loss rate 0, packets 100, value 2 0, jitter average 10, jitter "
                   "minimum 0, jitter maximum 0, call loss rate 200, interval loss rate minimum 0, interval loss rate "
                   "maximum 384, lost 2, buffer events 0, value 3 0  body 00*9 64 00*7 0a 00*5 c8 00 00 00 80 01 02 "
                   "00*11"},
        FieldsCase{"VoipQuality", 195, {80, 40, 38, 41, 43, 81, 41},
                   "R 80, MOS x 10 40, minimum MOS x 10 38, maximum MOS x 10 41, best-case MOS x 10 43, last "
                   "interval R 81, last interval MOS x 10 41  body 50 28 26 29 2b 51 29"},
        FieldsCase{"XdslStart", 247, {0}, "xDSL type 0  body 00"},
        FieldsCase{"DisplayServerReport", 125, {0x00, 0x7a, 8, 0, 0, 1},
                   "reported type 122, reported T0 8, reported T1 0, reported T2 0  body 00 7a 08 00 00 01"},
        FieldsCase{"RemoteDisplayEnded", 207, {0, 0, 0, 0, 0, 0, 0x30, 0x39},
                   "wait status 0, process id 12345  body 00*6 30 39"},
        FieldsCase{"VoipRtpStatistics", 197,
                   {10, 0, 20, 0, 30, 0, 10, 0, 10, 0, 10, 0, 20, 0, 20, 0, 20, 0, 1, 0, 0, 0, 30, 0, 30, 0, 30, 0},
                   "statistic X 10, statistic Y 20, round-trip ms 30, statistic X average 10, statistic X minimum 10, "
                   "statistic X maximum 10, statistic Y average 20, statistic Y minimum 20, statistic Y maximum 20, "
                   "passed through 1, round-trip average 30, round-trip minimum 30, round-trip maximum 30  body 0a 00 "
                   "14 00 1e 00 0a 00 0a 00 0a 00 14 00 14 00 14 00 01 00 00 00 1e 00 1e 00 1e 00"},
        FieldsCase{"XdslCtrlState", 250, {1, 0, 9}, "ended 1, exited normally 0, exit code 9  body 01 00 09"},
        FieldsCase{"XdslOpenRequest", 251, {0, 0, 5, 0, 2, 7, 9},
                   "request 0, ADSL mode 5, interop ids 2  body 00 00 05 00 02 07 09"},
        FieldsCase{"XdslLineState", 252, {0, 0x00, 0x03, 0, 0}, "sub-id 0, line state 0x300 HANDSHAKE  body 00 00 03 00 00"},
        FieldsCase{"XdslLineInfoInShowtime", 252, {1, 0x01, 0x08, 0, 0, 3, 1, 2, 0, 0, 0, 0x10, 0, 1, 0, 0, 0, 0, 0},
                   "sub-id 1, line state 0x801 SHOWTIME_TC_SYNC, open mode 3, trellis 1, latency path 2, full inits 16, failed full "
                   "inits 1  body 01 01 08 00 00 03 01 02 00 00 00 10 00 01 00*5"},
        FieldsCase{"XdslSnrChunk", 252, {8, 0, 1, 2, 1}, "sub-id 8, transfer 0, chunk 1, remaining 258  body 08 00 01 02 01"},
        FieldsCase{"XdslQlnLastChunk", 252, {13, 255, 2, 2, 0, 0x21, 0},
                   "sub-id 13, transfer 255, chunk 2, remaining 2  body 0d ff 02 02 00 21 00"},
        FieldsCase{"XdslLineClosed", 252, {6, 0}, "sub-id 6, closed 0  body 06 00"},
        FieldsCase{"XdslBitAllocation", 252, {3, 33, 0x98}, "sub-id 3, first downstream tone 33  body 03 21 98"},
        FieldsCase{"XdslInventory", 252, {11, 0, 0xB5, 0, 'I', 'F', 'T', 'N', 0x01, 0xA0},
                   "sub-id 11, end 0, provider \"IFTN\", vendor-specific 40961  body 0b 00 b5 00 49 46 54 4e 01 a0"}),
    kit::RowName());

} // namespace
