// The multicast join of the manual MDI mode: the stream only reaches the
// capture interface when a member of its group asks for it. A join thread
// joins the group on every suitable interface, forcing IGMP version 3 and
// then 2 for 5 s each, until the analysis has found the stream.
#include "mdi_analysis.h"

#include "board_path.h"
#include "net_iface.h"
#include "net_mc.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int FIRST_WAIT_MS = 1000;
constexpr int VERSION_WAIT_MS = 5000;
constexpr size_t GROUP_TEXT_LEN = 32;
constexpr size_t SHORTEST_GROUP_TEXT = 9; // 224.0.0.0

struct tMdiJoin {
    tMdiAnalysis* analysis;
    char group[GROUP_TEXT_LEN];
    uint16_t port;
    pthread_t thread;
    bool running;
    pthread_mutex_t mutex;
    pthread_cond_t cond;
    bool stop;
    tNetIface* ifaces;
    uint8_t nof_ifaces;
    tNetMc* entries;
};

tMdiJoin join = {};

// Waits for the time or the stop; true when the thread is to end.
bool wait_or_stop(int ms)
{
    timespec until;
    clock_gettime(CLOCK_MONOTONIC, &until);
    until.tv_sec += ms / 1000;
    until.tv_nsec += long(ms % 1000) * 1000000;
    if (until.tv_nsec >= 1000000000) {
        until.tv_sec += 1;
        until.tv_nsec -= 1000000000;
    }
    pthread_mutex_lock(&join.mutex);
    while (!join.stop && pthread_cond_timedwait(&join.cond, &join.mutex, &until) != ETIMEDOUT) {
    }
    bool stop = join.stop;
    pthread_mutex_unlock(&join.mutex);
    return stop || join.analysis->stream_chosen.load();
}

bool suitable(const tNetIface& iface)
{
    return iface.up && (strcmp(iface.ipv4, "none") != 0 || strncmp(iface.name, "nas", 3) == 0);
}

// Joins on every suitable interface; false when a join failed.
bool join_all()
{
    if (net_mc_new(&join.entries, join.nof_ifaces) != 0)
        return false;
    uint8_t next = 0;
    for (uint8_t i = 0; i < join.nof_ifaces; ++i) {
        if (!suitable(join.ifaces[i]))
            continue;
        tNetMc* entry = &join.entries[next++];
        net_mc_set(entry, join.group, join.port, join.ifaces[i].name);
        if (net_mc_join_mc_group(entry) != 0) {
            MDI_ERROR("Joining %s on interface %s", join.group, join.ifaces[i].name);
            return false;
        }
    }
    return true;
}

void* vesko_send_periodic_join_thread(void*)
{
    if (net_iface_new_iface_array(&join.ifaces, &join.nof_ifaces) != 0 ||
        net_iface_set_iface_array(join.ifaces, join.nof_ifaces) != 0)
        return nullptr;
    if (wait_or_stop(FIRST_WAIT_MS))
        return nullptr;
    for (;;) {
        for (uint8_t version : {uint8_t(3), uint8_t(2)}) {
            vesko_change_igmp_version(version);
            if (!join_all())
                return nullptr;
            // Found or stopped: the groups stay joined until mdi_join_stop.
            if (wait_or_stop(VERSION_WAIT_MS))
                return nullptr;
            net_mc_free(&join.entries);
        }
    }
}

} // namespace

void vesko_change_igmp_version(uint8_t version)
{
    if (version != 2 && version != 3) {
        MDI_WARNING("unknown case");
        return;
    }
    // Written straight into the file; the result is not looked at.
    std::string path = board_path("/proc/sys/net/ipv4/conf/all/force_igmp_version");
    int fd = open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0)
        return;
    char text[2] = {char('0' + version), '\n'};
    ssize_t written = write(fd, text, sizeof text);
    (void)written;
    close(fd);
}

int mdi_join_mc_group_on_all_ifaces(tMdiAnalysis& a, const uint8_t* group, uint16_t port)
{
    int length = snprintf(join.group, sizeof join.group, "%d.%d.%d.%d", group[3], group[2], group[1], group[0]);
    if (length < int(SHORTEST_GROUP_TEXT)) {
        MDI_ERROR("snprintf parse error (MatchCnt = %d) - invalid ip-address", length);
        return -1;
    }
    if (port == 0) {
        MDI_ERROR("wPort is NULL");
        return -1;
    }
    join.port = port;
    join.analysis = &a;
    join.stop = false;
    pthread_mutex_init(&join.mutex, nullptr);
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    pthread_cond_init(&join.cond, &attr);
    pthread_condattr_destroy(&attr);
    if (mdi_start_thread(&join.thread, vesko_send_periodic_join_thread, nullptr) != 0) {
        MDI_ERROR("creating thread vesko_send_periodic_join_thread");
        pthread_cond_destroy(&join.cond);
        pthread_mutex_destroy(&join.mutex);
        return -1;
    }
    join.running = true;
    return 0;
}

void mdi_join_stop()
{
    if (!join.running)
        return;
    pthread_mutex_lock(&join.mutex);
    join.stop = true;
    pthread_cond_signal(&join.cond);
    pthread_mutex_unlock(&join.mutex);
    pthread_join(join.thread, nullptr);
    join.running = false;
    pthread_cond_destroy(&join.cond);
    pthread_mutex_destroy(&join.mutex);
    if (join.entries != nullptr)
        net_mc_free(&join.entries);
    free(join.ifaces);
    join.ifaces = nullptr;
    join.nof_ifaces = 0;
}
