// The frame filter and the store of accepted packets (capture thread).
#include "byte_order.h"
#include "ethmon_print.h"
#include "prot_headers.h"
#include "pthread_pw.h"
#include "voip_data.h"
#include "voip_module.h"

#include <cstdint>
#include <cstring>

namespace {

constexpr uint16_t ETH_TYPE_VLAN = 0x8100;
constexpr uint16_t ETH_TYPE_PPPOE_SESSION = 0x8864;
// Six bytes of PPPoE header and two of PPP protocol number.
constexpr uint16_t PPPOE_AND_PPP_LEN = 8;
constexpr uint16_t COOKED_EXTRA_LEN = 2; // Linux cooked header: 16 bytes, not 14
constexpr uint8_t IP_PROTO_UDP = 17;
// RTCP's type fills the whole byte that RTP shares with its marker bit, so masking with 0x7f turns
// 200 into 72 and 201 into 73.
constexpr uint8_t RTCP_SR_FIELD = 72; // payload-type field of RTCP 200 and 201
constexpr uint8_t RTCP_RR_FIELD = 73;

// Where the filter found the headers of a frame it accepted.
struct tFrameHeaders {
    const uint8_t* ip;
    const uint8_t* udp;
    const uint8_t* rtp;
};

// The end is exclusive: a header that ends at offset 14 fits in 14 captured bytes.
bool captured(uint32_t caplen, size_t end) { return end <= caplen; }

void fill_record(tRtpPacketInfo* pkt, const tFrameHeaders& found, const timeval* capture_time)
{
    pkt->wIpId = get_be16(found.ip + 4);
    pkt->wSeqNum = get_be16(found.rtp + 2);
    pkt->dwTimestamp = get_be32(found.rtp + 4);
    pkt->dwSsrc = get_be32(found.rtp + 8);
    // The top bit is the marker: 0xe5 is payload type 101 with the marker set.
    pkt->bPayloadType = found.rtp[1] & 0x7f;
    pkt->qwArrivalUsec = uint64_t(capture_time->tv_sec) * 1000000 + uint64_t(capture_time->tv_usec);
    pkt->wPayloadLen = uint16_t(get_be16(found.udp + 4) - 8 - PROT_RTP_FIXED_LEN);
}

// The filter, inline in the capture thread's handler: it runs for every
// frame, and the headers it finds stay in registers for the record.
inline int parse_frame(const uint8_t* frame, uint32_t caplen, tFrameHeaders* found)
{
    const tEthmonParams* params = voip_module.params;
    // The bytes by which this frame's headers exceed a plain Ethernet frame with a 20-byte IP
    // header, which the PROT_ offsets assume. PPPoE with a six-word IP header gives 8 + 4 = 12.
    size_t offset = 0;
    if (voip_module.link_type == DLT_LINUX_COOKED) {
        offset = COOKED_EXTRA_LEN;
    } else {
        if (!captured(caplen, 14))
            return VOIP_FRAME_OTHER;
        uint16_t type = get_be16(frame + 12);
        if (type == ETH_TYPE_VLAN) {
            ETHMON_ERROR("MDI - MemErr detected, will skip packet!");
            return VOIP_FRAME_VLAN_TAG;
        }
        if (type == ETH_TYPE_PPPOE_SESSION)
            offset += PPPOE_AND_PPP_LEN;
    }
    // Covers the 20 fixed bytes of the IP header, which are read below. Options move the UDP
    // header further back, so the same test is repeated once their length is known.
    if (!captured(caplen, offset + PROT_UDP_HEADER_OFS))
        return VOIP_FRAME_OTHER;
    const uint8_t* ip = frame + offset + PROT_IP_HEADER_OFS;
    if (ip[0] >> 4 != 4)
        return VOIP_FRAME_OTHER;
    unsigned ip_words = ip[0] & 0x0f;
    if (ip_words > 5)
        offset += ip_words * 4 - 20;
    if (!captured(caplen, offset + PROT_UDP_HEADER_OFS))
        return VOIP_FRAME_OTHER;
    // Address and port are tested before the checks that follow them, so the not-UDP answer is
    // given only for the configured address, and the not-RTP answer only for its port as well.
    if (memcmp(ip + 16, params->a1bDstAddr, 4) != 0)
        return VOIP_FRAME_OTHER;
    if (ip[9] != IP_PROTO_UDP)
        return VOIP_FRAME_NOT_UDP;
    if (!captured(caplen, offset + PROT_RTP_HEADER_OFS))
        return VOIP_FRAME_OTHER;
    const uint8_t* udp = frame + offset + PROT_UDP_HEADER_OFS;
    if (uint32_t(get_be16(udp + 2)) != uint32_t(params->iPort))
        return VOIP_FRAME_OTHER;
    size_t rtp_at = offset + PROT_RTP_HEADER_OFS;
    const uint8_t* rtp = frame + rtp_at;
    if (!captured(caplen, rtp_at + PROT_RTP_FIXED_LEN) || rtp[0] >> 6 != 2)
        return VOIP_FRAME_NOT_RTP;
    // The whole RTP header, its sources and its extension, must lie within
    // the captured bytes.
    size_t end = rtp_at + PROT_RTP_FIXED_LEN + 4 * size_t(rtp[0] & 0x0f);
    // The extension's length field counts 32-bit words after its own four bytes, and those four
    // must be captured before it is read. Two sources and three extension words make a header of
    // 12 + 8 + 4 + 12 = 36 bytes.
    if (rtp[0] & 0x10) {
        if (!captured(caplen, end + 4))
            return VOIP_FRAME_NOT_RTP;
        end += 4 + 4 * size_t(get_be16(frame + end + 2));
    }
    if (!captured(caplen, end) || end - PROT_RTP_HEADER_OFS > UINT16_MAX)
        return VOIP_FRAME_NOT_RTP;
    found->ip = ip;
    found->udp = udp;
    found->rtp = rtp;
    uint8_t type_field = rtp[1] & 0x7f;
    if (type_field == RTCP_SR_FIELD || type_field == RTCP_RR_FIELD)
        return VOIP_FRAME_RTCP;
    return VOIP_FRAME_OK;
}

} // namespace

void voip_set_pcap_datalink(int link_type) { voip_module.link_type = link_type; }

// Gives the filter's verdict alone and stores nothing.
int voip_parse_packet(const uint8_t* frame, uint32_t caplen)
{
    tFrameHeaders found;
    return parse_frame(frame, caplen, &found);
}

int voip_handler_incoming_packet(uint8_t*, const timeval* capture_time, uint32_t caplen, const uint8_t* frame)
{
    tFrameHeaders found;
    int refused = parse_frame(frame, caplen, &found);
    if (refused != VOIP_FRAME_OK)
        return refused;
    // Parsing needs no lock. From reading the fill index to raising the count it is held, so that
    // a buffer swap cannot fall between and leave the record in a closed interval.
    pthread_pw_lock_mutex(&voip_module.buffer_lock);
    tIntervalBuffer* buffer = &voip_module.a1Buffer[voip_module.fill_index];
    // The last record goes to index 1099. A packet beyond that is logged and left out, yet the
    // return value is still OK, since it reports the filter's verdict and not the storing.
    if (buffer->wCount >= MAX_NOF_PKTS_PER_STREAM) {
        ETHMON_ERROR("MAX_NOF_PKTS_PER_STREAM exceeded");
    } else {
        tRtpPacketInfo* pkt = &buffer->a1Pkt[buffer->wCount];
        fill_record(pkt, found, capture_time);
        // One event packet marks the whole interval; it is stored and counted like the others.
        if (int32_t(pkt->bPayloadType) == voip_module.params->iRtpEventPlType)
            buffer->bRtpEvent = 1;
        ++buffer->wCount;
    }
    pthread_pw_unlock_mutex(&voip_module.buffer_lock);
    return VOIP_FRAME_OK;
}
