// The configuration files of the network programs, written from the
// current record before each program starts, and the account and resolver
// lines kept in step with the line mode. Every path is a board path.
#include "records/line_groups.h"
#include "config_files/lmc_config_files.h"
#include "records/lmc_records.h"

#include "board_path.h"
#include "error_report.h"
#include "helpers.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Turns the settings of the current record into text files, so the right record must be selected
// in pLineMode before a call. Files that belong to one program are truncated and written whole
// each time. The two secrets files and resolv.conf are shared with other entries: lines are
// appended to them, and later filtered out again by matching the same account name or addresses.
// Every write goes through open_board_file, and a file that fails to open is skipped without
// telling the caller, as the public functions return nothing.
constexpr const char* PAP_SECRETS = "/etc/ppp/pap-secrets";
constexpr const char* CHAP_SECRETS = "/etc/ppp/chap-secrets";
constexpr const char* RESOLV_CONF = "/etc/resolv.conf";
constexpr const char* UDHCPD_CONF = "/etc/udhcpd.conf";
constexpr const char* DNSPROXY_CONF = "/etc/dnsproxy.conf";
constexpr const char* IGMPPROXY_CONF = "/etc/igmpproxy.conf";
constexpr const char* UPSTREAM = "upstream ratelimit 0 threshold 1";
constexpr mode_t SECRETS_MODE = 0600;

// A file that cannot be opened is reported and left as it is.
FILE* open_board_file(const char* board_name, const char* mode, mode_t create_mode = 0644)
{
    std::string path = board_path(board_name);
    // Only the first letter of the mode counts: 'a' keeps the content and appends, anything else
    // empties the file.
    int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (mode[0] == 'a' ? O_APPEND : O_TRUNC);
    int fd = open(path.c_str(), flags, create_mode);
    FILE* file = fd < 0 ? nullptr : fdopen(fd, mode);
    if (file == nullptr) {
        // Reported before the close below, since close may change errno.
        error_report(REPORT_SYSLOG | REPORT_STDERR, SEV_NOTE_ERRNO, LMC_SRC " %s(): cannot open %s", __func__, board_name);
        if (fd >= 0)
            close(fd);
        return nullptr;
    }
    // The mode given to open counts only when the file is created, and the umask can narrow it. A
    // secrets file that already exists with wider rights is brought to 0600 here, before a
    // password is written to it.
    if (create_mode == SECRETS_MODE)
        fchmod(fd, SECRETS_MODE);
    return file;
}

// The name of an interface of the plan, with the VLAN id when the VLAN of
// its side is on.
std::string vlan_interface(const char* name, bool vlan_on, uint16_t vlan_id)
{
    // With id 7, "nas0" becomes "nas0.7" when the VLAN is on and stays "nas0" when it is off.
    return vlan_on ? std::string(name) + "." + std::to_string(vlan_id) : std::string(name);
}

void write_account_lines(FILE* file)
{
    // Only the name goes into the options; pppd looks the password up in the secrets files by this
    // name, so both must be written from the same field.
    fprintf(file, "user \"%s\"\n", cfg_text(CFG_PPP_USER, CFG_PPP_USER_LEN).c_str());
    fprintf(file, "nopersist\n");
}

// Adds a line without looking for an equal one. Repeated calls leave duplicates, which
// remove_secret drops together, as it tests each line of the file.
void append_secret(const char* board_name)
{
    FILE* file = open_board_file(board_name, "a", SECRETS_MODE);
    if (file == nullptr)
        return;
    fprintf(file, "\"%s\" * \"%s\"\n", cfg_text(CFG_PPP_USER, CFG_PPP_USER_LEN).c_str(),
            cfg_text(CFG_PPP_PASSWORD, CFG_PPP_PASSWORD_LEN).c_str());
    fclose(file);
}

// Copies the file line by line, whatever their length, except the lines
// that `drop` names, to "<file><suffix>" and renames that over the file.
template <typename Drop>
void filter_file(const char* board_name, const char* suffix, mode_t mode, Drop drop)
{
    std::string path = board_path(board_name);
    FILE* in = fopen(path.c_str(), "re");
    // A file that is missing has nothing to remove, so none is created.
    if (in == nullptr)
        return;
    std::string new_name = std::string(board_name) + suffix;
    // The new file takes the place of the old one, and its mode with it; the caller must therefore
    // pass the mode that the file is meant to keep. If it cannot be opened, the original stays
    // untouched.
    FILE* out = open_board_file(new_name.c_str(), "w", mode);
    if (out == nullptr) {
        fclose(in);
        return;
    }
    char* line = nullptr;
    size_t cap = 0;
    ssize_t len;
    // getline allocates the buffer and enlarges it as needed, so one free after the loop is
    // enough.
    while ((len = getline(&line, &cap, in)) >= 0) {
        std::string text(line, size_t(len));
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
            text.pop_back();
        // The test sees the line without its line end, but the original bytes are written, so kept
        // lines come out unchanged.
        if (!drop(text))
            fwrite(line, 1, size_t(len), out);
    }
    free(line);
    fclose(in);
    fclose(out);
    // Both names lie in the same directory, so the rename swaps the file in one step: a reader
    // finds either the old content or the new. Both streams are closed first, which flushes the
    // new file.
    rename(board_path(new_name).c_str(), path.c_str());
}

// The account's own lines are those that begin with its quoted name as
// the secrets lines are written; a longer name holding it is another's.
void remove_secret(const char* board_name, const std::string& user)
{
    // For the user bob this is "bob" in quotes and a space. The closing quote keeps a line for
    // bob2 from matching.
    std::string own = "\"" + user + "\" ";
    filter_file(board_name, "-new", SECRETS_MODE, [&](const std::string& line) { return line.rfind(own, 0) == 0; });
}

// A server's own line names it whole: "nameserver 10.0.0.1" is not taken
// for 10.0.0.10. No address is written for four zero bytes, and none is
// removed for them.
bool is_nameserver_line(const std::string& line, const uint8_t* addr)
{
    if (memcmp(addr, tNoIpAddrNumb, 4) == 0)
        return false;
    std::string own = "nameserver " + addr_text(addr);
    if (line.rfind(own, 0) != 0)
        return false;
    for (size_t i = own.size(); i < line.size(); ++i)
        if (line[i] != ' ' && line[i] != '\t')
            return false;
    return true;
}

const char* upstream_interface_base() { return ip_wan_interface(cfg_byte(CFG_LINE_MODE)); }

} // namespace

void lmc_write_ppp_options()
{
    line_mode_data* lm = pLineMode;
    FILE* file = open_board_file(lm->ppp_options, "w");
    if (file != nullptr) {
        fprintf(file, "init       /bin/true\nconnect    /bin/true\nwelcome    /bin/true\ndisconnect /bin/true\n");
        fprintf(file, "ipcp-accept-remote\nipcp-accept-local\nusepeerdns\nnoipdefault\ndefaultroute\n");
        fprintf(file, "linemodeid %d\n", line_mode_id_of(lm));
        switch (cfg_byte(CFG_PROTOCOL)) {
        case PROT_PPPOE: {
            fprintf(file, "plugin /usr/lib/pppd/rp-pppoe.so\n");
            fprintf(file, "rp_pppoe_line_mode_id %d\n", line_mode_id_of(lm));
            write_account_lines(file);
            // In Ethernet mode PPPoE runs over the LAN side's VLAN, in other modes over the WAN
            // side's. The name must be that of the tagged interface when the VLAN is on, for
            // example nas0.7.
            bool lan_side = cfg_byte(CFG_LINE_MODE) == LINE_MODE_ETH;
            std::string name = lan_side ? vlan_interface(interface_name(lm->pppoe_if), lan_vlan_on(), ext_u16(EXT_LAN_VLAN_ID))
                                        : vlan_interface(interface_name(lm->pppoe_if), wan_vlan_on(), ext_u16(EXT_WAN_VLAN_ID));
            fprintf(file, "%s\n", name.c_str());
            break;
        }
        case PROT_PPPOA:
            fprintf(file, "plugin /usr/lib/pppd/pppoatm.so\n");
            // pppoatm takes the ATM circuit as VPI.VCI: VPI 1 and VCI 32 give "1.32".
            fprintf(file, "%d.%d\n", cfg_byte(CFG_VPI), cfg_u16(CFG_VCI));
            fprintf(file, "%s\n", cfg_byte(CFG_ENCAPS) != 0 ? "vc-encaps" : "llc-encaps");
            write_account_lines(file);
            fprintf(file, "%s\n", interface_name(lm->pppoe_if));
            break;
        case PROT_PPTP:
            fprintf(file, "nodeflate\nnobsdcomp\n");
            write_account_lines(file);
            break;
        default:
            break;
        }
        // hide-password matters because debug, set below, logs the authentication packets; it
        // keeps the password out of that log. noauth means that the peer need not authenticate
        // itself to the board.
        fprintf(file, "hide-password\nnoauth\n");
        // An Ethernet payload of 1500 bytes less 8 bytes of PPPoE and PPP headers leaves 1492; a
        // VLAN tag takes 4 more, which gives 1488. A VLAN on either side is enough for the lower
        // value, whatever the protocol.
        int mtu = lan_vlan_on() || wan_vlan_on() ? 1488 : 1492;
        fprintf(file, "mru %d\nmtu %d\n", mtu, mtu);
        // An echo request every 5 s and 3 unanswered ones make pppd give up a dead peer after
        // about 15 s.
        fprintf(file, "lcp-echo-interval 5\nlcp-echo-failure 3\nlcp-max-configure 6\nlcp-restart 3\n");
        fprintf(file, "debug\nnodetach\nlogfile %s\npap-max-authreq 3\npap-restart 5\n", lm->pppd_log);
        fclose(file);
    }
    // Both files get the account because the peer chooses between PAP and CHAP. This happens even
    // when the options file could not be opened.
    append_secret(PAP_SECRETS);
    append_secret(CHAP_SECRETS);
}

void lmc_remove_ppp_secrets()
{
    // The name is read at the time of the call, so the record must still hold the one that the
    // lines were written with; otherwise they stay in the files.
    std::string user = cfg_text(CFG_PPP_USER, CFG_PPP_USER_LEN);
    remove_secret(PAP_SECRETS, user);
    remove_secret(CHAP_SECRETS, user);
}

void lmc_append_resolv_conf(const uint8_t* addr1, const uint8_t* addr2)
{
    // Four zero bytes stand for no address. Each address is tested by itself, so a second server
    // is written even without a first.
    bool one = memcmp(addr1, tNoIpAddrNumb, 4) != 0;
    bool two = memcmp(addr2, tNoIpAddrNumb, 4) != 0;
    if (!one && !two)
        return;
    FILE* file = open_board_file(RESOLV_CONF, "a");
    if (file == nullptr)
        return;
    if (one)
        fprintf(file, "nameserver %s\n", addr_text(addr1).c_str());
    if (two)
        fprintf(file, "nameserver %s\n", addr_text(addr2).c_str());
    fclose(file);
}

void lmc_remove_resolv_conf_entries(const uint8_t* addr1, const uint8_t* addr2)
{
    // With no address given no line could match, and the file need not be rewritten.
    if (memcmp(addr1, tNoIpAddrNumb, 4) == 0 && memcmp(addr2, tNoIpAddrNumb, 4) == 0)
        return;
    filter_file(RESOLV_CONF, ".new", 0644, [&](const std::string& line) {
        return is_nameserver_line(line, addr1) || is_nameserver_line(line, addr2);
    });
}

void lmc_write_udhcpd_file()
{
    FILE* file = open_board_file(UDHCPD_CONF, "w");
    if (file == nullptr)
        return;
    uint8_t line_mode = cfg_byte(CFG_LINE_MODE);
    bool router = is_router(line_mode);
    fprintf(file, "start %s\n", addr_text(cfg_addr(CFG_POOL_START)).c_str());
    fprintf(file, "end %s\n", addr_text(cfg_addr(CFG_POOL_END)).c_str());
    fprintf(file, "interface %s\n", interface_name(IF_ETH0));
    fprintf(file, "lease_file %s\n", pLineMode->lease_file);
    // As a router the board names its own LAN address as DNS server and, below, as gateway. In
    // Ethernet mode the clients get the configured servers and gateway instead; in other modes
    // neither option is written.
    if (router) {
        fprintf(file, "option dns %s\n", addr_text(cfg_addr(CFG_LAN_ADDR)).c_str());
    } else if (line_mode == LINE_MODE_ETH) {
        fprintf(file, "option dns %s\n", addr_text(cfg_addr(CFG_DNS1)).c_str());
        fprintf(file, "option dns %s\n", addr_text(cfg_addr(CFG_DNS2)).c_str());
    }
    fprintf(file, "option subnet %s\n", addr_text(cfg_addr(CFG_LAN_MASK)).c_str());
    if (router)
        fprintf(file, "option router %s\n", addr_text(cfg_addr(CFG_LAN_ADDR)).c_str());
    else if (line_mode == LINE_MODE_ETH)
        fprintf(file, "option router %s\n", addr_text(cfg_addr(CFG_LAN_GW)).c_str());
    std::string domain = cfg_text(CFG_DOMAIN, CFG_DOMAIN_LEN);
    if (!domain.empty())
        fprintf(file, "option domain %s\n", domain.c_str());
    // The whole 32-bit value: the board's long has 32 bits, and a signed
    // form would write a long lease as a negative number.
    fprintf(file, "option lease %lu\n", static_cast<unsigned long>(cfg_u32(CFG_LEASE_TIME)));
    fclose(file);
}

void lmc_write_dnsproxy_file()
{
    const line_mode_data* lm = pLineMode;
    // The configured server is the fallback. A running pppd comes before the WAN DHCP client, and
    // with wan_alias set the configured server is used even then. The choice is made from the
    // state at this call, so a server learned later needs a new file.
    const uint8_t* server = cfg_addr(CFG_DNS1);
    if (lm->pppd.program != 0)
        server = lm->wan_alias ? cfg_addr(CFG_DNS1) : lm->ppp_dns1;
    else if (lm->dhcpc[DHCP_WAN_CLIENT].program != 0)
        server = lm->dhcp[DHCP_WAN_CLIENT].dns1;
    FILE* file = open_board_file(DNSPROXY_CONF, "w");
    if (file == nullptr)
        return;
    std::string upstream = addr_text(server);
    const uint8_t* lan = cfg_addr(CFG_LAN_ADDR);
    fprintf(file, "authoritative %s\nrecursive %s\n", upstream.c_str(), upstream.c_str());
    fprintf(file, "recursive-timeout 90\nauthoritative-timeout 10\n");
    fprintf(file, "listen %s\nport 53\nchroot /var/log\nuser nobody\n", addr_text(lan).c_str());
    fprintf(file, "internal %u.%u.%u.0/24\ninternal 127.0.0.1\n", lan[3], lan[2], lan[1]);
    fclose(file);
}

void lmc_write_igmpproxy_conf()
{
    // Removed first, so that no earlier configuration is left behind if the new file cannot be
    // opened.
    unlink(board_path(IGMPPROXY_CONF).c_str());
    FILE* file = open_board_file(IGMPPROXY_CONF, "w");
    if (file == nullptr)
        return;
    fprintf(file, "quickleave\n\n");
    uint16_t wan_vlan = ext_u16(EXT_WAN_VLAN_ID);
    switch (cfg_byte(CFG_PROTOCOL)) {
    case PROT_PPPOE:
    case PROT_PPPOA:
        // The PPP interface is named without a VLAN id, since a tag belongs to the interface
        // beneath it.
        fprintf(file, "phyint ppp0 %s\n", UPSTREAM);
        break;
    case PROT_IPOA:
        fprintf(file, "phyint atm0 %s\n", UPSTREAM);
        break;
    case PROT_IP:
        fprintf(file, "phyint %s %s\n", vlan_interface(upstream_interface_base(), wan_vlan_on(), wan_vlan).c_str(),
                UPSTREAM);
        break;
    case PROT_EOA:
        fprintf(file, "phyint %s %s\n", vlan_interface("nas0", wan_vlan_on(), wan_vlan).c_str(), UPSTREAM);
        break;
    default:
        break;
    }
    fprintf(file, "\n");
    // One /8 for each first octet from 1 to 254, so that multicast sources outside the upstream
    // interface's own subnet are accepted too.
    for (unsigned octet = 1; octet <= 254; ++octet)
        fprintf(file, "altnet %u.0.0.0/8;\n", octet);
    fprintf(file, "\n");
    fprintf(file, "phyint %s downstream ratelimit 0 threshold 1\n",
            vlan_interface("eth0", lan_vlan_on(), ext_u16(EXT_LAN_VLAN_ID)).c_str());
    fprintf(file, "\n\n# end of file\n");
    fclose(file);
}
