/*
 * Opens UDP sockets that receive a multicast group on a chosen interface, and keeps them in an
 * array that is allocated and freed as a whole. The calls go in order: net_mc_new, net_mc_set for
 * an entry, net_mc_join_mc_group, and at the end net_mc_free. Joining runs three steps that feed
 * one another through the entry: the address is parsed, a socket is bound to it, and the group is
 * joined on that socket. Failures are printed to standard output and returned as -1.
 */
#include "net_mc.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#define MC_ERROR(fmt, ...) printf("\033[31mERROR[%u|%s]:\t\033[0m" fmt "\n", __LINE__, __func__, ##__VA_ARGS__)
#define MC_WARNING(fmt, ...) printf("\033[33mWARNING[%u|%s]:\t\033[0m" fmt "\n", __LINE__, __func__, ##__VA_ARGS__)

namespace {

int prepare_address(tNetMc* entry)
{
    entry->address = sockaddr_in{};
    entry->address.sin_family = AF_INET;
    if (inet_aton(entry->group, &entry->address.sin_addr) == 0) {
        MC_ERROR("invalid address");
        return -1;
    }
    entry->address.sin_port = htons(entry->port);
    return 0;
}

int prepare_socket(tNetMc* entry)
{
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) {
        MC_ERROR("socket() %s", strerror(errno));
        return -1;
    }
    // Stored before the options and the bind, so that net_mc_free can close the descriptor even
    // when a later step fails.
    entry->socket = fd;
    // Address reuse has to be set before bind; without it a second socket for the same group and
    // port, say on another interface, would fail to bind.
    int on = 1;
    if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) {
        MC_ERROR("setsockopt() %s", strerror(errno));
        return -1;
    }
    // Binding to the group address keeps out datagrams sent to the same port at other addresses.
    if (bind(fd, reinterpret_cast<sockaddr*>(&entry->address), sizeof entry->address) != 0) {
        MC_ERROR("bind() %s", strerror(errno));
        return -1;
    }
    return 0;
}

int join_mc_group(tNetMc* entry)
{
    group_req request = {};
    request.gr_interface = if_nametoindex(entry->iface);
    // Not fatal: with index 0 the kernel chooses the interface itself.
    if (request.gr_interface == 0)
        MC_WARNING("could not resolve index of iface %s", entry->iface);
    // gr_group is a larger, general address type; the bytes behind the IPv4 address stay zero from
    // the initialiser.
    memcpy(&request.gr_group, &entry->address, sizeof entry->address);
    if (setsockopt(entry->socket, IPPROTO_IP, MCAST_JOIN_GROUP, &request, sizeof request) != 0) {
        MC_ERROR("setsockopt() %s", strerror(errno));
        return -1;
    }
    entry->joined = 1;
    return 0;
}

} // namespace

int net_mc_new(tNetMc** array, uint8_t count)
{
    if (*array != nullptr) {
        MC_ERROR("object pointer not NULL");
        return -1;
    }
    // At least one entry, which carries the count byte for the free.
    size_t slots = count == 0 ? 1 : count;
    // Zeroed memory matters here: socket 0 means that there is none to close.
    tNetMc* entries = static_cast<tNetMc*>(calloc(slots, sizeof(tNetMc)));
    uint8_t* shared = static_cast<uint8_t*>(calloc(1, 1));
    // Either allocation may have failed; free accepts null, so both can be released without a
    // test.
    if (entries == nullptr || shared == nullptr) {
        MC_ERROR("calloc() %s", strerror(errno));
        free(entries);
        free(shared);
        return -1;
    }
    *shared = count;
    for (size_t i = 0; i < slots; ++i)
        entries[i].count = shared;
    *array = entries;
    return 0;
}

int net_mc_set(tNetMc* entry, const char* group, uint16_t port, const char* iface)
{
    if (entry == nullptr) {
        MC_ERROR("object does not exist");
        return -1;
    }
    // Longer text is cut to 31 characters and terminated.
    snprintf(entry->group, sizeof entry->group, "%s", group);
    snprintf(entry->iface, sizeof entry->iface, "%s", iface);
    entry->port = port;
    return 0;
}

int net_mc_join_mc_group(tNetMc* entry)
{
    if (entry == nullptr) {
        MC_ERROR("object does not exist");
        return -1;
    }
    if (prepare_address(entry) != 0 || prepare_socket(entry) != 0 || join_mc_group(entry) != 0)
        return -1;
    return 0;
}

int net_mc_free(tNetMc** array)
{
    if (array == nullptr || *array == nullptr) {
        MC_ERROR("object does not exist");
        return -1;
    }
    tNetMc* entries = *array;
    // The first entry supplies the count, even for an array made with count 0, where the loop then
    // closes nothing.
    uint8_t count = *entries[0].count;
    for (uint8_t i = 0; i < count; ++i)
        if (entries[i].socket != 0)
            close(entries[i].socket);
    free(entries[0].count);
    free(entries);
    *array = nullptr;
    return 0;
}
