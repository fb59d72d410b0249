// A VDSL bridge (line mode 38) with the capture flag, brought up and down
// by the controller's messages with the real capture task beside
// line_mode_ctrl: both run as slot 0 starts them (kit::TaskChild), the
// capture task inside side 0 of a namespace pair whose two veth links carry
// the board's names there (eth1 the WAN side, eth0 the LAN side). The
// activation walks the WAN capture, then the LAN capture, and goes on to its
// line up report; traffic comes from side 1, and tcpdump on the same veth
// ends is the oracle. The WAN file stops itself at its size limit while the
// line is up, the LAN file is stopped by the teardown; each ends under its
// "last" name, checked with capinfos and tshark.
#include "lmc_fixture.h"

#include "msg_types.h"
#include "net_namespaces.h"
#include "records/lmc_records.h"
#include "tcpdump_task.h"

#include <csignal>
#include <filesystem>
#include <sstream>
#include <unistd.h>

using kit::Bytes;
using lmc_test::LineConfig;
using lmc_test::LineConfigExt;

namespace {

constexpr uint16_t STREAM_PORT = 40123;
constexpr int LAN_PACKETS = 50;
// Full-size frames (1514 bytes, 1530 with the record head): the 500000
// bytes of the file limit hold 327 of them.
constexpr size_t WAN_PAYLOAD = 1472;
constexpr int WAN_PACKETS = 400;
constexpr uint32_t FILE_LIMIT = 500000;

const char* const WAN_FILE = "/home/line_mode_0/tcpdumpWAN.log";
const char* const LAN_FILE = "/home/line_mode_0/tcpdumpLAN.log";
const char* const WAN_LAST = "/home/line_mode_0/tcpdumpWANlast.log";
const char* const LAN_LAST = "/home/line_mode_0/tcpdumpLANlast.log";

bool exists(const std::string& path) { return std::filesystem::exists(path); }

// A tool's standard output, or nothing when it did not end well.
std::optional<std::string> tool_output(const std::string& path, const std::vector<std::string>& args)
{
    kit::Program tool(path, args);
    std::optional<int> status = tool.wait(30000);
    if (!status || *status != 0)
        return std::nullopt;
    return tool.out();
}

// The numbers that lead the stream's datagrams in a capture file, in file
// order (tshark); not the datagrams that side 0's port unreachable answers
// quote, which the worker captures too.
std::vector<int> stream_numbers(const std::string& file)
{
    std::optional<std::string> out = tool_output(
        "/usr/bin/tshark", {"-r", file, "-Y", "udp.dstport == " + std::to_string(STREAM_PORT) + " && !icmp", "-T", "fields", "-e",
                            "udp.payload"});
    EXPECT_TRUE(out) << file;
    std::vector<int> numbers;
    std::istringstream lines(out.value_or(""));
    std::string hex;
    while (std::getline(lines, hex)) {
        if (hex.size() < 8)
            continue;
        uint32_t n = 0;
        for (int byte = 3; byte >= 0; --byte)
            n = n << 8 | uint32_t(std::stoul(hex.substr(size_t(byte) * 2, 2), nullptr, 16));
        numbers.push_back(int(n));
    }
    return numbers;
}

// capinfos' table row (file name, encapsulation, snapshot length, the
// inferred least and most, packet count) and the file's size.
struct FileInfo {
    std::string encapsulation;
    std::string snaplen;
    size_t packets = 0;
    uintmax_t size = 0;
};

FileInfo file_info(const std::string& file)
{
    FileInfo info;
    info.size = std::filesystem::file_size(file);
    std::optional<std::string> out = tool_output("/usr/bin/capinfos", {"-T", "-r", "-E", "-l", "-c", file});
    EXPECT_TRUE(out) << file;
    std::vector<std::string> columns;
    std::istringstream row(out.value_or(""));
    std::string column;
    while (std::getline(row, column, '\t'))
        columns.push_back(column);
    EXPECT_EQ(columns.size(), 6u) << out.value_or("");
    if (columns.size() != 6)
        return info;
    info.encapsulation = columns[1];
    info.snaplen = columns[2];
    info.packets = std::stoul(columns[5]);
    return info;
}

std::vector<int> first_numbers(int count)
{
    std::vector<int> numbers;
    for (int i = 0; i < count; ++i)
        numbers.push_back(i);
    return numbers;
}

class CaptureWalk : public lmc_test::LineModeTask {
protected:
    void SetUp() override
    {
        for (const char* tool : {"/usr/bin/tcpdump", "/usr/bin/tshark", "/usr/bin/capinfos"})
            if (access(tool, X_OK) != 0)
                GTEST_SKIP() << tool << " is missing (scripts/setup installs it)";
        net = std::make_unique<kit::NetnsPair>("eth1", "wan0");
        if (!net->made())
            GTEST_SKIP() << net->failure();
        ASSERT_TRUE(net->add_second_link("eth0", "lan0"));
        kit::NetnsPair* pair = net.get();
        capture_task = std::make_unique<kit::TaskChild>(
            TCPDUMP,
            [pair] {
                if (!pair->enter(0))
                    _exit(99);
            },
            tcpdump_task, slot0.queue());
        ASSERT_TRUE(capture_task->started()) << capture_task->err();
        wan_oracle = oracle("eth1", root("/tmp/wan_oracle.pcap"));
        lan_oracle = oracle("eth0", root("/tmp/lan_oracle.pcap"));
    }

    void TearDown() override
    {
        LineModeTask::TearDown();
        if (capture_task) {
            EXPECT_FALSE(capture_task->wait(0)) << "the capture task ended:\n" << capture_task->err();
        }
        capture_task.reset();
    }

    // tcpdump on a veth end of side 0, listening before it returns.
    std::unique_ptr<kit::Program> oracle(const std::string& iface, const std::string& file)
    {
        std::vector<std::string> words = net->exec_words(0);
        words.push_back("/usr/bin/tcpdump");
        auto tcpdump = std::make_unique<kit::Program>(
            words, std::vector<std::string>{"-U", "--immediate-mode", "-n", "-i", iface, "-s", "1600", "-w", file,
                                            "udp port " + std::to_string(STREAM_PORT)});
        EXPECT_TRUE(kit::eventually([&] { return tcpdump->err().find("listening on") != std::string::npos; }, 10000))
            << tcpdump->err();
        return tcpdump;
    }

    void stop_oracle(kit::Program& tcpdump)
    {
        tcpdump.signal(SIGINT);
        EXPECT_TRUE(tcpdump.wait(5000));
    }

    std::unique_ptr<kit::NetnsPair> net;
    std::unique_ptr<kit::TaskChild> capture_task;
    std::unique_ptr<kit::Program> wan_oracle;
    std::unique_ptr<kit::Program> lan_oracle;
};

TEST_F(CaptureWalk, BridgeCapturesWanThenLanAndGoesOn)
{
    start();
    send(MSG_LINE_CONFIG, LineConfig(38, PROT_IP).byte(CFG_CAPTURE, 1).bytes, 0);
    send(MSG_LINE_CONFIG_EXT, LineConfigExt().bytes, 0);
    ASSERT_TRUE(common.wait_for(MSG_LINE_CONFIG));
    // The line is up only after both workers have opened their interface
    // and their file.
    ASSERT_TRUE(drv.wait_for(MSG_LINE_UP, 20000)) << task->err() << capture_task->err();
    EXPECT_TRUE(exists(root(WAN_FILE)));
    EXPECT_TRUE(exists(root(LAN_FILE)));

    // The LAN stream first, then the WAN stream that fills its file: the
    // WAN worker ends itself while the line is up and its file takes its
    // "last" name.
    ASSERT_TRUE(net->send_udp_stream(1, net->second_address(0), STREAM_PORT, LAN_PACKETS, 172, 1000));
    ASSERT_TRUE(net->send_udp_stream(1, net->address(0), STREAM_PORT, WAN_PACKETS, WAN_PAYLOAD, 500));
    ASSERT_TRUE(kit::eventually([&] { return exists(root(WAN_LAST)) && !exists(root(WAN_FILE)); }, 10000))
        << task->err() << capture_task->err();

    // The teardown stops the LAN capture, which still runs; the WAN
    // capture has ended already.
    send(MSG_LINE_DEACTIVATE, {}, 0);
    auto ended = line_status(common, 20000);
    ASSERT_TRUE(ended) << task->err() << capture_task->err();
    EXPECT_EQ(Bytes(ended->body.begin(), ended->body.begin() + 2), (Bytes{1, 0}));
    EXPECT_TRUE(exists(root(LAN_LAST)));
    EXPECT_FALSE(exists(root(LAN_FILE)));
    // Both workers are gone: the capture task has no child left.
    std::string children = kit::read_file("/proc/" + std::to_string(capture_task->pid()) + "/task/" +
                                          std::to_string(capture_task->pid()) + "/children");
    EXPECT_EQ(children, "");

    stop_oracle(*wan_oracle);
    stop_oracle(*lan_oracle);
    FileInfo wan = file_info(root(WAN_LAST));
    FileInfo lan = file_info(root(LAN_LAST));
    for (const FileInfo* info : {&wan, &lan}) {
        EXPECT_EQ(info->encapsulation, "ether");
        EXPECT_EQ(info->snaplen, "1600");
    }
    // The WAN file holds what was appended below the limit; the last
    // record may take it past.
    EXPECT_GE(wan.size, FILE_LIMIT);
    EXPECT_LT(wan.size, FILE_LIMIT + 1530);
    // tcpdump's files hold only the stream (its filter): it saw every
    // datagram on both veth ends.
    EXPECT_EQ(file_info(root("/tmp/wan_oracle.pcap")).packets, size_t(WAN_PACKETS));
    EXPECT_EQ(file_info(root("/tmp/lan_oracle.pcap")).packets, size_t(LAN_PACKETS));
    std::vector<int> wan_numbers = stream_numbers(root(WAN_LAST));
    EXPECT_GE(wan.packets, wan_numbers.size());
    EXPECT_GE(wan_numbers.size(), 320u);
    EXPECT_LT(wan_numbers.size(), size_t(WAN_PACKETS));
    EXPECT_EQ(wan_numbers, first_numbers(int(wan_numbers.size()))) << "the stream's first datagrams, in order";
    // The LAN file holds the whole stream, as tcpdump saw it on the same
    // veth, in order.
    std::vector<int> lan_numbers = stream_numbers(root(LAN_LAST));
    EXPECT_EQ(lan_numbers, first_numbers(LAN_PACKETS));
    EXPECT_GE(lan.packets, lan_numbers.size());
}

} // namespace
