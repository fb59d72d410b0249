// fec_tool against the PC's side of its MII and ethtool seam: the register
// file and the record of ethtool requests under a private board root.
#include "board_kit.h"
#include "named_rows.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Runs the built fec_tool as a child process and compares its exit status, standard output and
// standard error with exact text. The fixture prepares the register file before a run, and
// afterwards the tests read back that file and the log of ethtool requests. The table-driven
// suites derive from the same fixture, so each of their rows also starts with a fresh set of zero
// registers. Expected statuses are those the parent process sees, which is why the tool's -1
// appears as 255.
struct ToolRun {
    int status;
    std::string out;
    std::string err;
};

// Owns the board root and the helpers that write and read its files. Files must be written before
// run(), since the tool reads them while it runs.
class FecTool : public testing::Test {
protected:
    // The empty register file matters: a file that exists but has no lines makes all registers
    // read 0000, whereas without the file each MII request would fail with ENODEV.
    void SetUp() override
    {
        std::filesystem::create_directories(root_("/devhost"));
        write_registers({});
    }

    // Register n gets regs[n]; the rest read 0000.
    void write_registers(const std::vector<std::string>& regs)
    {
        std::ofstream out(root_("/devhost/eth0_mii"), std::ios::trunc);
        for (const std::string& r : regs)
            out << r << '\n';
    }
    // Changes one line and keeps the others. The list is first filled up to 32 lines, because the
    // file may hold fewer than reg + 1. The value is written as it stands, so "----" makes the
    // register fail.
    void set_register(int reg, const std::string& value)
    {
        std::vector<std::string> regs = registers();
        regs.resize(32, "0000");
        regs[size_t(reg)] = value;
        write_registers(regs);
    }
    // Returns only the lines that are in the file, which is none after SetUp. Indexing the result
    // is valid after set_register or a successful write by the tool, as both leave 32 lines.
    std::vector<std::string> registers() const
    {
        std::vector<std::string> regs;
        std::istringstream in(kit::read_file(root_("/devhost/eth0_mii")));
        for (std::string line; std::getline(in, line);)
            regs.push_back(line);
        return regs;
    }
    // The requests that succeeded, in the order they were made; a request that was told to fail
    // leaves no line.
    std::string ethtool_log() const { return kit::read_file(root_("/devhost/eth0_ethtool")); }
    // Takes one request name per line, matched as a whole line.
    void fail_requests(const std::string& names)
    {
        // The temporary stream is closed at the end of this statement, so the names are on disk
        // before the tool starts.
        std::ofstream(root_("/devhost/eth0_ethtool_fail")) << names;
    }

    // Waits for the tool to end and collects its output. If no status arrives the test fails here,
    // and the substitute -1000 cannot equal an expected status, which lies between 0 and 255.
    ToolRun run(const std::vector<std::string>& args)
    {
        kit::Program p(kit::bin_path("fec_tool"), args);
        std::optional<int> status = p.wait(10000);
        EXPECT_TRUE(status.has_value());
        return { status.value_or(-1000), p.out(), p.err() };
    }

    kit::BoardRoot root_;
};

// 0x4305 is 0100 0011 0000 0101 in binary, which gives the picture below. The line comes once from
// the read function and once from the action, and the status is the low byte, 5.
TEST_F(FecTool, ReadOneRegisterPrintsItTwiceAndExitsWithItsLowByte)
{
    set_register(17, "4305");
    ToolRun r = run({ "-r", "17" });
    const std::string line =
        "read #17 Status Register #2.................... = 0x4305, bits [15..0]:  "
        ". X . .   . . X X   . . . .   . X . X\n";
    EXPECT_EQ(r.out, line + line);
    EXPECT_EQ(r.status, 0x05);
}

// The read function returns before printing, so only the action's line is left, with -1 shown as
// 0xFFFFFFFF. The slash in "/r" also shows that the first character need not be a dash.
TEST_F(FecTool, FailedReadIsReportedAndPrintedAsAllOnes)
{
    set_register(2, "----");
    ToolRun r = run({ "/r", "2" });
    EXPECT_NE(r.err.find("main_read_mdio_reg(): ioctl(SIOCGMIIREG)"), std::string::npos);
    EXPECT_EQ(r.out, "read # 2 PHY Identification Register 1......... = 0xFFFFFFFF, bits [15..0]:  "
                     "X X X X   X X X X   X X X X   X X X X\n");
    EXPECT_EQ(r.status, 255);
}

// After the heading each of the 19 table rows prints two lines.
TEST_F(FecTool, ReadAllFollowsTheTableAndStopsAtAFailure)
{
    set_register(5, "00A1");
    ToolRun ok = run({ "-r" });
    EXPECT_EQ(ok.status, 0);
    std::vector<std::string> lines = kit::lines_of(ok.out);
    ASSERT_EQ(lines.size(), 1u + 2 * 19);
    EXPECT_EQ(lines[0], "Read all MDIO registers. bits are viewed [15..0]:");
    // Register 5 is the sixth row, so its lines are at 1 + 2 * 5 = 11 and at 12.
    EXPECT_EQ(lines[11], "read # 5 Auto-Neg Link Partner Base Pg Ab. Reg. = 0x00A1, bits [15..0]:  "
                         ". . . .   . . . .   X . X .   . . . X");
    EXPECT_EQ(lines[12], "# 5 Auto-Neg Link Partner Base Pg Ab. Reg. : 0x00A1 :  "
                         ". . . .   . . . .   X . X .   . . . X");
    EXPECT_EQ(lines.back().substr(0, 4), "#30 ");

    // Registers 0 to 8 come before 16 in the table, so nine rows are printed before the failure
    // ends the walk.
    set_register(16, "----");
    ToolRun failed = run({ "-r" });
    EXPECT_EQ(failed.status, 255);
    EXPECT_EQ(kit::lines_of(failed.out).size(), 1u + 2 * 9);
}

// The first line comes from the action and the second from the write function. Four digits are
// stored although three were typed.
TEST_F(FecTool, WriteSetsTheRegisterAndShowsItsBits)
{
    ToolRun r = run({ "-w", "4", "1e1" });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "write # 4 Auto-Negotiation Advertisement Reg.... : 0x01E1\n"
                     "write # 4 Auto-Negotiation Advertisement Reg.... = 0x01E1, bits [15..0]:  "
                     ". . . .   . . . X   X X X .   . . . X\n");
    EXPECT_EQ(registers()[4], "01E1");

    // Register 9 is not in the tool's table: it gets the fallback name and is written all the
    // same.
    ToolRun unknown = run({ "-w", "9", "8000" });
    EXPECT_EQ(unknown.status, 0);
    EXPECT_NE(unknown.out.find("write # 9 unknown register : 0x8000"), std::string::npos);

    // The value as parsed is shown; the register takes its low 16 bits.
    ToolRun wide = run({ "-w", "4", "1abcd" });
    EXPECT_EQ(wide.status, 0);
    EXPECT_EQ(kit::lines_of(wide.out).at(0), "write # 4 Auto-Negotiation Advertisement Reg.... : 0x1ABCD");
    EXPECT_EQ(registers()[4], "ABCD");

    // A register marked as failing also refuses writes, and the -1 of the write function becomes
    // status 255.
    set_register(0, "----");
    ToolRun failed = run({ "-w", "0", "8000" });
    EXPECT_EQ(failed.status, 255);
    EXPECT_NE(failed.err.find("SIOCSMIIREG"), std::string::npos);
}

// One command line with its complete answer. The first string of a row initialises the NamedRow
// base.
struct ArgCase : kit::NamedRow {
    std::vector<std::string> args;
    int status;
    std::string out; // expected standard output, whole
};

class FecToolArgs : public FecTool, public testing::WithParamInterface<ArgCase> {};

TEST_P(FecToolArgs, AnswersAsTheOptionSays)
{
    const ArgCase& row = GetParam();
    ToolRun r = run(row.args);
    EXPECT_EQ(r.status, row.status);
    EXPECT_EQ(r.out, row.out);
}

const ArgCase arg_cases[] = {
    { "NoArgument", {}, 255, "missing mandatory parameter( see \"-?\" )\n" },
    { "BitsOf8001", { "-t", "8001" }, 0, "0x8001, bits [15..0]:  X . . .   . . . .   . . . .   . . . X\n" },
    { "BitsWithoutValue", { "-t" }, 255, "error argument count\n" },
    { "BitsNotHex", { "-t", "12g" }, 255, "The argument 2 '12g' is not numeric\n" },
    { "WriteWithoutValue", { "-w", "0" }, 255, "error argument count\n" },
    { "WriteRegisterNotDecimal", { "-w", "0x1", "5" }, 255, "The argument 1 '0x1' is not numeric\n" },
    { "WriteValueNotHex", { "-w", "1", "zz" }, 255, "The argument 2 'zz' is not numeric\n" },
    { "ReadNotDecimal", { "-r", "a" }, 255, "The argument 1 'a' is not numeric\n" },
    { "UnknownLetter", { "-x" }, 0, "bad argument x\n" },
    { "HelpLettersWithoutActionAreUnknown", { "-v" }, 0, "bad argument v\n" },
    { "SlashesAndDashesBeforeTheLetter", { "x-/\\ t", "1" }, 0,
      "0x0001, bits [15..0]:  . . . .   . . . .   . . . .   . . . X\n" },
    { "BareLetterSelectsNothing", { "t" }, 0, "bad argument \n" },
    { "EmptyArgumentSelectsNothing", { "" }, 0, "bad argument \n" },
    { "GapTableWithoutSize", { "-d" }, 255, "error argument count\n" },
    { "GapTableZeroDivisor", { "-d", "-20" }, 255, "The argument 1 '-20' is not a frame size\n" },
    { "ModeStringNotSplit", { "-s", "0", "100" }, 255, "check argument list: \"-s\"\n" },
};

INSTANTIATE_TEST_SUITE_P(Rows, FecToolArgs, testing::ValuesIn(arg_cases), kit::RowName());

// The help text goes through printf, so doubled percent signs in the source must come out single.
TEST_F(FecTool, HelpPrintsPercentSignsOnce)
{
    ToolRun r = run({ "-?" });
    EXPECT_EQ(r.status, 0);
    // Only the beginning is compared, because the build date and time that follow change with each
    // build.
    EXPECT_EQ(r.out.rfind("Utility for manipulation of the fec driver\nBuild: ", 0), 0u);
    EXPECT_NE(r.out.find("-l %loop %all %discard    set ethernet looping\n"
                         "-d %frame_size calculate DELAY/Speed table for PKTGEN\n\n"),
              std::string::npos);
    // Both runs use the same binary, so even the build line is equal.
    EXPECT_EQ(run({ "-h" }).out, r.out);
}

// The register contents and the two report lines expected for them.
struct ModeCase : kit::NamedRow {
    std::vector<std::string> regs; // registers 0 to 17
    std::string report;
};

class FecToolGetMode : public FecTool, public testing::WithParamInterface<ModeCase> {};

TEST_P(FecToolGetMode, DecodesTheRegisters)
{
    write_registers(GetParam().regs);
    ToolRun r = run({ "-g" });
    // The tool exits with 1 when it has printed a mode.
    EXPECT_EQ(r.status, 1);
    std::vector<std::string> lines = kit::lines_of(r.out);
    // Four register lines come first, in the order the tool reads them, 1, 17, 0, 4, and the two
    // lines of the report follow.
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[0].substr(0, 8), "read # 1");
    EXPECT_EQ(lines[1].substr(0, 8), "read #17");
    EXPECT_EQ(lines[2].substr(0, 8), "read # 0");
    EXPECT_EQ(lines[3].substr(0, 8), "read # 4");
    EXPECT_EQ(lines[4] + "\n" + lines[5] + "\n", GetParam().report);
}

// Eighteen entries are just enough to reach register 17, the highest one the mode report uses. The
// arguments go in order of register number, not in the order the tool reads them.
std::vector<std::string> regs_with(std::string r0, std::string r1, std::string r4, std::string r17)
{
    std::vector<std::string> regs(18, "0000");
    regs[0] = r0;
    regs[1] = r1;
    regs[4] = r4;
    regs[17] = r17;
    return regs;
}

// 0004 in register 1 is the link bit. In the first row 4300 gives 100 Mb/s, full duplex and
// autoneg, and 0400 gives flow control. The second row sets the autoneg bit in register 0 and
// still expects OFF, since register 17 counts while the link is up; 8800 is next page plus
// asymmetric flow control. The third row has the link down, so the 4300 is ignored and autoneg
// comes from register 0.
const ModeCase mode_cases[] = {
    { "Up100FullAutoneg", regs_with("0000", "0004", "0400", "4300"),
      "Link is up  : 100 Mb/s, Full duplex\n"
      "Near end: Autoneg ON, Next page sending OFF, Flow Control ON, Asymetric Flow Control OFF\n" },
    { "Up10Half", regs_with("1000", "0004", "8800", "0000"),
      "Link is up  : 10 Mb/s, Half duplex\n"
      "Near end: Autoneg OFF, Next page sending ON, Flow Control OFF, Asymetric Flow Control ON\n" },
    { "DownAutonegFromControl", regs_with("1000", "0000", "0000", "4300"),
      "Link is down\n"
      "Near end: Autoneg ON, Next page sending OFF, Flow Control OFF, Asymetric Flow Control OFF\n" },
};

INSTANTIATE_TEST_SUITE_P(Rows, FecToolGetMode, testing::ValuesIn(mode_cases), kit::RowName());

// Register 17 fails while the others read 0000. Without the check for failed reads this would come
// out as a report that the link is down.
TEST_F(FecTool, GetModeWithAnUnreadableRegisterReportsNoMode)
{
    set_register(17, "----");
    ToolRun r = run({ "-g" });
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out.find("Link is"), std::string::npos);
}

// The six numbers travel inside one argument. The log fixes both the order of the requests and the
// mapping of the last two numbers: flow control 1 becomes tx_pause=1, asymmetric flow control 0
// becomes rx_pause=0.
TEST_F(FecTool, SetModeMakesTheRequestsInOrder)
{
    ToolRun r = run({ "-s 1 100 1 1 1 0" });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Setting the ethernet mode:\n Restart Link, 100 Mb/s, Full Duplex, Autoneg ON, "
                     "Flow Controll ON, Asym Flow Controll off\n");
    EXPECT_EQ(ethtool_log(), "ETHTOOL_SSET speed=100 duplex=1 autoneg=1\n"
                             "ETHTOOL_SPAUSEPARAM autoneg=0 rx_pause=0 tx_pause=1\n"
                             "ETHTOOL_NWAY_RST\n");
}

// With 0 as the first number the log must end after the pause request.
TEST_F(FecTool, SetModeWithoutRestartMakesNoResetRequest)
{
    ToolRun r = run({ "-s 0 100 1 1 0 0" });
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find(" Not restart Link, 100 Mb/s, Full Duplex, Autoneg ON, Flow Controll off"),
              std::string::npos);
    EXPECT_EQ(ethtool_log(), "ETHTOOL_SSET speed=100 duplex=1 autoneg=1\n"
                             "ETHTOOL_SPAUSEPARAM autoneg=0 rx_pause=0 tx_pause=0\n");
}

// Two of the three requests are made to fail. The one between them still reaches the log, the
// errors appear in request order, and the exit status stays 1.
TEST_F(FecTool, FailedRequestIsSaidOnStandardErrorAndTheNextIsStillMade)
{
    fail_requests("ETHTOOL_SSET\nETHTOOL_NWAY_RST\n");
    ToolRun r = run({ "-s 1 10 0 0 0 1" });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "set_eth_mode_et(): ETHTOOL_SSET failed\nset_eth_mode_et(): ETHTOOL_NWAY_RST failed\n");
    EXPECT_EQ(ethtool_log(), "ETHTOOL_SPAUSEPARAM autoneg=0 rx_pause=1 tx_pause=0\n");
}

// One line of the gap table, picked by frame size and rate in Mbit/s.
struct GapRow : kit::NamedRow {
    std::string size;
    int rate;
    std::string line;
};

class FecToolGaps : public FecTool, public testing::WithParamInterface<GapRow> {};

// The heading is followed by the rates 0 to 99, which makes 101 lines and puts the row for a rate
// at index rate + 1.
TEST_P(FecToolGaps, TableLine)
{
    ToolRun r = run({ "-d", GetParam().size });
    EXPECT_EQ(r.status, 0);
    std::vector<std::string> lines = kit::lines_of(r.out);
    ASSERT_EQ(lines.size(), 101u);
    EXPECT_EQ(lines[0], "Show <Speed : IPG: Packet/s> table. for frames of the " + GetParam().size +
                            " bytes(countings CRC) for 100Mbit link");
    EXPECT_EQ(lines[size_t(GetParam().rate) + 1], GetParam().line);
}

// A 64 byte frame costs 64 * 8 + 160 = 672 bits. At 99 Mbit/s that is 147321 frames per second
// sharing 1000000 idle bits, about 6.8 bits or 67 ns each. At 50 Mbit/s idle and used time are
// equal, so a 1518 byte frame of 12304 bits gets a gap of 123040 ns. The blanks at the end of a
// line are the padding of the left-aligned columns; a number wider than its column is printed in
// full.
const GapRow gap_rows[] = {
    { "Size64Rate0", "64", 0, "  0 Mbit/s  \t  1000000000 \t  0         " },
    { "Size64Rate1", "64", 1, "  1 Mbit/s  \t  665280     \t  1488      " },
    { "Size64Rate99", "64", 99, " 99 Mbit/s  \t  67         \t  147321    " },
    { "Size1518Rate50", "1518", 50, " 50 Mbit/s  \t  123040     \t  4063      " },
    // More nanoseconds than an int holds.
    { "LargeFrameRate1", "3136633", 1, "  1 Mbit/s  \t  24842291760 \t  0         " },
};

INSTANTIATE_TEST_SUITE_P(Rows, FecToolGaps, testing::ValuesIn(gap_rows), kit::RowName());

} // namespace
