/*
 * Lists the network interfaces from /proc/net/dev and asks the kernel for the state, index and
 * addresses of each. This takes two passes over the file: net_iface_new_iface_array counts the
 * lines and allocates, then net_iface_set_iface_array reads the file again and fills one entry per
 * line. The queries for a single value share iface_ioctl, which opens and closes a socket for each
 * request, and they also work on their own with just a name.
 */
#include "net_iface.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#define NI_ERROR(fmt, ...) printf("\033[31mERROR[%u|%s]:\t\033[0m" fmt "\n", __LINE__, __func__, ##__VA_ARGS__)

namespace {

constexpr size_t LINE_LEN = 512;
constexpr const char* PROC_NET_DEV = "/proc/net/dev";

bool skip_header(FILE* file)
{
    char line[LINE_LEN];
    for (int i = 0; i < 2; ++i)
        if (fgets(line, sizeof line, file) == nullptr) {
            NI_ERROR("fgets() %s", strerror(errno));
            return false;
        }
    return true;
}

// Accepts 2 to 15 characters, so a one-letter name is refused. strnlen stops at IFNAMSIZ, so an
// unterminated name is not read beyond that, and null counts as length 0.
bool valid_name(const char* name)
{
    size_t len = name == nullptr ? 0 : strnlen(name, IFNAMSIZ);
    if (len < 2 || len > 15) {
        NI_ERROR("invalid input string");
        return false;
    }
    return true;
}

// An IPv4 datagram socket and the named request; -1 printed on failure.
int iface_ioctl(const char* name, unsigned long request, ifreq* ifr)
{
    if (!valid_name(name))
        return -1;
    int sock = socket(AF_INET, SOCK_DGRAM, 0);
    if (sock < 0) {
        NI_ERROR("socket() %s", strerror(errno));
        return -1;
    }
    memset(ifr, 0, sizeof *ifr);
    strncpy(ifr->ifr_name, name, IFNAMSIZ - 1);
    int rc = ioctl(sock, request, ifr);
    // close may overwrite errno, which callers print after a failed ioctl.
    int saved = errno;
    close(sock);
    errno = saved;
    return rc;
}

bool parse_line(const char* line, tNetIface* entry)
{
    uint32_t* c = entry->counters;
    int matched;
    // A conversion such as %*[ ] fails when it matches nothing, so a line without leading spaces
    // needs a format of its own. The skipped spaces are not counted, so a full match is 17 in both
    // cases.
    if (line[0] == ' ')
        matched = sscanf(line, "%*[ ] %15[^:]: %u %u %u %u %u %u %u %u %u %u %u %u %u %u %u %u", entry->name, &c[0],
                         &c[1], &c[2], &c[3], &c[4], &c[5], &c[6], &c[7], &c[8], &c[9], &c[10], &c[11], &c[12],
                         &c[13], &c[14], &c[15]);
    else
        matched = sscanf(line, "%15[^:]: %u %u %u %u %u %u %u %u %u %u %u %u %u %u %u %u", entry->name, &c[0], &c[1],
                         &c[2], &c[3], &c[4], &c[5], &c[6], &c[7], &c[8], &c[9], &c[10], &c[11], &c[12], &c[13],
                         &c[14], &c[15]);
    // The name and the sixteen counters.
    if (matched < NET_IFACE_COUNTERS + 1) {
        NI_ERROR("/proc/net/dev header sscanf parse error (MatchCnt = %d", matched);
        return false;
    }
    return true;
}

bool fill_entry(tNetIface* entry)
{
    if (net_iface_get_iface_status(entry->name, &entry->up) != 0)
        return false;
    entry->index = if_nametoindex(entry->name);
    if (entry->index == 0) {
        NI_ERROR("if_nametoindex could not resolve name to index");
        return false;
    }
    if (net_iface_get_iface_hw_address(entry->name, entry->mac, sizeof entry->mac) != 0)
        return false;
    // An interface without an IPv4 address is still a good entry: the call has then written
    // "none", so its result is not looked at.
    net_iface_get_iface_ipv4_address(entry->name, entry->ipv4, sizeof entry->ipv4);
    return true;
}

} // namespace

int open_file(const char* path, FILE** file)
{
    // The kernel's own file, read as it stands: in a network namespace it
    // lists that namespace's interfaces.
    struct stat st;
    // lstat examines the link itself; stat would follow it, and the test for a link below could
    // not be true.
    if (lstat(path, &st) != 0) {
        perror("lstat");
        return -1;
    }
    if (S_ISLNK(st.st_mode)) {
        NI_ERROR("%s is a symbolic link", path);
        return -1;
    }
    *file = fopen(path, "r");
    if (*file == nullptr) {
        NI_ERROR("fopen() %s", strerror(errno));
        return -1;
    }
    return 0;
}

int net_iface_new_iface_array(tNetIface** array, uint8_t* count)
{
    // The array must come in as null, so that an earlier allocation is not lost. The caller owns
    // the new one and releases it with free.
    if (*array != nullptr) {
        NI_ERROR("object pointer not NULL");
        return -1;
    }
    FILE* file = nullptr;
    if (open_file(PROC_NET_DEV, &file) != 0)
        return -1;
    if (!skip_header(file)) {
        fclose(file);
        return -1;
    }
    char line[LINE_LEN];
    unsigned lines = 0;
    // The count is handed back in a uint8_t, so counting stops at 255.
    while (fgets(line, sizeof line, file) != nullptr && lines < 255)
        ++lines;
    fclose(file);
    *count = uint8_t(lines);
    // No interfaces is a success here, with a count of 0 and the array left null, but
    // net_iface_set_iface_array refuses a count of 0.
    if (lines == 0)
        return 0;
    *array = static_cast<tNetIface*>(calloc(lines, sizeof(tNetIface)));
    if (*array == nullptr) {
        NI_ERROR("calloc() %s", strerror(errno));
        *count = 0;
        return -1;
    }
    return 0;
}

int net_iface_set_iface_array(tNetIface* array, uint8_t count)
{
    if (array == nullptr && count != 0) {
        NI_ERROR("object does not exist");
        return -1;
    }
    if (count == 0) {
        NI_ERROR("pbIfaceInfoCnt is 0");
        return -1;
    }
    FILE* file = nullptr;
    if (open_file(PROC_NET_DEV, &file) != 0)
        return -1;
    if (!skip_header(file)) {
        fclose(file);
        return -1;
    }
    char line[LINE_LEN];
    // Interfaces may have come or gone since they were counted, so the loop ends at the array's
    // size or at the end of the file, whichever is first. A line that fails ends it too and leaves
    // the later entries as they were.
    for (uint8_t filled = 0; filled < count && fgets(line, sizeof line, file) != nullptr; ++filled) {
        tNetIface* entry = &array[filled];
        if (!parse_line(line, entry) || !fill_entry(entry))
            break;
    }
    fclose(file);
    return 0;
}

// IFF_UP is the administrative state: an interface reported as up may still have no carrier.
int net_iface_get_iface_status(const char* name, uint8_t* up)
{
    ifreq ifr;
    if (iface_ioctl(name, SIOCGIFFLAGS, &ifr) != 0) {
        if (valid_name(name))
            NI_ERROR("ioctl() %s", strerror(errno));
        return -1;
    }
    *up = (ifr.ifr_flags & IFF_UP) ? 1 : 0;
    return 0;
}

int net_iface_get_iface_hw_address(const char* name, char* text, size_t size)
{
    ifreq ifr;
    if (iface_ioctl(name, SIOCGIFHWADDR, &ifr) != 0) {
        if (valid_name(name))
            NI_ERROR("ioctl() %s", strerror(errno));
        return -1;
    }
    // Read as unsigned bytes, because a negative char would be widened and printed with eight
    // digits.
    const auto* mac = reinterpret_cast<const uint8_t*>(ifr.ifr_hwaddr.sa_data);
    bool zero = true;
    for (int i = 0; i < 6; ++i)
        zero = zero && mac[i] == 0;
    // The loopback device is such a case. Other addresses become twelve hex digits without
    // separators, so text needs 13 bytes.
    if (zero)
        snprintf(text, size, "none");
    else
        snprintf(text, size, "%02x%02x%02x%02x%02x%02x", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
    return 0;
}

// Fills text in both cases, with the address or with "none", so a caller may print it without
// checking the result.
int net_iface_get_iface_ipv4_address(const char* name, char* text, size_t size)
{
    ifreq ifr;
    ifr.ifr_addr.sa_family = AF_INET;
    if (iface_ioctl(name, SIOCGIFADDR, &ifr) != 0) {
        snprintf(text, size, "none");
        return -1;
    }
    const auto* in = reinterpret_cast<const sockaddr_in*>(&ifr.ifr_addr);
    char dotted[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &in->sin_addr, dotted, sizeof dotted);
    snprintf(text, size, "%s", dotted);
    return 0;
}

int net_iface_print_iface(const tNetIface* entry)
{
    if (entry == nullptr) {
        NI_ERROR("object does not exist");
        return -1;
    }
    const char* colour = entry->up ? "\033[1;36m" : "\033[37m";
    printf("\033[1;4m%s\033[0m\n", entry->name);
    printf("%-20s %s%s\033[0m\n", "State:", colour, entry->up ? "up" : "down");
    printf("%-20s %s%u\033[0m\n", "Index:", colour, entry->index);
    printf("%-20s %s%s\033[0m\n", "MAC-Addr:", colour, entry->mac);
    printf("%-20s %s%s\033[0m\n", "IPv4-Addr:", colour, entry->ipv4);
    return 0;
}

int net_iface_print_iface_array(const tNetIface* array, uint8_t count)
{
    if (array == nullptr) {
        NI_ERROR("object does not exist");
        return -1;
    }
    // Forty underlined blanks draw the line above the title, and again below it.
    printf("\033[4m%40s\033[0m\n", "");
    printf("Network      Interface      List\n");
    printf("\033[4m%40s\033[0m\n", "");
    for (uint8_t i = 0; i < count; ++i)
        net_iface_print_iface(&array[i]);
    return 0;
}
