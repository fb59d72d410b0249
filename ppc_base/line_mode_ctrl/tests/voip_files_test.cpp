// asterisk's files byte for byte against golden files, written under a
// private board root; and the texts that may not reach them.
#include "board_kit.h"
#include "byte_order.h"
#include "config_builder.h"
#include "named_rows.h"
#include "records/lmc_records.h"
#include "voip/voip_line.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>

using lmc_test::LineConfig;

namespace {

// Builds a complete VoIP record in memory, has the production code turn it into asterisk's
// configuration files, and compares the result with stored text. Setup flows through the global
// pLineMode: voip_record points it at record 1 and fills it, and later helpers and case lambdas
// only adjust that record, so they must run after it. A second suite reuses the same record,
// replaces one text in it and asks whether the whole is still accepted. Dial targets are checked
// on their own, without a record.
void text(uint8_t* field, const std::string& value) { memcpy(field, value.c_str(), value.size() + 1); }

void set_addr(uint8_t* field, std::array<uint8_t, 4> dotted)
{
    for (int i = 0; i < 4; ++i)
        field[i] = dotted[3 - i];
}

// Record 1 with a line configuration and a VoIP line as the activation
// stores it (16-bit fields big-endian).
void voip_record(const LineConfig& config, bool account)
{
    lmc_init();
    // The reference taken below, and what stun and the case lambdas write afterwards, all go
    // through this pointer.
    pLineMode = &tLineMode[1];
    lmc_test::store(config, {});
    lmc_reset_line_mode();
    tVoipLine& v = pLineMode->voip;
    text(v.config + VC_SIP_USER, "4930123@sip.example");
    text(v.config + VC_PASSWORD, "pw123");
    // An empty text still writes its terminator.
    text(v.config + VC_CALLER_ID, "");
    v.config[VC_ANSWER_MODE] = 1;
    v.config[VC_SILENCE] = 1;
    put_be16(v.config + VC_JB_FIXED, 60);
    put_be16(v.config + VC_JB_MIN, 20);
    put_be16(v.config + VC_JB_MAX, 200);
    v.config[VC_JB_MODE] = 1;
    const uint8_t codecs[16] = {9, 0, 3, 1, 1, 1, 0, 1, 4, 0, 7, 1, 12, 1, 0, 0};
    memcpy(v.config + VC_CODECS, codecs, sizeof codecs);
    v.activate[VA_ACCOUNT] = account;
    text(v.activate + VA_REGISTRAR, "registrar.example");
    v.activate[VA_PROXY_ON] = 1;
    text(v.activate + VA_PROXY, "proxy.example");
    // 5070 is 0x13CE, stored as 0x13 then 0xCE.
    put_be16(v.activate + VA_PROXY_PORT, 5070);
    text(v.activate + VA_USER_AGENT, "Korva 2");
    text(v.activate + VA_REALM, "sip.example");
    put_be16(v.activate + VA_BIND_PORT, 5060);
    put_be16(v.activate + VA_REGISTRAR_PORT, 5061);
    v.activate[VA_QUALIFY] = 1;
    put_be16(v.activate + VA_EXPIRY, 600);
    v.activate[VA_DTMF_MODE] = 2;
    v.activate[VA_TOS] = 0xb8;
}

// Plays a finished lookup: asked for, answered, and the answer marked valid. Needs voip_record to
// have run first.
void stun(std::array<uint8_t, 4> dotted)
{
    pLineMode->voip.activate[VA_STUN_ON] = 1;
    set_addr(pLineMode->voip.stun_address, dotted);
    pLineMode->voip.stun_valid = 1;
}

// Gives both a LAN and a WAN address whatever the mode, so cases differ only in line mode and
// protocol.
LineConfig line(uint8_t line_mode, uint8_t protocol)
{
    LineConfig c(line_mode, protocol);
    c.address(CFG_LAN_ADDR, {192, 168, 10, 1}).address(CFG_LAN_MASK, {255, 255, 255, 0});
    c.address(CFG_WAN_ADDR, {198, 51, 100, 7}).address(CFG_WAN_MASK, {255, 255, 0, 0});
    return c;
}

struct GoldenCase : kit::NamedRow {
    const char* file;
    // Kept as a function because it must run inside the test, once the private root exists, and
    // not when the table is built.
    std::function<void()> setup;
};

const GoldenCase golden_cases[] = {
    {"VoipOss", "/etc/asterisk/oss.conf", [] { voip_record(line(14, PROT_IP), true); }},
    {"VoipUserDial", "/etc/asterisk/user_dial.conf", [] { voip_record(line(14, PROT_IP), true); }},
    {"VoipExtensionsAccount", "/etc/asterisk/extensions.conf", [] { voip_record(line(14, PROT_IP), true); }},
    {"VoipExtensionsNoAccount", "/etc/asterisk/extensions.conf",
     [] {
         voip_record(line(14, PROT_IP), false);
         // Has to follow voip_record, which sets the answer mode to 1.
         pLineMode->voip.config[VC_ANSWER_MODE] = 0;
     }},
    {"VoipSipAccountNat", "/etc/asterisk/sip.conf",
     [] {
         voip_record(line(14, PROT_IP), true);
         text(pLineMode->voip.activate + VA_AUTH_USER, "auth7");
         stun({203, 0, 113, 9});
     }},
    {"VoipSipNoAccountPppHost", "/etc/asterisk/sip.conf",
     [] {
         voip_record(line(11, PROT_PPPOE), false);
         set_addr(pLineMode->ppp_local, {100, 64, 1, 2});
         // The same address as the PPP interface's own, so the lookup shows no translation in
         // between; VoipSipAccountNat has a differing one.
         stun({100, 64, 1, 2});
     }},
    {"VoipSipRouterPptpLanOnly", "/etc/asterisk/sip.conf",
     [] {
         voip_record(line(12, PROT_PPTP), false);
         text(pLineMode->voip.config + VC_CALLER_ID, "Anna");
     }},
    {"VoipSipRouterIpoaStunWithoutResult", "/etc/asterisk/sip.conf",
     [] {
         voip_record(line(25, PROT_IPOA), true);
         // Only the request flag is set, without stun(), to cover a lookup that brought no
         // address.
         pLineMode->voip.activate[VA_STUN_ON] = 1;
     }},
};

class VoipGolden : public testing::TestWithParam<GoldenCase> {
protected:
    kit::BoardRoot root;
};

// The row's name is also the file's name, so renaming a case means renaming its golden file.
std::string golden_path(const std::string& name) { return std::string(KORVA_GOLDEN_DIR) + "/" + name + ".txt"; }

} // namespace

// KORVA_UPDATE_GOLDEN=1 writes the golden files anew, to be read through
// before they are committed.
TEST_P(VoipGolden, FileMatches)
{
    const GoldenCase& c = GetParam();
    std::filesystem::create_directories(root("/etc/asterisk"));
    c.setup();
    // Called once per case; the comparison below looks only at the file that the row names.
    create_voip_line_option_files();
    std::string written = kit::read_file(root(c.file));
    // Any value counts, even 0 or an empty one. The temporary stream closes at the end of the
    // statement, so the comparison then reads the new text and an update run cannot show a
    // difference.
    if (std::getenv("KORVA_UPDATE_GOLDEN") != nullptr)
        std::ofstream(golden_path(c.name)) << written;
    EXPECT_EQ(written, kit::read_file(golden_path(c.name)));
}

INSTANTIATE_TEST_SUITE_P(LineModeCtrl, VoipGolden, testing::ValuesIn(golden_cases), kit::RowName());

namespace {

struct TextCase : kit::NamedRow {
    bool activate; // field of 92, else of 91
    uint16_t offset;
    const char* value;
    bool safe;
};

// Refused characters are ones with a meaning in asterisk's syntax. In a register line
// user:password@host:port/extension, "a:b" as user would move b into the password's place, and
// "host/ext" would supply an extension. A semicolon starts a comment, and "${" an expression.
// Accepted rows guard against refusing ordinary spaces, dots and hyphens.
const TextCase text_cases[] = {
    {"UserWithDomain", false, VC_SIP_USER, "4930123@sip.example", true},
    {"UserNewline", false, VC_SIP_USER, "49\nregister => x", false},
    {"UserColonChangesRegisterFields", false, VC_SIP_USER, "a:b", false},
    {"PasswordComma", false, VC_PASSWORD, "pw,System(rm)", false},
    {"PasswordSemicolon", false, VC_PASSWORD, "pw;x", false},
    {"CallerIdWithSpace", false, VC_CALLER_ID, "Anna Berg", true},
    {"CallerIdParenthesis", false, VC_CALLER_ID, "Anna (home)", false},
    {"RegistrarBracket", true, VA_REGISTRAR, "host]\n[general", false},
    {"RegistrarSlash", true, VA_REGISTRAR, "host/ext", false},
    {"ProxyCarriageReturn", true, VA_PROXY, "proxy\r", false},
    {"UserAgentWithSpace", true, VA_USER_AGENT, "Korva 2", true},
    {"UserAgentDollar", true, VA_USER_AGENT, "${SHELL(id)}", false},
    {"RealmEquals", true, VA_REALM, "a=b", false},
    {"AuthUserAt", true, VA_AUTH_USER, "u@h", false},
    {"StunServerName", true, VA_STUN_SERVER, "stun.example-1.org", true},
    {"StunServerAsOption", true, VA_STUN_SERVER, "-u", false},
    {"StunServerSpace", true, VA_STUN_SERVER, "stun.example -i", false},
};

class VoipTexts : public testing::TestWithParam<TextCase> {};

} // namespace

TEST_P(VoipTexts, CheckedBeforeUse)
{
    const TextCase& c = GetParam();
    // Starts from a record whose texts are all acceptable, so a refusal can come only from the one
    // replaced below.
    voip_record(line(14, PROT_IP), true);
    text((c.activate ? pLineMode->voip.activate : pLineMode->voip.config) + c.offset, c.value);
    EXPECT_EQ(voip_texts_are_safe(), c.safe);
}

INSTANTIATE_TEST_SUITE_P(LineModeCtrl, VoipTexts, testing::ValuesIn(text_cases), kit::RowName());

// The target lands inside Dial(SIP/...): "&" would ring a second peer, and ")" with a newline
// would close the call and open another entry. An empty target is refused, whereas an empty caller
// ID passes in the record check.
TEST(VoipDialTarget, OnlyAPlainTargetIsDialled)
{
    EXPECT_TRUE(voip_dial_target_is_safe("4930777"));
    EXPECT_FALSE(voip_dial_target_is_safe(""));
    EXPECT_FALSE(voip_dial_target_is_safe("1,1,System(reboot)"));
    EXPECT_FALSE(voip_dial_target_is_safe("1&SIP/2"));
    EXPECT_FALSE(voip_dial_target_is_safe("1)\nexten => 2"));
}
