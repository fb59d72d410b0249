// busrelay in-process: loaded into the kernel layer, /dev/spi0 called
// through its file operations, and the wire played byte by byte against
// the simulated SSC, as the controller clocks it.
#include "danube_board.h"
#include "danube_ssc.h"
#include "kernel_file.h"
#include "kernel_host.h"
#include "ssc_master.h"

extern "C" {
#include "kernel_trace.h"
#include "spi_private.h"
}

#include "named_rows.h"

#include <gtest/gtest.h>

#include <numeric>
#include <thread>

namespace {

using Bytes = std::vector<uint8_t>;

// Bytes in each simulated hardware FIFO and also the size of one burst in clock(), so a burst
// never brings more than the receive FIFO holds.
constexpr size_t DEPTH = 8;

// Values wrap after 255: counting(300, 0) runs from 0 to 255 and then from 0 to 43.
Bytes counting(size_t n, uint8_t first)
{
    Bytes b(n);
    std::iota(b.begin(), b.end(), first);
    return b;
}

// Worked out here and not with the driver's check_summ, so a mistake in that one shows up as a
// differing frame.
uint8_t sum_check(const Bytes& payload)
{
    uint8_t sum = 0;
    for (uint8_t b : payload)
        sum = uint8_t(sum + b);
    return uint8_t(0 - sum);
}

// The slave's frame as it must appear on the wire.
Bytes slave_frame(const Bytes& payload, uint8_t seq)
{
    // The 3 is control count, sequence number and checksum. A payload of 300 bytes gives 303 =
    // 0x12F, sent as 2F 01.
    size_t len = payload.size() + 3;
    Bytes f{0xFF, 0xAA, uint8_t(len), uint8_t(len >> 8), 2};
    f.insert(f.end(), payload.begin(), payload.end());
    f.push_back(seq);
    f.push_back(sum_check(payload));
    return f;
}

Bytes operator+(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Bytes idle(size_t n) { return Bytes(n, 0xFF); }

// One open file of /dev/spi0.
struct Handle : KernelFile {
    Handle(int flags, unsigned minor) : KernelFile("spi", minor, flags) {}
    // The default count is above the longest payload of either framing (2072 and 2074 bytes), so a
    // read is refused for its size only when a test passes a smaller count.
    std::pair<ssize_t, Bytes> read(size_t count = 2080) { return KernelFile::read(count); }
};

class Busrelay : public testing::Test {
protected:
    void SetUp() override
    {
        ssc_attach(DEPTH, DEPTH);
        {
            CpuHold hold;
            ASSERT_EQ(kl_module_load(&busrelay_module, {"param_spi_major=0", "param_spi_debug=1"}), 0);
        }
        ASSERT_NE(kl_chrdev_find("spi", &major), nullptr);
        // Both logs are emptied here so that a test sees nothing of the module load in what it
        // takes later.
        kl_log_take();
        board_log_take();
    }

    void TearDown() override
    {
        // The handles go before the unload: a successful spi_open takes a module reference that
        // spi_release gives back, and the unload below must succeed.
        handles.clear();
        {
            CpuHold hold;
            EXPECT_EQ(kl_module_unload(&busrelay_module), 0);
        }
        ssc_detach();
        kl_log_take();
    }

    Handle& open(int flags, unsigned minor = 0)
    {
        // Handles are held by pointer, so a reference returned earlier stays valid when a later
        // open makes the vector grow.
        handles.push_back(std::make_unique<Handle>(flags, minor));
        return *handles.back();
    }

    // The controller clocks these bytes (padded with idle to whole bursts);
    // the bytes the slave sent meanwhile.
    Bytes clock(Bytes mosi)
    {
        // Rounds up to whole bursts: 9 bytes become 16, and 16 stay 16. The padding is ignored
        // between frames but is taken as data when the last frame is incomplete.
        mosi.resize((mosi.size() + DEPTH - 1) / DEPTH * DEPTH, 0xFF);
        Bytes miso(mosi.size());
        for (size_t i = 0; i < mosi.size(); i += DEPTH) {
            CpuHold hold;
            ssc_clock(mosi.data() + i, miso.data() + i, DEPTH);
            // The driver gets to run after each burst, so it can empty and refill its eight byte
            // FIFOs before the next one; frames longer than a FIFO depend on this.
            kl_deliver();
        }
        return miso;
    }

    std::string proc(const char* path)
    {
        std::string text;
        CpuHold hold;
        EXPECT_TRUE(kl_proc_read(path, &text)) << path;
        return text;
    }

    unsigned major = 0;
    std::vector<std::unique_ptr<Handle>> handles;
};

// The slave's stream from its first non-idle byte, cut after its last.
Bytes trim_idle(const Bytes& miso)
{
    auto first = std::find_if(miso.begin(), miso.end(), [](uint8_t b) { return b != 0xFF; });
    // base() of the reverse iterator is the position just after the last non-idle byte. A frame
    // that ends in FF would lose that byte here, so choose payloads with another checksum: {2}
    // ends in FE, while {1} would end in FF.
    auto last = std::find_if(miso.rbegin(), miso.rend(), [](uint8_t b) { return b != 0xFF; }).base();
    // An all-idle stream has to leave here, before first - 1 is formed. The expression below also
    // needs an idle byte ahead of the first frame in the stream.
    if (first == miso.end())
        return {};
    return Bytes(first - 1, last); // keeps the FF in front of the sync byte
}

TEST_F(Busrelay, LoadRegistersTheDeviceAndItsProcEntries)
{
    // The module was loaded with major 0, which leaves the choice to the kernel layer; the proc
    // entry must show the number that was registered.
    EXPECT_EQ(major, 254u);
    EXPECT_EQ(proc("driver/spi"), "254");
    EXPECT_EQ(proc("driver/spi0"), "SPI STATISTICS:\nTYPE   INT's FRAME's/BYTE's\nRx:        0       0/0\n"
                                    "Tx:        0       0/0\nErr:       0    (RUN 0, ROV 0, TOV 0, TUN 0, ABR 0, ME 0)\n"
                                    "CHS errors : 0\nFifo max usage Rx 0, Tx 0 frames\n[x]\n");
}

TEST_F(Busrelay, FirstOpenPowersAndSetsUpTheBoardLastReleaseUndoesIt)
{
    Handle& h = open(O_RDWR);
    ASSERT_EQ(h.result(), 0);
    EXPECT_TRUE(board_power(8));
    // The owner is the number the driver passes as SPI_PIN_OWNER; a freed pin goes back to 0, as
    // checked after the close.
    EXPECT_EQ(board_pin(1, 0).owner, 2);
    EXPECT_TRUE(board_pin(1, 0).altsel0 && board_pin(1, 0).open_drain && board_pin(1, 0).out);
    EXPECT_TRUE(board_pin(1, 2).altsel0 && !board_pin(1, 2).out);
    EXPECT_TRUE(board_pin(0, 9).out && board_pin(0, 9).level); // slave request idle (high)
    EXPECT_TRUE(ssc_enabled());
    h.close();
    EXPECT_FALSE(ssc_enabled());
    EXPECT_FALSE(board_power(8));
    EXPECT_EQ(board_pin(0, 9).owner, 0);
    std::string log = board_log_take();
    // Position 0 means that the power line comes before anything else in the log.
    EXPECT_EQ(log.find("pmu 8 on\n"), 0u) << log; // power before the pins
    // The line "pmu 8 off" with its newline is ten characters long, so this compares the very end
    // of the log.
    EXPECT_EQ(log.substr(log.size() - 10), "pmu 8 off\n"); // and off after they are freed
}

TEST_F(Busrelay, IdleSlaveSendsOnlyFFAndIgnoresIdleFromTheController)
{
    ASSERT_EQ(open(O_RDWR | O_NONBLOCK).result(), 0);
    // 64 bytes are eight bursts; with the interrupt at enable they make the nine that the
    // statistics show below.
    EXPECT_EQ(clock(idle(64)), idle(64));
    EXPECT_EQ(kl_log_take(), "");
    // One interrupt at enable for the empty transmit FIFO, one a burst.
    EXPECT_NE(proc("driver/spi0").find("Rx:        9       0/0\n"), std::string::npos) << proc("driver/spi0");
}

TEST_F(Busrelay, WritesBecomeFramesWithSequenceNumbersAndAnIdleGap)
{
    Handle& h = open(O_RDWR | O_NONBLOCK);
    ASSERT_EQ(h.write({1, 2, 3}), 3);
    // An empty write is a valid frame of its own: it uses up a sequence number and has checksum 0.
    ASSERT_EQ(h.write({}), 0);
    Bytes miso = trim_idle(clock(idle(96)));
    Bytes first = slave_frame({1, 2, 3}, 0);
    // The bytes are written out once so that the slave_frame helper, on which the other tests
    // rely, is itself checked.
    EXPECT_EQ(first, (Bytes{0xFF, 0xAA, 6, 0, 2, 1, 2, 3, 0, 0xFA}));
    Bytes second = slave_frame({}, 1);
    EXPECT_EQ(second, (Bytes{0xFF, 0xAA, 3, 0, 2, 1, 0}));
    ASSERT_GE(miso.size(), first.size() + second.size());
    EXPECT_EQ(Bytes(miso.begin(), miso.begin() + long(first.size())), first);
    EXPECT_EQ(Bytes(miso.end() - long(second.size()), miso.end()), second);
    // What remains after both frames is the idle time between them. At least DEPTH + 1 = 9 idle
    // bytes are required, counting the FF that slave_frame puts first.
    size_t gap = miso.size() - first.size() - second.size() + 1; // the second frame's FF is idle too
    EXPECT_GE(gap, DEPTH + 1);
    // 96 bytes are twelve bursts, and one interrupt at enable makes 13. The two frames count 10 +
    // 7 = 17 bytes, each with its leading FF.
    EXPECT_NE(proc("driver/spi0").find("Tx:       13       2/17\n"), std::string::npos) << proc("driver/spi0");
}

TEST_F(Busrelay, FrameLongerThanTheHardwareFifoGoesOutWhole)
{
    Handle& h = open(O_WRONLY | O_NONBLOCK);
    Bytes payload = counting(300, 0);
    ASSERT_EQ(h.write(payload), 300);
    // The frame takes 307 bytes (5 in front, 300, 2 behind), so 400 clocked bytes leave room for
    // it. Its checksum is CE, which trim_idle keeps.
    EXPECT_EQ(trim_idle(clock(idle(400))), slave_frame(payload, 0));
}

TEST_F(Busrelay, SequenceRestartsAtZeroAfterEveryOpen)
{
    for (int round = 0; round < 2; ++round) {
        Handle& h = open(O_WRONLY | O_NONBLOCK);
        ASSERT_EQ(h.write({7}), 1);
        ASSERT_EQ(h.write({8}), 1);
        Bytes miso = trim_idle(clock(idle(80)));
        // A one byte payload makes a frame of 5 + 1 + 2 = 8 bytes, hence the two slices of 8.
        EXPECT_EQ(Bytes(miso.begin(), miso.begin() + 8), slave_frame({7}, 0));
        EXPECT_EQ(Bytes(miso.end() - 8, miso.end()), slave_frame({8}, 1));
        // This is the last release, so the next round opens with a new transmit FIFO and tx_seq
        // back at 0.
        h.close();
    }
}

TEST_F(Busrelay, ReceivedFrameIsReadAsItsPayload)
{
    Handle& h = open(O_RDWR | O_NONBLOCK);
    EXPECT_EQ(h.read().first, -EAGAIN);
    // The two frames of 9 and 7 bytes and the 4 idle bytes make 20, which clock() pads to 24; the
    // first frame therefore ends in the middle of a burst.
    clock(controller_wire_frame({1, 2, 3}, 0) + idle(4) + controller_wire_frame({4}, 1));
    EXPECT_EQ(h.poll() & (POLLIN | POLLRDNORM), unsigned(POLLIN | POLLRDNORM));
    EXPECT_EQ(h.read().second, (Bytes{1, 2, 3}));
    EXPECT_EQ(h.read().second, (Bytes{4}));
    EXPECT_EQ(h.read().first, -EAGAIN);
    EXPECT_EQ(kl_log_take(), "");
    EXPECT_NE(proc("driver/spi0").find("CHS errors : 0\n"), std::string::npos);
}

// Errors in the trailer are counted and traced; the frame is delivered.
struct TrailerCase : kit::NamedRow {
    std::vector<Bytes> frames; // on the wire, one after the other
    std::vector<Bytes> payloads;
    // One counter serves both kinds of error, a wrong sequence number and a wrong checksum.
    unsigned chs_errors;
    const char* trace;
};

class BusrelayTrailer : public Busrelay, public testing::WithParamInterface<TrailerCase> {};

TEST_P(BusrelayTrailer, FrameIsDeliveredAndTheErrorCounted)
{
    const TrailerCase& row = GetParam();
    Handle& h = open(O_RDWR | O_NONBLOCK);
    Bytes wire;
    for (const Bytes& f : row.frames)
        wire = wire + f;
    clock(wire);
    // The payloads are read before the statistics and the log are looked at, because the trailer
    // is checked in spi_read and not on arrival.
    for (const Bytes& payload : row.payloads)
        EXPECT_EQ(h.read().second, payload);
    EXPECT_EQ(h.read().first, -EAGAIN);
    EXPECT_NE(proc("driver/spi0").find("CHS errors : " + std::to_string(row.chs_errors) + "\n"), std::string::npos);
    std::string log = kl_log_take();
    // A row without a trace demands an empty log, so an unexpected message fails it as well.
    if (*row.trace)
        EXPECT_NE(log.find(row.trace), std::string::npos) << log;
    else
        EXPECT_EQ(log, "");
}

// In SkippedNumber the 4 makes 5 the expected number, and the trace shows the received 6 before
// it; L:7 is head 4, payload 1 and trailer 2. WrongChecksum sends 0x11 where 9 + 9 = 0x12 needs
// 0xEE. In ShortFrameCompletedByIdle length 6 with control count 2 asks for three payload bytes:
// idle supplies the third, the sequence number and the checksum, and FF differs from the FE that
// 1, 2, FF need.
const TrailerCase trailer_cases[] = {
    {"FirstFrameAfterOpenSetsTheExpectation", {controller_wire_frame({1}, 77)}, {{1}}, 0, ""},
    {"ConsecutiveNumbersWrapAt255",
     {controller_wire_frame({1}, 255), controller_wire_frame({2}, 0)},
     {{1}, {2}},
     0,
     ""},
    {"SkippedNumber",
     {controller_wire_frame({1}, 4), controller_wire_frame({2}, 6)},
     {{1}, {2}},
     1,
     "<2><!>No:0x06 - 0x05\t L:7[AA 00 04 02 02 06 FE ]\n"},
    {"WrongChecksum", {Bytes{0xAA, 0, 5, 2, 9, 9, 0, 0x11}}, {{9, 9}}, 1, "<2><!>CHS:0x11\t L:8["},
    {"ShortFrameCompletedByIdle", {Bytes{0xAA, 0, 6, 2, 1, 2}, Bytes(8, 0xFF)}, {{1, 2, 0xFF}}, 1, "<!>CHS:0xFF"},
    {"NoTrailer", {Bytes{0xAA, 0, 3, 0, 5, 6}}, {{5, 6}}, 0, ""},
    {"OneTrailerByteIsDropped", {Bytes{0xAA, 0, 4, 1, 5, 6, 0x33}}, {{5, 6}}, 0, "Assertion failed (spi_dev.c: "},
    {"EmptyFrameWithoutTrailerEndsAtItsHeader", {Bytes{0xAA, 0, 1, 0, 0xAA, 0, 3, 0, 7, 8}}, {{}, {7, 8}}, 0, ""},
};

INSTANTIATE_TEST_SUITE_P(Frames, BusrelayTrailer, testing::ValuesIn(trailer_cases), kit::RowName());

// A bad header is traced and skipped; the receiver hunts for the next sync
// byte and the frame after it arrives.
struct HeaderCase : kit::NamedRow {
    Bytes header;
    const char* trace;
};

class BusrelayHeader : public Busrelay, public testing::WithParamInterface<HeaderCase> {};

TEST_P(BusrelayHeader, IsSkippedAndTheNextFrameArrives)
{
    const HeaderCase& row = GetParam();
    Handle& h = open(O_RDWR | O_NONBLOCK);
    // The header is followed by idle and not by a payload, so nothing but the header itself has to
    // be skipped before the good frame.
    clock(row.header + idle(3) + controller_wire_frame({0x42}, 0));
    EXPECT_EQ(h.read().second, (Bytes{0x42}));
    EXPECT_EQ(h.read().first, -EAGAIN);
    EXPECT_NE(kl_log_take().find(row.trace), std::string::npos);
}

// 0x081C is 2076, one more than the 2074 + 0 + 1 = 2075 of the longest frame. The other lengths
// leave no room for the control count byte: 2 with control count 2 would mean a payload of 2 - 2 -
// 1 = -1 bytes.
const HeaderCase header_cases[] = {
    {"LengthAboveTheLimit", {0xAA, 0x08, 0x1C, 0}, "<2>ERR: Bad SPI header LEN 2076(81C), CTL LEN 0\n"},
    {"ControlCountAbove2", {0xAA, 0, 9, 3}, "<2>ERR: Bad SPI header LEN 9(9), CTL LEN 3\n"},
    {"LengthEqualToTheControlCount", {0xAA, 0, 2, 2}, "<2>ERR: Bad SPI header LEN 2(2), CTL LEN 2\n"},
    {"LengthBelowTheControlCount", {0xAA, 0, 1, 2}, "<2>ERR: Bad SPI header LEN 1(1), CTL LEN 2\n"},
    {"LengthZero", {0xAA, 0, 0, 0}, "<2>ERR: Bad SPI header LEN 0(0), CTL LEN 0\n"},
};

INSTANTIATE_TEST_SUITE_P(Headers, BusrelayHeader, testing::ValuesIn(header_cases), kit::RowName());

TEST_F(Busrelay, StrayBytesBeforeTheSyncAreReported)
{
    Handle& h = open(O_RDWR | O_NONBLOCK);
    clock(Bytes{0x12, 0xFF, 0x00} + controller_wire_frame({5}, 0));
    EXPECT_EQ(h.read().second, (Bytes{5}));
    // The FF between the two stray bytes counts as idle and is not reported; comparing the whole
    // log proves that.
    EXPECT_EQ(kl_log_take(), "ignored spi rx byte: 12\nignored spi rx byte: 0\n");
}

TEST_F(Busrelay, LongestFrameIsDeliveredOrRefusedByTheReadSize)
{
    Handle& h = open(O_RDWR | O_NONBLOCK);
    Bytes longest = counting(2072, 0);
    clock(controller_wire_frame(longest, 0) + controller_wire_frame(counting(20, 0), 1) +
          controller_wire_frame(counting(20, 5), 2));
    // A count equal to the payload length is enough, since head and trailer are not handed to the
    // reader.
    EXPECT_EQ(h.read(2072).second, longest);
    EXPECT_EQ(h.read(19).first, -EIO); // one byte short: the frame is gone
    // L:26 is head 4, payload 20 and trailer 2; the brackets show the count asked for and the
    // payload length.
    EXPECT_NE(kl_log_take().find("spi_read() failed. [19, 20] L:26["), std::string::npos);
    EXPECT_EQ(h.read(20).second, counting(20, 5));
}

TEST_F(Busrelay, FrameWithoutAReaderIsCountedAndDropped)
{
    Handle& w = open(O_WRONLY | O_NONBLOCK);
    ASSERT_EQ(w.result(), 0);
    clock(controller_wire_frame({1, 2}, 0));
    // With a write-only handle there is no receive FIFO to put the frame in. L:8 is head 4,
    // payload 2 and trailer 2.
    EXPECT_NE(kl_log_take().find("<2>RX IGNORE L:8[AA 00 05 02 01 02 00 FD ]"), std::string::npos);
    EXPECT_NE(proc("driver/spi0").find("Rx:        2       1/8\n"), std::string::npos) << proc("driver/spi0");
}

TEST_F(Busrelay, ReceiveFifoFullDropsTheFrame)
{
    Handle& h = open(O_RDONLY | O_NONBLOCK);
    // One frame more than the FIFO holds. Each is 7 bytes and so fits a single burst; the newest
    // is the one dropped, as the reads below return the frames from 0 upward.
    for (uint8_t i = 0; i < SPI_FIFO_FRAMES + 1; ++i)
        clock(controller_wire_frame({i}, i));
    EXPECT_NE(kl_log_take().find("RX IGNORE"), std::string::npos);
    for (uint8_t i = 0; i < SPI_FIFO_FRAMES; ++i)
        EXPECT_EQ(h.read().second, (Bytes{i}));
    EXPECT_EQ(h.read().first, -EAGAIN);
    EXPECT_NE(proc("driver/spi0").find("Fifo max usage Rx 32, Tx 0 frames"), std::string::npos);
}

TEST_F(Busrelay, HardwareErrorsAreCountedAndCleared)
{
    ASSERT_EQ(open(O_RDWR).result(), 0);
    {
        CpuHold hold;
        ssc_raise_error(SSC_AE);
        kl_deliver();
        // Two error bits raised together count as one error interrupt but appear under their own
        // causes, so the total is 2 while ROV, ABR and ME show 1 each.
        ssc_raise_error(SSC_ME | SSC_RE);
        kl_deliver();
        EXPECT_EQ(ssc_state() & (SSC_AE | SSC_ME | SSC_RE), 0u);
    }
    EXPECT_NE(proc("driver/spi0").find("Err:       2    (RUN 0, ROV 1, TOV 0, TUN 0, ABR 1, ME 1)"), std::string::npos)
        << proc("driver/spi0");
}

TEST_F(Busrelay, SecondOpenOfATakenDirectionIsRefusedAndResetsNothing)
{
    Handle& first = open(O_RDWR | O_NONBLOCK);
    ASSERT_EQ(first.write({1}), 1);
    clock(controller_wire_frame({1}, 5));
    // The first handle holds both directions, so either one alone must be refused, and none of its
    // state may change: FIFOs, sequence numbers or error count.
    EXPECT_EQ(open(O_RDONLY).result(), -ENODEV);
    EXPECT_EQ(open(O_WRONLY).result(), -ENODEV);
    EXPECT_NE(kl_log_take().find("spi_open_mrfifo() failed. Is already oppened for read\n"), std::string::npos);
    ASSERT_EQ(first.write({2}), 1);
    Bytes miso = trim_idle(clock(controller_wire_frame({2}, 7) + idle(64)));
    EXPECT_EQ(Bytes(miso.end() - 8, miso.end()), slave_frame({2}, 1)); // the sequence went on
    EXPECT_EQ(first.read().second, (Bytes{1}));
    EXPECT_EQ(first.read().second, (Bytes{2}));
    // After 5 the number 6 is expected, so 7 is one error; had a refused open set the expectation
    // back to -1, the count would be 0. Both frames must be read first, since spi_read does the
    // check.
    EXPECT_NE(proc("driver/spi0").find("CHS errors : 1\n"), std::string::npos); // 5 then 7: still expected
}

TEST_F(Busrelay, ReadWriteOpenRefusedForItsWriteSideKeepsNoReceiveFifo)
{
    ASSERT_EQ(open(O_WRONLY).result(), 0);
    EXPECT_EQ(open(O_RDWR).result(), -ENODEV);
    // This open succeeds only if the refused read-write open left the read direction free.
    EXPECT_EQ(open(O_RDONLY).result(), 0);
}

TEST_F(Busrelay, UnknownMinorIsRefused)
{
    EXPECT_EQ(open(O_RDWR, 1).result(), -ENODEV);
    EXPECT_NE(kl_log_take().find("spi_open() failed. Referenced unknown minor[1]\n"), std::string::npos);
}

TEST_F(Busrelay, AnyIoctlSucceedsAndChangesNothing)
{
    Handle& h = open(O_RDWR | O_NONBLOCK);
    int arg = 1;
    // The first number is SPI_IOC_DPRAM_CTRL written out: read and write, four bytes, 'j' (0x6A)
    // and 0x50. The second is not defined anywhere in the driver.
    EXPECT_EQ(h.ioctl(0xC0046A50, &arg, sizeof arg), 0);
    EXPECT_EQ(h.ioctl(0x1234, &arg, sizeof arg), 0);
    ASSERT_EQ(h.write({3}), 1);
    clock(controller_wire_frame({4}, 0));
    EXPECT_EQ(h.read().second, (Bytes{4}));
}

TEST_F(Busrelay, OversizeWriteIsRefusedAtOnce)
{
    Handle& h = open(O_WRONLY | O_NONBLOCK);
    // 2073 is the largest payload accepted and 2074 the first refused, even on an empty FIFO.
    EXPECT_EQ(h.write(Bytes(2074)), -EMSGSIZE);
    EXPECT_EQ(h.write(Bytes(2073)), 2073);
}

TEST_F(Busrelay, FailedUserCopyIsAnErrorAndQueuesNothing)
{
    Handle& h = open(O_RDWR | O_NONBLOCK);
    Bytes payload{1, 2, 3};
    Bytes elsewhere(3);
    loff_t pos = 0;
    // A frame must be waiting, or the read below would end with -EAGAIN before it gets to the user
    // buffer.
    clock(controller_wire_frame({9}, 0));
    {
        // User memory is limited to elsewhere, so payload lies outside it. For the write, -EFAULT
        // can come only from the access_ok check; a copy that fails later inside the FIFO would
        // give -EIO.
        UserWindow user(elsewhere.data(), elsewhere.size());
        CpuHold hold;
        EXPECT_EQ(h.fops()->write(h.file(), reinterpret_cast<const char*>(payload.data()), 3, &pos), -EFAULT);
        EXPECT_EQ(h.fops()->read(h.file(), reinterpret_cast<char*>(payload.data()), 3, &pos), -EFAULT);
    }
    EXPECT_EQ(trim_idle(clock(idle(64))), Bytes{});
}

// Transmit FIFO of 32 frames behind the frame in progress; a writer gets
// EAGAIN, and POLLOUT once the controller clocks a frame out.
TEST_F(Busrelay, UnclockedWritesFillTheTransmitFifo)
{
    Handle& h = open(O_WRONLY | O_NONBLOCK);
    int written = 0;
    // One byte per write, so the limit met here is the number of frames and not the space for
    // bytes.
    while (h.write({uint8_t(written)}) == 1)
        ++written;
    EXPECT_EQ(written, SPI_FIFO_FRAMES + 1);
    EXPECT_EQ(h.poll() & POLLOUT, 0u);
    EXPECT_EQ(h.write({1}), -EAGAIN);
    clock(idle(64));
    EXPECT_EQ(h.poll() & POLLOUT, unsigned(POLLOUT));
}

TEST_F(Busrelay, InterruptSetUpFailureFailsTheOpen)
{
    auto other = [](int, void*) { return IRQ_HANDLED; };
    int cookie = 0;
    {
        CpuHold hold;
        // The line is taken without sharing, so the driver's own request for it during spi_init
        // fails with -EBUSY.
        ASSERT_EQ(request_irq(112, other, 0, "other", &cookie), 0);
    }
    EXPECT_EQ(open(O_RDWR).result(), -EBUSY);
    EXPECT_NE(kl_log_take().find("spi_init() Line"), std::string::npos);
    EXPECT_FALSE(ssc_enabled());
    {
        CpuHold hold;
        free_irq(112, &cookie);
    }
    // Passing needs the interrupt line freed above and also spi_release_mrfifo in the error path
    // of spi_open, without which both directions would still be taken.
    EXPECT_EQ(open(O_RDWR).result(), 0); // and nothing of the failed open holds a direction
}

void count_poll(void* handle) { ++*static_cast<int*>(handle); }

TEST_F(Busrelay, PollerIsToldWhenAFrameArrives)
{
    kl_set_poll_hooks(count_poll, nullptr);
    Handle& h = open(O_RDWR | O_NONBLOCK);
    int told = 0;
    // Passing the counter registers it with the wait queues; with nothing received, only room for
    // writing is reported.
    EXPECT_EQ(h.poll(&told), unsigned(POLLOUT));
    clock(controller_wire_frame({1}, 0));
    EXPECT_EQ(told, 1);
    EXPECT_EQ(h.poll(), unsigned(POLLIN | POLLRDNORM | POLLOUT));
    // The hooks are not tied to the fixture, so they are taken out here and later tests do not
    // call count_poll.
    kl_set_poll_hooks(nullptr, nullptr);
}

TEST_F(Busrelay, BlockedReaderWakesForTheFrameAndLeavesWhenSignalled)
{
    Handle& h = open(O_RDWR);
    std::pair<ssize_t, Bytes> got;
    // It does not matter whether the reader sleeps before the frame comes or finds it already
    // queued: both orders must give the payload.
    std::thread reader([&] { got = h.read(); });
    clock(controller_wire_frame({6, 7}, 0)); // the reader sleeps without the CPU meanwhile
    reader.join();
    EXPECT_EQ(got.second, (Bytes{6, 7}));

    std::atomic<bool> signalled{false};
    std::thread second([&] {
        kl_set_signal_source([&] { return signalled.load(); });
        got = h.read();
        kl_set_signal_source(nullptr);
    });
    // The flag may be set before or after the read goes to sleep; the wait must end in both cases.
    signalled = true;
    second.join();
    // spi_read turns an interrupted wait into -EAGAIN, the same value that a non-blocking read of
    // an empty FIFO gives.
    EXPECT_EQ(got.first, -EAGAIN);
}

// The controller's end clocks for its own frames, after a slave request and
// through the idle tail, and holds off while its last frame is not taken.
TEST_F(Busrelay, ControllerEndExchangesFramesBothWays)
{
    Handle& h = open(O_RDWR | O_NONBLOCK);
    SpiMaster master(DEPTH);
    // Both sides have data queued before the first step, so the frames cross in the same clocked
    // bytes.
    master.send(counting(40, 1));
    ASSERT_EQ(h.write(counting(30, 2)), 30);
    ASSERT_EQ(h.write(counting(3, 9)), 3);
    while (master.step()) {
    }
    EXPECT_EQ(h.read().second, counting(40, 1));
    ASSERT_EQ(master.received.size(), 1u); // held: the first is not taken yet
    EXPECT_EQ(master.received.front(), counting(30, 2));
    // Taking the first frame is what lets the controller end go on; without it step() would fetch
    // nothing more.
    master.received.pop_front();
    while (master.step()) {
    }
    ASSERT_EQ(master.received.size(), 1u);
    EXPECT_EQ(master.received.front(), counting(3, 9));
    EXPECT_EQ(master.checksum_errors + master.stray_bytes, 0u);
}

} // namespace
