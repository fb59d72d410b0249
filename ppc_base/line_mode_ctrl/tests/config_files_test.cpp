// The configuration files, byte for byte against golden files, written
// under a private board root; and the removal of account and resolver
// lines, which takes a line mode's own lines only.
#include "board_kit.h"
#include "config_builder.h"
#include "config_files/lmc_config_files.h"
#include "named_rows.h"
#include "records/lmc_records.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>

using lmc_test::LineConfig;
using lmc_test::LineConfigExt;

namespace {

// The base configuration of the tests; a row changes single fields on the returned copy. The
// addresses all differ, so a writer that takes the wrong field shows in the golden file. The lease
// time lies above 2147483647: printed as a signed 32-bit number it would come out as -294967296.
LineConfig configured(uint8_t line_mode, uint8_t protocol)
{
    LineConfig c(line_mode, protocol);
    c.byte(CFG_VPI, 8).le16(CFG_VCI, 35);
    c.text(CFG_PPP_USER, CFG_PPP_USER_LEN, "anna@isp.example").text(CFG_PPP_PASSWORD, CFG_PPP_PASSWORD_LEN, "s3cret");
    c.address(CFG_LAN_ADDR, {192, 168, 10, 1}).address(CFG_LAN_MASK, {255, 255, 255, 0}).address(CFG_LAN_GW, {192, 168, 10, 254});
    c.address(CFG_POOL_START, {192, 168, 10, 100}).address(CFG_POOL_END, {192, 168, 10, 150});
    c.address(CFG_DNS1, {198, 51, 100, 53}).address(CFG_DNS2, {198, 51, 100, 54});
    c.le32(CFG_LEASE_TIME, 4000000000u);
    return c;
}

// The rows are built before any test has its board root, so the write is kept as a function and
// runs only inside the test body.
struct GoldenCase : kit::NamedRow {
    const char* file; // board path
    std::function<void()> write;
};

// Stores the configuration in record 1 as an accepted activation leaves it.
void record(const LineConfig& config, const LineConfigExt& ext = LineConfigExt(), uint32_t pppoe_if = IF_NONE)
{
    // The order matters: the current record has to be chosen before the store, which writes into
    // it, and pppoe_if is set after the reset so that the reset cannot undo it. Index 1 goes with
    // the /home/line_mode_1 paths used below.
    lmc_init();
    pLineMode = &tLineMode[1];
    lmc_test::store(config, ext);
    lmc_reset_line_mode();
    pLineMode->pppoe_if = pppoe_if;
}

// One call to the writer yields ppp_options and both secrets files, so the rows for all three go
// through here and differ only in the file they read back.
void options(const LineConfig& config, const LineConfigExt& ext = LineConfigExt(), uint32_t pppoe_if = IF_NONE)
{
    record(config, ext, pppoe_if);
    lmc_write_ppp_options();
}

void udhcpd(const LineConfig& config)
{
    record(config);
    lmc_write_udhcpd_file();
}

void igmpproxy(const LineConfig& config, const LineConfigExt& ext = LineConfigExt())
{
    record(config, ext);
    lmc_write_igmpproxy_conf();
}

// The record keeps addresses with the last octet first: {203, 0, 113, 1} is stored as 1, 113, 0,
// 203.
void set_addr(uint8_t* field, std::array<uint8_t, 4> dotted)
{
    for (int i = 0; i < 4; ++i)
        field[i] = dotted[3 - i];
}

// A row's name is also the name of its golden file, so renaming a row means renaming that file
// too. Rows with the same writer differ in few inputs, which lets a changed golden file be traced
// to the line mode, protocol, VLAN or interface behind it.
const GoldenCase golden_cases[] = {
    {"PppoeAdsl", "/home/line_mode_1/ppp_options", [] { options(configured(11, PROT_PPPOE), {}, IF_NAS0); }},
    {"PppoeEthernetLanVlan", "/home/line_mode_1/ppp_options",
     [] { options(configured(14, PROT_PPPOE), LineConfigExt().lan_vlan(7, 1).wan_vlan(9, 0), IF_ETH0); }},
    {"PppoeVdslWanVlan", "/home/line_mode_1/ppp_options",
     [] { options(configured(36, PROT_PPPOE), LineConfigExt().lan_vlan(7, 1).wan_vlan(9, 0), IF_ETH1); }},
    {"PppoaVcEncapsulation", "/home/line_mode_1/ppp_options",
     [] { options(configured(11, PROT_PPPOA).byte(CFG_ENCAPS, 1)); }},
    {"PppoaRouterLlc", "/home/line_mode_1/ppp_options", [] { options(configured(12, PROT_PPPOA)); }},
    {"Pptp", "/home/line_mode_1/ppp_options", [] { options(configured(14, PROT_PPTP), {}, IF_ETH0); }},
    {"PppOtherProtocol", "/home/line_mode_1/ppp_options", [] { options(configured(14, PROT_IP)); }},
    {"PapSecrets", "/etc/ppp/pap-secrets", [] { options(configured(11, PROT_PPPOE), {}, IF_NAS0); }},
    {"ChapSecrets", "/etc/ppp/chap-secrets", [] { options(configured(11, PROT_PPPOE), {}, IF_NAS0); }},
    {"UdhcpdRouter", "/etc/udhcpd.conf",
     [] { udhcpd(configured(25, PROT_PPPOE).text(CFG_DOMAIN, CFG_DOMAIN_LEN, "home.example")); }},
    {"UdhcpdEthernet", "/etc/udhcpd.conf", [] { udhcpd(configured(14, PROT_IP)); }},
    {"UdhcpdOtherLineMode", "/etc/udhcpd.conf", [] { udhcpd(configured(13, PROT_IP)); }},
    {"DnsproxyConfiguredServer", "/etc/dnsproxy.conf",
     [] {
         record(configured(12, PROT_IPOA));
         lmc_write_dnsproxy_file();
     }},
    {"DnsproxyPppServer", "/etc/dnsproxy.conf",
     [] {
         record(configured(12, PROT_PPPOE));
         pLineMode->pppd.program = 4242;
         set_addr(pLineMode->ppp_dns1, {203, 0, 113, 1});
         lmc_write_dnsproxy_file();
     }},
    {"DnsproxyPppWithWanAlias", "/etc/dnsproxy.conf",
     [] {
         record(configured(12, PROT_PPPOE));
         pLineMode->pppd.program = 4242;
         // The only input that differs from the row above, so any difference between the two
         // golden files comes from it.
         pLineMode->wan_alias = 1;
         set_addr(pLineMode->ppp_dns1, {203, 0, 113, 1});
         lmc_write_dnsproxy_file();
     }},
    {"DnsproxyLeaseServer", "/etc/dnsproxy.conf",
     [] {
         record(configured(25, PROT_EOA));
         pLineMode->dhcpc[DHCP_WAN_CLIENT].program = 4243;
         set_addr(pLineMode->dhcp[DHCP_WAN_CLIENT].dns1, {203, 0, 113, 2});
         lmc_write_dnsproxy_file();
     }},
    {"IgmpproxyPppoe", "/etc/igmpproxy.conf", [] { igmpproxy(configured(12, PROT_PPPOE)); }},
    {"IgmpproxyIpoa", "/etc/igmpproxy.conf", [] { igmpproxy(configured(12, PROT_IPOA)); }},
    {"IgmpproxyIpLineMode25WanVlan", "/etc/igmpproxy.conf",
     [] { igmpproxy(configured(25, PROT_IP), LineConfigExt().wan_vlan(12, 0)); }},
    {"IgmpproxyIpOtherLineMode", "/etc/igmpproxy.conf", [] { igmpproxy(configured(12, PROT_IP)); }},
    {"IgmpproxyEoaBothVlans", "/etc/igmpproxy.conf",
     [] { igmpproxy(configured(12, PROT_EOA), LineConfigExt().wan_vlan(12, 0).lan_vlan(3, 0)); }},
    {"IgmpproxyNoUpstream", "/etc/igmpproxy.conf", [] { igmpproxy(configured(12, PROT_NO_PROT)); }},
};

class Golden : public testing::TestWithParam<GoldenCase> {
protected:
    // gtest makes a new fixture for each row, so the root is in place before the body runs and
    // goes away with the row.
    kit::BoardRoot root;
};

std::string golden_path(const std::string& name) { return std::string(KORVA_GOLDEN_DIR) + "/" + name + ".txt"; }

} // namespace

// KORVA_UPDATE_GOLDEN=1 writes the golden files anew, to be read through
// before they are committed.
TEST_P(Golden, FileMatches)
{
    const GoldenCase& c = GetParam();
    std::filesystem::create_directories(root("/home/line_mode_1"));
    c.write();
    std::string written = kit::read_file(root(c.file));
    // The stream is a temporary and closes at the end of this statement, so the comparison below
    // already reads the new file. In this mode the test therefore compares the output with itself
    // and proves nothing about its content.
    if (std::getenv("KORVA_UPDATE_GOLDEN") != nullptr)
        std::ofstream(golden_path(c.name)) << written;
    EXPECT_EQ(written, kit::read_file(golden_path(c.name)));
}

INSTANTIATE_TEST_SUITE_P(LineModeCtrl, Golden, testing::ValuesIn(golden_cases), kit::RowName());

namespace {

class ConfigFiles : public testing::Test {
protected:
    // Leaves record 1 holding a PPPoE account, so the tests can call the secrets writer and the
    // removal directly.
    void SetUp() override
    {
        std::filesystem::create_directories(root("/home/line_mode_1"));
        record(configured(11, PROT_PPPOE), {}, IF_NAS0);
    }
    void write(const std::string& file, const std::string& text) { std::ofstream(root(file)) << text; }
    mode_t mode_of(const std::string& file)
    {
        // Zeroed first: if stat fails, the mode reads as 0 and the comparison with 0600 fails
        // instead of using stray memory.
        struct stat st {};
        stat(root(file).c_str(), &st);
        return st.st_mode & 07777;
    }
    kit::BoardRoot root;
};

} // namespace

TEST_F(ConfigFiles, SecretsAreForTheOwnerOnly)
{
    // The file exists beforehand and is readable by everyone, so creating new files with a tight
    // mode is not enough: the writer has to narrow an existing one. The modes are checked again
    // after the removal, which changes the same files.
    write("/etc/ppp/pap-secrets", "\"other\" * \"x\"\n");
    chmod(root("/etc/ppp/pap-secrets").c_str(), 0644);
    lmc_write_ppp_options();
    EXPECT_EQ(mode_of("/etc/ppp/pap-secrets"), 0600u);
    EXPECT_EQ(mode_of("/etc/ppp/chap-secrets"), 0600u);
    lmc_remove_ppp_secrets();
    EXPECT_EQ(mode_of("/etc/ppp/pap-secrets"), 0600u);
    EXPECT_EQ(mode_of("/etc/ppp/chap-secrets"), 0600u);
}

// The account's lines go; a longer name that holds it, and a line that
// merely mentions it, stay.
TEST_F(ConfigFiles, RemovalTakesTheAccountsOwnLinesOnly)
{
    // Each line defeats a looser match: the name as a prefix, as another account's password, in a
    // comment, and as a suffix. The last line puts the quoted name behind 300 characters, where a
    // reader that takes lines in fixed-size pieces could mistake it for the start of a line.
    std::string others = "\"anna@isp.example.org\" * \"a\"\n"
                         "\"bob\" * \"anna@isp.example\"\n"
                         "# anna@isp.example\n"
                         "\"xanna@isp.example\" * \"c\"\n" +
                         std::string(300, 'l') + " \"anna@isp.example\" * \"long\"\n";
    write("/etc/ppp/pap-secrets", others);
    write("/etc/ppp/chap-secrets", others);
    // Written twice, as when a line comes up again without a removal in between; one removal must
    // still leave none of the account's lines.
    lmc_write_ppp_options();
    lmc_write_ppp_options();
    lmc_remove_ppp_secrets();
    EXPECT_EQ(kit::read_file(root("/etc/ppp/pap-secrets")), others);
    EXPECT_EQ(kit::read_file(root("/etc/ppp/chap-secrets")), others);
}

// An empty name is a prefix and a substring of every line, so a match without the quotes would
// empty the file. The account's own line is the one that starts with the empty quoted name.
TEST_F(ConfigFiles, RemovalForAnEmptyUserNameTakesOnlyItsOwnLine)
{
    write("/etc/ppp/pap-secrets", "\"anna\" * \"a\"\n\"bob\" * \"b\"\n");
    lmc_test::store(configured(11, PROT_PPPOE).text(CFG_PPP_USER, CFG_PPP_USER_LEN, ""));
    lmc_write_ppp_options();
    EXPECT_EQ(kit::read_file(root("/etc/ppp/pap-secrets")), "\"anna\" * \"a\"\n\"bob\" * \"b\"\n\"\" * \"s3cret\"\n");
    lmc_remove_ppp_secrets();
    EXPECT_EQ(kit::read_file(root("/etc/ppp/pap-secrets")), "\"anna\" * \"a\"\n\"bob\" * \"b\"\n");
}

namespace {

// The file's text at three points: before the append, after it, and after the removal of the same
// two servers.
struct ResolvCase : kit::NamedRow {
    std::array<uint8_t, 4> one; // dotted order
    std::array<uint8_t, 4> two;
    const char* before;
    const char* after_append;
    const char* after_removal;
};

const ResolvCase resolv_cases[] = {
    {"TwoServers", {10, 0, 0, 1}, {10, 0, 0, 2}, "", "nameserver 10.0.0.1\nnameserver 10.0.0.2\n", ""},
    {"SecondOnly", {0, 0, 0, 0}, {10, 0, 0, 2}, "", "nameserver 10.0.0.2\n", ""},
    {"NoServer", {0, 0, 0, 0}, {0, 0, 0, 0}, "nameserver 0.0.0.0\n", "nameserver 0.0.0.0\n", "nameserver 0.0.0.0\n"},
    {"LongerAddressStays", {10, 0, 0, 1}, {0, 0, 0, 0}, "nameserver 10.0.0.10\nnameserver 110.0.0.1\n",
     "nameserver 10.0.0.10\nnameserver 110.0.0.1\nnameserver 10.0.0.1\n", "nameserver 10.0.0.10\nnameserver 110.0.0.1\n"},
    {"ZeroAddressLineStays", {0, 0, 0, 0}, {10, 0, 0, 2}, "nameserver 0.0.0.0\nsearch x\n",
     "nameserver 0.0.0.0\nsearch x\nnameserver 10.0.0.2\n", "nameserver 0.0.0.0\nsearch x\n"},
    {"EveryCopyOfTheServerGoes", {10, 0, 0, 1}, {0, 0, 0, 0}, "nameserver 10.0.0.1 \n",
     "nameserver 10.0.0.1 \nnameserver 10.0.0.1\n", ""},
};

class Resolv : public testing::TestWithParam<ResolvCase> {
protected:
    kit::BoardRoot root;
};

} // namespace

TEST_P(Resolv, AppendAndRemove)
{
    const ResolvCase& c = GetParam();
    std::ofstream(root("/etc/resolv.conf")) << c.before;
    // The functions under test take the record's byte order, so the dotted {10, 0, 0, 1} is passed
    // as 1, 0, 0, 10.
    uint8_t one[4], two[4];
    set_addr(one, c.one);
    set_addr(two, c.two);
    lmc_append_resolv_conf(one, two);
    EXPECT_EQ(kit::read_file(root("/etc/resolv.conf")), c.after_append);
    lmc_remove_resolv_conf_entries(one, two);
    EXPECT_EQ(kit::read_file(root("/etc/resolv.conf")), c.after_removal);
}

INSTANTIATE_TEST_SUITE_P(LineModeCtrl, Resolv, testing::ValuesIn(resolv_cases), kit::RowName());
