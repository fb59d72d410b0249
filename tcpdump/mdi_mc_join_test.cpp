// The multicast join of the manual MDI mode inside side 0 of a namespace
// pair: which interfaces join the group, read from that namespace's own
// /proc/net/igmp. A second veth pair made after the row's interface, up and
// with an address, joins last: once it shows the group, the row's
// interface has had its turn.
#include "mdi_analysis.h"

#include "board_build.h"
#include "board_kit.h"
#include "named_rows.h"
#include "net_namespaces.h"

#include <gtest/gtest.h>
#include <memory>
#include <ostream>
#include <sstream>
#include <unistd.h>

namespace {

const uint8_t GROUP[4] = {1, 1, 0, 239}; // 239.0.1.1, last octet first
constexpr const char* GROUP_HEX = "010100EF";

// True when /proc/net/igmp of this namespace lists the group on the device.
bool joined_on(const std::string& device)
{
    std::istringstream igmp(kit::read_file("/proc/net/igmp"));
    std::string line;
    bool in_device = false;
    while (std::getline(igmp, line)) {
        if (!line.empty() && line[0] != '\t') {
            std::istringstream words(line);
            std::string index;
            std::string name;
            words >> index >> name;
            in_device = name == device;
        } else if (in_device && line.find(GROUP_HEX) != std::string::npos) {
            return true;
        }
    }
    return false;
}

struct JoinRow : kit::NamedRow {
    const char* iface;
    bool keep_address;
    bool up;
    bool joined;
};

const JoinRow join_rows[] = {
    {"UpWithAddress", "eth0", true, true, true},
    {"NasUpWithoutAddress", "nas0", false, true, true},
    {"EthUpWithoutAddress", "eth1", false, true, false},
    {"DownWithAddress", "eth2", true, false, false},
};

class MdiJoin : public testing::TestWithParam<JoinRow> {
protected:
    void ip(const std::vector<std::string>& args)
    {
        std::vector<std::string> words = net->exec_words(0);
        words.push_back("/usr/sbin/ip");
        kit::Program program(words, args);
        ASSERT_EQ(program.wait(10000), 0) << program.err();
    }
    kit::BoardRoot root;
    std::unique_ptr<kit::NetnsPair> net;
};

TEST_P(MdiJoin, JoinsOnUpInterfacesWithAnAddressOrNamedNas)
{
    const JoinRow& row = GetParam();
    if (kit::board_emulated())
        GTEST_SKIP() << "qemu-user does not translate the MCAST_JOIN_GROUP socket option";
    net = std::make_unique<kit::NetnsPair>(row.iface, "peer0");
    if (!net->made())
        GTEST_SKIP() << net->failure();
    if (!row.keep_address)
        ip({"addr", "flush", "dev", row.iface});
    if (!row.up)
        ip({"link", "set", row.iface, "down"});
    ip({"link", "add", "zz0", "type", "veth", "peer", "name", "zz1"});
    ip({"addr", "add", "10.78.0.1/24", "dev", "zz0"});
    ip({"link", "set", "zz0", "up"});
    ip({"link", "set", "zz1", "up"});
    kit::NetnsPair* pair = net.get();
    std::string iface = row.iface;
    kit::ChildResult child = kit::run_in_child([pair, iface] {
        if (!pair->enter(0))
            _exit(2);
        auto a = std::make_unique<tMdiAnalysis>();
        if (mdi_join_mc_group_on_all_ifaces(*a, GROUP, 5600) != 0)
            _exit(3);
        if (!kit::eventually([] { return joined_on("zz0"); }, 10000))
            _exit(4);
        bool joined = joined_on(iface);
        mdi_join_stop();
        // Leaving the groups closes the sockets.
        if (joined_on("zz0"))
            _exit(5);
        _exit(joined ? 10 : 11);
    });
    EXPECT_EQ(child.status, row.joined ? 10 : 11) << child.err;
}

INSTANTIATE_TEST_SUITE_P(Interfaces, MdiJoin, testing::ValuesIn(join_rows), kit::RowName());

TEST(MdiJoinSettings, PortZeroOrAGroupTooShortStartsNoThread)
{
    auto a = std::make_unique<tMdiAnalysis>();
    EXPECT_EQ(mdi_join_mc_group_on_all_ifaces(*a, GROUP, 0), -1);
    const uint8_t none[4] = {0, 0, 0, 0};
    EXPECT_EQ(mdi_join_mc_group_on_all_ifaces(*a, none, 5600), -1);
    // Nothing to end.
    mdi_join_stop();
}

} // namespace
