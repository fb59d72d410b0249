// Protocol header helpers over captured Ethernet frames. A header offset
// counts the bytes by which a frame's headers lie displaced from a plain
// frame of a 14-byte Ethernet, a 20-byte IPv4 and an 8-byte UDP header; the
// RTP header of such a frame starts at offset + 42.
#pragma once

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
