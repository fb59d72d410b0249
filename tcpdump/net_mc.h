// Multicast join objects: one UDP socket per interface, bound to the group
// and port, with the group joined on that interface. An array of them shares
// one count byte; closing the sockets leaves the groups.
#pragma once

#include <cstdint>
#include <netinet/in.h>

constexpr size_t NET_MC_TEXT_LEN = 32;

struct tNetMc {
    char iface[NET_MC_TEXT_LEN];
    char group[NET_MC_TEXT_LEN];
    uint16_t port;
    int socket; // 0 when none
    uint8_t joined;
    sockaddr_in address;
    uint8_t* count;
};

int net_mc_new(tNetMc** array, uint8_t count);
int net_mc_set(tNetMc* entry, const char* group, uint16_t port, const char* iface);
int net_mc_join_mc_group(tNetMc* entry);
int net_mc_free(tNetMc** array);
