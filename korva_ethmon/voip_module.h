// The VoIP module of korva_ethmon: keeps the RTP packets of the one stream
// that the settings select (destination address and UDP port) in the
// interval buffer being filled, swaps the two interval buffers once a second,
// measures each closed interval on a statistics thread, runs the jitter-buffer
// emulation over it and sends MSG_JBE_INTERVAL (198) to test_ctrl.
#pragma once

#include "ethmon_params.h"

#include <cstdint>
#include <sys/time.h>

// Refusals of the frame filter.
enum : int {
    VOIP_FRAME_OK = 0,
    VOIP_FRAME_OTHER = -1,       // not IPv4, another address or port, or truncated
    VOIP_FRAME_NOT_UDP = -2,
    VOIP_FRAME_NOT_RTP = -3,     // no RTP version 2, or the header is not all captured
    VOIP_FRAME_RTCP = -4,        // a sender or receiver report on the stream's port
    VOIP_FRAME_VLAN_TAG = -12,
};

constexpr int DLT_LINUX_COOKED = 113;

int voip_init_module(tEthmonParams* params);
int voip_stop_module();
void voip_set_pcap_datalink(int link_type);

// The capture thread's entry for a frame: its capture time, its captured
// length and its bytes. Returns the filter's refusal, else 0.
int voip_handler_incoming_packet(uint8_t* user, const timeval* capture_time, uint32_t caplen, const uint8_t* frame);
int voip_parse_packet(const uint8_t* frame, uint32_t caplen);
void voip_timer_swap_buffers();
