/*
 * Builds transport packets and network frames byte by byte, writes them to a savefile and plays
 * that file back into the analysis. A frame grows from the inside out: the payload becomes a UDP
 * datagram, whose size the IPv4 header needs, and the link header goes in front. FrameLayout sets
 * the shape of these layers. write_pcap and feed_pcap then carry the frames through libpcap to
 * mdi_test, together with arrival time and captured length.
 */
#include "mdi_test_frames.h"

#include "byte_order.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <pcap/pcap.h>

namespace mdi_frames {

namespace {

void put16(Bytes& b, uint16_t v)
{
    b.push_back(uint8_t(v >> 8));
    b.push_back(uint8_t(v));
}

void put32(Bytes& b, uint32_t v)
{
    put16(b, uint16_t(v >> 16));
    put16(b, uint16_t(v));
}

// A section after a zero pointer field, stuffed to the packet's end.
Bytes psi_packet(uint16_t pid, const Bytes& section, uint8_t cc)
{
    Bytes p(MDI_TS_PACKET, 0xff);
    p[0] = 0x47;
    p[1] = uint8_t(0x40 | pid >> 8);
    p[2] = uint8_t(pid);
    p[3] = uint8_t(0x10 | (cc & 0x0f));
    p[4] = 0x00;
    // Header and pointer field take five bytes, so a section longer than the remaining 183 is cut.
    std::copy(section.begin(), section.begin() + long(std::min(section.size(), MDI_TS_PACKET - 5)), p.begin() + 5);
    return p;
}

// Cooked framing is 16 bytes and ignores the VLAN and PPPoE options. Ethernet is 14 bytes, 4 more
// with a VLAN tag and 8 more with PPPoE, so 26 with both.
Bytes link_header(const FrameLayout& layout)
{
    Bytes b;
    if (layout.cooked) {
        put16(b, layout.cooked_type);
        put16(b, 1);
        put16(b, 6);
        for (int i = 0; i < 8; ++i)
            b.push_back(uint8_t(0x10 + i));
        put16(b, 0x0800);
        return b;
    }
    if (layout.multicast_mac)
        b = {0x01, 0x00, 0x5e, uint8_t(layout.dst[1] & 0x7f), layout.dst[2], layout.dst[3]};
    else
        b = {0x02, 0x00, 0x00, 0x00, 0x00, 0x01};
    for (int i = 0; i < 6; ++i)
        b.push_back(uint8_t(0x20 + i));
    if (layout.vlan) {
        put16(b, 0x8100);
        put16(b, 7);
    }
    if (layout.pppoe) {
        put16(b, 0x8864);
        b.insert(b.end(), {0x11, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x21});
    } else {
        put16(b, 0x0800);
    }
    return b;
}

Bytes ip_header(const FrameLayout& layout, size_t payload_len, uint16_t fragment)
{
    Bytes b;
    size_t header = 4 * size_t(layout.ihl);
    b.push_back(uint8_t(layout.version << 4 | layout.ihl));
    b.push_back(0);
    put16(b, uint16_t(header + payload_len));
    put16(b, layout.ip_id);
    put16(b, fragment);
    b.push_back(64);
    b.push_back(layout.protocol);
    put16(b, 0);
    b.insert(b.end(), {10, 77, 0, 2});
    b.insert(b.end(), layout.dst, layout.dst + 4);
    // Twenty bytes are written so far. An ihl of 6 gives a 24-byte header with four option bytes;
    // an ihl below 5 cuts the header short instead.
    b.resize(header, 0x01); // options: no-operation
    return b;
}

Bytes udp_datagram(const FrameLayout& layout, const Bytes& payload)
{
    Bytes body;
    if (layout.rtp) {
        body.push_back(uint8_t(0x80 | (layout.has_ext ? 0x10 : 0) | layout.csrc));
        body.push_back(33);
        put16(body, layout.seq);
        put32(body, layout.rtp_ts);
        put32(body, 0x11223344);
        for (int i = 0; i < layout.csrc; ++i)
            put32(body, 0xc0000000u + uint32_t(i));
        if (layout.has_ext) {
            put16(body, 0xbede);
            // Counts only the words after this 4-byte extension header: csrc 2 and ext_words 3 put
            // 12 + 8 + 4 + 12 = 36 bytes before the payload.
            put16(body, layout.ext_words);
            for (int i = 0; i < layout.ext_words; ++i)
                put32(body, 0xe0000000u + uint32_t(i));
        }
    }
    body.insert(body.end(), payload.begin(), payload.end());
    Bytes udp;
    put16(udp, 5000);
    put16(udp, layout.port);
    put16(udp, uint16_t(8 + body.size()));
    put16(udp, 0);
    udp.insert(udp.end(), body.begin(), body.end());
    return udp;
}

} // namespace

Bytes ts_packet(const TsSpec& layout)
{
    Bytes p(MDI_TS_PACKET, 0xa5);
    p[0] = 0x47;
    p[1] = uint8_t(layout.pid >> 8 & 0x1f);
    p[2] = uint8_t(layout.pid);
    p[3] = uint8_t(layout.control << 4 | (layout.cc & 0x0f));
    if (layout.control & 2) {
        // Adaptation only: the 4-byte header, this length byte and 183 bytes fill the 188. With a
        // payload as well the field is 7 bytes long, so the payload starts at byte 12.
        p[4] = layout.control == 2 ? 183 : 7;
        p[5] = layout.discontinuity ? 0x80 : 0x00;
    }
    return p;
}

Bytes pat_packet(const std::vector<std::pair<uint16_t, uint16_t>>& programs, uint8_t cc)
{
    Bytes s = {0x00};
    // The section length counts what follows it: 5 fixed bytes, 4 per program and 4 of CRC, so one
    // program gives 13.
    put16(s, uint16_t(0xb000 | (9 + 4 * programs.size())));
    s.insert(s.end(), {0x00, 0x01, 0xc1, 0x00, 0x00});
    for (auto [number, pid] : programs) {
        put16(s, number);
        put16(s, uint16_t(0xe000 | pid));
    }
    put32(s, 0xdeadbeef); // CRC, not checked
    return psi_packet(0, s, cc);
}

Bytes pmt_packet(uint16_t pid, const std::vector<std::pair<uint8_t, uint16_t>>& streams, size_t info_len, uint8_t cc)
{
    Bytes loop;
    for (auto [type, es_pid] : streams) {
        loop.push_back(type);
        put16(loop, uint16_t(0xe000 | es_pid));
        put16(loop, 0xf000);
    }
    Bytes s = {0x02};
    // 13 covers 5 fixed bytes, PCR PID, program info length and CRC; each stream adds 5, so two
    // streams without program info give 23.
    put16(s, uint16_t(0xb000 | (13 + info_len + loop.size())));
    s.insert(s.end(), {0x00, 0x01, 0xc1, 0x00, 0x00});
    put16(s, 0xe000 | 0x101);
    put16(s, uint16_t(0xf000 | info_len));
    // One registration descriptor fills the program info.
    Bytes info(info_len, 'K');
    if (info_len >= 2) {
        info[0] = 0x05;
        info[1] = uint8_t(info_len - 2);
    }
    s.insert(s.end(), info.begin(), info.end());
    s.insert(s.end(), loop.begin(), loop.end());
    put32(s, 0x03e100f0); // CRC, read as an entry it would make PID 0x100 audio
    return psi_packet(pid, s, cc);
}

size_t link_len(const FrameLayout& layout)
{
    return link_header(layout).size();
}

Bytes frame(const FrameLayout& layout, const Bytes& payload)
{
    Bytes udp = udp_datagram(layout, payload);
    Bytes f = link_header(layout);
    Bytes ip = ip_header(layout, udp.size(), 0);
    f.insert(f.end(), ip.begin(), ip.end());
    f.insert(f.end(), udp.begin(), udp.end());
    return f;
}

// The datagram is built once and then cut, so its UDP header is not repeated, while link header
// and ip_id are the same in each fragment. piece must not be 0, or the loop would not advance.
std::vector<Bytes> fragments(const FrameLayout& layout, const Bytes& payload, size_t piece)
{
    Bytes udp = udp_datagram(layout, payload);
    std::vector<Bytes> out;
    for (size_t at = 0; at < udp.size(); at += piece) {
        size_t n = std::min(piece, udp.size() - at);
        bool more = at + n < udp.size();
        Bytes f = link_header(layout);
        // The offset counts units of 8 bytes and 0x2000 says that more follow: 1324 bytes in
        // pieces of 800 give 0x2000 first, then 100 for the last 524 bytes.
        Bytes ip = ip_header(layout, n, uint16_t((more ? 0x2000 : 0) | at / 8));
        f.insert(f.end(), ip.begin(), ip.end());
        f.insert(f.end(), udp.begin() + long(at), udp.begin() + long(at + n));
        out.push_back(f);
    }
    return out;
}

std::string write_pcap(const std::string& dir, const std::vector<Packet>& packets, int link_type)
{
    static int serial = 0;
    std::string path = dir + "/mdi" + std::to_string(++serial) + ".pcap";
    FILE* file = fopen(path.c_str(), "wb");
    // In the host's order; the version is two 16-bit fields, major first.
    const uint32_t magic = 0xa1b2c3d4;
    const uint16_t version[2] = {2, 4};
    const uint32_t head[4] = {0, 0, 65535, uint32_t(link_type)};
    fwrite(&magic, sizeof magic, 1, file);
    fwrite(version, sizeof version, 1, file);
    fwrite(head, sizeof head, 1, file);
    for (const Packet& p : packets) {
        // A given caplen must not exceed the stored bytes, since that many are read from them. The
        // record still states the full length, as a truncated capture does.
        uint32_t caplen = p.caplen != 0 ? p.caplen : uint32_t(p.bytes.size());
        uint32_t rec[4] = {uint32_t(p.arrival_us / 1000000), uint32_t(p.arrival_us % 1000000), caplen,
                           uint32_t(p.bytes.size())};
        fwrite(rec, sizeof rec, 1, file);
        fwrite(p.bytes.data(), 1, caplen, file);
    }
    fclose(file);
    return path;
}

namespace {

struct FeedState {
    tMdiAnalysis* a;
    const tCaptureWorkerPart* config;
};

// Puts the split time together again: 2 s and 500000 us give 2500000, the arrival_us that
// write_pcap was given.
void feed_one(u_char* user, const pcap_pkthdr* header, const u_char* bytes)
{
    auto* s = reinterpret_cast<FeedState*>(user);
    uint64_t arrival = uint64_t(header->ts.tv_sec) * 1000000u + uint64_t(header->ts.tv_usec);
    mdi_test(*s->a, *s->config, arrival, tProtFrame{bytes, header->caplen, header->len});
}

} // namespace

// The link type is set before the first packet reaches mdi_test. Returns -1 when the file cannot
// be opened, otherwise the result of pcap_loop, which is 0 at the end of a savefile.
int feed_pcap(tMdiAnalysis& a, const tCaptureWorkerPart& config, const std::string& path)
{
    char error[PCAP_ERRBUF_SIZE];
    pcap_t* capture = pcap_open_offline(path.c_str(), error);
    if (capture == nullptr)
        return -1;
    mdi_set_pcap_datalink(a, pcap_datalink(capture));
    FeedState state{&a, &config};
    int rc = pcap_loop(capture, 0, feed_one, reinterpret_cast<u_char*>(&state));
    pcap_close(capture);
    return rc;
}

} // namespace mdi_frames
