// asterisk's four files under /etc/asterisk, written from the VoIP line's
// stored configuration and the line mode's addresses before asterisk
// starts, and the dial plan of a call test. Every text from the controller
// that lands in them has been checked: asterisk reads a comma as the next
// argument of an application, a parenthesis or bracket as the end of one or
// of a section, a semicolon as a comment, and a dial plan may run a shell.
#include "records/line_groups.h"
#include "records/lmc_records.h"
#include "voip/voip_line.h"

#include "board_path.h"
#include "byte_order.h"
#include "error_report.h"
#include "msg_types.h"
#include "processes.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Turns the selected record's VoIP data into asterisk configuration text, and rewrites the dial
// plan when a call test names a target. create_voip_line_option_files runs the writers one after
// another; each truncates its file and writes it afresh, so nothing is left from an earlier run.
// They read the record behind pLineMode, which must be selected before the call. The writers
// insert texts without checking them, so voip_texts_are_safe has to have accepted the stored
// configuration first, whereas lmc_write_user_dial_conf checks its target itself. A file that
// cannot be opened is reported and skipped, and the others are still written.
constexpr const char* OSS_CONF = "/etc/asterisk/oss.conf";
constexpr const char* USER_DIAL_CONF = "/etc/asterisk/user_dial.conf";
constexpr const char* EXTENSIONS_CONF = "/etc/asterisk/extensions.conf";
constexpr const char* SIP_CONF = "/etc/asterisk/sip.conf";
constexpr mode_t SIP_CONF_MODE = 0600; // it holds the account's secret
// The last index of the name table in codec_name. The comparison with it is the table's only
// bound, so the two must change together.
constexpr uint8_t MAX_CODEC_ID = 7;
// Three digits and the NUL fill exactly the 4 bytes that lmc_write_user_dial_conf copies into the
// message; a longer extension needs that length and the body check there changed too.
constexpr const char* CALL_EXTENSION = "111";

// Never in any text: what ends a line, an argument, an application or a
// section, starts a comment, or expands a variable or a function.
constexpr const char* UNSAFE_ANYWHERE = ",;()[]{}\"'\\$`|&<>=";
// Also never in a field of the register line or a dial target, whose
// parts these separate.
constexpr const char* UNSAFE_IN_FIELD = ":@/ ";

// The STUN server goes to natprobe's command line: a name or address, and
// nothing that its option parser would take for an option.
bool host_is_plain(const std::string& host)
{
    // Only a leading dash is refused: "-x" fails and "a-x" passes. An empty host passes as well.
    if (!host.empty() && host[0] == '-')
        return false;
    for (unsigned char c : host)
        if (!isalnum(c) && c != '.' && c != '-')
            return false;
    return true;
}

// With `field` set the separators are refused too: "a b" passes as free text but fails as a field.
// Empty text passes, so a caller that needs content must test for it, as voip_dial_target_is_safe
// does.
bool text_is_safe(const std::string& text, bool field)
{
    // Read as unsigned, so that bytes from 0x80 up do not turn negative and fall under the control
    // character test.
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7f || strchr(UNSAFE_ANYWHERE, c) != nullptr)
            return false;
        if (field && strchr(UNSAFE_IN_FIELD, c) != nullptr)
            return false;
    }
    return true;
}

// Copies up to the first NUL, or all `len` bytes when there is none, so a completely filled field
// needs no terminator.
std::string bounded(const uint8_t* field, uint16_t len)
{
    const char* text = reinterpret_cast<const char*>(field);
    return std::string(text, strnlen(text, len));
}

const tVoipLine& voip() { return pLineMode->voip; }

FILE* open_asterisk_file(const char* board_name, mode_t create_mode = 0644)
{
    std::string path = board_path(board_name);
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, create_mode);
    // An older file keeps its mode through O_CREAT: the secret's file is
    // narrowed all the same.
    if (fd >= 0 && fchmod(fd, create_mode) != 0) {
        close(fd);
        // Keeps the error branch below from closing the descriptor a second time.
        fd = -1;
    }
    // On success the stream owns the descriptor and the caller's fclose closes both; when fdopen
    // fails the descriptor is still open and is closed below.
    FILE* file = fd < 0 ? nullptr : fdopen(fd, "w");
    if (file == nullptr) {
        error_report(REPORT_SYSLOG | REPORT_STDERR, SEV_NOTE_ERRNO, LMC_SRC " %s(): cannot open %s", __func__, board_name);
        if (fd >= 0)
            close(fd);
    }
    return file;
}

const char* yes_no(bool on) { return on ? "yes" : "no"; }

// Several ids share a name: 0 and 3 give ulaw, 4 and 5 give g729. An id above the table is
// reported and gives a null pointer, which each caller must handle before printing.
const char* codec_name(uint8_t id)
{
    static const char* const names[] = {"ulaw", "alaw", "g723.1", "ulaw", "g729", "g729", "g726", "ilbc"};
    if (id > MAX_CODEC_ID) {
        error_report(REPORT_SYSLOG | REPORT_ONLINE | REPORT_STDERR, SEV_NOTE, LMC_SRC " %s(): LMC: invalid Codec!",
                     "create_voip_line_option_files");
        return nullptr;
    }
    return names[id];
}

void write_oss_conf()
{
    FILE* file = open_asterisk_file(OSS_CONF);
    if (file == nullptr)
        return;
    const uint8_t* config = voip().config;
    fputs("[general]\ncontext=local\nextension=s\n", file);
    uint8_t answer = config[VC_ANSWER_MODE];
    // Mode 1 answers automatically, mode 2 does so with echo as well, and any other value turns
    // both off.
    fprintf(file, "autoanswer=%s\necho_mode=%s\n", yes_no(answer == 1 || answer == 2), yes_no(answer == 2));
    fprintf(file, "silencesuppression=%s\n", yes_no(config[VC_SILENCE] != 0));
    fputs("jitterbuffer_adaptive=yes\n", file);
    // A buffer that is not adaptive gets the fixed size as both limits: a fixed value of 60 gives
    // min=60 and max=60.
    bool adaptive = config[VC_JB_MODE] == 1;
    fprintf(file, "jitterbuffer_min=%d\n", get_be16(config + (adaptive ? VC_JB_MIN : VC_JB_FIXED)));
    fprintf(file, "jitterbuffer_max=%d\n", get_be16(config + (adaptive ? VC_JB_MAX : VC_JB_FIXED)));
    // Codecs are stored as pairs of id and enable byte. The first enabled pair decides and ends
    // the loop; if its id is invalid, ulaw stands in and later pairs are not tried. With no pair
    // enabled the line is left out.
    for (uint8_t i = 0; i < VC_NOF_CODECS; ++i) {
        if (config[VC_CODECS + 2 * i + 1] == 0)
            continue;
        const char* name = codec_name(config[VC_CODECS + 2 * i]);
        fprintf(file, "first_codec=%s\n", name != nullptr ? name : "ulaw");
        break;
    }
    fclose(file);
}

// A null target leaves just the empty [local] section, which removes the entry of an earlier call
// test. That section is the context which oss.conf names for the console.
void write_user_dial(const std::string* target)
{
    FILE* file = open_asterisk_file(USER_DIAL_CONF);
    if (file == nullptr)
        return;
    fputs("[local]\n", file);
    if (target != nullptr && voip().config[VC_LINE_KIND] == 0) {
        // With an account the call goes through the registrar: target 123 becomes SIP/123@ and the
        // registrar's name, which is also the section name of the peer in sip.conf. Without one
        // the target is dialled directly.
        if (voip_account())
            fprintf(file, "exten => %s,1,Dial(SIP/%s@%s)\n", CALL_EXTENSION, target->c_str(),
                    voip_activate_text(VA_REGISTRAR, VA_HOST_LEN).c_str());
        else
            fprintf(file, "exten => %s,1,Dial(SIP/%s)\n", CALL_EXTENSION, target->c_str());
    }
    if (target != nullptr)
        fprintf(file, "exten => %s,2,Hangup\n", CALL_EXTENSION);
    fclose(file);
}

void write_extensions_conf()
{
    FILE* file = open_asterisk_file(EXTENSIONS_CONF);
    if (file == nullptr)
        return;
    fputs("[general]\nstatic=yes\nwriteprotect=yes\n[globals]\nCONSOLE=Console/dsp\n;CONSOLE=Phone/phone0\n"
          "[incoming]\n",
          file);
    std::string extension = voip_extension();
    const char* ext = extension.c_str();
    // [incoming] is the context that sip.conf gives to incoming calls. Any other answer mode
    // leaves the section without an extension.
    switch (voip().config[VC_ANSWER_MODE]) {
    case 0:
        fprintf(file, "exten => %s,1,Dial(CONSOLE/dsp)\nexten => %s,2,Hangup\n", ext, ext);
        break;
    case 1:
    case 2:
        fprintf(file,
                "exten => %s,1,Ringing\nexten => %s,2,Wait(3)\nexten => %s,3,Dial(CONSOLE/dsp)\n"
                "exten => %s,4,Hangup\n",
                ext, ext, ext, ext);
        break;
    default:
        break;
    }
    // The include is what brings the [local] section into the dial plan, so user_dial.conf has to
    // exist even when no call test has run.
    fprintf(file, "[default]\n#include %s\n", USER_DIAL_CONF);
    fclose(file);
}

// The first octet as it stands, the others only where the mask keeps them.
void network_line(FILE* file, const uint8_t* addr, const uint8_t* mask)
{
    uint8_t a[4], m[4];
    for (int i = 0; i < 4; ++i) {
        a[i] = addr[3 - i];
        m[i] = mask[3 - i];
    }
    fprintf(file, "localnet=%d.%d.%d.%d/%d.%d.%d.%d\n", a[0], m[1] == 255 ? a[1] : 0, m[2] == 255 ? a[2] : 0,
            m[3] == 255 ? a[3] : 0, m[0], m[1], m[2], m[3]);
}

void host_line(FILE* file, const uint8_t* addr)
{
    fprintf(file, "localnet=%d.%d.%d.%d/255.255.255.255\n", addr[3], addr[2], addr[1], addr[0]);
}

// The local networks of the line mode, and whether the public address of
// the STUN lookup is one of the compared ones.
struct tLocalNets {
    FILE* file;
    // Pointers into the record, not copies; write_nat uses them up before it returns.
    const uint8_t* compared[3];
    int nof_compared;
    bool written;

    void network(const uint8_t* addr, const uint8_t* mask)
    {
        network_line(file, addr, mask);
        compare(addr);
    }
    void host(const uint8_t* addr)
    {
        host_line(file, addr);
        compare(addr);
    }
    void compare(const uint8_t* addr)
    {
        // There is no bound check here. The paths through local_networks add at most two entries,
        // one for the LAN and one for the WAN; a path that adds more than three needs a larger
        // array.
        compared[nof_compared++] = addr;
        written = true;
    }
};

// The LAN network: false when the LAN IP mode gives none.
bool lan_choice(tLocalNets* nets)
{
    const line_mode_data* lm = pLineMode;
    uint8_t mode = cfg_byte(CFG_LAN_IP_MODE);
    // DHCP_AUTO uses the configured address while the fallback is pending, and otherwise the LAN
    // client's lease.
    if (mode == STATIC_IP || mode == DHCP_SERVER || (mode == DHCP_AUTO && lm->fall_back_pending))
        nets->network(cfg_addr(CFG_LAN_ADDR), cfg_addr(CFG_LAN_MASK));
    else if (mode == DHCP_CLIENT || mode == DHCP_AUTO)
        nets->network(lm->dhcp[DHCP_LAN_CLIENT].address, lm->dhcp[DHCP_LAN_CLIENT].netmask);
    else
        return false;
    return true;
}

void ppp_wan(tLocalNets* nets)
{
    if (cfg_byte(CFG_WAN_ALIAS))
        nets->network(cfg_addr(CFG_WAN_ADDR), cfg_addr(CFG_WAN_MASK));
    else
        nets->host(pLineMode->ppp_local);
}

// `alias_is_lan` matters only for a static WAN address: with the alias set, the LAN network is
// then listed in place of the WAN network. A DHCP client lists its lease either way.
void ip_wan(tLocalNets* nets, bool alias_is_lan)
{
    const line_mode_data* lm = pLineMode;
    switch (cfg_byte(CFG_WAN_IP_MODE)) {
    case STATIC_IP:
        if (alias_is_lan && cfg_byte(CFG_WAN_ALIAS))
            nets->network(cfg_addr(CFG_LAN_ADDR), cfg_addr(CFG_LAN_MASK));
        else
            nets->network(cfg_addr(CFG_WAN_ADDR), cfg_addr(CFG_WAN_MASK));
        break;
    case DHCP_CLIENT:
        nets->network(lm->dhcp[DHCP_WAN_CLIENT].address, lm->dhcp[DHCP_WAN_CLIENT].netmask);
        break;
    default:
        break;
    }
}

// PROT_PPTP is in neither group, so outside the Ethernet line mode it adds no WAN network.
bool ppp_protocol(uint8_t protocol) { return protocol == PROT_PPPOE || protocol == PROT_PPPOA; }
bool ip_protocol(uint8_t protocol) { return protocol == PROT_IPOA || protocol == PROT_IP || protocol == PROT_EOA; }

void local_networks(tLocalNets* nets)
{
    uint8_t protocol = cfg_byte(CFG_PROTOCOL);
    uint8_t line_mode = cfg_byte(CFG_LINE_MODE);
    if (line_mode == LINE_MODE_ETH) {
        if (protocol == PROT_PPPOE) {
            nets->host(pLineMode->ppp_local);
        } else if (protocol == PROT_IP) {
            lan_choice(nets);
        } else if (protocol == PROT_PPTP && cfg_byte(CFG_LAN_IP_MODE) <= DHCP_AUTO) {
            nets->host(pLineMode->ppp_local);
            lan_choice(nets);
        }
    } else if (line_mode == LINE_MODE_VDSL) {
        if (protocol == PROT_PPPOE)
            ppp_wan(nets);
        else if (protocol == PROT_IP)
            ip_wan(nets, false);
    } else if (leases_wan(line_mode)) { // VDSL is taken above
        if (ppp_protocol(protocol))
            ppp_wan(nets);
        else if (ip_protocol(protocol))
            ip_wan(nets, true);
    } else if (is_router(line_mode)) {
        lan_choice(nets);
        // Counted after the LAN entry, so that only an entry from the WAN side makes the count
        // differ.
        int before = nets->nof_compared;
        if (ppp_protocol(protocol))
            ppp_wan(nets);
        else if (ip_protocol(protocol))
            ip_wan(nets, false);
        // Only the LAN line, without NAT line, when the WAN side has none.
        nets->written = nets->nof_compared != before;
    }
}

void write_nat(FILE* file)
{
    tLocalNets nets{file, {}, 0, false};
    local_networks(&nets);
    if (!nets.written)
        return;
    // nat=yes needs a valid STUN result that differs from every compared address. If the STUN
    // address equals one of the line's own, there is no translation in between and the loop stops
    // with nat=no.
    bool nat = voip().activate[VA_STUN_ON] && voip().stun_valid;
    for (int i = 0; nat && i < nets.nof_compared; ++i)
        nat = memcmp(nets.compared[i], voip().stun_address, 4) != 0;
    fprintf(file, "nat=%s\n", yes_no(nat));
}

void write_sip_conf()
{
    FILE* file = open_asterisk_file(SIP_CONF, SIP_CONF_MODE);
    if (file == nullptr)
        return;
    const tVoipLine& v = voip();
    const uint8_t* act = v.activate;
    bool account = voip_account();
    std::string realm = voip_activate_text(VA_REALM, VA_REALM_LEN);
    std::string user = voip_config_text(VC_SIP_USER, VC_SIP_USER_LEN);
    std::string password = voip_config_text(VC_PASSWORD, VC_PASSWORD_LEN);
    std::string caller = voip_config_text(VC_CALLER_ID, VC_CALLER_ID_LEN);
    std::string registrar = voip_activate_text(VA_REGISTRAR, VA_HOST_LEN);
    std::string auth = voip_activate_text(VA_AUTH_USER, VA_AUTH_USER_LEN);
    std::string extension = voip_extension();

    fprintf(file, "[general]\ncontext=incoming\ndefaultexpirey=%d\nsrvlookup=yes\nregisterattempts=2\n"
                  "registertimeout=5\n",
            voip_activate_u16(VA_EXPIRY));
    fprintf(file, "remove_all_bindings=%s\nsilencesuppression=%s\ntos=0x%x\nrealm=%s\n",
            yes_no(act[VA_REMOVE_BINDINGS] != 0), yes_no(v.config[VC_SILENCE] != 0), act[VA_TOS], realm.c_str());
    if (account)
        fprintf(file, "fromdomain=%s\n", realm.c_str());
    fprintf(file, "bindport=%d\nport=%d\n", voip_activate_u16(VA_BIND_PORT), voip_activate_u16(VA_REGISTRAR_PORT));
    if (act[VA_PROXY_ON])
        fprintf(file, "outboundproxy=%s\noutboundproxyport=%d\n", voip_activate_text(VA_PROXY, VA_HOST_LEN).c_str(),
                voip_activate_u16(VA_PROXY_PORT));
    fprintf(file, "useragent=%s\n", voip_activate_text(VA_USER_AGENT, VA_USER_AGENT_LEN).c_str());
    static const char* const dtmf[] = {"auto", "info", "rfc2833", "inband"};
    // The check bounds the table index; a mode of 4 or more leaves the line out.
    if (act[VA_DTMF_MODE] < 4)
        fprintf(file, "dtmfmode=%s\n", dtmf[act[VA_DTMF_MODE]]);
    if (act[VA_STUN_ON] && v.stun_valid)
        fprintf(file, "externip=%s\n", addr_text(v.stun_address).c_str());
    write_nat(file);
    // Has to come before the allow lines, since it clears the codec list that they then fill in
    // their stored order.
    fputs("disallow=all\n", file);
    for (uint8_t i = 0; i < VC_NOF_CODECS; ++i) {
        if (v.config[VC_CODECS + 2 * i + 1] == 0)
            continue;
        // An invalid id is skipped here, unlike in oss.conf, where ulaw replaces it.
        if (const char* name = codec_name(v.config[VC_CODECS + 2 * i]))
            fprintf(file, "allow=%s\n", name);
    }
    if (account) {
        int port = voip_activate_u16(VA_REGISTRAR_PORT);
        // The colon, at sign and slash divide this line into its parts, which is why
        // voip_texts_are_safe checks these texts as fields. The part after the slash is the
        // extension that extensions.conf defines under [incoming].
        if (!auth.empty())
            fprintf(file, "register => %s:%s:%s@%s:%d/%s\n", user.c_str(), password.c_str(), auth.c_str(),
                    registrar.c_str(), port, extension.c_str());
        else
            fprintf(file, "register => %s:%s@%s:%d/%s\n", user.c_str(), password.c_str(), registrar.c_str(), port,
                    extension.c_str());
        if (!caller.empty())
            fprintf(file, "callerid=%s\n", caller.c_str());
        // Opens a new section, so everything meant for [general], including the register and
        // callerid lines, has to be written before it.
        fprintf(file, "[%s]\ntype=friend\ncontext=incoming\nqualify=%s\nhost=%s\nsecret=%s\n", registrar.c_str(),
                yes_no(act[VA_QUALIFY] != 0), registrar.c_str(), password.c_str());
        // A separate authentication name takes precedence; without one the SIP user logs in.
        const std::string& login = auth.empty() ? user : auth;
        fprintf(file, "auth=%s\nusername=%s\nuser=%s\nfromuser=%s\nfromdomain=%s\ninsecure=very\n", login.c_str(),
                login.c_str(), user.c_str(), extension == "s" ? user.c_str() : extension.c_str(), realm.c_str());
    } else {
        fprintf(file, "callerid=%s\n",
                !caller.empty() ? caller.c_str() : !user.empty() ? user.c_str() : "unknown");
    }
    fclose(file);
}

} // namespace

std::string voip_config_text(uint16_t offset, uint16_t len) { return bounded(voip().config + offset, len); }
std::string voip_activate_text(uint16_t offset, uint16_t len) { return bounded(voip().activate + offset, len); }
uint16_t voip_activate_u16(uint16_t offset) { return get_be16(voip().activate + offset); }
bool voip_account() { return voip().activate[VA_ACCOUNT] != 0; }

// Without an account this is asterisk's start extension "s"; with one it is the user text before
// the at sign, so "123@dom" gives "123", and a text with no at sign is taken whole.
std::string voip_extension()
{
    if (!voip_account())
        return "s";
    std::string user = voip_config_text(VC_SIP_USER, VC_SIP_USER_LEN);
    return user.substr(0, user.find('@'));
}

bool voip_texts_are_safe()
{
    std::string user = voip_config_text(VC_SIP_USER, VC_SIP_USER_LEN);
    // The SIP user text may name its domain after an at sign.
    std::string user_part = user.substr(0, user.find('@'));
    // Split at the first at sign, since a field may not contain one. A second one stays in the
    // domain and is refused: "a@b@c" gives the domain "b@c".
    std::string domain = user.find('@') == std::string::npos ? "" : user.substr(user.find('@') + 1);
    return text_is_safe(user_part, true) && text_is_safe(domain, true) &&
           text_is_safe(voip_config_text(VC_PASSWORD, VC_PASSWORD_LEN), true) &&
           text_is_safe(voip_config_text(VC_CALLER_ID, VC_CALLER_ID_LEN), false) &&
           text_is_safe(voip_activate_text(VA_REGISTRAR, VA_HOST_LEN), true) &&
           text_is_safe(voip_activate_text(VA_PROXY, VA_HOST_LEN), true) &&
           text_is_safe(voip_activate_text(VA_USER_AGENT, VA_USER_AGENT_LEN), false) &&
           text_is_safe(voip_activate_text(VA_REALM, VA_REALM_LEN), true) &&
           text_is_safe(voip_activate_text(VA_AUTH_USER, VA_AUTH_USER_LEN), true) &&
           host_is_plain(voip_activate_text(VA_STUN_SERVER, VA_HOST_LEN));
}

bool voip_dial_target_is_safe(const std::string& target) { return !target.empty() && text_is_safe(target, true); }

void create_voip_line_option_files()
{
    write_oss_conf();
    // Any other line kind needs oss.conf alone; the dial plan and SIP files are then left as they
    // are.
    if (voip().config[VC_LINE_KIND] != 0)
        return;
    write_user_dial(nullptr);
    write_extensions_conf();
    write_sip_conf();
}

// A dial target that could add an application or a line is not written:
// the call test gets its 98 back with an empty extension, and dials nothing.
void lmc_write_user_dial_conf()
{
    // Both outcomes below overwrite the first 4 bytes of the body, so a shorter message is dropped
    // here.
    if (!lmc_body_holds(4))
        return;
    uint8_t* body = msg_body(pLmcMsg);
    // Copied out before the body is overwritten with the answer.
    std::string target = bounded(body, uint16_t(msg_body_len(pLmcMsg)));
    if (voip_dial_target_is_safe(target)) {
        write_user_dial(&target);
        // Sent after write_user_dial has closed the file, so that the receiver finds the new dial
        // plan complete.
        tMsg* updated = create_msg(MSG_VOIP_DIALPLAN_UPDATED, 4);
        set_msg_tctrl(updated, pLineMode->address);
        memset(msg_body(updated), 0, 4);
        send_to_outside_program(EXT_VOIP_PROCESS, &updated);
        memcpy(body, CALL_EXTENSION, 4);
    } else {
        error_report(REPORT_SYSLOG | REPORT_STDERR, SEV_NOTE, LMC_SRC " %s(): dial target refused", __func__);
        memset(body, 0, 4);
    }
    // The message itself is sent on as the answer, so it must not also be released as the current
    // message.
    boReleaseLmcMsg = 0;
    snd_msg_np(TEST_CTRL, &pLmcMsg, 1);
}
