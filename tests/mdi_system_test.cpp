// The MDI test end to end: the controller simulator brings an Ethernet line
// mode up and starts an MDI test; test_ctrl asks line_mode_ctrl, which asks
// the capture task, whose worker joins the group on the line's eth0 and
// measures a live MPEG-TS stream that side 1 of a namespace pair sends;
// its results come back through test_ctrl to the controller, and the stop
// gives the summary and the test result. ctrlhost runs in side 0.
#include "board_build.h"
#include "board_devices.h"
#include "board_kit.h"
#include "byte_order.h"
#include "controller_frames.h"
#include "ctrlsim_log.h"
#include "msg_types.h"
#include "net_namespaces.h"
#include "standin_kit.h"

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <thread>

namespace {

using kit::Bytes;

constexpr uint16_t MDI_PORT = 5500;
constexpr uint8_t TYPE_MDI = 18;

// The scenario's line up steps: the Ethernet line mode of line_mode.txt.
std::string line_up_steps()
{
    std::string scenario = kit::read_file(std::string(KORVA_SOURCE_DIR) + "/board/scenarios/line_mode.txt");
    size_t end = scenario.find("expect 7 10\n");
    return end == std::string::npos ? "" : scenario.substr(0, end + 12);
}

class MdiSystem : public testing::Test {
protected:
    void SetUp() override
    {
        if (const char* why = kit::live_capture_unavailable())
            GTEST_SKIP() << why;
        net = std::make_unique<kit::NetnsPair>("eth0", "lan0");
        if (!net->made())
            GTEST_SKIP() << net->failure();
        std::string conf = root("/proc/sys/net/ipv4/conf/all");
        ASSERT_EQ(std::system(("mkdir -p " + conf + " && : > " + conf + "/force_igmp_version").c_str()), 0);
    }

    void TearDown() override
    {
        stream_done = true;
        if (stream.joinable())
            stream.join();
        if (ctrlhost && ctrlhost->running()) {
            ctrlhost->signal(SIGTERM);
            EXPECT_EQ(ctrlhost->wait(5000), 0);
        }
    }

    // Seven transport packets a datagram (PID 0x100, counters in
    // sequence), 100 datagrams a second, until the test is over.
    void start_stream()
    {
        stream = std::thread([this] {
            uint8_t cc = 0;
            auto seven_packets = [&cc](int, std::vector<uint8_t>& payload) {
                for (size_t k = 0; k < 7; ++k) {
                    uint8_t* ts = payload.data() + 188 * k;
                    memset(ts, 0xa5, 188);
                    ts[0] = 0x47;
                    ts[1] = 0x01;
                    ts[2] = 0x00;
                    ts[3] = uint8_t(0x10 | (cc++ & 0x0f));
                }
            };
            while (!stream_done)
                net->send_udp_datagrams(1, "239.1.2.3", MDI_PORT, 50, 7 * 188, 10000, seven_packets);
        });
    }

    kit::BoardRoot root;
    kit::DevHost host;
    kit::Standins standins{root("/var/standins.log")};
    std::unique_ptr<kit::NetnsPair> net;
    std::unique_ptr<kit::Program> ctrlhost;
    std::thread stream;
    std::atomic<bool> stream_done{false};
};

} // namespace

TEST_F(MdiSystem, LiveStreamResultsReachTheControllerAndTheStopSumsThemUp)
{
    ASSERT_TRUE(host.serving());
    std::string steps = line_up_steps();
    ASSERT_FALSE(steps.empty());
    Bytes start = kit::test_start_body(TYPE_MDI);
    start[1] = 1; // the given stream
    put_le16(start.data() + 2, 0);
    const uint8_t group[4] = {3, 2, 1, 239};
    memcpy(start.data() + 4, group, 4);
    put_le16(start.data() + 8, MDI_PORT);
    const Bytes test_0_1{MSG_TYPE_ID_TEST, 0, 1};
    steps += kit::send_step(MSG_TEST_START, test_0_1, start);
    steps += "expect 171 20\nexpect 171 5\n";
    steps += kit::send_step(MSG_TEST_STOP, test_0_1, {});
    steps += "expect 175 5\nexpect 11 5\nsend 6 1 0 8\nexpect 8 10\nsend 104 0 0 0\nexpect 105\n";

    std::vector<std::string> words = net->exec_words(0);
    for (const std::string& word : kit::board_command("ctrlhost"))
        words.push_back(word);
    ctrlhost = std::make_unique<kit::Program>(words, std::vector<std::string>{"12345678901234567890"});
    start_stream();
    kit::CtrlsimResult sim = kit::run_ctrlsim(steps, 60000);
    stream_done = true;
    EXPECT_EQ(sim.status, 0) << sim.err << sim.out << ctrlhost->err();
    EXPECT_NE(sim.out.find("171 MSG_MDI_RESULT  tCtrl 2 0 1  valid 1, group 239.1.2.3, port 5500"),
              std::string::npos)
        << sim.out;
    size_t summary = sim.out.find("175 MSG_MDI_SUMMARY  tCtrl 2 0 1  results ");
    EXPECT_NE(summary, std::string::npos) << sim.out;
    EXPECT_NE(sim.out.find("group 239.1.2.3, port 5500", summary), std::string::npos) << sim.out;
    size_t result = sim.out.find(kit::from_linux(MSG_TEST_RESULT, test_0_1, {0, 6, 1, 0, 0, 0, 0, 0}));
    EXPECT_NE(result, std::string::npos) << sim.out;
    EXPECT_LT(summary, result);
    EXPECT_EQ(ctrlhost->wait(8000), 0) << ctrlhost->err() << ctrlhost->out();
}
