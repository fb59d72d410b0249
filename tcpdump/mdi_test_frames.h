// Frames and capture files for the MDI analysis tests: transport packets,
// PAT and PMT sections, UDP datagrams in Ethernet (with VLAN tag, PPPoE,
// IPv4 options, RTP) or cooked framing, IPv4 fragments, and libpcap
// savefiles written from them, fed back through libpcap as a capture is.
#pragma once

#include "mdi_analysis.h"

#include <cstdint>
#include <string>
#include <vector>

namespace mdi_frames {

using Bytes = std::vector<uint8_t>;

struct TsSpec {
    uint16_t pid = 0x100;
    uint8_t cc = 0;
    uint8_t control = 1; // 1 payload only, 2 adaptation only, 3 both
    bool discontinuity = false;
};
Bytes ts_packet(const TsSpec& layout);
// A PAT of (program number, PID) entries, a PMT of (stream type, PID)
// entries with program info of info_len bytes (one descriptor); each in one
// packet on pid.
Bytes pat_packet(const std::vector<std::pair<uint16_t, uint16_t>>& programs, uint8_t cc = 0);
Bytes pmt_packet(uint16_t pid, const std::vector<std::pair<uint8_t, uint16_t>>& streams, size_t info_len,
                 uint8_t cc = 0);

struct FrameLayout {
    bool vlan = false;
    bool pppoe = false;
    bool cooked = false;
    uint8_t cooked_type = 0;
    uint8_t ihl = 5;
    uint8_t protocol = 17;
    uint8_t version = 4;
    uint8_t dst[4] = {239, 1, 1, 1};
    bool multicast_mac = true;
    uint16_t port = 1234;
    uint16_t ip_id = 1;
    bool rtp = false;
    uint16_t seq = 0;
    uint32_t rtp_ts = 0;
    uint8_t csrc = 0;
    uint16_t ext_words = 0; // with has_ext
    bool has_ext = false;
};
// The frame of one UDP datagram carrying payload.
Bytes frame(const FrameLayout& layout, const Bytes& payload);
// The frame's IPv4 datagram cut into fragments of at most piece bytes of IPv4
// payload (a multiple of 8), each a frame with the same link header.
std::vector<Bytes> fragments(const FrameLayout& layout, const Bytes& payload, size_t piece);
// Link-layer header length of the layout's framing, and so the IPv4 offset.
size_t link_len(const FrameLayout& layout);

struct Packet {
    uint64_t arrival_us;
    Bytes bytes;
    uint32_t caplen = 0; // 0: all of it
};
// Writes a savefile (link type 1 or 113) and returns its path in dir.
std::string write_pcap(const std::string& dir, const std::vector<Packet>& packets, int link_type = 1);
// Feeds a savefile through libpcap to the analysis as the worker does.
int feed_pcap(tMdiAnalysis& a, const tCaptureWorkerPart& config, const std::string& path);

} // namespace mdi_frames
