// The network interface list: names and the sixteen counters of each line
// of /proc/net/dev, whether each interface is up, its index, its MAC and its
// IPv4 address as text. The caller owns the array and frees it in one piece.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

constexpr size_t NET_IFACE_TEXT_LEN = 32;
constexpr int NET_IFACE_COUNTERS = 16;

struct tNetIface {
    char name[16];
    uint8_t up;
    uint32_t index;
    char mac[NET_IFACE_TEXT_LEN];  // twelve hex digits or "none"
    char ipv4[NET_IFACE_TEXT_LEN]; // dotted or "none"
    uint32_t counters[NET_IFACE_COUNTERS];
};

int open_file(const char* path, FILE** file);
int net_iface_new_iface_array(tNetIface** array, uint8_t* count);
int net_iface_set_iface_array(tNetIface* array, uint8_t count);
int net_iface_get_iface_status(const char* name, uint8_t* up);
int net_iface_get_iface_hw_address(const char* name, char* text, size_t size);
int net_iface_get_iface_ipv4_address(const char* name, char* text, size_t size);
int net_iface_print_iface(const tNetIface* entry);
int net_iface_print_iface_array(const tNetIface* array, uint8_t count);
