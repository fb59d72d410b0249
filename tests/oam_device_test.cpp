// /dev/oam_atm0 of the device host: cellgate's records and requests on the
// simulated ATM driver, and the scripted line behind it, through the real
// mount.
#include "board_devices.h"
#include "board_kit.h"
#include "byte_order.h"
#include "cellgate_ioctl.h"
#include "named_rows.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

using kit::Bytes;

// A cell on VPI/VCI with the given PTI; a loopback request when asked.
Bytes cell_on(uint8_t vpi, uint16_t vci, uint8_t pti, bool loopback_request)
{
    // The four header bytes come first and no HEC byte follows, so the payload starts at index 4.
    // For 8/35 with PTI 5 they are 00 80 02 3A: the low half of the VPI gives 0x80, 35 >> 4 gives
    // 2, and the remaining 3 joins 5 << 1 in the last byte. The lowest bit of that byte, the cell
    // loss priority, stays 0.
    Bytes cell(OAM_CELL_LEN, 0);
    cell[0] = uint8_t(vpi >> 4);
    cell[1] = uint8_t((vpi & 0x0F) << 4 | vci >> 12);
    cell[2] = uint8_t(vci >> 4);
    cell[3] = uint8_t((vci & 0x0F) << 4 | pti << 1);
    if (loopback_request) {
        // OAM type and function for a fault management loopback. The 1 in the next byte marks a
        // request; an answer carries 0 there.
        cell[4] = 0x18;
        cell[5] = 0x01;
    }
    return cell;
}

// Frames a cell for the device: a big-endian type in bytes 0 to 3, the length in bytes 4 and 5,
// then the cell. The copy checks no bounds, so the cell must fit behind the header.
Bytes record_of(uint32_t type, const Bytes& cell)
{
    Bytes record(OAM_RECORD_LEN, 0);
    put_be32(record.data(), type);
    put_be16(record.data() + 4, OAM_CELL_LEN);
    std::copy(cell.begin(), cell.end(), record.begin() + OAM_HEADER_BYTES);
    return record;
}

class OamDevice : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(host.serving()); }
    void TearDown() override
    {
        for (int fd : fds)
            close(fd);
    }

    // Non-blocking, so that a read from an empty queue returns EAGAIN instead of hanging the test.
    // The descriptor is kept for TearDown to close; after a failed open that is -1, and closing it
    // does no harm.
    int open_device(int flags)
    {
        int fd = open(root("/dev/oam_atm0").c_str(), flags | O_NONBLOCK | O_CLOEXEC);
        EXPECT_GE(fd, 0) << strerror(errno);
        fds.push_back(fd);
        return fd;
    }

    // Waits up to five seconds; a timeout and a failed read both give nullopt. The buffer is
    // larger than a record, so the returned size is what the device delivered and a test can check
    // it.
    std::optional<Bytes> read_record(int fd)
    {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 5000) != 1)
            return std::nullopt;
        Bytes record(100);
        ssize_t n = read(fd, record.data(), record.size());
        if (n < 0)
            return std::nullopt;
        record.resize(size_t(n));
        return record;
    }

    // A loopback request on 8/35, F5 end to end, written whole.
    void write_request(int fd)
    {
        // A failed assertion here leaves only this helper; the calling test carries on with the
        // failure recorded.
        Bytes record = record_of(OAM_REC_TX_CELL, cell_on(8, 35, 5, true));
        ASSERT_EQ(write(fd, record.data(), record.size()), ssize_t(record.size()));
    }

    // The type of the next record, 0 when none comes.
    uint32_t next_record_type(int fd)
    {
        auto record = read_record(fd);
        return record ? get_be32(record->data()) : 0;
    }

    // Fetches a fresh copy on every call, so counters must be read again after a change. If the
    // request fails, the test is marked failed and the block keeps its zeros.
    Bytes statistics(int fd)
    {
        Bytes block(ATM_STATI_BLOCK_LEN);
        EXPECT_EQ(ioctl(fd, QVATM_READ_ATM_STATI, block.data()), 0);
        return block;
    }

    // Members are built in this order and destroyed in reverse, so the root outlives the host.
    // TearDown closes the descriptors before either goes.
    kit::BoardRoot root;
    kit::DevHost host;
    std::vector<int> fds;
};

} // namespace

TEST_F(OamDevice, SentCellIsConfirmedThenAnsweredByTheFarEnd)
{
    int fd = open_device(O_RDWR);
    Bytes request = cell_on(8, 35, 5, true);
    Bytes record = record_of(OAM_REC_TX_CELL, request);
    ASSERT_EQ(write(fd, record.data(), record.size()), ssize_t(record.size()));
    auto confirmation = read_record(fd);
    ASSERT_TRUE(confirmation);
    ASSERT_EQ(confirmation->size(), OAM_RECORD_LEN);
    EXPECT_EQ(get_be32(confirmation->data()), uint32_t(OAM_REC_TX_CONF));
    EXPECT_EQ(get_be16(confirmation->data() + 4), OAM_CELL_LEN);
    auto reply = read_record(fd);
    ASSERT_TRUE(reply);
    EXPECT_EQ(get_be32(reply->data()), uint32_t(OAM_REC_RX_CELL));
    EXPECT_EQ((*reply)[OAM_HEADER_BYTES + 5], 0) << "loopback indication 0";
    EXPECT_EQ(Bytes(reply->begin() + 6, reply->begin() + 10), Bytes(request.begin(), request.begin() + 4));
    // The sent cell carries a CRC-10 filled in by the driver.
    std::string sent = host.oam_sent();
    // Two hex digits stand for each byte: the first 100 characters are cell bytes 0 to 49, which
    // must go out unchanged. Characters 100 to 103 are bytes 50 and 51, which were zero in the
    // request.
    EXPECT_EQ(sent.substr(0, 2 * 50), kit::hex_text(Bytes(request.begin(), request.begin() + 50)));
    EXPECT_NE(sent.substr(100, 4), "0000");
    Bytes block = statistics(fd);
    EXPECT_EQ(get_be32(block.data() + ATM_STATI_OAM_TX), 1u);
    EXPECT_EQ(get_be32(block.data() + ATM_STATI_TX_CONFIRMED), 1u);
    EXPECT_EQ(get_be32(block.data() + ATM_STATI_OAM_RX), 1u);
}

TEST_F(OamDevice, ShortReadFailsAndKeepsTheRecord)
{
    host.oam_script("silent");
    int fd = open_device(O_RDWR);
    Bytes record = record_of(OAM_REC_TX_CELL, cell_on(1, 32, 4, true));
    ASSERT_EQ(write(fd, record.data(), record.size()), ssize_t(record.size()));
    // The confirmation must be queued before the short read, or that read would fail with EAGAIN
    // instead of EIO.
    pollfd p{fd, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 5000), 1);
    uint8_t small[57];
    EXPECT_EQ(read(fd, small, sizeof small), -1);
    EXPECT_EQ(errno, EIO);
    auto kept = read_record(fd);
    ASSERT_TRUE(kept);
    EXPECT_EQ(get_be32(kept->data()), uint32_t(OAM_REC_TX_CONF));
    // An empty queue now shows that the record was delivered once and that the silent line added
    // no answer.
    uint8_t none[58];
    EXPECT_EQ(read(fd, none, sizeof none), -1);
    EXPECT_EQ(errno, EAGAIN);
}

// Without the driver's confirmation the first cell stays in flight and
// holds its place: seven more wait, the ninth finds the queue full.
TEST_F(OamDevice, NinthCellIsRefused)
{
    host.oam_script("confirm off");
    int fd = open_device(O_RDWR);
    Bytes record = record_of(OAM_REC_TX_CELL, cell_on(1, 32, 4, true));
    for (int i = 0; i < 8; ++i)
        ASSERT_EQ(write(fd, record.data(), record.size()), ssize_t(record.size())) << i;
    EXPECT_EQ(write(fd, record.data(), record.size()), -1);
    EXPECT_EQ(errno, ENOSPC);
    // The queue is still full here, so EINVAL rather than ENOSPC shows that a wrong length is
    // reported ahead of the lack of room.
    EXPECT_EQ(write(fd, record.data(), 57), -1) << "a part of a record";
    EXPECT_EQ(errno, EINVAL);
}

struct RequestCase : kit::NamedRow {
    const char* script; // "" for none
    unsigned long request;
    int result_errno; // 0: the request succeeds
};

const RequestCase request_cases[] = {
    {"SerialAddressIsRefusedWithEnottyExactly", "", QVATM_READ_SERIAL_ADD, ENOTTY},
    {"VccReady", "", QVATM_IS_ANY_VCC_READY, 0},
    {"NoVccIsRefused", "vcc off", QVATM_IS_ANY_VCC_READY, EPERM},
    {"ScanModeIsTaken", "", QVATM_SET_SCAN_MODE, 0},
    {"TransmitStart", "", QVATM_TX_START, 0},
    {"UnknownRequestOfTheDriver", "", _IOW('j', 0x62, uint64_t), ENOTTY},
};

class OamDeviceRequest : public OamDevice, public testing::WithParamInterface<RequestCase> {};

TEST_P(OamDeviceRequest, Answers)
{
    const RequestCase& c = GetParam();
    if (*c.script)
        host.oam_script(c.script);
    int fd = open_device(O_RDWR);
    // Eight bytes cover the uint64_t that the unknown request encodes as its argument size.
    uint8_t arg[8] = {};
    int result = ioctl(fd, c.request, arg);
    if (c.result_errno == 0) {
        EXPECT_EQ(result, 0) << strerror(errno);
    } else {
        EXPECT_EQ(result, -1);
        EXPECT_EQ(errno, c.result_errno);
    }
}

// Each row runs with its own fixture, so a scripted "vcc off" does not carry over to the next row.
INSTANTIATE_TEST_SUITE_P(Requests, OamDeviceRequest, testing::ValuesIn(request_cases), kit::RowName());

TEST_F(OamDevice, ResetClearsTheDriversStatisticsAndUnsetsThePairs)
{
    int fd = open_device(O_RDWR);
    host.oam_script("stati 60 00230008");
    host.oam_script("stati 116 00000007");
    Bytes block = statistics(fd);
    // A pair is the VCI and then the VPI, two big-endian bytes each: 0x0023 is 35 and 0x0008 is 8.
    EXPECT_EQ(Bytes(block.begin() + 60, block.begin() + 64), (Bytes{0x00, 0x23, 0x00, 0x08}));
    EXPECT_EQ(get_be32(block.data() + ATM_STATI_SAR_RX_CELLS), 7u);
    ASSERT_EQ(ioctl(fd, QVATM_RESET_ATM_STATI), 0);
    block = statistics(fd);
    // Pairs are unset to 0xFF bytes while counters go to 0, since a zeroed pair would read as 0/0.
    EXPECT_EQ(Bytes(block.begin() + 56, block.begin() + 68), Bytes(12, 0xFF));
    EXPECT_EQ(get_be32(block.data() + ATM_STATI_SAR_RX_CELLS), 0u);
}

// Unmapped cells on 8/35, 8/35, 0/35, 8/35: the table holds the two most
// recent pairs with the index on 8/35; a reset keeps them and the count.
TEST_F(OamDevice, UnmappedCellsKeepTheirTwoMostRecentPairs)
{
    int fd = open_device(O_WRONLY);
    for (auto [vpi, vci] : {std::pair{8, 35}, {8, 35}, {0, 35}, {8, 35}})
        host.oam_script("inject " + kit::hex_text(cell_on(uint8_t(vpi), uint16_t(vci), 0, false)));
    ASSERT_EQ(ioctl(fd, QVATM_RESET_ATM_STATI), 0);
    Bytes block = statistics(fd);
    EXPECT_EQ(get_be32(block.data() + ATM_STATI_UNMAPPED), 4u);
    uint32_t index = get_be32(block.data() + ATM_STATI_UNMAPPED_INDEX);
    // Must hold before the index is used: with 2 or more, the unsigned 1 - index below would wrap
    // and the pointers would leave the table. Either slot may be the latest, so the test accepts 0
    // and 1.
    ASSERT_LT(index, 2u);
    const uint8_t* pairs = block.data() + ATM_STATI_UNMAPPED_PAIRS;
    EXPECT_EQ(Bytes(pairs + 4 * index, pairs + 4 * index + 4), (Bytes{0x00, 0x23, 0x00, 0x08}));
    EXPECT_EQ(Bytes(pairs + 4 * (1 - index), pairs + 4 * (1 - index) + 4), (Bytes{0x00, 0x23, 0x00, 0x00}));
}

// While nobody reads, the module answers a loopback request by itself.
TEST_F(OamDevice, RequestWithoutAReaderIsAnsweredByTheModule)
{
    // Write-only, so the statistics can be fetched without this descriptor counting as a reader.
    int fd = open_device(O_WRONLY);
    Bytes request = cell_on(0, 4, 0, true);
    // A mark in an otherwise zero payload, to show that the answer echoes the request's bytes.
    // Only byte 5 may differ, going from 1 to 0; the comparison stops before the CRC in the last
    // two bytes.
    request[6] = 0x42;
    host.oam_script("inject " + kit::hex_text(request));
    ASSERT_TRUE(kit::eventually([&] { return !host.oam_sent().empty(); }, 5000));
    Bytes reply = request;
    reply[5] = 0;
    EXPECT_EQ(host.oam_sent().substr(0, 100), kit::hex_text(Bytes(reply.begin(), reply.begin() + 50)));
    EXPECT_EQ(get_be32(statistics(fd).data() + ATM_STATI_PING_LOOPED), 1u);
}

// The far end's answer with a broken CRC-10 is counted and never read; the
// confirmation of the request still is.
TEST_F(OamDevice, AnswerWithABrokenCrcIsCountedAndNeverRead)
{
    host.oam_script("corrupt on");
    int fd = open_device(O_RDWR);
    write_request(fd);
    EXPECT_EQ(next_record_type(fd), uint32_t(OAM_REC_TX_CONF));
    // A dropped answer gives no record to wait for, so the counter is polled instead. Once it
    // reads 1 the answer has been handled, and the empty read below proves that it was not merely
    // late.
    ASSERT_TRUE(kit::eventually([&] { return get_be32(statistics(fd).data() + ATM_STATI_BAD_CRC10) == 1; }, 5000));
    uint8_t none[58];
    EXPECT_EQ(read(fd, none, sizeof none), -1);
    EXPECT_EQ(errno, EAGAIN);
    EXPECT_EQ(get_be32(statistics(fd).data() + ATM_STATI_OAM_RX), 0u);
}

// The driver confirms each cell a while after it took it; the far end
// answers only once the request has left.
TEST_F(OamDevice, DelayedConfirmationComesBeforeTheAnswer)
{
    host.oam_script("confirm 500");
    int fd = open_device(O_RDWR);
    write_request(fd);
    // The lowest byte of the big-endian counter. It has to be looked at before the first read,
    // which waits until the confirmation is there.
    EXPECT_EQ(statistics(fd)[ATM_STATI_TX_CONFIRMED + 3], 0) << "not yet confirmed";
    EXPECT_EQ(next_record_type(fd), uint32_t(OAM_REC_TX_CONF));
    EXPECT_EQ(next_record_type(fd), uint32_t(OAM_REC_RX_CELL));
}
