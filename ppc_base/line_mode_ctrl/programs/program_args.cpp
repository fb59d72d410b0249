// The command lines of the network programs, built from the current
// record's configuration. Every value is one argument of its own; no text
// passes through a shell.
#include "records/line_groups.h"
#include "programs/lmc_programs.h"
#include "records/lmc_records.h"

#include "helpers.h"

#include <cstdio>
#include <cstring>

namespace {

// Several ids share one name, so a name can't be turned back into its id: 11, 20 and 21 all give
// KORVA_ADSL_LINE_MODE. A new row goes before the closing {0, nullptr} row.
const tIdText a1tLineModeName[] = {
    {11, "KORVA_ADSL_LINE_MODE"},   {20, "KORVA_ADSL_LINE_MODE"},   {21, "KORVA_ADSL_LINE_MODE"},
    {12, "KORVA_ROUTER_LINE_MODE"}, {25, "KORVA_ROUTER_LINE_MODE"}, {13, "KORVA_BRIDGE_LINE_MODE"},
    {22, "KORVA_BRIDGE_LINE_MODE"}, {23, "KORVA_BRIDGE_LINE_MODE"}, {14, "KORVA_ETH_LINE_MODE"},
    {15, "KORVA_ETH_NO_PROTOCOL_LINE_MODE"}, {36, "KORVA_VDSL_LINE_MODE"},
    {37, "KORVA_VORAVO_VDSL_ROUTER_LINE_MODE"}, {38, "KORVA_VDSL_BRIDGE_LINE_MODE"}, {0, nullptr},
};
const tIdText a1tProtocolName[] = {
    {PROT_PPPOE, "PPPOE"}, {PROT_PPPOA, "PPPOA"}, {PROT_IPOA, "IPOA"},       {PROT_IP, "IP"},
    {PROT_EOA, "EOA"},     {PROT_PPTP, "PPTP"},   {PROT_NO_PROT, "NO_PROT"}, {0, nullptr},
};
const tIdText a1tLanIpModeName[] = {
    {STATIC_IP, "STATIC_IP"}, {DHCP_CLIENT, "DHCP_CLIENT"}, {DHCP_SERVER, "DHCP_SERVER"}, {DHCP_AUTO, "DHCP_AUTO"},
    {0, nullptr},
};
const tIdText a1tWanIpModeName[] = {{STATIC_IP, "STATIC_IP"}, {DHCP_CLIENT, "DHCP_CLIENT"}, {0, nullptr}};
// Id 0 has a row of its own with an empty text, ahead of the closing row that also carries 0, so
// their order matters. Id 1 gives the word "null"; id 0 and an id without a row both end up as "".
const tIdText a1tEncapsulationName[] = {{1, "null"}, {0, ""}, {0, nullptr}};
// lmc_run_ipmasq and lmc_take_back_late_ipmasq_start turn away modes above 1 before they build a
// command line, so a mode added here has to be let through there too.
const tIdText a1tNatModeName[] = {{0, "NAT_ENABLED"}, {1, "NAT_DISABLED"}, {0, nullptr}};

// A value that its table does not hold is passed as an empty text.
std::string name_of(const tIdText* table, uint8_t id, const char* unknown = "")
{
    const char* name = str_of_id(table, id);
    // A std::string must not be built from a null pointer, so a missing name is replaced here.
    return name ? name : unknown;
}

// The parameter is a long so that a uint8_t prints as digits and not as a character: 65 gives
// "65", not "A".
std::string number(long value) { return std::to_string(value); }
std::string flag(uint8_t value) { return value != 0 ? "1" : "0"; }

// Six bytes, last octet first: printed from the highest offset down.
std::string mac_text(uint16_t offset)
{
    const uint8_t* mac = cfg_addr(offset);
    // Six pairs of digits, five colons and the closing NUL make 18.
    char text[18];
    // Stored bytes 01 02 03 04 05 06 come out as "06:05:04:03:02:01".
    snprintf(text, sizeof text, "%02X:%02X:%02X:%02X:%02X:%02X", mac[5], mac[4], mac[3], mac[2], mac[1], mac[0]);
    return text;
}

std::string with_vlan(const std::string& name, bool vlan_on, uint16_t vlan_id)
{
    // "nas0" with VLAN 7 on gives "nas0.7"; with the VLAN off the id is ignored.
    return vlan_on ? name + "." + number(vlan_id) : name;
}

} // namespace

// Kind 0: a NUL-terminated text from the next byte; kind 1: a length byte
// and that many bytes. The field holds 39 characters after the length
// byte, and a longer length is cut to them.
std::string dhcp_option_text(uint16_t offset)
{
    const uint8_t* field = pLineMode->config_ext + offset;
    const char* text = reinterpret_cast<const char*>(field + 1);
    switch (field[0]) {
    case 0:
        // The bound keeps a text without a NUL from being read on into the bytes after the field.
        return std::string(text, strnlen(text, EXT_OPTION_LEN - 2));
    case 1: {
        size_t len = field[1] < EXT_OPTION_LEN - 2 ? field[1] : EXT_OPTION_LEN - 2;
        // The text also ends at a NUL inside the given length: length 10 over "abc" and a NUL
        // gives "abc". A length byte of 60 reads at most 39 characters.
        return std::string(reinterpret_cast<const char*>(field + 2), strnlen(reinterpret_cast<const char*>(field + 2), len));
    }
    default:
        return "";
    }
}

std::vector<std::string> br2684_argv(uint8_t pvc, uint8_t vpi, uint16_t vci, uint8_t encaps)
{
    // VPI 8 and VCI 35 give "0.8.35". Any encaps other than 0 is passed as "1".
    return {"brctl2684", "-c", number(pvc), "-e", encaps != 0 ? "1" : "0", "-a", "0." + number(vpi) + "." + number(vci)};
}

std::vector<std::string> init_if_argv(uint32_t phase)
{
    // The order must match PHASE_PRE_UP to PHASE_DOWN, 0 to 3, which index this array.
    static const char* const phase_names[] = {"PRE_UP", "UP_MAC", "UP", "DOWN"};
    uint8_t line_mode = cfg_byte(CFG_LINE_MODE);
    const uint8_t* ext = pLineMode->config_ext;
    // The arguments are known by position alone, so a value without a name still takes its place
    // as "" or "UNKNOWN"; leaving one out would shift those after it. A bridge mode passes "IP"
    // whatever protocol is configured. VPI and VCI have no leading "0." here: 8 and 35 give
    // "8.35".
    return {
        "init_if",
        phase < 4 ? phase_names[phase] : "",
        name_of(a1tLineModeName, line_mode),
        is_bridge(line_mode) ? "IP" : name_of(a1tProtocolName, cfg_byte(CFG_PROTOCOL)),
        name_of(a1tLanIpModeName, cfg_byte(CFG_LAN_IP_MODE), "UNKNOWN"),
        addr_text(cfg_addr(CFG_LAN_ADDR)),
        addr_text(cfg_addr(CFG_LAN_MASK)),
        addr_text(cfg_addr(CFG_LAN_GW)),
        name_of(a1tWanIpModeName, cfg_byte(CFG_WAN_IP_MODE), "UNKNOWN"),
        addr_text(cfg_addr(CFG_WAN_ADDR)),
        addr_text(cfg_addr(CFG_WAN_MASK)),
        addr_text(cfg_addr(CFG_WAN_GW)),
        mac_text(CFG_WAN_MAC),
        mac_text(CFG_LAN_MAC),
        number(cfg_byte(CFG_VPI)) + "." + number(cfg_u16(CFG_VCI)),
        name_of(a1tEncapsulationName, cfg_byte(CFG_ENCAPS)),
        flag(ext[EXT_PVC]),
        flag(ext[EXT_PVC + EXT_PVC_LEN]),
        flag(ext[EXT_PVC + 2 * EXT_PVC_LEN]),
        flag(ext[EXT_LAN_VLAN_ON]),
        number(ext_u16(EXT_LAN_VLAN_ID)),
        number(ext[EXT_LAN_VLAN_VALUE]),
        flag(ext[EXT_WAN_VLAN_ON]),
        number(ext_u16(EXT_WAN_VLAN_ID)),
        number(ext[EXT_WAN_VLAN_VALUE]),
    };
}

// Nothing is remembered from the START: a STOP is rebuilt from the configuration current at that
// time, so it names the same interfaces and address only while those settings are unchanged.
std::vector<std::string> ipmasq_argv(uint32_t mode)
{
    uint8_t protocol = cfg_byte(CFG_PROTOCOL);
    uint8_t line_mode = cfg_byte(CFG_LINE_MODE);
    std::string wan_if;
    switch (protocol) {
    case PROT_PPPOE:
    case PROT_PPPOA:
        wan_if = "ppp0";
        break;
    case PROT_IPOA:
        wan_if = "atm0";
        break;
    case PROT_IP:
        wan_if = with_vlan(ip_wan_interface(line_mode), wan_vlan_on(), ext_u16(EXT_WAN_VLAN_ID));
        break;
    case PROT_EOA:
        wan_if = with_vlan("nas0", wan_vlan_on(), ext_u16(EXT_WAN_VLAN_ID));
        break;
    default:
        // PPTP and the other protocols leave the WAN interface as an empty argument.
        break;
    }
    bool fixed_ppp = cfg_byte(CFG_FIXED_PPP_ON) != 0;
    std::string wan_addr = addr_text(cfg_addr(fixed_ppp ? CFG_FIXED_PPP_ADDR : CFG_WAN_ADDR));
    bool is_static = protocol == PROT_PPPOE || protocol == PROT_PPPOA ? fixed_ppp || pLineMode->wan_alias
                                                                      : addr_text(cfg_addr(CFG_WAN_ADDR)) != "0.0.0.0";
    return {"ipmasq",
            mode == MODE_START ? "START" : "STOP",
            with_vlan("eth0", lan_vlan_on(), ext_u16(EXT_LAN_VLAN_ID)),
            wan_if,
            is_static ? "STATIC" : "DYNAMIC",
            wan_addr,
            "ALL",
            name_of(a1tNatModeName, cfg_byte(CFG_NAT_MODE))};
}

std::vector<std::string> wan_ip_alias_argv(uint32_t mode)
{
    std::vector<std::string> argv = {"wan_ip_alias", mode == MODE_START ? "START" : "STOP"};
    switch (cfg_byte(CFG_PROTOCOL)) {
    case PROT_IPOA:
    case PROT_EOA:
        // These protocols pass the LAN address with its own mask, while the PPP ones pass the WAN
        // address with a single-host mask.
        argv.insert(argv.end(), {addr_text(cfg_addr(CFG_LAN_ADDR)), addr_text(cfg_addr(CFG_LAN_MASK)),
                                 cfg_byte(CFG_PROTOCOL) == PROT_IPOA ? "atm0" : "nas0"});
        break;
    case PROT_PPPOE:
    case PROT_PPPOA:
        argv.insert(argv.end(), {addr_text(cfg_addr(CFG_WAN_ADDR)), "255.255.255.255", "ppp0"});
        break;
    default:
        // Three empty texts keep the argument count the same for every protocol.
        argv.insert(argv.end(), {"", "", ""});
        break;
    }
    return argv;
}

std::vector<std::string> renew_gw_argv()
{
    // A value other than DHCP_WAN_CLIENT selects the LAN gateway.
    bool wan = pLineMode->dhcp_client == DHCP_WAN_CLIENT;
    return {"renew_gw", addr_text(cfg_addr(wan ? CFG_WAN_GW : CFG_LAN_GW))};
}

std::vector<std::string> udhcpc_argv()
{
    line_mode_data* lm = pLineMode;
    // dhcp_client must be set before this call: it picks the interface here, and the ids and the
    // bound flag in lmc_start_dhcpc and lmc_stop_dhcpc.
    uint32_t client = lm->dhcp_client;
    bool wan = client == DHCP_WAN_CLIENT;
    std::string iface = with_vlan(interface_name(lm->dhcp_if[client]), wan ? wan_vlan_on() : lan_vlan_on(),
                                  ext_u16(wan ? EXT_WAN_VLAN_ID : EXT_LAN_VLAN_ID));
    uint8_t option_y = ext_byte(EXT_OPTION_Y);
    // With -f udhcpc stays in the foreground, so the supervisor's child remains the running client
    // and can be signalled. An option_y of 255 sends "unknown" after -Z in place of the configured
    // text.
    return {"udhcpc", "-f", "-s", "/etc/udhcpc.script", "-i", iface, "-x", number(line_mode_id_of(lm)),
            "-V", dhcp_option_text(EXT_OPTION_V), "-W", dhcp_option_text(EXT_OPTION_W),
            "-X", dhcp_option_text(EXT_OPTION_X), "-Y", number(option_y),
            "-Z", option_y == 255 ? "unknown" : dhcp_option_text(EXT_OPTION_Z)};
}

// lmc_start_pppd calls lmc_write_ppp_options before it builds this command line.
std::vector<std::string> pppd_argv() { return {"pppd", "file", pLineMode->ppp_options}; }

std::vector<std::string> pptp_argv()
{
    // pptp takes the same options file as pppd, and lmc_start_pptp keeps its ids in the record's
    // pppd entry, so lmc_stop_pppd stops either program.
    return {"pptp", addr_text(cfg_addr(CFG_PPTP_SERVER)), "--linemodeid", number(line_mode_id_of(pLineMode)), "file",
            pLineMode->ppp_options};
}
