// The validation table: line mode x protocol x IP modes -> the interfaces
// of the counter report, or the cause of the refusal.
#include "config_builder.h"
#include "named_rows.h"
#include "records/lmc_records.h"

#include <functional>
#include <gtest/gtest.h>

using lmc_test::LineConfig;

namespace {

// A configuration with every address, pool, lease wait and account set, so
// that a case names only what it is about.
LineConfig full(uint8_t line_mode, uint8_t protocol)
{
    // The IP modes, the WAN alias and the NAT mode are not set here: the rows named Static rely on
    // what the constructor leaves, which the validation must take as static addresses without an
    // alias. A row that wants another mode says so through the helpers below or a further setter.
    LineConfig c(line_mode, protocol);
    c.address(CFG_LAN_ADDR, {192, 168, 1, 1}).address(CFG_LAN_MASK, {255, 255, 255, 0}).address(CFG_LAN_GW, {192, 168, 1, 254});
    c.address(CFG_POOL_START, {192, 168, 1, 100}).address(CFG_POOL_END, {192, 168, 1, 200});
    c.address(CFG_WAN_ADDR, {198, 51, 100, 7}).address(CFG_WAN_MASK, {255, 255, 255, 0});
    // Both waits must differ from 0, or turning a DHCP client on would by itself be refused, with
    // cause 13 on the LAN side and 19 on the WAN side.
    c.le16(CFG_LAN_LEASE_WAIT, 30).le16(CFG_WAN_LEASE_WAIT, 30);
    c.text(CFG_PPP_USER, CFG_PPP_USER_LEN, "user@isp").text(CFG_PPP_PASSWORD, CFG_PPP_PASSWORD_LEN, "secret");
    // The domain counts only when the LAN IP mode is DHCP_SERVER or DHCP_AUTO; with a static LAN
    // even a newline in it is accepted.
    c.text(CFG_DOMAIN, CFG_DOMAIN_LEN, "lan.example");
    return c;
}

// The helpers take the configuration by value and return the changed copy, so they nest in a table
// row: no(alias(full(11, PROT_PPPOE)), CFG_WAN_ADDR) first sets the alias byte, then zeroes the
// WAN address. The mode is not checked, so that rows can pass values such as 5 or 7 that the
// validation must refuse.
LineConfig lan(LineConfig c, uint8_t mode) { return c.byte(CFG_LAN_IP_MODE, mode); }
LineConfig wan(LineConfig c, uint8_t mode) { return c.byte(CFG_WAN_IP_MODE, mode); }
// Four zero bytes stand for an address that is not set. The offset may be that of any address
// field, the two ends of the pool included.
LineConfig no(LineConfig c, uint16_t addr_offset) { return c.address(addr_offset, {0, 0, 0, 0}); }
LineConfig alias(LineConfig c) { return c.byte(CFG_WAN_ALIAS, 1); }

// A row gives the stored configuration and what the record must hold after the validation. The
// defaults suit a refused configuration without an alias, so such a row can end after its cause.
struct ValidationCase : kit::NamedRow {
    LineConfig config;
    uint8_t cause; // 0: accepted
    // Order counts, as the list is compared slot by slot: PPPoE gives NAS0, PPP0 in line mode 11
    // but PPP0, NAS0, ETH0 in line mode 12.
    std::vector<uint32_t> counters = {};
    // Compared in refused rows too: with the alias set and the WAN address missing, cause 26 comes
    // with a flag of 1. With CFG_NAT_MODE at 1, line mode 12 must end with 0 although the
    // configuration asks for the alias.
    uint8_t wan_alias = 0;
    int wan_auto = -1; // expected auto flags; -1: not looked at
    int lan_auto = -1;
};

// The interface numbers as they must appear in counter_if. 0 is left out because it marks an
// unused slot.
enum : uint32_t { ETH0 = 1, NAS0 = 2, ATM0 = 3, PPP0 = 4, ETH1 = 5 };

// A refused row lists no counters, so all slots must be 0. Some rows hold two faults to fix the
// order of the checks: Router12LanIpMode4BeforeProtocol has protocol IP, which alone gives cause
// 2, and LAN IP mode 4, and must end with 25. Others hold a bad value that the line mode does not
// use and must be accepted, such as the quote in the PPP user of a bridge. When a check is added
// or moved, these rows show whether it acts too early or in too many line modes.
const ValidationCase validation_cases[] = {
    // ADSL over ATM.
    {"Adsl11Pppoe", full(11, PROT_PPPOE), 0, {NAS0, PPP0}},
    {"Adsl20Pppoa", full(20, PROT_PPPOA), 0, {PPP0}},
    {"Adsl11PppoeAliasWithWanAddress", alias(full(11, PROT_PPPOE)), 0, {NAS0, PPP0}, 1},
    {"Adsl11PppoeAliasWithoutWanAddress", no(alias(full(11, PROT_PPPOE)), CFG_WAN_ADDR), 26, {}, 1},
    {"Adsl21PppoaAliasWithoutWanAddress", no(alias(full(21, PROT_PPPOA)), CFG_WAN_ADDR), 26, {}, 1},
    {"Adsl11IpoaStatic", full(11, PROT_IPOA), 0, {ATM0}},
    {"Adsl11IpoaDhcpWan", wan(full(11, PROT_IPOA), DHCP_CLIENT), 25},
    {"Adsl11IpoaAliasWithoutLanAddress", no(alias(full(11, PROT_IPOA)), CFG_LAN_ADDR), 23, {}, 1},
    {"Adsl11IpoaWithoutWanAddress", no(full(11, PROT_IPOA), CFG_WAN_ADDR), 26},
    {"Adsl11EoaStatic", full(11, PROT_EOA), 0, {NAS0}},
    {"Adsl11EoaStaticWithoutWanAddress", no(full(11, PROT_EOA), CFG_WAN_ADDR), 26},
    {"Adsl20EoaAliasWithoutLanAddress", no(alias(full(20, PROT_EOA)), CFG_LAN_ADDR), 23, {}, 1},
    {"Adsl11EoaDhcpWan", wan(full(11, PROT_EOA), DHCP_CLIENT), 0, {NAS0}, 0, 0},
    {"Adsl11EoaDhcpWanWithoutLeaseWait", wan(full(11, PROT_EOA), DHCP_CLIENT).le16(CFG_WAN_LEASE_WAIT, 0), 19},
    {"Adsl11EoaWanIpMode2", wan(full(11, PROT_EOA), DHCP_SERVER), 25},
    {"Adsl11NoProt", full(11, PROT_NO_PROT), 0, {}},
    {"Adsl11Ip", full(11, PROT_IP), 2},
    {"Adsl21Pptp", full(21, PROT_PPTP), 2},
    {"Adsl11Protocol9", full(11, 9), 2},
    // ATM router: the LAN IP mode first, whatever the protocol.
    {"Router12PppoeStaticLan", full(12, PROT_PPPOE), 0, {PPP0, NAS0, ETH0}},
    {"Router12StaticLanWithoutAddress", no(full(12, PROT_PPPOE), CFG_LAN_ADDR), 23},
    {"Router12LanDhcpClient", lan(full(12, PROT_PPPOE), DHCP_CLIENT), 0, {PPP0, NAS0, ETH0}, 0, -1, 0},
    {"Router12LanDhcpClientWithoutLeaseWait", lan(full(12, PROT_PPPOE), DHCP_CLIENT).le16(CFG_LAN_LEASE_WAIT, 0), 13},
    {"Router25DhcpServer", lan(full(25, PROT_PPPOA), DHCP_SERVER), 0, {PPP0, ETH0}},
    {"Router12DhcpServerWithoutPoolEnd", no(lan(full(12, PROT_PPPOE), DHCP_SERVER), CFG_POOL_END), 24},
    {"Router25DhcpServerWithoutLanAddress", no(lan(full(25, PROT_PPPOE), DHCP_SERVER), CFG_LAN_ADDR), 27},
    {"Router12DhcpAuto", lan(full(12, PROT_EOA), DHCP_AUTO), 0, {NAS0, ETH0}, 0, -1, 1},
    {"Router12DhcpAutoWithoutPoolStart", no(lan(full(12, PROT_EOA), DHCP_AUTO), CFG_POOL_START), 24},
    {"Router12LanIpMode5", lan(full(12, PROT_PPPOE), 5), 25},
    {"Router12LanIpMode4BeforeProtocol", lan(full(12, PROT_IP), 4), 25},
    {"Router12Ip", full(12, PROT_IP), 2},
    {"Router25NoProt", full(25, PROT_NO_PROT), 2},
    {"Router12PppoeNatAliasWithoutWanAddress", no(alias(full(12, PROT_PPPOE)), CFG_WAN_ADDR), 26, {}, 1},
    {"Router12PppoeNatDisabledNoAlias", no(alias(full(12, PROT_PPPOE)), CFG_WAN_ADDR).byte(CFG_NAT_MODE, 1), 0,
     {PPP0, NAS0, ETH0}},
    {"Router12IpoaStatic", full(12, PROT_IPOA), 0, {ATM0, ETH0}},
    {"Router12IpoaDhcpWan", wan(full(12, PROT_IPOA), DHCP_CLIENT), 25},
    {"Router25IpoaWithoutWanAddress", no(full(25, PROT_IPOA), CFG_WAN_ADDR), 26},
    {"Router25EoaDhcpWan", wan(full(25, PROT_EOA), DHCP_CLIENT), 0, {NAS0, ETH0}, 0, 0},
    {"Router12EoaWanIpMode3", wan(full(12, PROT_EOA), DHCP_AUTO), 25},
    // ATM bridge and the line modes without steps of their own.
    {"Bridge13AnyProtocol", full(13, 9), 0, {NAS0, ETH0}},
    {"Bridge22Pppoe", full(22, PROT_PPPOE), 0, {NAS0, ETH0}},
    {"Bridge23WithoutAddresses", no(no(full(23, PROT_IP), CFG_LAN_ADDR), CFG_WAN_ADDR), 0, {NAS0, ETH0}},
    {"Mode28", full(28, PROT_NO_PROT), 0, {NAS0, ETH0}},
    {"Mode29", full(29, PROT_EOA), 0, {NAS0, ETH0}},
    // Ethernet.
    {"Eth14IpStatic", full(14, PROT_IP), 0, {ETH0}},
    {"Eth14IpDhcpServerWithoutPool", no(lan(full(14, PROT_IP), DHCP_SERVER), CFG_POOL_START), 24},
    {"Eth14IpLanIpMode7", lan(full(14, PROT_IP), 7), 25},
    {"Eth14PppoeIgnoresTheLanIpMode", no(lan(full(14, PROT_PPPOE), 7), CFG_LAN_ADDR), 0, {ETH0, PPP0}},
    {"Eth14PptpDhcpClient", lan(full(14, PROT_PPTP), DHCP_CLIENT), 0, {ETH0, PPP0}, 0, -1, 0},
    {"Eth14PptpWithoutLanAddress", no(full(14, PROT_PPTP), CFG_LAN_ADDR), 23},
    {"Eth14Pppoa", full(14, PROT_PPPOA), 2},
    {"Eth14NoProt", full(14, PROT_NO_PROT), 2},
    {"Eth15NoProt", full(15, PROT_NO_PROT), 0, {}},
    {"Eth15Pppoe", full(15, PROT_PPPOE), 2},
    // VDSL.
    {"Vdsl36PppoeIgnoresTheWanIpMode", no(wan(full(36, PROT_PPPOE), 9), CFG_WAN_ADDR), 0, {ETH1, PPP0}},
    {"Vdsl36IpStatic", full(36, PROT_IP), 0, {ETH1}},
    {"Vdsl36IpStaticWithoutWanAddress", no(full(36, PROT_IP), CFG_WAN_ADDR), 26},
    {"Vdsl36IpDhcpWan", wan(full(36, PROT_IP), DHCP_CLIENT), 0, {ETH1}, 0, 0},
    {"Vdsl36IpWanIpMode2", wan(full(36, PROT_IP), DHCP_SERVER), 25},
    {"Vdsl36Eoa", full(36, PROT_EOA), 2},
    {"Vdsl38AnyProtocol", full(38, 77), 0, {ETH1, ETH0}},
    // Line modes that are refused.
    {"Mode37", full(37, PROT_PPPOE), 1},
    {"Mode24", full(24, PROT_PPPOE), 1},
    {"Mode0", full(0, PROT_PPPOE), 1},
    {"Mode32", full(32, PROT_IP), 1},
    // Texts that go into the programs' files.
    {"PppUserWithQuote", full(11, PROT_PPPOE).text(CFG_PPP_USER, CFG_PPP_USER_LEN, "a\" * \"x"), 2},
    {"PppUserWithNewline", full(12, PROT_PPPOA).text(CFG_PPP_USER, CFG_PPP_USER_LEN, "a\nplugin x.so"), 2},
    {"PppPasswordWithBackslash", full(14, PROT_PPTP).text(CFG_PPP_PASSWORD, CFG_PPP_PASSWORD_LEN, "a\\"), 2},
    {"PppPasswordWithTab", full(36, PROT_PPPOE).text(CFG_PPP_PASSWORD, CFG_PPP_PASSWORD_LEN, "a\tb"), 2},
    {"PppUserFillsItsField", full(11, PROT_PPPOE).text(CFG_PPP_USER, CFG_PPP_USER_LEN, std::string(50, 'u')), 0,
     {NAS0, PPP0}},
    {"PppAccountUnusedInABridge", full(13, PROT_PPPOE).text(CFG_PPP_USER, CFG_PPP_USER_LEN, "a\"b"), 0, {NAS0, ETH0}},
    {"PppAccountUnusedWithIpoa", full(11, PROT_IPOA).text(CFG_PPP_USER, CFG_PPP_USER_LEN, "a\"b"), 0, {ATM0}},
    {"DomainWithNewline", lan(full(12, PROT_PPPOE), DHCP_SERVER).text(CFG_DOMAIN, CFG_DOMAIN_LEN, "x\noption router 1"),
     24},
    {"DomainWithDelete", lan(full(14, PROT_IP), DHCP_AUTO).text(CFG_DOMAIN, CFG_DOMAIN_LEN, "x\x7f"), 24},
    {"DomainUnusedWithStaticLan", full(12, PROT_PPPOE).text(CFG_DOMAIN, CFG_DOMAIN_LEN, "x\ny"), 0, {PPP0, NAS0, ETH0}},
};

class Validation : public testing::TestWithParam<ValidationCase> {
protected:
    // Each case starts from a fresh lmc_init() with record 0 selected, as the validation works on
    // the record that pLineMode points to.
    void SetUp() override
    {
        lmc_init();
        pLineMode = &tLineMode[0];
        // 9 is neither of the expected flag values 0 and 1, so a flag that the validation fails to
        // write shows up instead of passing by chance. The marks are set after lmc_init() so that
        // it cannot overwrite them.
        pLineMode->dhcp[0].auto_flag = pLineMode->dhcp[1].auto_flag = 9;
    }
};

} // namespace

TEST_P(Validation, CountersOrCause)
{
    const ValidationCase& c = GetParam();
    // The record must be selected before this call, which SetUp has done.
    lmc_test::store(c.config);
    bool accepted = lmc_validate_line_config();
    EXPECT_EQ(accepted, c.cause == 0);
    EXPECT_EQ(pLineMode->status[ST_OK], c.cause == 0 ? 1 : 0);
    // An accepted configuration must leave cause 0 as well, so this check holds for both outcomes.
    EXPECT_EQ(pLineMode->status[ST_CAUSE], c.cause);
    std::vector<uint32_t> counters(pLineMode->counter_if, pLineMode->counter_if + NOF_COUNTER_IFS);
    std::vector<uint32_t> expected = c.counters;
    // Pads the row's list with zeros to the full array: {NAS0, PPP0} becomes 2, 4, 0 and so on up
    // to NOF_COUNTER_IFS. An interface too many in counter_if therefore fails just like a missing
    // one.
    expected.resize(NOF_COUNTER_IFS, 0);
    EXPECT_EQ(counters, expected);
    EXPECT_EQ(pLineMode->wan_alias, c.wan_alias);
    // Only rows with a DHCP client or DHCP_AUTO give a flag; at -1 the comparison is skipped and
    // the 9 from SetUp may still stand.
    if (c.wan_auto >= 0) {
        EXPECT_EQ(pLineMode->dhcp[DHCP_WAN_CLIENT].auto_flag, c.wan_auto);
    }
    if (c.lan_auto >= 0) {
        EXPECT_EQ(pLineMode->dhcp[DHCP_LAN_CLIENT].auto_flag, c.lan_auto);
    }
}

// kit::RowName() supplies the test names. googletest wants them unique within the suite and made
// of letters, digits and underscores, which limits how a new row can be named.
INSTANTIATE_TEST_SUITE_P(LineModeCtrl, Validation, testing::ValuesIn(validation_cases), kit::RowName());

// Line mode 14 with PPPoE runs with a static LAN, 36 with PPPoE with a
// static WAN, whatever the configuration says.
TEST(ValidationForcedModes, AreWrittenIntoTheConfiguration)
{
    lmc_init();
    pLineMode = &tLineMode[1];
    // DHCP_AUTO is a valid LAN IP mode for line mode 14 with other protocols, so acceptance alone
    // would not show that it was replaced; the byte is read back from the stored configuration.
    lmc_test::store(lan(full(14, PROT_PPPOE), DHCP_AUTO));
    ASSERT_TRUE(lmc_validate_line_config());
    EXPECT_EQ(cfg_byte(CFG_LAN_IP_MODE), STATIC_IP);
    // Replaces the configuration in the same record, without a new lmc_init() in between.
    lmc_test::store(wan(full(36, PROT_PPPOE), DHCP_CLIENT));
    ASSERT_TRUE(lmc_validate_line_config());
    EXPECT_EQ(cfg_byte(CFG_WAN_IP_MODE), STATIC_IP);
}

namespace {

// The hold byte as configured, then as it must read after the first and the second preparation.
struct HoldCase : kit::NamedRow {
    uint8_t configured;
    uint8_t first;
    uint8_t second;
};

// For 252 the first preparation gives 254; the second would reach 256, which is 0 in a byte, so it
// must stop at 255. From 255 the value stays. The row with 0 shows that an unset hold time grows
// as well.
const HoldCase hold_cases[] = {
    {"Zero", 0, 2, 4},
    {"Ten", 10, 12, 14},
    {"StopsAtTheTop", 252, 254, 255},
    {"AtTheTop", 255, 255, 255},
};

class HoldTime : public testing::TestWithParam<HoldCase> {};

} // namespace

// Each accepted validation of the same stored configuration adds 2; the
// byte never runs over to a hold timer of no time.
TEST_P(HoldTime, GrowsByTwoAndNeverWraps)
{
    const HoldCase& c = GetParam();
    lmc_init();
    pLineMode = &tLineMode[0];
    lmc_test::store(full(11, PROT_PPPOA).byte(CFG_PPP_HOLD, c.configured));
    // Goes through lmc_prepare_line_mode(), not the bare validation of the tests above. The
    // configuration is not stored again before the second call, so that call starts from the byte
    // the first one left: 10 becomes 12, then 14.
    ASSERT_TRUE(lmc_prepare_line_mode());
    EXPECT_EQ(cfg_byte(CFG_PPP_HOLD), c.first);
    ASSERT_TRUE(lmc_prepare_line_mode());
    EXPECT_EQ(cfg_byte(CFG_PPP_HOLD), c.second);
}

INSTANTIATE_TEST_SUITE_P(LineModeCtrl, HoldTime, testing::ValuesIn(hold_cases), kit::RowName());

// A text that fills its field has no NUL: it ends with the field and does
// not run into the next one.
TEST(ConfigText, IsBoundedByItsField)
{
    lmc_init();
    pLineMode = &tLineMode[0];
    // 50 and 20 characters fill the two fields to the last byte. The 'x' puts a byte other than 0
    // into a further field, so that a read running on past the password has something to pick up.
    lmc_test::store(full(11, PROT_PPPOE)
                        .text(CFG_PPP_USER, CFG_PPP_USER_LEN, std::string(50, 'u'))
                        .text(CFG_PPP_PASSWORD, CFG_PPP_PASSWORD_LEN, std::string(20, 'p'))
                        .byte(CFG_FIXED_PPP_ON, 'x'));
    // The expected strings have exactly the field lengths, so one character too many or too few
    // fails. A reader that looked only for a NUL would go on past the 50th byte.
    EXPECT_EQ(cfg_text(CFG_PPP_USER, CFG_PPP_USER_LEN), std::string(50, 'u'));
    EXPECT_EQ(cfg_text(CFG_PPP_PASSWORD, CFG_PPP_PASSWORD_LEN), std::string(20, 'p'));
}
