// Test frames of RTP streams and capture files made of them, for the VoIP
// module's tests and benchmark.
#pragma once

#include "ethmon_params.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace rtp_test {

// The settings of a VoIP module that takes the test stream: RTP to
// 10.20.0.2:5004 (the frames' default destination), PCMU at 8 kHz, events
// of payload type 101, 60 ms of nominal playout delay.
inline tEthmonParams stream_params()
{
    tEthmonParams params{};
    params.a1bDstAddr[0] = 10;
    params.a1bDstAddr[1] = 20;
    params.a1bDstAddr[3] = 2;
    params.iPort = 5004;
    params.iNomPlayoutDelay = 60;
    params.iSamplingRate = 8000;
    params.iRtpEventPlType = 101;
    return params;
}

struct FrameFields {
    uint8_t dst[4] = {10, 20, 0, 2};
    uint8_t src[4] = {10, 20, 0, 1};
    uint16_t src_port = 40000;
    uint16_t dst_port = 5004;
    uint16_t seq = 0;
    uint32_t ts = 0;
    uint32_t ssrc = 0x11223344;
    uint8_t payload_type = 0; // PCMU
    uint16_t payload_len = 160;
    uint8_t ip_proto = 17;
    uint8_t ip_version = 4;
    uint8_t rtp_version = 2;
    uint8_t ip_option_words = 0;
    uint8_t csrc_count = 0;
    bool extension = false;
    uint16_t ext_words = 0;
    bool vlan = false;
    bool pppoe = false;
    bool cooked = false; // Linux cooked header in place of Ethernet
};

inline void put16(std::vector<uint8_t>& f, size_t at, uint16_t v)
{
    f[at] = uint8_t(v >> 8);
    f[at + 1] = uint8_t(v);
}
inline void put32(std::vector<uint8_t>& f, size_t at, uint32_t v)
{
    put16(f, at, uint16_t(v >> 16));
    put16(f, at + 2, uint16_t(v));
}

inline std::vector<uint8_t> frame(const FrameFields& s)
{
    std::vector<uint8_t> f;
    size_t ip;
    if (s.cooked) {
        f.assign(16, 0);
        put16(f, 14, 0x0800);
        ip = 16;
    } else {
        f.assign(14, 0);
        for (int i = 0; i < 6; ++i) {
            f[i] = uint8_t(0x02 + i);
            f[6 + i] = uint8_t(0x12 + i);
        }
        put16(f, 12, s.vlan ? 0x8100 : (s.pppoe ? 0x8864 : 0x0800));
        ip = 14;
        if (s.vlan) {
            f.insert(f.end(), {0x00, 0x05, 0x08, 0x00});
            ip += 4;
        } else if (s.pppoe) {
            f.insert(f.end(), {0x11, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x21});
            ip += 8;
        }
    }
    size_t ip_len = 20 + 4 * size_t(s.ip_option_words);
    size_t rtp_len = 12 + 4 * size_t(s.csrc_count) + (s.extension ? 4 + 4 * size_t(s.ext_words) : 0);
    size_t udp_len = 8 + rtp_len + s.payload_len;
    f.resize(ip + ip_len + udp_len, 0);
    f[ip] = uint8_t(s.ip_version << 4 | (ip_len / 4));
    put16(f, ip + 2, uint16_t(ip_len + udp_len));
    put16(f, ip + 4, s.seq);
    f[ip + 8] = 64;
    f[ip + 9] = s.ip_proto;
    for (int i = 0; i < 4; ++i) {
        f[ip + 12 + i] = s.src[i];
        f[ip + 16 + i] = s.dst[i];
    }
    uint32_t sum = 0;
    for (size_t i = 0; i < ip_len; i += 2)
        sum += uint32_t(f[ip + i] << 8 | f[ip + i + 1]);
    while (sum >> 16)
        sum = (sum & 0xffff) + (sum >> 16);
    put16(f, ip + 10, uint16_t(~sum));
    size_t udp = ip + ip_len;
    put16(f, udp, s.src_port);
    put16(f, udp + 2, s.dst_port);
    put16(f, udp + 4, uint16_t(udp_len));
    size_t rtp = udp + 8;
    f[rtp] = uint8_t(s.rtp_version << 6 | (s.extension ? 0x10 : 0) | s.csrc_count);
    f[rtp + 1] = s.payload_type;
    put16(f, rtp + 2, s.seq);
    put32(f, rtp + 4, s.ts);
    put32(f, rtp + 8, s.ssrc);
    if (s.extension)
        put16(f, rtp + 12 + 4 * s.csrc_count + 2, s.ext_words);
    for (size_t i = rtp + rtp_len; i < f.size(); ++i)
        f[i] = 0xff; // mu-law silence
    return f;
}

struct Packet {
    uint64_t arrival_usec;
    std::vector<uint8_t> bytes;
};

// The byte order of a capture file's headers: a reader swaps the one that
// is not its own. Every build writes the same bytes for the same order.
enum class FileOrder { Little, Big };

// A classic pcap file (microsecond times); link type 1 is Ethernet, 113 the
// Linux cooked capture.
inline bool write_pcap(const std::string& path, const std::vector<Packet>& packets, uint32_t link_type = 1,
                       FileOrder order = FileOrder::Little)
{
    std::vector<uint8_t> bytes;
    auto add32 = [&bytes, order](uint32_t v) {
        for (int i = 0; i < 4; ++i)
            bytes.push_back(uint8_t(v >> (order == FileOrder::Big ? 24 - 8 * i : 8 * i)));
    };
    auto add16 = [&bytes, order](uint16_t v) {
        for (int i = 0; i < 2; ++i)
            bytes.push_back(uint8_t(v >> (order == FileOrder::Big ? 8 - 8 * i : 8 * i)));
    };
    add32(0xa1b2c3d4);
    add16(2);
    add16(4);
    add32(0);
    add32(0);
    add32(65535);
    add32(link_type);
    for (const Packet& p : packets) {
        add32(uint32_t(p.arrival_usec / 1000000));
        add32(uint32_t(p.arrival_usec % 1000000));
        add32(uint32_t(p.bytes.size()));
        add32(uint32_t(p.bytes.size()));
        bytes.insert(bytes.end(), p.bytes.begin(), p.bytes.end());
    }
    FILE* out = fopen(path.c_str(), "wb");
    if (out == nullptr)
        return false;
    bool written = fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
    return fclose(out) == 0 && written;
}

} // namespace rtp_test
