// Two network namespaces joined by a veth pair, made by a test and removed
// when it ends, so that live capture and traffic never touch the PC's own
// interfaces. Side 0 holds 10.77.0.1/24, side 1 10.77.0.2/24; both have
// their loopback up. The ends may carry the board's names (eth0, nas0): each
// lives in its own namespace. Needs CAP_NET_ADMIN: without it the pair is not made
// and `failure` says why, for the test to skip.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kit {

class NetnsPair {
public:
    // Without names the ends get names of their own.
    NetnsPair(const std::string& name0 = "", const std::string& name1 = "");
    ~NetnsPair();
    NetnsPair(const NetnsPair&) = delete;
    NetnsPair& operator=(const NetnsPair&) = delete;

    bool made() const { return failure_.empty(); }
    const std::string& failure() const { return failure_; }
    const std::string& ns(int side) const { return ns_[side]; }
    const std::string& ifname(int side) const { return if_[side]; }
    std::string address(int side) const { return side == 0 ? "10.77.0.1" : "10.77.0.2"; }
    // The words that run a program in a side's namespace ("ip netns exec
    // NAME"), to stand before the program's own.
    std::vector<std::string> exec_words(int side) const;
    // Moves the calling process (single-threaded, e.g. a forked task) into a
    // side's namespace; false when that fails.
    bool enter(int side) const;
    // A second veth pair between the same namespaces, for a side that needs
    // two interfaces (a bridge's WAN and LAN side): side 0 holds
    // 10.77.1.1/24, side 1 10.77.1.2/24. False when it cannot be made.
    bool add_second_link(const std::string& name0, const std::string& name1);
    std::string second_address(int side) const { return side == 0 ? "10.77.1.1" : "10.77.1.2"; }
    // Sends `count` UDP datagrams of `payload` bytes from a side to
    // `to`:`port`, one every `interval_us`, each led by its number (host
    // order); from a child in that side's namespace. True when every one
    // went out.
    bool send_udp_stream(int side, const std::string& to, uint16_t port, int count, size_t payload,
                         long interval_us) const;
    // The same with datagrams that `fill` writes (datagram number, bytes);
    // a group address goes out through the side's own address.
    bool send_udp_datagrams(int side, const std::string& to, uint16_t port, int count, size_t payload,
                            long interval_us,
                            const std::function<void(int, std::vector<uint8_t>&)>& fill) const;

private:
    bool ip(const std::vector<std::string>& args);
    std::string ip_path_;
    std::string ns_[2];
    std::string if_[2];
    bool ns_made_[2] = {false, false};
    std::string failure_;
};

} // namespace kit
