// A DHCP lease for real: Debian's udhcpd serves one network namespace of a
// veth pair; line_mode_ctrl runs in the other, where its supervisor starts
// udhcpc (busybox's, in the stand-in's place) with the board's command line
// and the board's client script, /etc/udhcpc.script below the board root.
// The script's msginject commands bring the lease to the task, the task
// takes it into the line and the resolver file, releases it at the
// deactivation and stops the client by the pid it stored.
#include "lmc_fixture.h"

#include "board_build.h"
#include "byte_order.h"
#include "msg_types.h"
#include "net_namespaces.h"
#include "records/lmc_records.h"

#include <fstream>
#include <unistd.h>

using kit::Bytes;
using lmc_test::LineConfig;
using lmc_test::LineConfigExt;

namespace {

const Bytes POOL_START = {10, 77, 0, 100};
const uint8_t POOL_SIZE = 20;

bool busybox_installed()
{
    for (const char* path : {"/bin/busybox", "/usr/bin/busybox"})
        if (access(path, X_OK) == 0)
            return true;
    return false;
}

std::string dotted(const uint8_t* last_octet_first)
{
    return std::to_string(last_octet_first[3]) + "." + std::to_string(last_octet_first[2]) + "." +
           std::to_string(last_octet_first[1]) + "." + std::to_string(last_octet_first[0]);
}

class DhcpRoundTrip : public lmc_test::LineModeTask {
protected:
    void SetUp() override
    {
        if (!busybox_installed())
            GTEST_SKIP() << "busybox (udhcpc, udhcpd) is not installed; scripts/setup installs it";
        // udhcpc's interface in Ethernet line mode 14 is eth0.
        net = std::make_unique<kit::NetnsPair>("", "eth0");
        if (!net->made())
            GTEST_SKIP() << net->failure();
        std::ofstream(root("/var/udhcpd-peer.conf"))
            << "start 10.77.0.100\nend 10.77.0." << 100 + POOL_SIZE - 1 << "\ninterface " << net->ifname(0)
            << "\nlease_file " << root("/var/udhcpd-peer.leases") << "\npidfile " << root("/var/udhcpd-peer.pid")
            << "\noption subnet 255.255.255.0\noption router 10.77.0.1\noption dns 10.77.0.53 10.77.0.54\n"
               "option lease 600\n";
        std::vector<std::string> command = net->exec_words(0);
        command.push_back("busybox");
        std::vector<std::string> args = {"udhcpd", "-f", root("/var/udhcpd-peer.conf")};
        server = std::make_unique<kit::Program>(command, args);
        kit::install_board_file("/etc/udhcpc.script");
        standins.set("udhcpc", "RUN", "busybox");
    }

    void TearDown() override
    {
        LineModeTask::TearDown();
        server.reset();
        net.reset();
    }

    std::unique_ptr<kit::NetnsPair> net;
    std::unique_ptr<kit::Program> server;
    kit::BoardProgramsInPath board_programs;
};

LineConfig lan_client_config()
{
    LineConfig c(14, PROT_IP);
    c.byte(CFG_LAN_IP_MODE, DHCP_CLIENT);
    c.address(CFG_LAN_ADDR, {192, 168, 1, 1}).address(CFG_LAN_MASK, {255, 255, 255, 0}).address(CFG_LAN_GW, {192, 168, 1, 254});
    c.address(CFG_DNS1, {198, 51, 100, 53});
    c.le16(CFG_LAN_LEASE_WAIT, 20);
    return c;
}

TEST_F(DhcpRoundTrip, LeaseFromUdhcpdReachesTheLineAndIsReleased)
{
    const kit::NetnsPair* pair = net.get();
    start([pair] {
        if (!pair->enter(1))
            end_process(2);
    });
    send(MSG_LINE_CONFIG, lan_client_config().bytes, 0);
    LineConfigExt ext;
    ext.option_text(EXT_OPTION_V, "KORVA").option_text(EXT_OPTION_W, "KORVA").option_text(EXT_OPTION_X, "KORVA");
    ext.byte(EXT_OPTION_Y, 78).option_text(EXT_OPTION_Z, "KORVA");
    send(MSG_LINE_CONFIG_EXT, ext.bytes, 0);

    auto lease = drv.wait_for(MSG_DHCP_LEASE, 30000);
    ASSERT_TRUE(lease) << task->err() << server->err();
    ASSERT_EQ(lease->body.size(), 27u);
    const uint8_t* b = lease->body.data();
    EXPECT_EQ(Bytes(b, b + 3), (Bytes{IF_ETH0, 0, 0}));
    EXPECT_EQ(Bytes(b + 4, b + 7), (Bytes{0, 77, 10}));
    EXPECT_GE(b[3], POOL_START[3]);
    EXPECT_LT(b[3], POOL_START[3] + POOL_SIZE);
    EXPECT_EQ(Bytes(b + 7, b + 15), (Bytes{0, 255, 255, 255, 1, 0, 77, 10}));
    EXPECT_EQ(get_le32(b + 15), 600u);
    EXPECT_EQ(Bytes(b + 19, b + 27), (Bytes{53, 0, 77, 10, 54, 0, 77, 10}));
    EXPECT_EQ(kit::read_file(root("/etc/resolv.conf")), "nameserver 10.77.0.53\nnameserver 10.77.0.54\n");

    auto up = drv.wait_for(MSG_LINE_UP, 10000);
    ASSERT_TRUE(up) << task->err();
    auto udhcpc = standins.wait_for_run("udhcpc");
    ASSERT_TRUE(udhcpc);
    EXPECT_EQ(kit::joined(udhcpc->argv),
              "udhcpc -f -s /etc/udhcpc.script -i eth0 -x 0 -V KORVA -W KORVA -X KORVA -Y 78 -Z KORVA");
    std::vector<std::string> init_if_up;
    for (const kit::StandinRun& run : standins.runs())
        if (run.argv.size() > 5 && run.argv[0] == "init_if" && run.argv[1] == "UP")
            init_if_up = run.argv;
    ASSERT_FALSE(init_if_up.empty());
    EXPECT_EQ(init_if_up[5], dotted(b + 3)) << "init_if UP with the lease's address";
    EXPECT_EQ(init_if_up[7], "10.77.0.1") << "and its gateway";

    // The release (SIGUSR2 to the stored pid) makes the client run its
    // script's deconfig, on which the task stops it (SIGTERM).
    send(MSG_LINE_DEACTIVATE, {}, 0);
    auto shown = line_status(drv, 20000);
    ASSERT_TRUE(shown) << task->err();
    EXPECT_EQ(shown->body, (Bytes{1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(kit::read_file(root("/etc/resolv.conf")), "");
}

} // namespace
