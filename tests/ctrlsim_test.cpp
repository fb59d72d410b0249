// The controller simulator against the device host, with the test as the
// Linux side on /dev/spi0: the decoded log, expectations, the stall, and its
// exit statuses; the scenarios it refuses before anything starts; and the
// DSL daemon's stand-in, which runs below a board root only.
#include "board_devices.h"
#include "board_kit.h"

#include "board_build.h"
#include "named_rows.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <regex>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

namespace {

using kit::Bytes;

void write_scenario(const std::string& path, const std::string& text)
{
    FILE* f = fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fputs(text.c_str(), f);
    fclose(f);
}

// Frames the device takes while the controller does not: its transmit FIFO,
// the frame on the wire and, once the controller has connected, the frame
// with it.
constexpr size_t TX_FIFO_FRAMES = 32;

class CtrlsimRun : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(host.serving());
        spi0 = open(root("/dev/spi0").c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(spi0, 0);
    }
    void TearDown() override { close(spi0); }

    // The next frame the controller sent, within the time.
    Bytes next_frame(int timeout_ms = 5000)
    {
        pollfd p{spi0, POLLIN, 0};
        if (poll(&p, 1, timeout_ms) != 1)
            return {};
        Bytes frame(1024);
        ssize_t n = read(spi0, frame.data(), frame.size());
        frame.resize(n < 0 ? 0 : size_t(n));
        return frame;
    }

    kit::BoardRoot root;
    kit::DevHost host;
    int spi0 = -1;
};

TEST_F(CtrlsimRun, ExchangeIsLoggedBothWaysDecoded)
{
    kit::Ctrlsim sim("# DPRAM switch, answered by a display confirmation\n"
                     "send 221 0 1 2 00\n"
                     "expect 209 5\n");
    EXPECT_EQ(next_frame(), (Bytes{221, 0, 4, 0, 0, 1, 2, 0x00}));
    Bytes reply{209, 0, 5, 0, 0, 1, 2, 0x34, 0x12};
    ASSERT_EQ(write(spi0, reply.data(), reply.size()), ssize_t(reply.size()));
    kit::CtrlsimResult result = sim.finish();
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "ctrl -> linux  221 MSG_DPRAM_CTRL  tCtrl 0 1 2  command 0  (1 byte)\n"
                          "linux -> ctrl  209 MSG_DISPLAY_BITMAP_DONE  tCtrl 0 1 2  transfer 52  (2 bytes)\n");
}

TEST_F(CtrlsimRun, ExpectationThatTimesOutEndsWithStatus1)
{
    kit::CtrlsimResult result = kit::run_ctrlsim("expect 16 0.3\n"
                                                 "send 14 0 0 0 01 02 03 04\n");
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("line 1: no message 16"), std::string::npos) << result.err;
    EXPECT_EQ(result.out, "");
    EXPECT_TRUE(next_frame(0).empty());
}

// Two display confirmations for two expectations: the second one meets the
// second expectation only when it came after the first was met (the
// controller's echo request shows that it was); one that came before is
// stale and dropped.
struct SecondMessageCase : kit::NamedRow {
    bool before_the_first_was_met;
    int status;
};

class CtrlsimSecondMessage : public CtrlsimRun, public testing::WithParamInterface<SecondMessageCase> {};

TEST_P(CtrlsimSecondMessage, MeetsTheSecondExpectOnlyWhenItCameAfterTheFirstWasMet)
{
    const SecondMessageCase& c = GetParam();
    // Both confirmations reach the controller during its sleep.
    kit::Ctrlsim sim("sleep 2000\n"
                     "expect 209 5\n"
                     "send 14 0 0 0 any-length 01\n"
                     "expect 209 1\n");
    Bytes confirmation{209, 0, 5, 0, 0, 0, 0, 0x34, 0x12};
    ASSERT_EQ(write(spi0, confirmation.data(), confirmation.size()), ssize_t(confirmation.size()));
    if (c.before_the_first_was_met) {
        ASSERT_EQ(write(spi0, confirmation.data(), confirmation.size()), ssize_t(confirmation.size()));
    }
    EXPECT_EQ(next_frame(), (Bytes{14, 0, 4, 0, 0, 0, 0, 1}));
    if (!c.before_the_first_was_met) {
        ASSERT_EQ(write(spi0, confirmation.data(), confirmation.size()), ssize_t(confirmation.size()));
    }
    kit::CtrlsimResult result = sim.finish();
    EXPECT_EQ(result.status, c.status) << result.err;
    if (c.status != 0) {
        EXPECT_NE(result.err.find("line 4: no message 209"), std::string::npos) << result.err;
        // The failure names the message that it dropped, and why.
        EXPECT_NE(result.err.find("line 4: one came, but was dropped as stale when the expect of line 2 was met"),
                  std::string::npos)
            << result.err;
        EXPECT_NE(result.err.find("209 MSG_DISPLAY_BITMAP_DONE  tCtrl 0 0 0  transfer 52"), std::string::npos)
            << result.err;
    } else {
        EXPECT_EQ(result.err.find("stale"), std::string::npos) << result.err;
    }
}

const SecondMessageCase second_message_cases[] = {
    {"CameAfter", false, 0},
    {"CameBeforeAndIsStale", true, 1},
};

INSTANTIATE_TEST_SUITE_P(Expect, CtrlsimSecondMessage, testing::ValuesIn(second_message_cases), kit::RowName());

// A stand-in setting of the scenario is a file below the board root while
// the scenario runs, and is gone after it.
TEST_F(CtrlsimRun, StandinSettingHoldsWhileTheScenarioRuns)
{
    kit::Ctrlsim sim("standin traceroute HOPS=10.0.0.1,*\nexpect 209 5\n");
    std::string setting = root("/standins/STANDIN_TRACEROUTE_HOPS");
    EXPECT_TRUE(kit::eventually([&] { return kit::read_file(setting) == "10.0.0.1,*\n"; }, 5000));
    Bytes confirmation{209, 0, 5, 0, 0, 0, 0, 0x34, 0x12};
    ASSERT_EQ(write(spi0, confirmation.data(), confirmation.size()), ssize_t(confirmation.size()));
    kit::CtrlsimResult result = sim.finish();
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out.substr(0, 47), "ctrl sets STANDIN_TRACEROUTE_HOPS=10.0.0.1,*\nli");
    EXPECT_NE(access(setting.c_str(), F_OK), 0);
}

// An expect that fails names, for each message of its type that came and
// did not meet it, the fields that differed: the value wanted and the one
// that came. The display confirmation that follows the messages makes sure
// that they all came before the expect.
struct PassedOverCase : kit::NamedRow {
    const char* expect;
    std::vector<Bytes> frames; // before the confirmation
    std::vector<std::string> says;
};

class CtrlsimPassedOver : public CtrlsimRun, public testing::WithParamInterface<PassedOverCase> {};

TEST_P(CtrlsimPassedOver, FailedExpectNamesTheFieldsThatDiffered)
{
    const PassedOverCase& c = GetParam();
    kit::Ctrlsim sim(std::string("expect 209 5\n") + c.expect + "\n");
    for (const Bytes& frame : c.frames)
        ASSERT_EQ(write(spi0, frame.data(), frame.size()), ssize_t(frame.size()));
    Bytes confirmation{209, 0, 5, 0, 0, 0, 0, 0x34, 0x12};
    ASSERT_EQ(write(spi0, confirmation.data(), confirmation.size()), ssize_t(confirmation.size()));
    kit::CtrlsimResult result = sim.finish();
    EXPECT_EQ(result.status, 1) << result.err;
    std::vector<std::string> passed_over;
    for (const std::string& line : kit::lines_of(result.err))
        if (line.find("passed over") != std::string::npos)
            passed_over.push_back(line);
    EXPECT_EQ(passed_over, c.says) << result.err;
}

const PassedOverCase passed_over_cases[] = {
    {"TwoFieldsOfOneMessage",
     "expect 11 0.3 ok=1 result=0",
     {{11, 0, 11, 0, 2, 0, 1, 0, 7, 1, 1, 0, 0, 0, 0}},
     {"ctrlsim: line 2: passed over 11 (tCtrl 2 0 1): ok wanted 1, came 0; result wanted 0, came 7 \"No Ping Error\""}},
    {"EachMessageOfTheTypeWithItsOwnFields",
     "expect 11 0.3 ok=1 result=0",
     {{11, 0, 11, 0, 2, 0, 1, 1, 7, 1, 1, 0, 0, 0, 0},
      {16, 0, 7, 0, 0, 0, 0, 1, 2, 3, 4},
      {11, 0, 11, 0, 2, 0, 2, 0, 0, 1, 1, 0, 0, 0, 0}},
     {"ctrlsim: line 2: passed over 11 (tCtrl 2 0 1): result wanted 0, came 7 \"No Ping Error\"",
      "ctrlsim: line 2: passed over 11 (tCtrl 2 0 2): ok wanted 1, came 0"}},
    {"BodyEndsBeforeTheField",
     "expect 250 0.3 ended=1 exit-code=0",
     {{250, 0, 5, 0, 3, 0, 8, 1, 1}},
     {"ctrlsim: line 2: passed over 250 (tCtrl 3 0 8): exit-code wanted 0, came nothing (a body of 2 bytes)"}},
    {"HostByNameAgainstAnAddress",
     "expect 9 0.3 test-type=TEST_PING host=gw.example",
     {[] {
         Bytes frame{9, 0, 220, 0, 2, 0, 1, 2, 0, 2, 2, 0, 192};
         frame.resize(7 + 217);
         return frame;
     }()},
     {"ctrlsim: line 2: passed over 9 (tCtrl 2 0 1): host wanted gw.example, came 192.0.2.2"}},
};

INSTANTIATE_TEST_SUITE_P(Expect, CtrlsimPassedOver, testing::ValuesIn(passed_over_cases), kit::RowName());

// A stand-in setting that no stand-in reads, a value that its setting does
// not take, or a body shorter than its receivers read, is refused with its
// line when the file is read, by --check and by a run alike: the run sends
// nothing and sets nothing.
struct RefusedCase : kit::NamedRow {
    const char* line; // line 2, after a send that must not go out
    const char* says;
};

class CtrlsimRefusal : public CtrlsimRun, public testing::WithParamInterface<RefusedCase> {};

TEST_P(CtrlsimRefusal, RefusesTheLineBeforeAnythingStarts)
{
    const RefusedCase& c = GetParam();
    std::string scenario = std::string("send 14 0 0 0 01 02 03 04\n") + c.line + "\nexpect 16 0.3\n";
    std::string file = root("/refused.txt");
    write_scenario(file, scenario);
    std::string says = std::string("ctrlsim: line 2: ") + c.says;
    kit::Program check(kit::bin_path("ctrlsim"), {"--check", file});
    EXPECT_EQ(check.wait(5000), 2);
    EXPECT_NE(check.err().find(says), std::string::npos) << check.err();

    kit::CtrlsimResult run = kit::run_ctrlsim(scenario);
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find(says), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(next_frame(0).empty());
    EXPECT_FALSE(std::filesystem::exists(root("/standins")));
}

const RefusedCase refused_cases[] = {
    {"MisspeltProgram", "standin pnig ANSWERS=t", "no stand-in runs as pnig (standin --list names them)"},
    {"MisspeltKey", "standin ping ANSWER=t", "the stand-in ping has no setting ANSWER (standin --list)"},
    {"KeyOfAnotherProgram", "standin traceroute ANSWERS=t", "the stand-in traceroute has no setting ANSWERS"},
    {"DslDaemonSetting", "standin dslsim LINE=\"300 500\"",
     "the DSL daemon's stand-in dslsim takes its settings from its environment only (DSLSIM_LINE ..., "
     "board/dslsim/dslsim_settings.h)"},
    {"BitmapStartOfTheFieldsAlone", "send 122 8 0 0 01 00*10", "message 122 needs a body of 15 bytes, not 11"},
    {"MisspeltFailure", "standin pppd FAIL=autth",
     "pppd's FAIL takes auth, pads, end or drop (or empty), not \"autth\" (standin --list): "
     "\"standin pppd FAIL=autth\""},
    {"MisspeltRun", "standin pppd RUN=sesion", "pppd's RUN takes session or none (or empty), not \"sesion\""},
    {"AnswerLetter", "standin ping ANSWERS=rxq", "ping's ANSWERS takes letters, each r or t, not \"rxq\""},
    {"MisspeltSignal", "standin pppd IGNORE=TREM",
     "pppd's IGNORE takes a comma-separated list, each TERM, INT, QUIT, HUP, USR1 or USR2 (or empty), not \"TREM\""},
    {"MisspeltWait", "standin dropbear WAIT=signl", "dropbear's WAIT takes signal (or empty), not \"signl\""},
    {"NumberInWords", "standin pppd DROP_MS=1s", "pppd's DROP_MS takes a whole number from 0 to 3600000, not \"1s\""},
    {"ShortAddress", "standin pppd LOCAL=10.9.0", "pppd's LOCAL takes an IPv4 address, not \"10.9.0\""},
};

INSTANTIATE_TEST_SUITE_P(Scenario, CtrlsimRefusal, testing::ValuesIn(refused_cases), kit::RowName());

// Every wrong line is named with its number, the right ones between them
// with none, and still nothing starts.
TEST_F(CtrlsimRun, NamesEveryWrongLineOfAScenario)
{
    std::string scenario = "send 14 0 0 0 01 02 03 04\n"
                           "standin pnig ANSWERS=t\n"
                           "expect 16 0.3\n"
                           "send 122 8 0 0 01 00*10\n"
                           "standin pppd DROP_MS=1s\n"
                           "sleep 10\n";
    std::string file = root("/wrong_lines.txt");
    write_scenario(file, scenario);
    const std::vector<std::string> named = {
        "ctrlsim: line 2: no stand-in runs as pnig (standin --list names them): \"standin pnig ANSWERS=t\"",
        "ctrlsim: line 4: message 122 needs a body of 15 bytes, not 11 (write any-length before the body when that "
        "is the point): \"send 122 8 0 0 01 00*10\"",
        "ctrlsim: line 5: pppd's DROP_MS takes a whole number from 0 to 3600000, not \"1s\" (standin --list): "
        "\"standin pppd DROP_MS=1s\""};
    kit::Program check(kit::bin_path("ctrlsim"), {"--check", file});
    EXPECT_EQ(check.wait(5000), 2);
    EXPECT_EQ(kit::lines_of(check.err()), named);

    kit::CtrlsimResult run = kit::run_ctrlsim(scenario);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(kit::lines_of(run.err), named);
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(next_frame(0).empty());
    EXPECT_FALSE(std::filesystem::exists(root("/standins")));
}

// Every stand-in setting that the table lists is taken, by the program's
// name or as in its variable, and so is a common key of every stand-in.
TEST_F(CtrlsimRun, KnownStandinSettingsAreTaken)
{
    kit::Ctrlsim sim("standin PING ANSWERS=rt\nstandin ins.voip EXIT=3\nstandin load_drv_a WAIT=signal\n");
    kit::CtrlsimResult result = sim.finish();
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "ctrl sets STANDIN_PING_ANSWERS=rt\nctrl sets STANDIN_INS_VOIP_EXIT=3\n"
                          "ctrl sets STANDIN_LOAD_DRV_A_WAIT=signal\n");
}

// A bitmap start is as long as drv_comm keeps it for its confirmation (15
// bytes), longer than the fields that line_mode_ctrl turns round: written
// in hex or by field name, it goes out whole.
struct BitmapStartCase : kit::NamedRow {
    const char* step;
    Bytes body;
};

class CtrlsimBitmapStart : public CtrlsimRun, public testing::WithParamInterface<BitmapStartCase> {};

TEST_P(CtrlsimBitmapStart, GoesOutWithTheBytesThatDrvCommKeeps)
{
    kit::CtrlsimResult result = kit::run_ctrlsim(std::string(GetParam().step) + "\n");
    EXPECT_EQ(result.status, 0) << result.err;
    Bytes frame{122, 0, 18, 0, 8, 0, 0};
    frame.insert(frame.end(), GetParam().body.begin(), GetParam().body.end());
    EXPECT_EQ(next_frame(), frame);
}

const BitmapStartCase bitmap_start_cases[] = {
    {"InHex", "send 122 8 0 0 05 01 00 02 00 03 00 04 00 05 00 06 07 08 09",
     {5, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 7, 8, 9}},
    {"ByField", "send 122 8 0 0 transfer=5", {5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
};

INSTANTIATE_TEST_SUITE_P(Send, CtrlsimBitmapStart, testing::ValuesIn(bitmap_start_cases), kit::RowName());

// Types outside the catalogue, so that the log shows them without names.
constexpr uint16_t UNNAMED_TYPE = 0xF000;

// While the controller stalls, the device takes frames until its transmit
// FIFO is full and refuses the next; afterwards all reach the controller in
// order and the device has room again.
TEST_F(CtrlsimRun, StallFillsTheDeviceAndTheFramesFlowAfterwards)
{
    constexpr uint16_t LAST_TYPE = UNNAMED_TYPE + 0xFF;
    kit::Ctrlsim sim("stall 700\nexpect " + std::to_string(LAST_TYPE) + " 5\n");
    uint8_t taken = 0;
    for (;;) {
        Bytes frame{taken, 0xF0, 4, 0, 0, 0, 0, taken};
        if (write(spi0, frame.data(), frame.size()) != ssize_t(frame.size()))
            break;
        ++taken;
    }
    EXPECT_EQ(errno, EAGAIN);
    EXPECT_GE(taken, TX_FIFO_FRAMES + 1);
    EXPECT_LE(taken, TX_FIFO_FRAMES + 2);
    pollfd p{spi0, POLLOUT, 0};
    EXPECT_EQ(poll(&p, 1, 5000), 1);
    Bytes last{0xFF, 0xF0, 3, 0, 0, 0, 0};
    EXPECT_EQ(write(spi0, last.data(), last.size()), ssize_t(last.size()));

    kit::CtrlsimResult result = sim.finish();
    EXPECT_EQ(result.status, 0) << result.err;
    std::string expected = "ctrl stalls 700 ms\n";
    for (int n = 0; n < int(taken); ++n) {
        char body[8];
        snprintf(body, sizeof body, "%.2x", n);
        expected += "linux -> ctrl  " + std::to_string(UNNAMED_TYPE + n) + " ?  tCtrl 0 0 0  body " + body + "\n";
    }
    expected += "linux -> ctrl  " + std::to_string(LAST_TYPE) + " ?  tCtrl 0 0 0  body -\n";
    EXPECT_EQ(result.out, expected);
}

TEST(CtrlsimProgram, ExitStatusTellsAScenarioFaultFromAMissingLink)
{
    kit::BoardRoot root;
    kit::CtrlsimResult bad = kit::run_ctrlsim("send 14 0 0 0 01 02 03 04\nsend 14 0 0\n");
    EXPECT_EQ(bad.status, 2);
    EXPECT_NE(bad.err.find("line 2: send needs TYPE T0 T1 T2"), std::string::npos) << bad.err;

    kit::Program startup(kit::bin_path("ctrlsim"), {std::string(KORVA_SOURCE_DIR) + "/board/scenarios/startup.txt"});
    EXPECT_EQ(startup.wait(5000), 3); // parsed, but no device host to talk to
    EXPECT_NE(startup.err().find("cannot reach the device host"), std::string::npos) << startup.err();
}

// --help and --list answer at once, without a board root or a device host;
// --list takes a type by number or name and refuses one it does not know.
TEST(CtrlsimProgram, HelpAndListAnswerWithoutALink)
{
    kit::Program help(kit::bin_path("ctrlsim"), {"--help"}, {"BOARD_ROOT="});
    EXPECT_EQ(help.wait(5000), 0);
    EXPECT_NE(help.out().find("usage: ctrlsim [--full] [--wire DEVICE] SCENARIO"), std::string::npos) << help.out();
    kit::Program by_name(kit::bin_path("ctrlsim"), {"--list", "MSG_ECHO_REQ"}, {"BOARD_ROOT="});
    EXPECT_EQ(by_name.wait(5000), 0);
    EXPECT_EQ(by_name.out().find("14 MSG_ECHO_REQ\n  body of 4 bytes"), 0u) << by_name.out();
    kit::Program unknown(kit::bin_path("ctrlsim"), {"--list", "TEST_PINGG"}, {"BOARD_ROOT="});
    EXPECT_EQ(unknown.wait(5000), 2);
    EXPECT_NE(unknown.err().find("TEST_PINGG is no message type"), std::string::npos) << unknown.err();
    kit::CtrlsimResult check = kit::run_ctrlsim("send 9 2 0 1 test-type=TEST_PINGG\n");
    EXPECT_EQ(check.status, 2);
    EXPECT_NE(check.err.find("line 1: test-type: unknown test type TEST_PINGG"), std::string::npos) << check.err;
}

// --list says what sets each cause of a line mode's status, apart from the
// code's own text: cause 4 has none, the others keep theirs as the
// controller shows them.
struct CauseCase : kit::NamedRow {
    const char* line;
};

class CtrlsimCauses : public testing::TestWithParam<CauseCase> {};

TEST_P(CtrlsimCauses, AreDescribedBesideTheirTexts)
{
    for (const char* type : {"", "MSG_LINE_STATUS"}) {
        std::vector<std::string> args = {"--list"};
        if (*type != '\0')
            args.push_back(type);
        kit::Program list(kit::bin_path("ctrlsim"), args, {"BOARD_ROOT="});
        EXPECT_EQ(list.wait(5000), 0);
        std::string out = list.out();
        size_t causes = out.find("\nline-mode causes (the cause of 8), what sets each in line_mode_ctrl:\n");
        ASSERT_NE(causes, std::string::npos) << out;
        EXPECT_NE(out.find(std::string("\n  ") + GetParam().line, causes), std::string::npos) << out.substr(causes);
    }
}

const CauseCase cause_cases[] = {
    {"NoLeaseNoStart", "4 no text; set when a program of the activation did not report its start within its timer "
                       "(brctl2684, atmarpd, udhcpd, dnsproxy, igmpproxy), when the DHCP client ended while its "
                       "lease was awaited"},
    {"Ppp", "5 \"No PPPD Error\"; preset when pppd or pptp starts, cleared by the link's ip-up"},
    {"LeaseWaitLan", "13 \"Dhcpc Timeout LAN\"; preset when the LAN side's DHCP client starts, cleared by its lease"},
    {"NakLan", "14 \"Dhcpc Nak Error LAN\"; the LAN side's DHCP client script reported a nak"},
    {"LeaseWaitWan", "19 \"Dhcpc Timeout WAN\"; preset when the WAN side's DHCP client starts, cleared by its lease"},
    {"NakWan", "20 \"Dhcpc Nak Error WAN\"; the WAN side's DHCP client script reported a nak"},
    {"NoLink", "40 \"unknown atm error\"; no link indication (159) within 10 s of the xDSL start"},
    {"PppdStop", "64 \"PPPD_STOP_ERROR\"; stop time-out: pppd did not end within 10 s"},
};

INSTANTIATE_TEST_SUITE_P(List, CtrlsimCauses, testing::ValuesIn(cause_cases), kit::RowName());

// ctrlsim plays a scenario that its command line names (a file, or "-" for
// standard input): without one it says so at once instead of waiting on
// standard input without a word.
struct NoScenarioCase : kit::NamedRow {
    std::vector<std::string> args;
    const char* says;
};

class CtrlsimCommandLine : public testing::TestWithParam<NoScenarioCase> {};

TEST_P(CtrlsimCommandLine, WithoutAScenarioSaysSoAtOnce)
{
    kit::BoardRoot root;
    kit::Program sim(kit::bin_path("ctrlsim"), GetParam().args);
    EXPECT_EQ(sim.wait(5000), 2);
    EXPECT_EQ(sim.err().find(std::string("ctrlsim: ") + GetParam().says), 0u) << sim.err();
    EXPECT_NE(sim.err().find("usage: ctrlsim"), std::string::npos) << sim.err();
}

const NoScenarioCase no_scenario_cases[] = {
    {"Run", {}, "no SCENARIO: name a file, or - for standard input"},
    {"Check", {"--check"}, "no SCENARIO: name a file, or - for standard input"},
    {"FullOverTheWire", {"--full", "--wire", "/dev/null"}, "no SCENARIO"},
    {"WireWithoutDevice", {"--wire"}, "--wire needs DEVICE"},
    {"UnknownOption", {"--bogus"}, "unknown option, or one out of its place: --bogus"},
    {"TwoScenarios", {"a.txt", "b.txt"}, "one SCENARIO only, not also b.txt"},
};

INSTANTIATE_TEST_SUITE_P(Arguments, CtrlsimCommandLine, testing::ValuesIn(no_scenario_cases), kit::RowName());

// The DSL daemon's stand-in makes its pipes and training file below the
// board root: without one it refuses to start, as the device host does,
// and makes nothing on the PC.
struct DslsimRootCase : kit::NamedRow {
    const char* board_root; // below the test's own folder, when not empty
    const char* says;
};

class DslsimWithoutARoot : public testing::TestWithParam<DslsimRootCase> {};

TEST_P(DslsimWithoutARoot, RefusesToStart)
{
    kit::BoardRoot root; // for the program's output files and its log
    std::string log = root("/dslsim.log");
    std::string board_root = *GetParam().board_root ? root(GetParam().board_root) : "";
    kit::Program dslsim(kit::bin_path("dslsim"), {"-f", "firmware", "-iXTSE"},
                        {"BOARD_ROOT=" + board_root, "DSLSIM_LOG=" + log});
    EXPECT_EQ(dslsim.wait(5000), 2);
    std::string says = "dslsim: BOARD_ROOT " + (board_root.empty() ? "" : board_root + " ") + GetParam().says;
    EXPECT_NE(dslsim.err().find(says), std::string::npos) << dslsim.err();
    EXPECT_FALSE(std::filesystem::exists(root("/missing"))) << "it made its root";
    EXPECT_FALSE(std::filesystem::exists(log)) << "it started: " << kit::read_file(log);
}

const DslsimRootCase dslsim_root_cases[] = {
    {"Unset", "", "is not set"},
    {"NotAFolder", "/missing", "is not a folder"},
};

INSTANTIATE_TEST_SUITE_P(BoardRoot, DslsimWithoutARoot, testing::ValuesIn(dslsim_root_cases), kit::RowName());

// scripts/run-scenario, as a user runs it: a scenario that passes leaves
// nothing behind; one that fails keeps its board root with the logs and
// says where they are; one that leaves the system running is stopped and
// kept the same way.
struct RunScenarioCase : kit::NamedRow {
    const char* scenario;
    int status;
    bool kept;
    bool started = true;
    const char* logged = "line 2: no message 999"; // in a kept root's ctrlsim.log
    const char* said = "";                         // on the run's standard error
    const char* named_log = "";                    // below the kept root, among the logs named
};

class RunScenario : public testing::TestWithParam<RunScenarioCase> {};

TEST_P(RunScenario, KeepsTheLogsOfAFailureOnly)
{
    if (kit::board_emulated())
        GTEST_SKIP() << "run-scenario runs the PC build";
    const RunScenarioCase& c = GetParam();
    kit::BoardRoot folder; // for the scenario file and run-scenario's root
    std::string file = folder("/scenario.txt");
    write_scenario(file, c.scenario);
    std::string tmp = folder("/tmp");
    std::string build = std::filesystem::path(kit::bin_path("ctrlsim")).parent_path().parent_path().string();
    kit::Program run(std::string(KORVA_SOURCE_DIR) + "/scripts/run-scenario", {file},
                     {"TMPDIR=" + tmp, "KORVA_BUILD=" + build});
    EXPECT_EQ(run.wait(60000), c.status) << run.err();
    // The root is named before anything runs in it; a file that does not
    // read starts nothing.
    EXPECT_EQ(run.out().find("run-scenario: board root " + tmp + "/korva-board."), c.started ? 0 : std::string::npos)
        << run.out();
    std::smatch kept;
    std::string err = run.err();
    bool said = std::regex_search(err, kept, std::regex("the board root (\\S+) is kept with its logs"));
    EXPECT_EQ(said, c.kept) << err;
    EXPECT_NE(err.find(c.said), std::string::npos) << err;
    if (said) {
        std::string logs = kept[1].str() + "/logs/";
        EXPECT_NE(err.find(logs + "ctrlhost.err"), std::string::npos) << err;
        if (*c.named_log != '\0') {
            EXPECT_NE(err.find("  " + kept[1].str() + c.named_log + "\n"), std::string::npos) << err;
        }
        EXPECT_NE(kit::read_file(logs + "ctrlsim.log").find(c.logged), std::string::npos);
        EXPECT_NE(kit::read_file(logs + "devhost.err"), "");
        std::filesystem::remove_all(kept[1].str());
    }
    EXPECT_TRUE(std::filesystem::is_empty(tmp));
}

const RunScenarioCase run_scenario_cases[] = {
    {"PassedLeavesNothing", "expect 15 10\nsend 104 0 0 0\nexpect 105\n", 0, false},
    {"FailedKeepsItsLogs", "expect 15 10\nexpect 999 0.3\n", 1, true},
    {"SyntaxErrorStartsNothing", "expect 15 10\nsend 14 0 0\n", 2, false, false},
    {"ShortEchoIsRefusedBeforeTheStart", "expect 15 10\nsend 14 0 0 0 01 02\n", 2, false, false},
    // A PPP line mode's failure: pppd's own log, where the refusal stands,
    // is named with the others.
    {"FailedPppLineNamesPppdsLog",
     "expect 15 10\nstandin pppd RUN=session\nstandin pppd FAIL=auth\n"
     "send 5 1 0 8 line-mode=KORVA_ETH_LINE_MODE protocol=PPPOE PPP-user=anna PPP-password=wrong "
     "LAN-IP-mode=STATIC_IP LAN-address=192.168.1.1 LAN-netmask=255.255.255.0\n"
     "send 130 1 0 8 00*192\nexpect 8 15 ok=0 cause=5\nexpect 999 0.3\n",
     1, true, true, "line 7: no message 999", "", "/home/line_mode_0/qur57loglast.txt"},
    // An ATM ping's failure: the device host's record of the cells sent
    // on the line is named with the others.
    {"FailedAtmPingNamesTheCellsSent",
     "send 247 3 0 8 xDSL-type=0\nexpect 248 20\nsend 258 3 0 8 05 08 00 00 00 00\nsleep 1000\n"
     "send 9 2 0 1 test-type=TEST_ATM_PING cell-time-out=500 VPI=8 VCI=35 cells=1 loopback-kind=1\n"
     "expect 11 10 ok=1 result=0 program-ended=1\nexpect 999 0.3\n",
     1, true, true, "line 7: no message 999", "", "/devhost/oam_atm0.sent"},
    // No shutdown at the end: the system is stopped some seconds after the
    // last step, and its logs are kept.
    {"LeftRunningIsStoppedAndKept", "expect 15 10\n", 4, true, true, "15 MSG_APPL_STARTED",
     "left the system running"},
};

INSTANTIATE_TEST_SUITE_P(Scripts, RunScenario, testing::ValuesIn(run_scenario_cases), kit::RowName());

// --keep keeps a passing run's root; --clean removes the roots of this
// tree's ended runs and nothing else of TMPDIR: neither another folder nor
// a root that a clone elsewhere made there.
TEST(RunScenarioRoots, KeepKeepsAPassingRunAndCleanRemovesOnlyKeptRoots)
{
    if (kit::board_emulated())
        GTEST_SKIP() << "run-scenario runs the PC build";
    kit::BoardRoot folder;
    std::string file = folder("/scenario.txt");
    write_scenario(file, "expect 15 10\nsend 104 0 0 0\nexpect 105\n");
    std::string tmp = folder("/tmp");
    std::string build = std::filesystem::path(kit::bin_path("ctrlsim")).parent_path().parent_path().string();
    std::vector<std::string> env = {"TMPDIR=" + tmp, "KORVA_BUILD=" + build};
    std::string script = std::string(KORVA_SOURCE_DIR) + "/scripts/run-scenario";
    std::filesystem::create_directories(tmp + "/korva-board.other"); // not one that run-scenario kept
    std::filesystem::create_directories(tmp + "/korva-board.clone");
    std::ofstream(tmp + "/korva-board.clone/.made-by-run-scenario") << "/elsewhere/korva\n1 1\nscenario.txt\n";

    kit::Program run(script, {"--keep", file}, env);
    EXPECT_EQ(run.wait(60000), 0) << run.err();
    std::smatch kept;
    std::string out = run.out();
    ASSERT_TRUE(std::regex_search(out, kept, std::regex("the board root (\\S+) is kept with its logs"))) << out;
    EXPECT_NE(kit::read_file(kept[1].str() + "/logs/ctrlsim.log").find("105 MSG_SHUTDOWN_ACK"), std::string::npos);
    // The DHCP client script is laid out for udhcpc.
    EXPECT_EQ(kit::read_file(kept[1].str() + "/etc/udhcpc.script"),
              kit::read_file(std::string(KORVA_SOURCE_DIR) + "/board/rootfs/etc/udhcpc.script"));

    kit::Program clean(script, {"--clean"}, env);
    EXPECT_EQ(clean.wait(10000), 0) << clean.err();
    EXPECT_NE(clean.out().find("removed " + kept[1].str()), std::string::npos) << clean.out();
    EXPECT_FALSE(std::filesystem::exists(kept[1].str()));
    EXPECT_TRUE(std::filesystem::exists(tmp + "/korva-board.other"));
    EXPECT_TRUE(std::filesystem::exists(tmp + "/korva-board.clone/.made-by-run-scenario"));
    EXPECT_NE(clean.out().find("1 of other trees left as they are"), std::string::npos) << clean.out();
}

} // namespace
