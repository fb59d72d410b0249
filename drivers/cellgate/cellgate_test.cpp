// cellgate in-process: loaded into the kernel layer on the simulated Danube
// ATM driver, /dev/oam_atm0 and /dev/oam_atm1 called through the file
// operations, and cells played in and out through the driver's hook.
#include "danube_atm_host.h"
#include "kernel_file.h"
#include "kernel_host.h"

extern "C" {
#include "atm_oam_private.h"
#include "kernel_trace.h"
#include "oam_crc10.h"
}

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Builds a cell without HEC, with GFC and CLP zero. VPI 8, VCI 35, PTI 5 gives the header 00 80 02
// 3A. The filler stops at byte 49 because the last two bytes hold the CRC-10, which must be
// computed after all the others are set.
AtmCell make_cell(unsigned vpi, unsigned vci, unsigned pti, uint8_t oam, uint8_t indication)
{
    AtmCell c{};
    c[0] = uint8_t(vpi >> 4);
    c[1] = uint8_t((vpi & 0xF) << 4 | (vci >> 12));
    c[2] = uint8_t(vci >> 4);
    c[3] = uint8_t((vci & 0xF) << 4 | pti << 1);
    c[4] = oam;
    c[5] = indication;
    for (int i = 6; i < 50; i++)
        c[i] = uint8_t(0x6A);
    fill_cell_crc10(c.data());
    return c;
}

// VCI 4 alone makes this an OAM cell, whatever its PTI. The indication 1 marks a request; the
// responder clears it to 0 in its reply.
AtmCell loopback_request(unsigned vci = 4) { return make_cell(0, vci, 0, OAM_FM_LOOPBACK, 1); }

// The expected record, built by hand as big-endian bytes so that it does not depend on the
// processor's byte order: type, length 0 52, then the cell, 58 bytes in all.
Bytes record_of(uint32_t type, const AtmCell& cell)
{
    Bytes r{ uint8_t(type >> 24), uint8_t(type >> 16), uint8_t(type >> 8), uint8_t(type), 0, 52 };
    r.insert(r.end(), cell.begin(), cell.end());
    return r;
}

uint32_t word(const Bytes& block, size_t offset)
{
    return uint32_t(block[offset]) << 24 | uint32_t(block[offset + 1]) << 16 | uint32_t(block[offset + 2]) << 8 |
           block[offset + 3];
}

// The window is how much of the caller's buffer can be reached, apart from the count asked for;
// one smaller than the count makes the copy to the caller fail.
struct Handle : KernelFile {
    explicit Handle(int flags, unsigned minor = 0) : KernelFile("oam_atm", minor, flags) {}
    std::pair<ssize_t, Bytes> read(size_t count = 58, size_t window = SIZE_MAX)
    {
        return KernelFile::read(count, window);
    }
    int ioctl(unsigned cmd, void* arg = nullptr, size_t len = 0) { return KernelFile::ioctl(cmd, arg, len); }
};

class Cellgate : public testing::Test {
protected:
    // The driver is reset before the load, because init_module installs its hook there. Each test
    // thus starts with cleared module state and CRIT traces only.
    void SetUp() override
    {
        danube_atm_reset();
        kl_log_take();
        ASSERT_EQ(kl_module_load(&cellgate_module, { "param_atm_oam_debug=1" }), 0);
        ASSERT_NE(kl_chrdev_find("oam_atm", nullptr), nullptr);
    }
    // The unload succeeds only when no device is open, so every Handle must be closed by the end
    // of the test body.
    void TearDown() override
    {
        EXPECT_EQ(kl_module_unload(&cellgate_module), 0);
        EXPECT_FALSE(danube_atm_hooked());
    }
    void receive(const AtmCell& cell)
    {
        CpuHold hold;
        danube_atm_receive(cell);
    }
    // Once this returns, the tasklet scheduled by the hook has run as well: the tests look for the
    // next waiting cell right after it.
    void confirm()
    {
        CpuHold hold;
        danube_atm_confirm();
    }
    // Loaded afresh with this trace mask; the log from the load on.
    void reload(const std::string& debug)
    {
        // The log is emptied between unload and load, so that its first line comes from
        // init_module and not from the unloading message.
        ASSERT_EQ(kl_module_unload(&cellgate_module), 0);
        kl_log_take();
        ASSERT_EQ(kl_module_load(&cellgate_module, { "param_atm_oam_debug=" + debug }), 0);
    }
    Bytes stati(Handle& h)
    {
        Bytes block(ATM_STATI_BLOCK_LEN);
        EXPECT_EQ(h.ioctl(QVATM_READ_ATM_STATI, block.data(), block.size()), 0);
        return block;
    }
};

TEST_F(Cellgate, ShortReadFailsAndLeavesTheRecordQueued)
{
    Handle h(O_RDWR | O_NONBLOCK);
    ASSERT_EQ(h.result(), 0);
    const AtmCell cell = loopback_request();
    receive(cell);
    // One byte less than a record. The read must fail without taking the record off the queue,
    // since the next read expects it whole.
    EXPECT_EQ(h.read(57).first, -EIO);
    auto [n, bytes] = h.read(58);
    EXPECT_EQ(n, 58);
    EXPECT_EQ(bytes, record_of(OAM_REC_RX_CELL, cell));
    EXPECT_EQ(h.read().first, -EAGAIN);
}

TEST_F(Cellgate, FailedCopyToTheCallerKeepsTheRecord)
{
    Handle h(O_RDWR | O_NONBLOCK);
    const AtmCell cell = loopback_request();
    receive(cell);
    // The count is large enough, but only 10 bytes can be written, so this fails in the copy and
    // not in the length check.
    EXPECT_EQ(h.read(58, 10).first, -EIO);
    EXPECT_EQ(h.read(58).second, record_of(OAM_REC_RX_CELL, cell));
}

TEST_F(Cellgate, WriteTakesOneRecordFillsTheCrcAndRefusesShortOnes)
{
    Handle h(O_RDWR | O_NONBLOCK);
    AtmCell cell = loopback_request();
    cell[51] ^= 0x55; // a wrong CRC-10 is mended
    Bytes rec = record_of(OAM_REC_TX_CELL, cell);
    // Bytes beyond the record are accepted and counted in the result, 58 + 3 = 61, but only the
    // 52-byte cell is sent.
    rec.insert(rec.end(), { 1, 2, 3 });
    EXPECT_EQ(h.write(rec), 61);
    std::vector<AtmCell> sent = danube_atm_take_sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], loopback_request());

    Bytes short_rec(rec.begin(), rec.begin() + 57);
    EXPECT_EQ(h.write(short_rec), -EINVAL);
    EXPECT_TRUE(danube_atm_take_sent().empty());
}

TEST_F(Cellgate, WriteWhoseCellLiesOutsideTheCallerIsAnErrorAndSendsNothing)
{
    Handle h(O_RDWR | O_NONBLOCK);
    confirm(); // nothing in flight: an assertion only
    Bytes rec = record_of(OAM_REC_TX_CELL, loopback_request());
    // The length passes the check, but only the first 30 of 58 bytes can be read, so the header
    // arrives and the cell does not.
    EXPECT_EQ(h.write(rec, 30), -EFAULT);
    EXPECT_TRUE(danube_atm_take_sent().empty());
}

TEST_F(Cellgate, EighthWaitingCellCountsTheOneInFlightThenEnospc)
{
    Handle h(O_WRONLY | O_NONBLOCK);
    Bytes rec = record_of(OAM_REC_TX_CELL, loopback_request());
    // The first cell goes straight to the driver and seven wait: 7 + 1 in flight reaches the limit
    // of 8, though the queue itself holds only seven.
    for (int i = 0; i < 8; i++)
        ASSERT_EQ(h.write(rec), 58) << i;
    EXPECT_EQ(danube_atm_take_sent().size(), 1u);
    EXPECT_EQ(h.write(rec), -ENOSPC);
    EXPECT_EQ(h.poll() & POLLOUT, 0u);
    // Frees the transmitter, which takes the next cell from the queue. Six waiting and one in
    // flight leave room for one more write.
    confirm();
    EXPECT_EQ(danube_atm_take_sent().size(), 1u);
    EXPECT_EQ(h.write(rec), 58);
}

TEST_F(Cellgate, CellsGoOutOneAtATimeAndEachConfirmationIsRead)
{
    Handle h(O_RDWR | O_NONBLOCK);
    // On VCI 35 it is the PTI, 5 or 4, that makes these OAM cells; it also tells the two apart in
    // the records.
    AtmCell a = make_cell(8, 35, 5, OAM_FM_LOOPBACK, 1);
    AtmCell b = make_cell(8, 35, 4, OAM_FM_LOOPBACK, 1);
    ASSERT_EQ(h.write(record_of(OAM_REC_TX_CELL, a)), 58);
    ASSERT_EQ(h.write(record_of(OAM_REC_TX_CELL, b)), 58);
    EXPECT_EQ(danube_atm_take_sent(), std::vector<AtmCell>{ a });
    confirm();
    EXPECT_EQ(h.read().second, record_of(OAM_REC_TX_CONF, a));
    EXPECT_EQ(danube_atm_take_sent(), std::vector<AtmCell>{ b });
    confirm();
    EXPECT_EQ(h.read().second, record_of(OAM_REC_TX_CONF, b));
    Bytes block = stati(h);
    EXPECT_EQ(word(block, ATM_STATI_OAM_TX), 2u);
    EXPECT_EQ(word(block, ATM_STATI_TX_CONFIRMED), 2u);
}

TEST_F(Cellgate, LostConfirmationDoesNotKeepTheTransmitterBusy)
{
    Handle h(O_WRONLY | O_NONBLOCK);
    Bytes rec = record_of(OAM_REC_TX_CELL, loopback_request());
    ASSERT_EQ(h.write(rec), 58);
    ASSERT_EQ(h.write(rec), 58);
    EXPECT_EQ(danube_atm_take_sent().size(), 1u);
    // The clock counts microseconds. The timeout must be exceeded, not just reached, hence 2001
    // ms; the give-up happens only when something next tries to claim the transmitter, here
    // through QVATM_TX_START.
    kl_clock_advance((ATM_OAM_CONF_TIMEOUT_MS + 1) * 1000ull);
    ASSERT_EQ(h.ioctl(QVATM_TX_START), 0);
    EXPECT_EQ(danube_atm_take_sent().size(), 1u);
}

// The driver confirms in the order it sends: a confirmation after the
// give-up is the given-up cell's, and the cell in flight keeps the
// transmitter until its own.
TEST_F(Cellgate, LateConfirmationBelongsToTheCellGivenUp)
{
    Handle h(O_RDWR | O_NONBLOCK);
    AtmCell a = make_cell(8, 35, 5, OAM_FM_LOOPBACK, 1);
    AtmCell b = make_cell(8, 35, 4, OAM_FM_LOOPBACK, 1);
    AtmCell c = make_cell(0, 4, 0, OAM_FM_LOOPBACK, 1);
    ASSERT_EQ(h.write(record_of(OAM_REC_TX_CELL, a)), 58);
    ASSERT_EQ(h.write(record_of(OAM_REC_TX_CELL, b)), 58);
    EXPECT_EQ(danube_atm_take_sent(), std::vector<AtmCell>{ a });
    kl_clock_advance((ATM_OAM_CONF_TIMEOUT_MS + 1) * 1000ull);
    ASSERT_EQ(h.ioctl(QVATM_TX_START), 0);
    EXPECT_EQ(danube_atm_take_sent(), std::vector<AtmCell>{ b });

    // Matched to the saved copy of a. The transmitter stays busy with b, so c has to wait in the
    // queue.
    confirm();
    EXPECT_EQ(h.read().second, record_of(OAM_REC_TX_CONF, a));
    ASSERT_EQ(h.write(record_of(OAM_REC_TX_CELL, c)), 58);
    EXPECT_TRUE(danube_atm_take_sent().empty()) << "b is still with the driver";
    confirm();
    EXPECT_EQ(h.read().second, record_of(OAM_REC_TX_CONF, b));
    EXPECT_EQ(danube_atm_take_sent(), std::vector<AtmCell>{ c });
}

// When the given-up cell's confirmation never comes, the next cell's is
// taken for it; that cell is then given up owing nothing, and the one after
// it is confirmed in step again.
TEST_F(Cellgate, ConfirmationThatNeverComesCostsOneMoreGiveUp)
{
    Handle h(O_RDWR | O_NONBLOCK);
    AtmCell a = make_cell(8, 35, 5, OAM_FM_LOOPBACK, 1);
    AtmCell b = make_cell(8, 35, 4, OAM_FM_LOOPBACK, 1);
    AtmCell c = make_cell(0, 4, 0, OAM_FM_LOOPBACK, 1);
    for (const AtmCell& cell : { a, b, c })
        ASSERT_EQ(h.write(record_of(OAM_REC_TX_CELL, cell)), 58);
    kl_clock_advance((ATM_OAM_CONF_TIMEOUT_MS + 1) * 1000ull);
    ASSERT_EQ(h.ioctl(QVATM_TX_START), 0);
    // With a still overdue, this is reported as a's, and the flight of b is marked as having taken
    // a late confirmation.
    confirm(); // b's own
    EXPECT_EQ(h.read().second, record_of(OAM_REC_TX_CONF, a));
    // Now b is given up too, but because of that mark it is not recorded as overdue, so the next
    // confirmation goes to c.
    kl_clock_advance((ATM_OAM_CONF_TIMEOUT_MS + 1) * 1000ull);
    ASSERT_EQ(h.ioctl(QVATM_TX_START), 0);
    EXPECT_EQ(danube_atm_take_sent(), (std::vector<AtmCell>{ a, b, c }));
    confirm();
    EXPECT_EQ(h.read().second, record_of(OAM_REC_TX_CONF, c));
    // No confirmation record for b is ever read; it is the price of the lost one.
    EXPECT_EQ(h.read().first, -EAGAIN);
}

TEST_F(Cellgate, RefusedCellIsCountedAndTheTransmitterFreed)
{
    Handle h(O_RDWR | O_NONBLOCK);
    danube_atm_set_refusing(true);
    // The write still succeeds: it only queues the cell, and the refusal comes when the tasklet
    // hands it to the driver. The refused cell is dropped, not tried again.
    ASSERT_EQ(h.write(record_of(OAM_REC_TX_CELL, loopback_request())), 58);
    danube_atm_set_refusing(false);
    ASSERT_EQ(h.write(record_of(OAM_REC_TX_CELL, loopback_request())), 58);
    EXPECT_EQ(danube_atm_take_sent().size(), 1u);
    EXPECT_EQ(word(stati(h), ATM_STATI_TX_REFUSED), 1u);
}

TEST_F(Cellgate, LoopbackRequestIsAnsweredOnlyWhileNobodyReads)
{
    AtmCell request = loopback_request(4);
    // No reader has opened the device, so there is no receive queue and the module answers by
    // itself.
    receive(request);
    AtmCell reply = request;
    reply[5] = 0;
    fill_cell_crc10(reply.data());
    EXPECT_EQ(danube_atm_take_sent(), std::vector<AtmCell>{ reply });
    // Without this the transmitter would still be busy, and the silence after the next cell would
    // prove nothing about replies.
    confirm();
    receive(reply); // a reply is not answered
    EXPECT_TRUE(danube_atm_take_sent().empty());

    Handle h(O_RDWR | O_NONBLOCK);
    receive(request);
    EXPECT_TRUE(danube_atm_take_sent().empty());
    EXPECT_EQ(h.read().second, record_of(OAM_REC_RX_CELL, request));
    Bytes block = stati(h);
    EXPECT_EQ(word(block, ATM_STATI_PING_LOOPED), 1u);
    // Request, reply and second request all count as received, whether they were answered, ignored
    // or queued.
    EXPECT_EQ(word(block, ATM_STATI_OAM_RX), 3u);
}

TEST_F(Cellgate, BadCrcIsCountedAndNeverRead)
{
    Handle h(O_RDWR | O_NONBLOCK);
    AtmCell bad = loopback_request();
    // Flips a payload bit after the CRC-10 was filled in, so the check fails.
    bad[20] ^= 1;
    receive(bad);
    EXPECT_EQ(h.read().first, -EAGAIN);
    EXPECT_EQ(word(stati(h), ATM_STATI_BAD_CRC10), 1u);
}

TEST_F(Cellgate, UnmappedPairsKeepTheTwoMostRecentAndTheCountIsAddedOnce)
{
    Handle h(O_RDWR | O_NONBLOCK);
    // The first pair fills slot 1 and its repeat changes nothing. VPI 0 goes to slot 0 and moves
    // the index there; the last cell finds VPI 8 still in slot 1 and only moves the index back to
    // 1.
    for (auto [vpi, vci] : { std::pair{ 8, 35 }, { 8, 35 }, { 0, 35 }, { 8, 35 } })
        receive(make_cell(unsigned(vpi), unsigned(vci), 0, 0, 0));
    Bytes block = stati(h);
    EXPECT_EQ(word(block, ATM_STATI_UNMAPPED), 4u);
    EXPECT_EQ(word(block, ATM_STATI_UNMAPPED_INDEX), 1u);
    EXPECT_EQ(Bytes(block.begin() + 72, block.begin() + 80), (Bytes{ 0, 35, 0, 0, 0, 35, 0, 8 }));
    EXPECT_EQ(word(stati(h), ATM_STATI_UNMAPPED), 4u);
    ASSERT_EQ(h.ioctl(QVATM_RESET_ATM_STATI), 0);
    block = stati(h);
    // The reset does not clear the module's own count, which runs from load and is added again at
    // the refresh.
    EXPECT_EQ(word(block, ATM_STATI_UNMAPPED), 4u);
    EXPECT_EQ(Bytes(block.begin() + 60, block.begin() + 68), Bytes(8, 0xFF));
}

TEST_F(Cellgate, ResetValuesAndDriverWords)
{
    Handle h(O_RDWR | O_NONBLOCK);
    Bytes block = stati(h);
    // Bytes 56 to 79 read 0xFF, but for the module's own unmapped index
    // and pairs (checked elsewhere); all others 0.
    for (size_t i = 0; i < block.size(); i++) {
        // flush_stati writes the index and both pairs into these bytes at each refresh.
        if (i >= 68 && i < 80)
            continue;
        EXPECT_EQ(block[i], i >= 56 && i < 68 ? 0xFF : 0) << i;
    }
    danube_atm_set_stati(ATM_STATI_OAM_PAIRS, { 0, 5, 0, 8 });
    EXPECT_EQ(word(stati(h), ATM_STATI_OAM_PAIRS), 0x00050008u);
}

TEST_F(Cellgate, ControlRequests)
{
    Handle h(O_RDWR | O_NONBLOCK);
    unsigned serial = 0;
    kl_log_take();
    EXPECT_EQ(h.ioctl(QVATM_READ_SERIAL_ADD, &serial, sizeof(serial)), -ENOTTY);
    EXPECT_EQ(kl_log_take(), "");
    // Same number and size as QVATM_BERT_SETUP, 0x62 being the 98 in the log. Unlike the serial
    // address request, its refusal on this minor is logged.
    char setup[8] = {};
    EXPECT_EQ(h.ioctl(_IOW('j', 0x62, char[8]), setup, sizeof(setup)), -ENOTTY);
    // The number and its direction field are this processor's.
    const std::string log = kl_log_take();
    EXPECT_NE(log.find("tries to access not implemented. ioctl<"), std::string::npos);
    EXPECT_NE(log.find(", nr 98, size 8>\n"), std::string::npos);
    EXPECT_EQ(h.ioctl(_IO('k', 1)), -ENOTTY);
    EXPECT_EQ(h.ioctl(QVATM_IS_ANY_VCC_READY), 0);
    danube_atm_set_vcc(false);
    // The -1 of is_any_vcc_ready reaches the caller unchanged and equals -EPERM.
    EXPECT_EQ(h.ioctl(QVATM_IS_ANY_VCC_READY), -1);
    unsigned mode = 1;
    EXPECT_EQ(h.ioctl(QVATM_SET_SCAN_MODE, &mode, sizeof(mode)), 0);
    std::string proc;
    ASSERT_TRUE(kl_proc_read("driver/atm_oam0", &proc));
    EXPECT_NE(proc.find("Mode: VCC SCAN\n[x]\n"), std::string::npos);
}

TEST_F(Cellgate, MinorOneOpensButCarriesNoData)
{
    Handle one(O_RDWR | O_NONBLOCK, 1);
    ASSERT_EQ(one.result(), 0);
    // Received cells are queued for minor 0 only, so this one never reaches the open minor 1.
    receive(loopback_request());
    EXPECT_EQ(one.read().first, -EAGAIN);
    EXPECT_EQ(one.poll() & POLLIN, 0u);
    Handle two(O_RDONLY, 2);
    EXPECT_EQ(two.result(), -1);
    Handle again(O_RDONLY | O_NONBLOCK, 1);
    EXPECT_EQ(again.result(), -1);
}

TEST_F(Cellgate, PollBeforeAnyOpenOfTheOtherDirectionIsSafe)
{
    Handle reader(O_RDONLY | O_NONBLOCK);
    EXPECT_EQ(reader.poll(), 0u);
    Handle writer(O_WRONLY | O_NONBLOCK);
    EXPECT_EQ(writer.poll(), unsigned(POLLOUT));
    // Closing the writer must leave the reader's queue in place, as the cell received next is
    // still to be read.
    writer.close();
    receive(loopback_request());
    EXPECT_EQ(reader.poll(), unsigned(POLLIN | POLLRDNORM));
    EXPECT_EQ(reader.read().first, 58);
}

// oam_task killed while another call holds the lock: its release still
// frees the device and the module.
TEST_F(Cellgate, ReleaseWithASignalPendingStillFreesTheDevice)
{
    auto reader = std::make_unique<Handle>(O_RDONLY | O_NONBLOCK);
    // Held by the test in place of another call, so that the release below has to wait for it.
    struct semaphore* lock = &atm_oam_global.minors[0].lock;
    {
        CpuHold hold;
        down(lock);
    }
    std::thread killed([&] {
        // A wait that signals can interrupt would give up here, and the release would leave the
        // device marked as open.
        kl_set_signal_source([] { return true; });
        reader.reset();
        kl_set_signal_source(nullptr);
    });
    // Gives the other thread time to reach the lock before it is let go.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    {
        CpuHold hold;
        up(lock);
    }
    killed.join();
    Handle again(O_RDONLY | O_NONBLOCK);
    EXPECT_EQ(again.result(), 0);
}

TEST_F(Cellgate, LoadListsTheMaskNamesAndTheBannerShowsTheSetOnes)
{
    // The values are written out instead of using the TRACE_ constants, so a changed bit or a
    // changed order fails the comparison.
    static const std::pair<const char*, unsigned> masks[] = {
        { "CRIT", 0x1 },
        { "INFO", 0x2 },
        { "INTERFACE", 0x4 },
        { "FILE I/O", 0x8 },
        { "INT I/O", 0x10 },
        { "TIMESTAMP", 0x20 },
        { "FUNC_CALL", 0x40 },
        { "INT_CALL", 0x80 },
        { "PRINT_CELLS_AAL5", 0x10000 },
        { "PRINT_CELLS_AAL0", 0x20000 },
        { "PRINT_CELLS_HEX", 0x40000 },
        { "PRINT_CELLS_DCD", 0x80000 },
        { "GEN_EXTRA_CELLS", 0x100000 },
        { "RCQ_LOOP", 0x200000 },
    };
    std::string list = "<2>oam_atm parameters(masks) -------------------------\n";
    for (auto [name, mask] : masks) {
        char line[80];
        snprintf(line, sizeof line, "<2>\t%s - %.4u(0x%.8X)\n", name, mask, mask);
        list += line;
    }
    list += "<2>[x] -----------------------------------------------\n";
    reload("2");
    const std::string log = kl_log_take();
    EXPECT_EQ(log.substr(0, list.size()), list);
    EXPECT_NE(log.find("\n  {INFO, }\n"), std::string::npos);

    // 0x200000 + 0x10000 + 0x10 + 0x8 + 0x1: the names come in table order, lowest bit first.
    reload("0x210019");
    EXPECT_NE(kl_log_take().find("\n  {CRIT, FILE I/O, INT I/O, PRINT_CELLS_AAL5, RCQ_LOOP, }\n"), std::string::npos);
}

// cellgate's trace time base is zero: a time prefix is the time of day.
TEST_F(Cellgate, TimePrefixShowsTheTimeOfDay)
{
    // In microseconds: 1300000000 seconds and 250 milliseconds, which the prefix shows as
    // 1300000000:250.
    kl_clock_set(1300000000250000ull);
    // CRIT and TIMESTAMP together: setup_scan's line is traced as CRIT, and the second bit adds
    // the prefix.
    reload("0x21");
    EXPECT_NE(kl_log_take().find("<2>1300000000:250 oam-ifx: data mode("), std::string::npos);
}

TEST_F(Cellgate, OpenDeviceHoldsTheModule)
{
    Handle h(O_RDONLY | O_NONBLOCK);
    EXPECT_EQ(kl_module_unload(&cellgate_module), -EBUSY);
}

} // namespace
