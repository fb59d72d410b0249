// The device host through its real mount: /dev/spi0 with a controller on the
// socket's far end, the scripted /dev/sdrv1 and /dev/sdrv2, and the
// program's start and stop.
#include "board_devices.h"
#include "board_kit.h"
#include "busrelay_ioctl.h"
#include "named_rows.h"
#include "processes.h"
#include "sdrv_ioctl.h"
#include "system_run.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace {

using kit::Bytes;

// Frames the device's transmit FIFO holds behind the one on the wire.
constexpr size_t TX_FIFO_FRAMES = 32;

// The controller's end of /dev/spi0, speaking the socket's records directly:
// kind byte, u16 little-endian length, payload; 'F' a frame, 'A' taken.
class RawController {
public:
    explicit RawController(const std::string& path)
    {
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
        fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
            ADD_FAILURE() << "connect " << path << ": " << strerror(errno);
    }
    ~RawController() { close(fd_); }

    void send(const Bytes& frame) { write_record('F', frame); }
    void take() { write_record('A', {}); }

    // The next frame from the Linux side, without taking it.
    std::optional<Bytes> receive(int timeout_ms = 5000)
    {
        uint8_t head[3];
        if (!read_exact(head, 3, timeout_ms))
            return std::nullopt;
        EXPECT_EQ(head[0], 'F');
        Bytes frame(size_t(head[1] | head[2] << 8));
        if (!read_exact(frame.data(), frame.size(), timeout_ms))
            return std::nullopt;
        return frame;
    }

private:
    void write_record(uint8_t kind, const Bytes& payload)
    {
        Bytes record{kind, uint8_t(payload.size()), uint8_t(payload.size() >> 8)};
        record.insert(record.end(), payload.begin(), payload.end());
        ASSERT_EQ(::send(fd_, record.data(), record.size(), MSG_NOSIGNAL), ssize_t(record.size()));
    }

    bool read_exact(uint8_t* buf, size_t len, int timeout_ms)
    {
        size_t got = 0;
        while (got < len) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, timeout_ms) <= 0)
                return false;
            ssize_t n = read(fd_, buf + got, len - got);
            if (n <= 0)
                return false;
            got += size_t(n);
        }
        return true;
    }

    int fd_ = -1;
};

// A child of the process whose command line names that program, or -1.
pid_t child_named(pid_t parent, const std::string& name)
{
    for (const auto& [pid, cmdline] : kit::children_of(parent))
        if (cmdline.find(name) != std::string::npos)
            return pid;
    return -1;
}

Bytes frame_of(uint8_t n, size_t len)
{
    Bytes frame(len);
    for (size_t i = 0; i < len; ++i)
        frame[i] = uint8_t(n + i);
    return frame;
}

// read() as a result: the bytes, or the errno.
struct ReadResult {
    Bytes bytes;
    int err = 0;
};

ReadResult read_dev(int fd, size_t len)
{
    ReadResult result;
    result.bytes.resize(len);
    ssize_t n = read(fd, result.bytes.data(), len);
    if (n < 0) {
        result.err = errno;
        result.bytes.clear();
    } else {
        result.bytes.resize(size_t(n));
    }
    return result;
}

bool readable(int fd, int timeout_ms)
{
    fd_set set;
    FD_ZERO(&set);
    FD_SET(fd, &set);
    timeval tv{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
    return select(fd + 1, &set, nullptr, nullptr, &tv) == 1 && FD_ISSET(fd, &set);
}

class DevhostDevices : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(host.serving()); }

    int open_dev(const char* name, int flags)
    {
        int fd = open(root(std::string("/dev/") + name).c_str(), flags | O_CLOEXEC);
        if (fd >= 0)
            fds.push_back(fd);
        return fd;
    }

    void TearDown() override
    {
        for (int fd : fds)
            close(fd);
    }

    kit::BoardRoot root;
    kit::DevHost host;
    std::vector<int> fds;
};

using Spi0 = DevhostDevices;

TEST_F(Spi0, SelectWakesWhenAFrameArrivesAndEachReadTakesOneWholeFrame)
{
    int fd = open_dev("spi0", O_RDWR | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(read_dev(fd, 1024).err, EAGAIN);
    RawController ctrl(host.link_socket());
    std::thread controller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100)); // select is asleep by then
        ctrl.send(frame_of(1, 11));
        ctrl.send(frame_of(2, 3));
    });
    EXPECT_TRUE(readable(fd, 5000));
    controller.join();
    EXPECT_EQ(read_dev(fd, 1024).bytes, frame_of(1, 11));
    ASSERT_TRUE(readable(fd, 5000));
    EXPECT_EQ(read_dev(fd, 1024).bytes, frame_of(2, 3));
    EXPECT_EQ(read_dev(fd, 1024).err, EAGAIN);
    EXPECT_FALSE(readable(fd, 0));
}

// One read takes one frame whatever its size, as the board's driver does;
// the next frame is then first in line.
struct Spi0ReadCase : kit::NamedRow {
    size_t frame_len;
    size_t read_len;
    int err; // 0: the read returns the whole frame
};

class Spi0Read : public DevhostDevices, public testing::WithParamInterface<Spi0ReadCase> {};

TEST_P(Spi0Read, ReadTakesTheFrameWhole)
{
    const Spi0ReadCase& row = GetParam();
    int fd = open_dev("spi0", O_RDWR | O_NONBLOCK);
    RawController ctrl(host.link_socket());
    ctrl.send(frame_of(7, row.frame_len));
    ctrl.send(frame_of(9, 3));
    ASSERT_TRUE(readable(fd, 5000));
    ReadResult got = read_dev(fd, row.read_len);
    EXPECT_EQ(got.err, row.err);
    if (row.err == 0) {
        EXPECT_EQ(got.bytes, frame_of(7, row.frame_len));
    }
    ASSERT_TRUE(readable(fd, 5000));
    EXPECT_EQ(read_dev(fd, 1024).bytes, frame_of(9, 3));
    if (row.err == EIO) {
        // The driver dumps the frame as it came: 4 header bytes, the payload
        // and, when the payload leaves room for it, the 2-byte trailer.
        size_t wire_len = 4 + row.frame_len + (row.frame_len <= 2072 ? 2 : 0);
        std::string report = "spi_read() failed. [" + std::to_string(row.read_len) + ", " +
                             std::to_string(row.frame_len) + "] L:" + std::to_string(wire_len) + "[";
        EXPECT_NE(host.err().find(report), std::string::npos) << host.err();
    }
}

const Spi0ReadCase spi0_read_cases[] = {
    {"EmptyFrameReadsAsNoBytes", 0, 1024, 0},
    {"BufferOfTheFrameSize", 20, 20, 0},
    {"BufferOneByteShortFailsAndTheFrameIsGone", 20, 19, EIO},
    {"LongestFrameOfTheLinkIntoTheControllerBuffer", 2074, 1024, EIO},
};

INSTANTIATE_TEST_SUITE_P(Sizes, Spi0Read, testing::ValuesIn(spi0_read_cases), kit::RowName());

TEST_F(Spi0, BlockingReadWaitsForTheNextFrame)
{
    int fd = open_dev("spi0", O_RDWR);
    RawController ctrl(host.link_socket());
    std::thread controller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ctrl.send(frame_of(3, 5));
    });
    ReadResult got = read_dev(fd, 1024);
    controller.join();
    EXPECT_EQ(got.bytes, frame_of(3, 5));
    ASSERT_EQ(fcntl(fd, F_SETFL, O_NONBLOCK), 0); // counts from the next call on
    EXPECT_EQ(read_dev(fd, 1024).err, EAGAIN);
}

// The kernel holds a killed caller until the device answers its request; the
// device answers at once.
TEST_F(Spi0, KilledBlockedReaderIsAnswered)
{
    pid_t child = fork_process();
    if (child == 0) {
        int fd = open(root("/dev/spi0").c_str(), O_RDWR);
        uint8_t buf[64];
        _exit(fd >= 0 && read(fd, buf, sizeof buf) >= 0 ? 0 : 1);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200)); // the child is blocked in its read by then
    kill_process(child, SIGKILL);
    int status = 0;
    EXPECT_TRUE(kit::eventually([&] { return waitpid(child, &status, WNOHANG) == child; }, 5000));
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
}

// The controller takes one frame at a time; while it takes none, the frame
// after it waits on the wire and the device's transmit FIFO fills: writes
// get EAGAIN until the controller takes one.
TEST_F(Spi0, WritesAreWholeFramesAndAStalledControllerFillsTheQueue)
{
    int fd = open_dev("spi0", O_RDWR | O_NONBLOCK);
    RawController ctrl(host.link_socket());
    ASSERT_EQ(write(fd, frame_of(0, 7).data(), 7), 7);
    ASSERT_EQ(ctrl.receive(), frame_of(0, 7));
    for (uint8_t n = 1; n <= TX_FIFO_FRAMES + 1; ++n)
        ASSERT_EQ(write(fd, frame_of(n, 7 + n).data(), 7 + n), ssize_t(7 + n)) << int(n);
    EXPECT_EQ(write(fd, frame_of(99, 7).data(), 7), -1);
    EXPECT_EQ(errno, EAGAIN);
    pollfd p{fd, POLLOUT, 0};
    EXPECT_EQ(poll(&p, 1, 0), 0);

    std::thread controller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ctrl.take();
    });
    EXPECT_EQ(poll(&p, 1, 5000), 1); // woken by the take
    controller.join();
    EXPECT_TRUE(p.revents & POLLOUT);
    ASSERT_EQ(write(fd, frame_of(99, 7).data(), 7), 7);
    for (uint8_t n = 1; n <= TX_FIFO_FRAMES + 1; ++n) {
        EXPECT_EQ(ctrl.receive(), frame_of(n, 7 + n));
        ctrl.take();
    }
    EXPECT_EQ(ctrl.receive(), frame_of(99, 7));
}

TEST_F(Spi0, FrameNotTakenGoesToTheNextController)
{
    int fd = open_dev("spi0", O_WRONLY | O_NONBLOCK);
    ASSERT_EQ(write(fd, frame_of(5, 9).data(), 9), 9);
    {
        RawController first(host.link_socket());
        EXPECT_EQ(first.receive(), frame_of(5, 9));
    }
    RawController second(host.link_socket());
    EXPECT_EQ(second.receive(), frame_of(5, 9));
}

// A controller that sends and closes at once finds its end gone only when
// the frame waiting for it cannot go out; the frame it sent still counts,
// and the waiting one goes to the next controller.
TEST_F(Spi0, FrameOfAControllerThatWentAtOnceIsStillTaken)
{
    int fd = open_dev("spi0", O_RDWR | O_NONBLOCK);
    ASSERT_EQ(write(fd, frame_of(5, 9).data(), 9), 9);
    {
        RawController gone(host.link_socket());
        gone.send(frame_of(1, 11));
    }
    ASSERT_TRUE(readable(fd, 5000));
    EXPECT_EQ(read_dev(fd, 1024).bytes, frame_of(1, 11));
    RawController next(host.link_socket());
    EXPECT_EQ(next.receive(), frame_of(5, 9));
}

// The driver defines no request: each one is accepted and changes nothing.
TEST_F(Spi0, DpramRequestIsAcceptedAndChangesNothing)
{
    EXPECT_EQ(SPI_IOC_DPRAM_CTRL, 0xC0046A50u);
    int fd = open_dev("spi0", O_RDWR | O_NONBLOCK);
    int arg = 1;
    EXPECT_EQ(ioctl(fd, SPI_IOC_DPRAM_CTRL, &arg), 0);
    EXPECT_EQ(arg, 1);
    EXPECT_EQ(ioctl(fd, _IOWR('j', 0x51, int), &arg), 0);
    EXPECT_EQ(arg, 1);

    RawController ctrl(host.link_socket());
    ctrl.send(frame_of(1, 7));
    ASSERT_TRUE(readable(fd, 5000));
    EXPECT_EQ(read_dev(fd, 1024).bytes, frame_of(1, 7));
    ASSERT_EQ(write(fd, frame_of(2, 7).data(), 7), 7);
    EXPECT_EQ(ctrl.receive(), frame_of(2, 7));
}

// One reader and one writer at a time; a refused open leaves the holder's
// link as it was.
TEST_F(Spi0, SecondReaderIsRefusedAndTheFirstKeepsWorking)
{
    int fd = open_dev("spi0", O_RDWR | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(open_dev("spi0", O_RDONLY), -1);
    EXPECT_EQ(errno, ENODEV);
    EXPECT_NE(host.err().find("spi_open_mrfifo() failed. Is already oppened for read"), std::string::npos)
        << host.err();
    RawController ctrl(host.link_socket());
    ctrl.send(frame_of(4, 6));
    ASSERT_TRUE(readable(fd, 5000));
    EXPECT_EQ(read_dev(fd, 1024).bytes, frame_of(4, 6));
    ASSERT_EQ(write(fd, frame_of(8, 5).data(), 5), 5);
    EXPECT_EQ(ctrl.receive(), frame_of(8, 5));
}

// The kernel tells the device host of a close only after close() has
// returned; an open right after it still gets the device.
TEST_F(Spi0, OpenRightAfterACloseGetsTheDevice)
{
    for (int i = 0; i < 20; ++i) {
        int fd = open(root("/dev/spi0").c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(fd, 0) << i << ": " << strerror(errno);
        close(fd);
    }
}

TEST_F(Spi0, FlushSeekAndOversizeFramesAreRefused)
{
    int fd = open_dev("spi0", O_RDWR | O_NONBLOCK);
    EXPECT_EQ(fsync(fd), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(lseek(fd, 0, SEEK_SET), -1);
    EXPECT_EQ(errno, ESPIPE);
    Bytes big(2074);
    EXPECT_EQ(write(fd, big.data(), big.size()), -1);
    EXPECT_EQ(errno, EMSGSIZE);
    EXPECT_EQ(write(fd, big.data(), 2073), 2073);
}

using Sdrv1 = DevhostDevices;

TEST_F(Sdrv1, ScriptedStatusWakesSelectAndReadsAsEightRecords)
{
    int fd = open_dev("sdrv1", O_RDWR | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(read_dev(fd, 4096).err, EAGAIN);
    std::thread script([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        host.sdrv1_status("6:0100000010 7:0103");
    });
    EXPECT_TRUE(readable(fd, 5000));
    script.join();
    EXPECT_EQ(read_dev(fd, 999).err, EMSGSIZE);
    ReadResult got = read_dev(fd, 4096);
    ASSERT_EQ(got.bytes.size(), 1000u);
    Bytes expected(1000);
    expected[6 * 125] = 1;
    expected[6 * 125 + 4] = 0x10;
    expected[7 * 125] = 1;
    expected[7 * 125 + 1] = 3;
    EXPECT_EQ(got.bytes, expected);
    EXPECT_EQ(read_dev(fd, 4096).err, EAGAIN);
}

TEST_F(Sdrv1, BadScriptLineIsReportedAndLeftOut)
{
    int fd = open_dev("sdrv1", O_RDWR | O_NONBLOCK);
    host.sdrv1_status("8:01");
    host.sdrv1_status("6:01");
    ASSERT_TRUE(readable(fd, 5000));
    ReadResult got = read_dev(fd, 4096);
    ASSERT_EQ(got.bytes.size(), 1000u);
    EXPECT_EQ(got.bytes[6 * 125], 1);
    EXPECT_EQ(read_dev(fd, 4096).err, EAGAIN);
    EXPECT_NE(host.err().find("sdrv1: an item is not R:HEX"), std::string::npos) << host.err();
}

// The counter request of /dev/sdrv2: one flat block, the name in, the
// counters out in host order.
struct Sdrv2Case : kit::NamedRow {
    std::string if_name; // bytes placed at the start of the block
    const char* counters; // file of the interface nas0
    int err;              // 0: the request succeeds
};

const Sdrv2Case sdrv2_cases[] = {
    {"ScriptedInterface", std::string("nas0\0", 5), "rx_packets 10\ntx_bytes 0xfffffffe\n# x\n\ncollisions 7\n", 0},
    {"UnknownInterface", std::string("ppp0\0", 5), "", ENODEV},
    {"NameThatLeavesTheFolder", std::string("..\0", 3), "", EINVAL},
    {"NameWithSlash", std::string("a/nas0\0", 7), "", EINVAL},
    {"NameWithoutEnd", std::string(16, 'n'), "", EINVAL},
    {"UnknownField", std::string("nas0\0", 5), "rx_bogus 1\n", EIO},
    {"ValueAbove32Bits", std::string("nas0\0", 5), "tx_bytes 4294967296\n", EIO},
};

class Sdrv2 : public testing::TestWithParam<Sdrv2Case> {
protected:
    static void SetUpTestSuite()
    {
        root = new kit::BoardRoot;
        host = new kit::DevHost;
    }
    static void TearDownTestSuite()
    {
        delete host;
        delete root;
    }
    static kit::BoardRoot* root;
    static kit::DevHost* host;
};
kit::BoardRoot* Sdrv2::root;
kit::DevHost* Sdrv2::host;

TEST_P(Sdrv2, CounterRequest)
{
    EXPECT_EQ(SDRV_IOC_IF_STATS, 0xC05C6B40u);
    const Sdrv2Case& row = GetParam();
    ASSERT_TRUE(host->serving());
    host->sdrv2_counters("nas0", row.counters);
    int fd = open((*root)("/dev/sdrv2").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    uint8_t block[SDRV_IF_STATS_LEN];
    memset(block, 0xAA, sizeof block);
    memcpy(block, row.if_name.data(), row.if_name.size());
    int result = ioctl(fd, SDRV_IOC_IF_STATS, block);
    int err = errno;
    close(fd);
    if (row.err != 0) {
        EXPECT_EQ(result, -1);
        EXPECT_EQ(err, row.err);
        return;
    }
    ASSERT_EQ(result, 0);
    uint32_t words[SDRV_IF_STATS_WORDS];
    memcpy(words, block, sizeof words);
    for (int i = 0; i < SDRV_IF_STATS_WORDS; ++i) {
        uint32_t expected = i == SDRV_RX_PACKETS ? 10 : i == SDRV_TX_BYTES ? 0xfffffffe : i == SDRV_COLLISIONS ? 7 : 0;
        EXPECT_EQ(words[i], expected) << "word " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, Sdrv2, testing::ValuesIn(sdrv2_cases), kit::RowName());

class DevhostProgram : public testing::Test {
protected:
    kit::BoardRoot root;
};

// A reader blocked in the device must not hold up the stop.
TEST_F(DevhostProgram, SigtermUnmountsAndEndsWithStatus0WhileAReaderBlocks)
{
    kit::DevHost host;
    ASSERT_TRUE(host.serving());
    int fd = open(root("/dev/spi0").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    std::thread reader([fd] {
        uint8_t buf[64];
        EXPECT_EQ(read(fd, buf, sizeof buf), -1);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100)); // the reader is blocked by then
    EXPECT_EQ(host.stop(5000), 0) << host.err();
    reader.join();
    close(fd);
    EXPECT_FALSE(host.mounted());
    EXPECT_FALSE(std::filesystem::exists(host.link_socket()));
}

TEST_F(DevhostProgram, KilledHostLeavesNoMountAndTheNextOneServes)
{
    {
        kit::DevHost host;
        ASSERT_TRUE(host.serving());
        kill_process(host.pid(), SIGKILL);
        EXPECT_TRUE(kit::eventually([&] { return !host.mounted(); }, 5000));
    }
    kit::DevHost next;
    EXPECT_TRUE(next.serving());
}

// The auto-unmount helper of a killed host is held back, so the dead mount
// stays; the next host removes it and serves.
TEST_F(DevhostProgram, NextHostRemovesADeadMount)
{
    kit::DevHost killed;
    ASSERT_TRUE(killed.serving());
    pid_t helper = child_named(killed.pid(), "fusermount3");
    ASSERT_GT(helper, 0);
    kill_process(helper, SIGSTOP);
    kill_process(killed.pid(), SIGKILL);
    killed.stop(5000);
    struct stat st;
    EXPECT_EQ(stat(root("/dev").c_str(), &st), -1);
    EXPECT_EQ(errno, ENOTCONN);
    kill_process(helper, SIGKILL);

    kit::DevHost next;
    EXPECT_TRUE(next.serving());
    EXPECT_NE(next.err().find("removing the dead mount"), std::string::npos) << next.err();
}

TEST_F(DevhostProgram, SecondHostOnTheSameRootFailsAndSaysWhy)
{
    kit::DevHost host;
    ASSERT_TRUE(host.serving());
    kit::Program second(kit::bin_path("devhost"), {});
    EXPECT_EQ(second.wait(5000), 1);
    EXPECT_NE(second.err().find("is mounted already"), std::string::npos) << second.err();
    EXPECT_TRUE(host.mounted());
}

TEST_F(DevhostProgram, RefusesArgumentsAndAMissingBoardRoot)
{
    kit::Program with_argument(kit::bin_path("devhost"), {"/mnt"});
    EXPECT_EQ(with_argument.wait(5000), 2);
    kit::Program without_root(kit::bin_path("devhost"), {}, {"BOARD_ROOT="});
    EXPECT_EQ(without_root.wait(5000), 1);
    EXPECT_NE(without_root.err().find("BOARD_ROOT is not set"), std::string::npos) << without_root.err();
    // A root that does not exist is not made and served.
    std::string missing = std::filesystem::temp_directory_path().string() + "/korva-no-such-root-" +
                          std::to_string(getpid());
    kit::Program missing_root(kit::bin_path("devhost"), {}, {"BOARD_ROOT=" + missing});
    EXPECT_EQ(missing_root.wait(5000), 1);
    EXPECT_NE(missing_root.err().find("is not a folder"), std::string::npos) << missing_root.err();
    EXPECT_FALSE(std::filesystem::exists(missing));
    // --help says what it does and serves nothing.
    kit::Program help(kit::bin_path("devhost"), {"--help"}, {"BOARD_ROOT=" + missing});
    EXPECT_EQ(help.wait(5000), 0);
    EXPECT_NE(help.out().find("usage: BOARD_ROOT=FOLDER devhost"), std::string::npos) << help.out();
    EXPECT_FALSE(std::filesystem::exists(missing));
}

} // namespace
