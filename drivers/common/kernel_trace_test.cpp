// The modules' trace helpers and driver-major registry, in-process against
// the kernel layer's log and /proc.
#include "kernel_host.h"

extern "C" {
#include "driver_major.h"
#include "kernel_trace.h"
}

#include "named_rows.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

namespace {

// Empties the log before and after each test, since the tests compare its whole text, and puts
// qvdebug_level back because it is a global that they overwrite.
class KernelTrace : public testing::Test {
protected:
    void SetUp() override
    {
        kl_cpu_enter();
        kl_log_take();
        saved_ = qvdebug_level;
    }
    void TearDown() override
    {
        qvdebug_level = saved_;
        kl_log_take();
        kl_cpu_leave();
    }
    int saved_ = 1;
};

TEST_F(KernelTrace, PrintsOnlyWhenEveryBitOfTheMaskIsSet)
{
    qvdebug_level = 1;
    TRACE(2, "two\n");
    // Mask 3 shares a bit with the level, but 3 & 1 is 1, not 3, so the line is dropped; mask 0
    // further down asks for no bit and passes.
    TRACE(3, "three\n");
    EXPECT_EQ(kl_log_take(), "");
    TRACE(1, "one %d\n", 1);
    TRACE(0, "zero\n");
    EXPECT_EQ(kl_log_take(), "<2>one 1\n<2>zero\n");
}

struct StampCase : kit::NamedRow {
    uint64_t start_us;
    uint64_t now_us;
    const char* prefix;
};

class TraceStamp : public KernelTrace, public testing::WithParamInterface<StampCase> {};

TEST_P(TraceStamp, PrefixIsTheTimeSinceTheBase)
{
    const StampCase& row = GetParam();
    kl_clock_set(row.start_us);
    // The base is read from the clock just set, so it and the later stamp come from the same
    // source.
    do_gettimeofday(&tStartTime);
    kl_clock_set(row.now_us);
    qvdebug_level = 1 | TRACE_TIMESTAMP;
    TRACE(1, "x\n");
    EXPECT_EQ(kl_log_take(), std::string("<2>") + row.prefix + " x\n");
}

// In the second row the microseconds go from 900000 to 100000, so 2 s less 800000 us prints as 1 s
// and 200 ms. In the last, 999 us is cut to 0 ms, not rounded up.
const StampCase stamp_cases[] = {
    {"TwoAndAQuarterSecondsAfterLoad", 1000000000000, 1000002250000, "00000002:250"},
    {"MicrosecondsBorrowFromTheSeconds", 1000000900000, 1000002100000, "00000001:200"},
    {"AtTheBase", 7000000, 7000999, "00000000:000"},
};

INSTANTIATE_TEST_SUITE_P(Stamps, TraceStamp, testing::ValuesIn(stamp_cases), kit::RowName());

TEST_F(KernelTrace, LineIsCutAtItsBuffer)
{
    qvdebug_level = 1;
    std::string text(600, 'x');
    TRACE(1, "%s", text.c_str());
    // Of the 512 bytes, 3 go to the prefix and 1 to the closing NUL, which leaves 508 for the
    // text.
    EXPECT_EQ(kl_log_take(), "<2>" + std::string(TRACE_BUFF_LEN - 4, 'x'));
}

std::vector<uint8_t> counting(size_t n)
{
    std::vector<uint8_t> b(n);
    std::iota(b.begin(), b.end(), uint8_t(0));
    return b;
}

TEST_F(KernelTrace, DumpShowsWhatFitsItsRoomAndMarksTheCut)
{
    qvdebug_level = 1;
    TRACEMEM("Rx", counting(10).data(), 10);
    EXPECT_EQ(kl_log_take(), "<2>Rx L:10[00 01 02 03 04 05 06 07 08 09 ]\n");
    TRACEMEM("Rx", counting(40).data(), 40);
    std::string shown;
    // The two-letter label leaves a room of 81 - 2 = 79, and 26 bytes need 3 * 26 + 1 = 79, so the
    // dump stops there.
    for (int i = 0; i < 26; ++i) {
        char hex[4];
        snprintf(hex, sizeof hex, "%.2X ", i);
        shown += hex;
    }
    EXPECT_EQ(kl_log_take(), "<2>Rx L:40[" + shown + "...]\n");
}

struct BytesCase : kit::NamedRow {
    int n;
    int room;
    int whole;
    const char* text;
};

class BytesToText : public testing::TestWithParam<BytesCase> {};

TEST_P(BytesToText, StopsWithinTheRoom)
{
    const BytesCase& row = GetParam();
    char text[64];
    // Filler without a NUL, so that the string comparison notices a terminator that was not
    // written, even when there are no bytes.
    memset(text, '#', sizeof text);
    EXPECT_EQ(BytesToSz(counting(size_t(row.n)).data(), row.n, text, row.room), row.whole);
    EXPECT_STREQ(text, row.text);
}

const BytesCase bytes_cases[] = {
    {"AllWithRoomLeft", 2, 8, 1, "00 01 "},
    {"LastByteFillsTheRoomExactly", 2, 7, 0, "00 01 "},
    {"SecondByteDoesNotFit", 2, 6, 0, "00 "},
    {"NoBytes", 0, 4, 1, ""},
};

INSTANTIATE_TEST_SUITE_P(Rooms, BytesToText, testing::ValuesIn(bytes_cases), kit::RowName());

TEST_F(KernelTrace, AssertionAndLevelChangeAreTraced)
{
    // Both levels hold bits 1 and 2: the first lets the assertion through, and 0x13 lets through
    // the line about its own change.
    qvdebug_level = 3;
    ASSERT_HANDLER("spi_dev.c", 42);
    EXPECT_EQ(SET_DEBUG_LEVEL(0x13), 3);
    EXPECT_EQ(GET_DEBUG_LEVEL(), 0x13);
    EXPECT_EQ(kl_log_take(), "<2>Assertion failed (spi_dev.c: 42)\n<2>Debug level changed from 3 to 13\n");
}

TEST_F(KernelTrace, RegistryPublishesOneMajorWithoutLineEnd)
{
    // The registry holds one major at a time: the second name is refused and the first stays. The
    // test must end with nothing registered, as the fixture does not reset the registry.
    register_driver_major("spi", 254);
    std::string text;
    ASSERT_TRUE(kl_proc_read("driver/spi", &text));
    EXPECT_EQ(text, "254");

    register_driver_major("oam_atm", 253);
    EXPECT_EQ(kl_log_take(), "Can't register driver major for <oam_atm> (already registered <spi>)\n");
    EXPECT_FALSE(kl_proc_read("driver/oam_atm", &text));

    EXPECT_EQ(unregister_driver_major("oam_atm"), 0);
    EXPECT_EQ(kl_log_take(),
              "Can't un-register driver major for <oam_atm> it was not registred( registered <spi>)\n");
    EXPECT_EQ(unregister_driver_major("spi"), 254);
    EXPECT_FALSE(kl_proc_read("driver/spi", &text));
    EXPECT_EQ(unregister_driver_major("spi"), 0);
    EXPECT_EQ(kl_log_take(), "Can't un-register driver major for <spi> it is not registered\n");
}

} // namespace
