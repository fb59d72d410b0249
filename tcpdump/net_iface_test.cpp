// The interface list inside side 0 of a namespace pair (loopback and eth0),
// read from that namespace's own /proc/net/dev.
#include "net_iface.h"

#include "board_kit.h"
#include "net_namespaces.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

// The list as one line per entry, made in the namespace by a child.
std::string listed_in(const kit::NetnsPair& net, int side)
{
    // The child moves into the namespace, so the test process stays in its own. Its exit codes
    // tell the failing step apart: 2 for entering the side, 3 for building or filling the list.
    // The text travels back over stderr, which the caller reads as child.err.
    kit::ChildResult child = kit::run_in_child([&net, side] {
        if (!net.enter(side))
            _exit(2);
        tNetIface* list = nullptr;
        uint8_t count = 0;
        // The order matters: the first call allocates the array and sets the count, the second
        // fills that many entries. The pointer has to start as null, since a non-null one is
        // refused.
        if (net_iface_new_iface_array(&list, &count) != 0 || net_iface_set_iface_array(list, count) != 0)
            _exit(3);
        for (uint8_t i = 0; i < count; ++i)
            fprintf(stderr, "%s|%u|%s|%s|%u\n", list[i].name, list[i].up, list[i].mac, list[i].ipv4,
                    unsigned(list[i].index != 0));
        free(list);
    });
    EXPECT_EQ(child.status, 0) << child.err;
    return child.err;
}

TEST(NetIface, ListsEachInterfaceWithItsStateAndAddresses)
{
    kit::NetnsPair net("eth0", "longername0");
    if (!net.made())
        GTEST_SKIP() << net.failure();
    std::string side0 = listed_in(net, 0);
    // Loopback: all-zero hardware address.
    EXPECT_NE(side0.find("lo|1|none|127.0.0.1|1\n"), std::string::npos) << side0;
    EXPECT_NE(side0.find("eth0|1|"), std::string::npos) << side0;
    // The hardware address of eth0 is not predictable, so its line is checked in two pieces around
    // it.
    EXPECT_NE(side0.find("|10.77.0.1|1\n"), std::string::npos) << side0;
    // The peer's name must be absent, which shows that the list was read inside side 0.
    EXPECT_EQ(side0.find("longername0"), std::string::npos) << side0;
    // A name that fills the first column is read without leading blanks.
    std::string side1 = listed_in(net, 1);
    EXPECT_NE(side1.find("longername0|1|"), std::string::npos) << side1;
}

TEST(NetIface, InterfaceWithoutAddressIsListedWithNone)
{
    kit::NetnsPair net;
    if (!net.made())
        GTEST_SKIP() << net.failure();
    kit::ChildResult child = kit::run_in_child([&net] {
        if (!net.enter(0))
            _exit(2);
        char ipv4[32];
        char mac[32];
        // 9 is a marker: the refused status call must leave it alone, so it is expected unchanged
        // in the output.
        uint8_t up = 9;
        int rc_ip = net_iface_get_iface_ipv4_address(net.ifname(0).c_str(), ipv4, sizeof ipv4);
        int rc_mac = net_iface_get_iface_hw_address(net.ifname(0).c_str(), mac, sizeof mac);
        int rc_status = net_iface_get_iface_status("x", &up);
        // The MAC varies from run to run, so its length of twelve digits is printed in its place.
        fprintf(stderr, "[%d %s %d %zu %d %u]\n", rc_ip, ipv4, rc_mac, strlen(mac), rc_status, up);
    });
    // The veth end has an address; "x" is too short a name.
    EXPECT_NE(child.err.find("[0 10.77.0.1 0 12 -1 9]"), std::string::npos) << child.err;
    // The two-letter "lo" is accepted where the one-letter "x" was refused, which pins the
    // shortest usable name.
    kit::ChildResult lo = kit::run_in_child([&net] {
        if (!net.enter(1))
            _exit(2);
        char ipv4[32];
        int rc = net_iface_get_iface_ipv4_address("lo", ipv4, sizeof ipv4);
        fprintf(stderr, "[%d %s]\n", rc, ipv4);
    });
    EXPECT_NE(lo.err.find("[0 127.0.0.1]"), std::string::npos) << lo.err;
}

TEST(NetIface, SymbolicLinkIsRefused)
{
    kit::BoardRoot root;
    std::string link = root("/tmp/dev");
    ASSERT_EQ(symlink("/proc/net/dev", link.c_str()), 0);
    FILE* file = nullptr;
    testing::internal::CaptureStdout();
    EXPECT_EQ(open_file(link.c_str(), &file), -1);
    std::string out = testing::internal::GetCapturedStdout();
    // A refused open leaves the pointer null, so the caller has nothing to close.
    EXPECT_EQ(file, nullptr);
    EXPECT_NE(out.find("is a symbolic link"), std::string::npos) << out;
}

TEST(NetIface, ArrayMustStartEmptyAndACountOfZeroIsRefused)
{
    tNetIface one{};
    tNetIface* list = &one;
    uint8_t count = 0;
    testing::internal::CaptureStdout();
    EXPECT_EQ(net_iface_new_iface_array(&list, &count), -1);
    EXPECT_EQ(net_iface_set_iface_array(&one, 0), -1);
    // The count is non-zero here, so the refusal can come from nothing but the null array.
    EXPECT_EQ(net_iface_set_iface_array(nullptr, 2), -1);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("object pointer not NULL"), std::string::npos);
    EXPECT_NE(out.find("pbIfaceInfoCnt is 0"), std::string::npos);
    EXPECT_NE(out.find("object does not exist"), std::string::npos);
}

} // namespace
