// The capture interface: the one that holds the stream's destination
// address, and its hardware address.
#include "ethmon.h"
#include "ethmon_print.h"

#include <arpa/inet.h>
#include <cstring>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr size_t IFCONF_BUFFER_LEN = 2048;

// libpcap lists a link-layer address before the IPv4 ones: every IPv4
// address of the device is looked at. Returns the matching one's text, else
// the first IPv4 address's, else none.
bool device_ipv4(const pcap_if_t* device, const char* addr_text, char* text, size_t size)
{
    bool found = false;
    text[0] = '\0';
    for (const pcap_addr_t* a = device->addresses; a != nullptr && !found; a = a->next) {
        if (a->addr == nullptr || a->addr->sa_family != AF_INET)
            continue;
        char candidate[INET_ADDRSTRLEN];
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(a->addr)->sin_addr, candidate, sizeof(candidate));
        found = strncmp(candidate, addr_text, ETHMON_ADDR_TEXT_LEN) == 0;
        if (found || text[0] == '\0')
            snprintf(text, size, "%s", candidate);
    }
    return found;
}

} // namespace

int ethmon_get_if_by_ip(const char* addr_text, char* if_name, size_t size)
{
    pcap_if_t* devices = nullptr;
    char errbuf[PCAP_ERRBUF_SIZE];
    if (pcap_findalldevs(&devices, errbuf) != 0) {
        ETHMON_ERROR("pcap_findalldevs: %s", errbuf);
        return -1;
    }
    printf("Listing available ethernet devices:\n");
    bool found = false;
    int index = 0;
    for (const pcap_if_t* d = devices; d != nullptr && !found; d = d->next, ++index) {
        if (strncmp(d->name, "any", 3) == 0 || d->addresses == nullptr)
            continue;
        char ip_text[INET_ADDRSTRLEN];
        found = device_ipv4(d, addr_text, ip_text, sizeof(ip_text));
        printf("   EthDevice[%d] =>   Name: %s     Ip: %s", index, d->name, ip_text);
        if (found) {
            snprintf(if_name, size, "%s", d->name);
            printf("   >> FOUND <<");
        }
        printf("\n");
    }
    pcap_freealldevs(devices);
    if (!found) {
        ETHMON_ERROR("couldnt find if having ip %s", addr_text);
        return -1;
    }
    return 0;
}

int ethmon_get_hw_address(const char* if_name, uint8_t* mac)
{
    int sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (sock < 0)
        return 0;
    // Entries have the platform's size of struct ifreq (32 bytes on the
    // board, 40 on a 64-bit PC).
    alignas(ifreq) char buffer[IFCONF_BUFFER_LEN];
    ifconf conf{};
    conf.ifc_len = sizeof(buffer);
    conf.ifc_buf = buffer;
    if (ioctl(sock, SIOCGIFCONF, &conf) != 0) {
        close(sock);
        return 0;
    }
    bool found = false;
    size_t name_len = strlen(if_name);
    size_t entries = size_t(conf.ifc_len) / sizeof(ifreq);
    for (size_t i = 0; i < entries; ++i) {
        ifreq entry = conf.ifc_req[i];
        if (entry.ifr_addr.sa_family != AF_INET)
            continue;
        if (ioctl(sock, SIOCGIFHWADDR, &entry) != 0) {
            close(sock);
            return 0;
        }
        if (strncmp(if_name, entry.ifr_name, name_len) == 0) {
            memcpy(mac, entry.ifr_hwaddr.sa_data, 6);
            found = true;
        }
    }
    close(sock);
    if (!found) {
        ETHMON_ERROR("the device %s could not be found!", if_name);
        return -1;
    }
    return 0;
}
