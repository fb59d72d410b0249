// The line modes (configuration byte 1) by family, in one place. The
// validation accepts 11 to 15, 20 to 23, 25, 28, 29, 36 and 38; the modes
// 24, 26, 27, 30, 31 and 37 are refused there, but stand in the sets of
// later steps as the system has them, so that those steps read alike.
#pragma once

#include <cstdint>
#include <initializer_list>

inline bool one_of(uint8_t value, std::initializer_list<uint8_t> values)
{
    for (uint8_t v : values)
        if (v == value)
            return true;
    return false;
}

// The line modes that stand alone in a family.
enum : uint8_t {
    LINE_MODE_ETH = 14,             // "KORVA_ETH_LINE_MODE"
    LINE_MODE_ETH_NO_PROTOCOL = 15, // "KORVA_ETH_NO_PROTOCOL_LINE_MODE"
    LINE_MODE_VDSL = 36,            // "KORVA_VDSL_LINE_MODE"
    LINE_MODE_VDSL_ROUTER = 37,     // "KORVA_VORAVO_VDSL_ROUTER_LINE_MODE"
    LINE_MODE_VDSL_BRIDGE = 38,     // "KORVA_VDSL_BRIDGE_LINE_MODE"
};

// ADSL over ATM ("KORVA_ADSL_LINE_MODE").
inline bool is_adsl(uint8_t line_mode) { return one_of(line_mode, {11, 20, 21}); }

// The ATM router ("KORVA_ROUTER_LINE_MODE").
inline bool is_atm_router(uint8_t line_mode) { return one_of(line_mode, {12, 25}); }

// The ATM bridge ("KORVA_BRIDGE_LINE_MODE").
inline bool is_atm_bridge(uint8_t line_mode) { return one_of(line_mode, {13, 22, 23}); }

// The ATM bridge and the VDSL bridge.
inline bool is_bridge(uint8_t line_mode) { return is_atm_bridge(line_mode) || line_mode == LINE_MODE_VDSL_BRIDGE; }

// The line modes that the steps take as bridges: the bridges, and 28 and
// 29, which have no init_if name of their own.
inline bool is_bridging(uint8_t line_mode) { return is_bridge(line_mode) || one_of(line_mode, {28, 29}); }

// The line modes with a LAN behind a router of their own: udhcpd, dnsproxy
// and igmpproxy serve it, and a DHCP client may lease for each side.
inline bool is_router(uint8_t line_mode)
{
    return is_atm_router(line_mode) || one_of(line_mode, {31, LINE_MODE_VDSL_ROUTER});
}

// The line modes whose lease, from their one DHCP client, is the WAN side's.
inline bool leases_wan(uint8_t line_mode) { return is_adsl(line_mode) || one_of(line_mode, {26, 27, LINE_MODE_VDSL}); }

// The line modes whose init_if sets the configured LAN MAC address.
inline bool has_lan_mac(uint8_t line_mode)
{
    return is_router(line_mode) || is_bridging(line_mode) || line_mode == LINE_MODE_ETH;
}

// The line modes whose Ethernet interface test_ctrl hears of (up and down).
inline bool announces_eth_if(uint8_t line_mode) { return is_router(line_mode) || one_of(line_mode, {24, 30}); }

// The EoA line modes that run up to three extra PVCs.
inline bool has_extra_pvcs(uint8_t line_mode) { return one_of(line_mode, {11, 12, 21, 25}); }

// The base name of the WAN interface of protocol IP (before its VLAN).
inline const char* ip_wan_interface(uint8_t line_mode) { return one_of(line_mode, {25, 31}) ? "eth0.4" : "eth0.5"; }
