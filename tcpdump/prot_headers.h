// Protocol header helpers over captured Ethernet frames. A header offset
// counts the bytes by which a frame's headers lie displaced from a plain
// frame of a 14-byte Ethernet, a 20-byte IPv4 and an 8-byte UDP header; the
// RTP header of such a frame starts at offset + 42.
#pragma once

#include <cstddef>
#include <cstdint>

// Link-layer and IP offsets of the plain frame.
constexpr uint16_t PROT_IP_HEADER_OFS = 14;
constexpr uint16_t PROT_UDP_HEADER_OFS = 34;
constexpr uint16_t PROT_RTP_HEADER_OFS = 42;
constexpr uint16_t PROT_RTP_FIXED_LEN = 12;

// Sets *rtp to the RTP header at frame + offset + 42 and advances the offset
// past its contributing sources, its extension and its fixed part, so that
// offset + 42 is the first payload byte; returns the new offset. The caller
// has checked that the whole RTP header lies within the captured frame.
uint16_t prot_get_header_rtp(const uint8_t* frame, const uint8_t** rtp, uint16_t* offset, uint8_t print);

// A captured frame as every parser sees it: the bytes libpcap captured
// (caplen) of a frame of len bytes on the wire. Nothing is read unless
// prot_frame_holds says the bytes are there.
struct tProtFrame {
    const uint8_t* bytes;
    uint32_t caplen;
    uint32_t len;
};

// True when n bytes at offset lie within the captured bytes and the frame.
// Inline: the parsers ask it several times for every frame.
inline bool prot_frame_holds(const tProtFrame& frame, size_t offset, size_t n)
{
    size_t available = frame.caplen < frame.len ? frame.caplen : frame.len;
    return frame.bytes != nullptr && offset <= available && n <= available - offset;
}

// prot_get_header_rtp behind the checks: -1 without a read when the RTP
// header at offset + 42, with its sources and extension, is not whole within
// the frame (or its end does not fit the u16 offset); else the new offset.
int prot_find_header_rtp(const tProtFrame& frame, const uint8_t** rtp, uint16_t* offset);

// Diagnostic printers to standard output. Each prints the header at the
// given frame offset and returns 0, or prints nothing and returns -1 when the
// header is not whole within the frame. Nothing in the system calls them.
int prot_print_header_mac(const tProtFrame& frame, size_t at);
int prot_print_header_vlan(const tProtFrame& frame, size_t at);
int prot_print_header_igmp(const tProtFrame& frame, size_t at);
// The IPv4 header at header offset + 14, with its options.
int prot_print_header_ip(const tProtFrame& frame, uint16_t offset);
int prot_print_header_udp(const tProtFrame& frame, size_t at);
// Hex dump of the first length bytes (at most the captured ones).
int prot_print_package_content(const tProtFrame& frame, const char* name, uint16_t length);
