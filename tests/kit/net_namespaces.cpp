/*
 * Makes and removes the namespaces by running the ip program, and sends test traffic from forked
 * children. The constructor stops at its first failure and leaves the reason in failure_, which
 * made() reads; the destructor deletes the namespaces made up to there. enter() changes the
 * namespace of its caller, so the sender calls it only after a fork, and the test process stays
 * where it was.
 */
#include "net_namespaces.h"


#include <arpa/inet.h>
#include <atomic>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace kit {

namespace {

std::string find_ip()
{
    for (const char* path : {"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"})
        if (access(path, X_OK) == 0)
            return path;
    return "";
}

} // namespace

NetnsPair::NetnsPair(const std::string& name0, const std::string& name1) : ip_path_(find_ip())
{
    static std::atomic<int> counter{0};
    // The process id keeps test processes apart, the counter the pairs of one process: for pid
    // 4321 the first namespaces are korva4321a and korva4321b, the next korva4321x1a and
    // korva4321x1b. Linux takes at most 15 characters for an interface name, so the tag must stay
    // short.
    std::string tag = std::to_string(getpid()) + (counter == 0 ? "" : "x" + std::to_string(counter.load()));
    ++counter;
    for (int side = 0; side < 2; ++side) {
        ns_[side] = "korva" + tag + (side == 0 ? "a" : "b");
        if_[side] = "kv" + tag + (side == 0 ? "a" : "b");
    }
    if (!name0.empty())
        if_[0] = name0;
    if (!name1.empty())
        if_[1] = name1;
    if (ip_path_.empty()) {
        failure_ = "no ip program (iproute2; scripts/setup installs it)";
        return;
    }
    if (geteuid() != 0) {
        failure_ = "network namespaces need root (CAP_NET_ADMIN)";
        return;
    }
    for (int side = 0; side < 2; ++side) {
        if (!ip({"netns", "add", ns_[side]})) {
            failure_ = "this machine cannot make network namespaces (ip netns add failed; no CAP_NET_ADMIN?)";
            return;
        }
        // Noted for each side, so that when the second add fails the destructor still removes the
        // first.
        ns_made_[side] = true;
    }
    // Each end is created inside its namespace, so a name like eth0 need not be free on the PC.
    if (!ip({"link", "add", if_[0], "netns", ns_[0], "type", "veth", "peer", "name", if_[1], "netns", ns_[1]})) {
        failure_ = "this machine cannot make a veth pair";
        return;
    }
    for (int side = 0; side < 2; ++side) {
        if (!ip({"-n", ns_[side], "addr", "add", address(side) + "/24", "dev", if_[side]}) ||
            !ip({"-n", ns_[side], "link", "set", if_[side], "up"}) ||
            !ip({"-n", ns_[side], "link", "set", "lo", "up"})) {
            failure_ = "the veth pair could not be set up";
            return;
        }
    }
}

NetnsPair::~NetnsPair()
{
    // Removing a namespace removes its end of the pair, and with it the other.
    for (int side = 0; side < 2; ++side)
        if (ns_made_[side])
            ip({"netns", "del", ns_[side]});
}

std::vector<std::string> NetnsPair::exec_words(int side) const { return {ip_path_, "netns", "exec", ns_[side]}; }

bool NetnsPair::enter(int side) const
{
    int fd = open(("/var/run/netns/" + ns_[side]).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool entered = setns(fd, CLONE_NEWNET) == 0;
    close(fd);
    return entered;
}

bool NetnsPair::add_second_link(const std::string& name0, const std::string& name1)
{
    if (!made())
        return false;
    if (!ip({"link", "add", name0, "netns", ns_[0], "type", "veth", "peer", "name", name1, "netns", ns_[1]}))
        return false;
    const std::string names[2] = {name0, name1};
    for (int side = 0; side < 2; ++side)
        if (!ip({"-n", ns_[side], "addr", "add", second_address(side) + "/24", "dev", names[side]}) ||
            !ip({"-n", ns_[side], "link", "set", names[side], "up"}))
            return false;
    return true;
}

bool NetnsPair::send_udp_stream(int side, const std::string& to, uint16_t port, int count, size_t payload,
                                long interval_us) const
{
    // The number needs sizeof(int) bytes, so a smaller payload is raised to that: with a 4-byte
    // int, 1 is sent as 4.
    return send_udp_datagrams(side, to, port, count, payload < sizeof(int) ? sizeof(int) : payload, interval_us,
                              [](int i, std::vector<uint8_t>& bytes) { memcpy(bytes.data(), &i, sizeof i); });
}

bool NetnsPair::send_udp_datagrams(int side, const std::string& to, uint16_t port, int count, size_t payload,
                                   long interval_us,
                                   const std::function<void(int, std::vector<uint8_t>&)>& fill) const
{
    // fill runs in the child, so what it changes outside the datagram is lost to the caller. The
    // parent waits for the last datagram and its pause: 100 at 10000 us take about a second.
    pid_t pid = fork();
    if (pid == 0) {
        if (!enter(side))
            _exit(2);
        int sock = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        inet_pton(AF_INET, to.c_str(), &addr.sin_addr);
        // No route to a group address is set up in the namespace, so the outgoing interface is
        // chosen by the side's own address.
        if (IN_MULTICAST(ntohl(addr.sin_addr.s_addr))) {
            in_addr via{};
            inet_pton(AF_INET, address(side).c_str(), &via);
            if (setsockopt(sock, IPPROTO_IP, IP_MULTICAST_IF, &via, sizeof via) != 0)
                _exit(3);
        }
        std::vector<uint8_t> bytes(payload, 0);
        timespec next;
        clock_gettime(CLOCK_MONOTONIC, &next);
        for (int i = 0; i < count; ++i) {
            fill(i, bytes);
            if (sendto(sock, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&addr), sizeof addr) < 0)
                _exit(4);
            // Each send time is counted from the one before, not from now, so the time spent
            // sending does not add up.
            next.tv_nsec += interval_us * 1000;
            // tv_nsec must stay below a second or the sleep is refused; an interval above a second
            // can carry more than once.
            while (next.tv_nsec >= 1000000000) {
                next.tv_nsec -= 1000000000;
                ++next.tv_sec;
            }
            // Pacing of the sender, not a wait for the system.
            clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
        }
        _exit(0);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid)
        return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool NetnsPair::ip(const std::vector<std::string>& args)
{
    pid_t pid = fork();
    if (pid == 0) {
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        std::vector<std::string> words{ip_path_};
        words.insert(words.end(), args.begin(), args.end());
        std::vector<char*> argv;
        // argv points into words, which must not change from here on; the loop goes by reference,
        // since a copy's pointer would dangle.
        for (std::string& w : words)
            argv.push_back(w.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        // Reached only when execv fails; _exit leaves without running the test's exit handlers in
        // the child.
        _exit(127);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid)
        return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace kit
