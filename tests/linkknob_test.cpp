// linkknob against the device host's PHY: the words it takes, the requests
// and values it passes, and what it prints.
#include "board_build.h"
#include "board_devices.h"
#include "board_kit.h"
#include "named_rows.h"

#include <gtest/gtest.h>

namespace {

// linkknob runs as a child process with an argument list, and its exit status and output are
// compared with what is expected. The PhyCase rows go through the LinkknobPhy fixture, which sets
// up a device host, scripts an answer where a row has one, runs the tool and then reads the host's
// log of requests. The plain tests cover register access, missing values and an absent device.
// Tests that need the driver are skipped under emulation; the last two start no device host and so
// run there too.
struct ToolRun {
    int status;
    std::string out;
};

ToolRun linkknob(const std::vector<std::string>& args)
{
    kit::Program p(kit::board_command("linkknob"), args);
    // A run that does not end in time counts as -100. No exit status can have that value, so a
    // hang fails the status check instead of passing as a result.
    int status = p.wait(5000).value_or(-100);
    return {status, p.out()};
}

const std::string underline = "[linkknob]: ______________________________\n";

struct PhyCase : kit::NamedRow {
    std::vector<std::string> args;
    const char* script_file; // nullptr: nothing scripted
    // For CableTestShortOnRx, "40 5120 1" fills the RX column and "7 2048 2" the TX column, as
    // amplitude, distance and status. The distances are printed divided by 1024: 5120 gives 5 and
    // 2048 gives 2.
    const char* script;
    const char* requests;    // the PHY requests that the device logged
    std::string out;
};

class LinkknobPhy : public testing::TestWithParam<PhyCase> {
protected:
    void SetUp() override
    {
        // A skip or a failed assertion in SetUp keeps the test body from running, so the body can
        // count on a serving host.
        if (kit::board_emulated())
            GTEST_SKIP() << "qemu-user does not translate the PHY driver's requests";
        ASSERT_TRUE(host.serving());
    }

    // Declared before host, so it is built first and destroyed last. The test below that holds
    // both as locals keeps the same order.
    kit::BoardRoot root;
    kit::DevHost host;
};

TEST_P(LinkknobPhy, PassesTheRequestAndPrintsItsAnswer)
{
    const PhyCase& c = GetParam();
    // The answer has to be in place before the tool starts, because the tool asks for it during
    // its run.
    if (c.script_file)
        host.ephy_script(c.script_file, c.script);
    ToolRun run = linkknob(c.args);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(host.ephy_requests(), c.requests);
}

// The texts are compared character by character, so spelling, tabs, trailing blanks and colour
// codes must stay as the tool prints them; "disabled", unlike "enabled", ends without a newline.
// cfg sends its five words as one value: on, 100, full, on and off give 0x2e, while off, 10, half,
// off and off give 0x00.
INSTANTIATE_TEST_SUITE_P(
    Commands, LinkknobPhy,
    testing::Values(
        PhyCase{"ConfigAsTheActivationRunsIt", {"cfg", "on", "100", "full", "on", "off"}, nullptr, "", "config 0x2e\n",
                underline + "[linkknob]: Autonegotation : on\n[linkknob]: Speed          : 100 Mbit/s\n"
                            "[linkknob]: Duplexmode     : full duplex\n[linkknob]: Flowcontrol    : on\n"
                            "[linkknob]: Loopback       : off\n" + underline},
        PhyCase{"ConfigAllOff", {"cfg", "off", "10", "half", "off", "off"}, nullptr, "", "config 0x00\n",
                underline + "[linkknob]: Autonegotation : off\n[linkknob]: Speed          : 10 Mbit/s\n"
                            "[linkknob]: Duplexmode     : half duplex\n[linkknob]: Flowcontrol    : off\n"
                            "[linkknob]: Loopback       : off\n" + underline},
        PhyCase{"EnableIsEn", {"enable"}, nullptr, "", "enable\n", "[linkknob]: enabled \n"},
        PhyCase{"DisableIsDis", {"disable"}, nullptr, "", "disable\n", "[linkknob]: disabled"},
        PhyCase{"Reset", {"reset"}, nullptr, "", "reset\n", ""},
        PhyCase{"StatusLinkUpTenFullDuplex", {"status"}, "status", "0x05", "",
                underline + "[linkknob]: Link           :  \x1b[0;32mUP\x1b[0m       \n"
                            "[linkknob]: Speed          :  \x1b[0;31m10 Mbit/s\x1b[0m       \n"
                            "[linkknob]: Duplexmode     :  \x1b[0;32mFULLDUPLEX\x1b[0m       \n"
                            "[linkknob]: FlowControl    :  \x1b[0;31mOFF\x1b[0m       \n"
                            "[linkknob]: AUTOMDI        :  \x1b[0;32mMDI\x1b[0m       \n"
                            "[linkknob]: Polarity       :  \x1b[0;32mNORMAL\x1b[0m       \n"
                            "[linkknob]: Jabber         :  \x1b[0;32mNo Jabber\x1b[0m       \n" + underline},
        PhyCase{"CableTestShortOnRx", {"vct"}, "cable_test", "40 5120 1  7 2048 2", "",
                "[linkknob]: Virtual Cable Test ready   \t       RX        TX\n"
                "[linkknob]: Test-Status               :\t  \x1b[0;31m short \x1b[0m   \x1b[0;31m open \x1b[0m\n"
                "[linkknob]: Aplitude of Reflection (%):\t     - 40      +  7\n"
                "[linkknob]: Distance of Reflection (m):\t        5         2\n"},
        PhyCase{"CableTestFailed", {"vct"}, "cable_test", "0 0 3  0 0 9", "",
                "[linkknob]: Virtual Cable Test ready   \t       RX        TX\n"
                "[linkknob]: Test-Status               :\t    fail   \x1b[0;31m fail \x1b[0m\n"
                "[linkknob]: Aplitude of Reflection (%):\t     +  0      +  0\n"
                "[linkknob]: Distance of Reflection (m):\t        0         0\n"},
        PhyCase{"UnknownWord", {"blink"}, nullptr, "", "", "[linkknob]: unknown option: blink\n"}),
    kit::RowName());

TEST(Linkknob, WrittenRegisterReadsBackAndABadOffsetFails)
{
    if (kit::board_emulated())
        GTEST_SKIP() << "qemu-user does not translate the PHY driver's requests";
    kit::BoardRoot root;
    kit::DevHost host;
    ASSERT_TRUE(host.serving());

    // The tool reads its numbers as hexadecimal without a prefix: "1e1" is printed and logged as
    // 01e1.
    ToolRun write = linkknob({"wr", "4", "1e1"});
    EXPECT_EQ(write.status, 0);
    EXPECT_EQ(write.out, "[linkknob]: (WRITE) addr: 0004, value: 01e1\n");
    ToolRun read = linkknob({"rd", "4"});
    EXPECT_EQ(read.status, 0);
    EXPECT_EQ(read.out, "[linkknob]: (READ) addr: 0004, value: 01e1\n");
    // The read leaves no entry in the log; the write is the single request there.
    EXPECT_EQ(host.ephy_requests(), "write 0x0004 0x01e1\n");

    // A failed access is the action's -1, as the board tools end.
    ToolRun bad = linkknob({"rd", "20"});
    // An exit status keeps the low eight bits, so -1 arrives as 255.
    EXPECT_EQ(bad.status, 255);
    EXPECT_EQ(bad.out, "[linkknob]: IOCTL read ERROR! 22\n");
    ToolRun bad_write = linkknob({"wr", "20", "1"});
    EXPECT_EQ(bad_write.status, 255);
    // A write announces itself before the access, so its line appears even when the access fails;
    // the failed read above prints just the error.
    EXPECT_EQ(bad_write.out, "[linkknob]: (WRITE) addr: 0020, value: 0001\n[linkknob]: IOCTL write ERROR! 22\n");
    // Reading the log does not clear it, and the refused write added nothing.
    EXPECT_EQ(host.ephy_requests(), "write 0x0004 0x01e1\n");
}

// A command without its values, or no command at all, gets the usage text;
// nothing reaches the device.
TEST(Linkknob, MissingValuesGetTheUsageText)
{
    kit::BoardRoot root;
    // The first element names its type because the list's element type is deduced from it; the
    // bare braces after it give nothing to deduce from.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{}, {"rd"}, {"wr", "4"}, {"cfg", "on", "100", "full", "on"}}) {
        ToolRun run = linkknob(args);
        EXPECT_EQ(run.status, 1) << testing::PrintToString(args);
        // rfind with position 0 looks at the start of the output alone, so this checks the
        // beginning and leaves the rest of the usage text open.
        EXPECT_EQ(run.out.rfind("*****************************************************************\nUsage: \n", 0), 0u)
            << run.out;
    }
}

TEST(Linkknob, WithoutTheDeviceEndsWith255)
{
    // No device host is started here, which is what makes the open fail.
    kit::BoardRoot root;
    ToolRun run = linkknob({"status"});
    EXPECT_EQ(run.status, 255);
    EXPECT_EQ(run.out, "Cannot open /dev/ephy!");
}

} // namespace
