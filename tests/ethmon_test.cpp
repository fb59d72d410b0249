// korva_ethmon as test control runs it: its command line, its end, and a
// live RTP stream between two network namespaces.
#include "board_build.h"
#include "board_kit.h"
#include "jbe_interval_test_msg.h"
#include "msg_types.h"
#include "named_rows.h"
#include "net_namespaces.h"
#include "processes.h"
#include "rtp_test_frames.h"
#include "tshark_test_oracle.h"

#include <csignal>
#include <dirent.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

namespace {

// Puts a prefix, such as the words that run a command inside a namespace, in front of the command
// itself. The first list is taken by value, so the caller's copy stays unchanged.
std::vector<std::string> joined(std::vector<std::string> a, const std::vector<std::string>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Test control's command line for a fixed 60-ms delay.
std::vector<std::string> test_ctrl_args(const std::string& address, const std::string& module = "-m0")
{
    // The module is passed as a whole option word, "-m0" or "-m1", and the port must stay the one
    // that start_sender() sends to.
    return {"-l0", "-t3", "-a" + address, "-p5004", "-j60", "-e101", "-s8000", module, "-x0", "", ""};
}

// One run of the program: its arguments without the program name, the exit status it must end
// with, and a text that must occur somewhere in its standard output.
struct CommandLineRow : kit::NamedRow {
    std::vector<std::string> args;
    int status;
    const char* text;
    bool lists_interfaces = false; // asks libpcap for the interfaces
};
class EthmonCommandLine : public testing::TestWithParam<CommandLineRow> {};

TEST_P(EthmonCommandLine, EndsWithItsStatusAndText)
{
    const CommandLineRow& row = GetParam();
    // The reason is looked up for each row, but only a row that lists interfaces is skipped for
    // it; the pure option checks run on every machine.
    if (const char* why = kit::live_capture_unavailable(); why && row.lists_interfaces)
        GTEST_SKIP() << why;
    kit::BoardRoot root;
    kit::Program program(kit::board_command("korva_ethmon"), row.args);
    std::optional<int> status = program.wait(10000);
    // Without a status there is nothing to dereference below, so the test ends here.
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, row.status) << program.out();
    EXPECT_NE(program.out().find(row.text), std::string::npos) << program.out();
}

const char* const usage = "Usage of korva_ethmon for MOS, the options -a -p -j -s -e -t -l -m are mandatory!";

// The position of an option matters: -V as the first argument gives the usage text, while the same
// -V after -l0 gives the welcome line.
const CommandLineRow command_line_rows[] = {
    {"NoOptions", {}, 255, usage},
    {"HelpFirst", {"-h"}, 255, usage},
    {"VersionFirstHasNoArgument", {"-V"}, 255, usage},
    {"VersionAfterAnOption", {"-l0", "-V"}, 255, "Welcome to korva_ethmon!"},
    {"HelpAfterAnOption", {"-l0", "--help"}, 255, usage},
    {"PortNotANumber", {"-a10.77.0.2", "-pfive"}, 255, usage},
    // The address goes into the capture filter: only an IPv4 address passes.
    {"AddressWithFilterText", {"-a10.77.0.2 or host 1.2.3.4", "-p5004"}, 255, usage},
    {"AddressNotDotted", {"-alocalhost", "-p5004"}, 255, usage},
    {"NoInterfaceHoldsTheAddress",
     {"-l0", "-t0", "-a255.255.255.255", "-p5004", "-j60", "-e101", "-s8000", "-m0"},
     255,
     "couldnt find if having ip 255.255.255.255",
     true},
    // A failed start-up state is a failure, not a normal end.
    {"UnknownInterfaceFailsTheFirstState",
     {"-l0", "-t0", "-a10.77.0.2", "-p5004", "-j60", "-e101", "-s8000", "-m0", "-ikorva_none0"},
     1,
     "state ETHMON_INITIALIZE returned != 0, will terminate!"},
};

INSTANTIATE_TEST_SUITE_P(Rows, EthmonCommandLine, testing::ValuesIn(command_line_rows), kit::RowName());

// The threads of a process other than its main one.
std::vector<pid_t> other_threads(pid_t pid)
{
    std::vector<pid_t> tids;
    // Linux keeps one folder per thread here, named by its thread id; the main thread's id equals
    // the process id.
    std::string folder = "/proc/" + std::to_string(pid) + "/task";
    // If the process has already gone, the folder cannot be opened and the list stays empty, which
    // the caller has to check.
    if (DIR* dir = opendir(folder.c_str())) {
        while (dirent* entry = readdir(dir)) {
            // atoi() turns "." and ".." into 0, so the test for a positive id drops them along
            // with the main thread.
            pid_t tid = pid_t(atoi(entry->d_name));
            if (tid > 0 && tid != pid)
                tids.push_back(tid);
        }
        closedir(dir);
    }
    return tids;
}

// korva_ethmon in side 1 of a namespace pair, test_ctrl's queue played by
// the test, an RTP sender (ffmpeg, mu-law at 8 kHz in 20-ms packets) in
// side 0.
class EthmonLive : public testing::Test {
protected:
    // A skip returns at once and the test body does not run, so the pointers still null at that
    // point are not used. The queue exists before a test starts korva_ethmon, so no interval
    // message can precede its receiver.
    void SetUp() override
    {
        if (const char* why = kit::live_capture_unavailable())
            GTEST_SKIP() << why;
        ffmpeg = oracle::find_tool("ffmpeg");
        if (ffmpeg.empty())
            GTEST_SKIP() << "no ffmpeg (scripts/setup installs it)";
        net = std::make_unique<kit::NetnsPair>();
        if (!net->made())
            GTEST_SKIP() << net->failure();
        queue = std::make_unique<kit::SlotQueue>(TEST_CTRL);
    }
    // Returns once the output shows the running state, so a sender started afterwards is seen from
    // its first packet. After 10 s without it the test is marked failed, but the program is still
    // handed back.
    std::unique_ptr<kit::Program> start_ethmon(const std::string& module)
    {
        auto program = std::make_unique<kit::Program>(
            joined(net->exec_words(1), kit::board_command("korva_ethmon")), test_ctrl_args(net->address(1), module));
        EXPECT_TRUE(kit::eventually([&] { return program->out().find("ETHMON_RUNNING") != std::string::npos; }, 10000))
            << program->out();
        return program;
    }
    std::unique_ptr<kit::Program> start_sender(int seconds)
    {
        // 160 samples at 8000 per second make one packet of 20 ms, so 2 seconds give about 100
        // packets. With -re ffmpeg sends at the pace of real time; without it the stream would
        // pass in a burst and not spread over several intervals.
        return std::make_unique<kit::Program>(
            joined(net->exec_words(0), {ffmpeg}),
            std::vector<std::string>{"-nostdin", "-loglevel", "error", "-re", "-f", "lavfi", "-i",
                                     "sine=frequency=440:sample_rate=8000:samples_per_frame=160:duration=" +
                                         std::to_string(seconds),
                                     "-c:a", "pcm_mulaw", "-ar", "8000", "-ac", "1", "-f", "rtp",
                                     "rtp://" + net->address(1) + ":5004"});
    }
    // These members are destroyed after the test body's local programs, in reverse order, so the
    // queue and the namespaces outlast the programs that use them.
    kit::BoardRoot root;
    std::unique_ptr<kit::NetnsPair> net;
    std::unique_ptr<kit::SlotQueue> queue;
    std::string ffmpeg;
};

// One stream is counted twice, by korva_ethmon's interval messages and by a dumpcap file that
// tshark reads, and the two totals must agree.
TEST_F(EthmonLive, ReportsEverySecondAndEndsOnSigtermReceivedByAnyThread)
{
    std::string dumpcap = oracle::find_tool("dumpcap");
    std::string tshark = oracle::find_tool("tshark");
    if (dumpcap.empty() || tshark.empty())
        GTEST_SKIP() << "no tshark and dumpcap to see the stream (scripts/setup installs them)";
    std::string capture_file = root("/tmp/stream.pcap");
    // The same stream, kept for tshark.
    kit::Program capture(joined(net->exec_words(1), {dumpcap}),
                         {"-q", "-P", "-i", net->ifname(1), "-f", "udp port 5004", "-w", capture_file});
    // Starting the sender before dumpcap captures would lose the first packets from the file and
    // make the totals differ at the end.
    ASSERT_TRUE(kit::eventually([&] { return capture.err().find("Capturing on") != std::string::npos; }, 10000))
        << capture.err();
    std::unique_ptr<kit::Program> ethmon = start_ethmon("-m0");
    // The interface is found by its IPv4 address, which libpcap lists after
    // the link-layer one.
    EXPECT_NE(ethmon->out().find("Name: " + net->ifname(1) + "     Ip: " + net->address(1) + "   >> FOUND <<"),
              std::string::npos)
        << ethmon->out();
    std::unique_ptr<kit::Program> sender = start_sender(2);
    // Intervals until the stream has come and gone: one without packets
    // after some with.
    std::vector<JbeInterval> intervals;
    int with_packets = 0;
    // With packet counts 0, 50, 50, 0 the first interval does not end the loop, as nothing has
    // come yet; the last one does, provided the sender has exited. An empty interval while the
    // sender still runs is taken as a pause.
    for (;;) {
        std::optional<kit::RawMsg> msg = queue->wait_for(MSG_JBE_INTERVAL, 3000);
        ASSERT_TRUE(msg.has_value()) << "after " << intervals.size() << " intervals:\n" << ethmon->out();
        EXPECT_EQ(msg->length, 37);
        EXPECT_EQ(msg->ctrl[0], 2);
        EXPECT_EQ(msg->ctrl[1], 0);
        EXPECT_EQ(msg->ctrl[2], 3);
        JbeInterval r = decode_jbe_interval(*msg);
        intervals.push_back(r);
        if (r.packets > 0)
            ++with_packets;
        else if (with_packets > 0 && !sender->running())
            break;
        // Bounds the loop in case packets keep coming or the sender does not exit.
        ASSERT_LT(intervals.size(), 30u) << "the stream did not end";
    }
    // Two seconds of audio cannot fit into a single one-second interval.
    EXPECT_GE(with_packets, 2);
    int seen = 0;
    for (const JbeInterval& r : intervals) {
        seen += r.packets;
        EXPECT_EQ(r.lost, 0u) << r;
    }
    std::vector<pid_t> threads = other_threads(ethmon->pid());
    ASSERT_FALSE(threads.empty());
    // kill() addresses the whole process and lets the kernel choose the thread; tgkill delivers
    // the signal to exactly this one, which is not the main thread.
    syscall(SYS_tgkill, ethmon->pid(), threads.back(), SIGTERM);
    std::optional<int> status = ethmon->wait(5000);
    ASSERT_TRUE(status.has_value()) << ethmon->out();
    EXPECT_EQ(*status, 0);
    EXPECT_NE(ethmon->out().find("Terminated gracefully - bye"), std::string::npos);

    // SIGINT lets dumpcap finish its file, and the wait makes sure that it is complete before
    // tshark reads it.
    capture.signal(SIGINT);
    ASSERT_TRUE(capture.wait(15000).has_value());
    std::string failure;
    std::vector<oracle::TsharkChunk> chunks = oracle::tshark_chunks(capture_file, 5004, &failure);
    ASSERT_FALSE(chunks.empty()) << failure;
    // korva_ethmon saw every packet of the stream that tshark saw.
    int captured = 0;
    for (const oracle::TsharkChunk& chunk : chunks)
        captured += chunk.packets;
    // Equality is a fair demand because both captures were running before the first packet was
    // sent.
    EXPECT_EQ(seen, captured);
    // The replay needs the destination address that the captured packets carry, so its second byte
    // is set to 77 before the file is replayed. The result is then compared with tshark chunk by
    // chunk, beyond the bare total.
    tEthmonParams params = rtp_test::stream_params();
    params.a1bDstAddr[1] = 77;
    oracle::expect_like_tshark(oracle::replay_pcap(capture_file, params), chunks, false);
}

TEST_F(EthmonLive, AnotherModuleCapturesButSendsNothing)
{
    std::unique_ptr<kit::Program> ethmon = start_ethmon("-m1");
    std::unique_ptr<kit::Program> sender = start_sender(2);
    // The quiet time is longer than the two seconds of audio, so a report sent during the stream
    // would be noticed.
    EXPECT_TRUE(queue->quiet(2500));
    ethmon->signal(SIGTERM);
    std::optional<int> status = ethmon->wait(5000);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 0);
    // Lets the sender end by itself before the namespaces are taken down; its exit status does not
    // matter here.
    sender->wait(10000);
}

} // namespace
