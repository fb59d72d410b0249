// The MDI packet path: each captured packet is walked from its link header
// to the UDP payload, fragmented IPv4 datagrams are put together again, and
// the packet goes to the stream search or, once a stream is chosen, to the
// measurement. Every read is checked against the captured bytes first.
#include "mdi_analysis.h"

#include "byte_order.h"

#include <cstdio>
#include <cstring>

tMdiAnalysis* mdi = nullptr;

namespace {

constexpr uint16_t COOKED_OUTGOING = 4;
constexpr uint16_t ETHERTYPE_VLAN = 0x8100;
constexpr uint16_t ETHERTYPE_PPPOE = 0x8864;
constexpr uint16_t VLAN_TAG_LEN = 4;
constexpr uint16_t PPPOE_AND_PPP_LEN = 8;
constexpr uint8_t IPPROTO_UDP_NUMBER = 17;
constexpr uint16_t IP_MORE_FRAGMENTS = 0x2000;
constexpr uint16_t IP_OFFSET_MASK = 0x1fff;
constexpr uint8_t TS_SYNC = 0x47;
// A slot is freed when its age reaches 32. A waiting fragment adds 2 to its own slot, once in
// add_fragment and once in age_slots, so a datagram is freed by its 16th waiting fragment even
// with no other traffic.
constexpr uint8_t MAX_SLOT_AGE = 31;

// Returns a reference, so one taken before assemble replaces the walk's frame shows the
// reassembled datagram afterwards.
const tProtFrame& frame_of(const tMdiAnalysis& a)
{
    return a.walk.frame;
}

size_t ip_at(const tMdiAnalysis& a)
{
    return a.walk.ip_at;
}

// The stream the packet path measures; only while one is chosen.
const tMdiStream& chosen_stream(const tMdiAnalysis& a)
{
    return a.streams[a.chosen];
}

// The stored bytes stay. A zero length in entry 0 is the mark that the first fragment is not here
// yet, and a zero stored count puts the later entries out of reach.
void clear_slot(tMdiReassembly& slot)
{
    slot.stored = 0;
    slot.identification = 0;
    slot.age = 0;
    slot.in_use = 0;
    slot.remaining = 0;
    slot.udp_length = 0;
    slot.fragments[0].length = 0;
}

void age_slots(tMdiAnalysis& a)
{
    for (tMdiReassembly& slot : a.slots) {
        if (!slot.in_use)
            continue;
        slot.age += 1;
        if (slot.age > MAX_SLOT_AGE)
            clear_slot(slot);
    }
}

tMdiReassembly* find_slot(tMdiAnalysis& a, uint16_t identification)
{
    for (tMdiReassembly& slot : a.slots)
        if (slot.identification == identification)
            return &slot;
    for (tMdiReassembly& slot : a.slots)
        if (!slot.in_use)
            return &slot;
    return nullptr;
}

// The fragment's IPv4 payload length: what the wire length leaves behind the
// headers, but never more than the IPv4 total length says (a short frame
// comes padded on Ethernet).
bool fragment_length(const tMdiAnalysis& a, uint32_t* length)
{
    const tProtFrame& f = frame_of(a);
    size_t payload_at = a.walk.udp_at;
    if (f.len < payload_at)
        return false;
    uint32_t on_wire = uint32_t(f.len - payload_at);
    size_t header_len = payload_at - ip_at(a);
    uint16_t total = get_be16(f.bytes + ip_at(a) + 2);
    // A total length smaller than the header, such as zero, is passed over and the wire length
    // stands. Example: a frame padded to 60 bytes with its payload at 34 leaves 26 bytes on the
    // wire; a total length of 28 less the 20 header bytes cuts that to 8.
    if (total >= header_len && total - header_len < on_wire)
        on_wire = uint32_t(total - header_len);
    *length = on_wire;
    return true;
}

// Puts the completed datagram into the output buffer and moves the walk onto
// it; false when its pieces do not fit there.
bool assemble(tMdiAnalysis& a, const tMdiReassembly& slot)
{
    const tMdiFragment& first = slot.fragments[0];
    memcpy(a.reassembled, first.data, first.length);
    size_t end = first.length;
    size_t payload_at = slot.udp_at;
    for (uint16_t i = 1; i <= slot.stored; ++i) {
        const tMdiFragment& piece = slot.fragments[i];
        // Fragment offsets count from the UDP header. With it at 34, a piece of offset 680 lands
        // at 714.
        size_t at = payload_at + piece.offset;
        if (at + piece.length > sizeof a.reassembled)
            return false;
        memcpy(a.reassembled + at, piece.data, piece.length);
        if (at + piece.length > end)
            end = at + piece.length;
    }
    a.walk.frame = tProtFrame{a.reassembled, uint32_t(end), uint32_t(end)};
    // The positions are those of the first fragment, whose headers open the buffer; the fragment
    // that completed the datagram may have had an IPv4 header of another length.
    a.walk.extra = slot.extra;
    a.walk.ip_at = slot.ip_at;
    a.walk.udp_at = slot.udp_at;
    return true;
}

// FRAGMENT_COMPLETE must stay zero: mdi_parse_headers gives up the packet on a result other than
// zero.
enum tFragmentResult { FRAGMENT_COMPLETE = 0, FRAGMENT_WAIT = 1 };

tFragmentResult add_fragment(tMdiAnalysis& a, tMdiReassembly& slot, uint16_t identification)
{
    const tProtFrame& f = frame_of(a);
    slot.age += 1;
    // The slot is claimed before the fragment is checked, so a fragment refused below still holds
    // it until it ages out or is cleared.
    slot.in_use = 1;
    slot.identification = identification;
    uint32_t length = 0;
    if (!fragment_length(a, &length))
        return FRAGMENT_WAIT;
    if (slot.stored >= MDI_LATER_FRAGMENTS) {
        clear_slot(slot);
        return FRAGMENT_WAIT;
    }
    // The field counts units of 8 bytes: 85 becomes 680, and the largest, 8191, becomes 65528,
    // which still fits 16 bits.
    uint16_t offset = uint16_t((get_be16(f.bytes + ip_at(a) + 6) & IP_OFFSET_MASK) * 8);
    size_t payload_at = a.walk.udp_at;
    if (offset == 0 && (a.walk.flags & MDI_UDP)) {
        // The first fragment is kept whole; it must have been captured whole.
        if (f.len > MDI_FRAGMENT_DATA || !prot_frame_holds(f, 0, f.len) ||
            !prot_frame_holds(f, payload_at, 8))
            return FRAGMENT_WAIT;
        tMdiFragment& first = slot.fragments[0];
        memcpy(first.data, f.bytes, f.len);
        first.length = uint16_t(f.len);
        first.offset = 0;
        first.data[ip_at(a) + 6] = 0;
        first.data[ip_at(a) + 7] = 0;
        slot.udp_length = get_be16(f.bytes + payload_at + 4);
        // Set afresh, not reduced: bytes of later fragments that came before the first are not
        // counted, and such a datagram stays open. In order, a UDP length of 1324 with 680 bytes
        // here leaves 644, which the next fragment brings to zero.
        slot.remaining = uint32_t(slot.udp_length) - length;
        slot.extra = a.walk.extra;
        slot.ip_at = a.walk.ip_at;
        slot.udp_at = a.walk.udp_at;
    } else {
        if (length > MDI_FRAGMENT_DATA || !prot_frame_holds(f, payload_at, length))
            return FRAGMENT_WAIT;
        // Entry 0 belongs to the first fragment, so the count goes up before it serves as the
        // index.
        slot.stored += 1;
        tMdiFragment& later = slot.fragments[slot.stored];
        memcpy(later.data, f.bytes + payload_at, length);
        later.length = uint16_t(length);
        later.offset = offset;
        slot.remaining -= length;
    }
    // Zero remaining proves nothing without the first fragment, since a cleared slot starts at
    // zero too.
    if (slot.fragments[0].length == 0 || slot.remaining != 0)
        return FRAGMENT_WAIT;
    bool fits = assemble(a, slot);
    clear_slot(slot);
    return fits ? FRAGMENT_COMPLETE : FRAGMENT_WAIT;
}

bool is_multicast_destination(const tMdiAnalysis& a)
{
    const tProtFrame& f = frame_of(a);
    if (a.walk.flags & MDI_COOKED) {
        // A cooked capture has no destination MAC: the IPv4 group range it
        // would be mapped from stands in for it.
        return prot_frame_holds(f, ip_at(a) + 16, 1) && (f.bytes[ip_at(a) + 16] & 0xf0) == 0xe0;
    }
    return prot_frame_holds(f, 0, 3) && f.bytes[0] == 0x01 && f.bytes[1] == 0x00 && f.bytes[2] == 0x5e;
}

// Sets extra to the bytes by which the link header exceeds the 14 of plain Ethernet: 2 for a
// cooked header of 16, 12 for a VLAN tag with PPPoE. The later positions are built on it. The
// EtherType need not be IPv4 here, as mdi_parse_headers tests the version field.
int walk_link_header(tMdiAnalysis& a)
{
    const tProtFrame& f = frame_of(a);
    if (a.link_type == MDI_LINKTYPE_COOKED) {
        if (!prot_frame_holds(f, 0, 2) || get_be16(f.bytes) == COOKED_OUTGOING)
            return -1;
        a.walk.flags |= MDI_COOKED;
        a.walk.extra = 2;
        return 0;
    }
    a.walk.flags |= MDI_ETH;
    if (!prot_frame_holds(f, 12, 2))
        return -1;
    if (get_be16(f.bytes + 12) == ETHERTYPE_VLAN) {
        a.walk.flags |= MDI_VLAN;
        a.walk.extra = VLAN_TAG_LEN;
    }
    if (!prot_frame_holds(f, 12 + size_t(a.walk.extra), 2))
        return -1;
    if (get_be16(f.bytes + 12 + a.walk.extra) == ETHERTYPE_PPPOE) {
        a.walk.extra = uint16_t(a.walk.extra + PPPOE_AND_PPP_LEN);
        a.walk.flags |= MDI_PPPOE;
    }
    return 0;
}

int look_at_payload(tMdiAnalysis& a)
{
    const tProtFrame& f = frame_of(a);
    size_t at = size_t(PROT_RTP_HEADER_OFS) + a.walk.extra;
    if (!prot_frame_holds(f, a.walk.udp_at, 8) || !prot_frame_holds(f, at, 1))
        return -1;
    if (f.bytes[at] == TS_SYNC) {
        a.walk.flags |= MDI_MPEG_TS;
        return 0;
    }
    // RTP version 2 stands in the top two bits as 10, while the sync byte 0x47 starts with 01, so
    // the two tests cannot both match.
    if ((f.bytes[at] & 0xc0) != 0x80)
        return -1;
    const uint8_t* rtp = nullptr;
    uint16_t offset = a.walk.extra;
    if (prot_find_header_rtp(f, &rtp, &offset) < 0)
        return -1;
    // Kept before extra moves on past the RTP header: 12 fixed bytes, two sources and a three-word
    // extension take extra from 0 to 36, and the payload from 42 to 78.
    a.walk.rtp_at = uint16_t(at);
    a.walk.extra = offset;
    a.walk.flags |= MDI_RTP;
    at = size_t(PROT_RTP_HEADER_OFS) + a.walk.extra;
    if (prot_frame_holds(f, at, 1) && f.bytes[at] == TS_SYNC) {
        a.walk.flags |= MDI_MPEG_TS;
        return 0;
    }
    return is_multicast_destination(a) ? 0 : -1;
}

} // namespace

bool mdi_packet_is_of(const tMdiAnalysis& a, const tMdiStream& stream)
{
    const tProtFrame& f = frame_of(a);
    if (!prot_frame_holds(f, a.walk.udp_at, 8))
        return false;
    return get_be16(f.bytes + a.walk.udp_at + 2) == stream.port &&
           memcmp(f.bytes + a.walk.ip_at + 16, stream.address, 4) == 0;
}

void mdi_set_pcap_datalink(tMdiAnalysis& a, int link_type)
{
    a.link_type = uint16_t(link_type);
}

// Needs ip_at and udp_at set and 20 bytes of IPv4 header checked, since the identification is read
// without a further check.
int mdi_pkt_fragment_reassembly(tMdiAnalysis& a)
{
    if (!a.reassembly_used) {
        a.reassembly_used = true;
        for (tMdiReassembly& slot : a.slots)
            clear_slot(slot);
        a.slots[0].identification = get_be16(frame_of(a).bytes + ip_at(a) + 4);
    }
    uint16_t identification = get_be16(frame_of(a).bytes + ip_at(a) + 4);
    tMdiReassembly* slot = find_slot(a, identification);
    if (slot == nullptr) {
        MDI_ERROR("max number of simultaneous reassambles reached");
        // Ageing goes on with a full table, which is how abandoned datagrams make room again.
        age_slots(a);
        return FRAGMENT_WAIT;
    }
    if (add_fragment(a, *slot, identification) == FRAGMENT_COMPLETE)
        return FRAGMENT_COMPLETE;
    age_slots(a);
    return FRAGMENT_WAIT;
}

int mdi_parse_headers(tMdiAnalysis& a)
{
    // The walk outlives the packet and its flags are OR-ed in, so what the last packet left has to
    // go first.
    a.walk.extra = 0;
    a.walk.flags = 0;
    a.walk.rtp_at = 0;
    if (walk_link_header(a) != 0)
        return -1;
    const tProtFrame& f = frame_of(a);
    a.walk.ip_at = uint16_t(PROT_IP_HEADER_OFS + a.walk.extra);
    size_t ip = ip_at(a);
    if (!prot_frame_holds(f, ip, 20))
        return -1;
    // Tested ahead of reassembly, so fragments to other addresses take no slot. The port has to
    // wait for mdi_packet_is_of, since a later fragment carries no UDP header.
    if (a.stream_chosen.load(std::memory_order_relaxed) &&
        memcmp(f.bytes + ip + 16, chosen_stream(a).address, 4) != 0)
        return -1;
    if ((f.bytes[ip] >> 4) != 4)
        return -1;
    unsigned ihl = f.bytes[ip] & 0x0f;
    // The header length counts 32-bit words: 6 adds 4 bytes of options, 15 adds 40.
    if (ihl > 5)
        a.walk.extra = uint16_t(a.walk.extra + 4 * ihl - 20);
    a.walk.udp_at = uint16_t(PROT_UDP_HEADER_OFS + a.walk.extra);
    a.walk.flags |= MDI_IPV4;
    uint16_t fragment = get_be16(f.bytes + ip + 6);
    bool is_fragment = (fragment & IP_MORE_FRAGMENTS) != 0 || (fragment & IP_OFFSET_MASK) != 0;
    if (f.bytes[ip + 9] == IPPROTO_UDP_NUMBER)
        a.walk.flags |= MDI_UDP;
    else if (!is_fragment)
        return -1;
    if (is_fragment) {
        a.walk.flags |= MDI_FRAGMENTED;
        if (mdi_pkt_fragment_reassembly(a) != 0)
            return -1;
    }
    return look_at_payload(a);
}

int mdi_test(tMdiAnalysis& a, const tCaptureWorkerPart& config, uint64_t arrival_us, const tProtFrame& frame)
{
    a.config = &config;
    a.walk.frame = frame;
    a.walk.arrival = arrival_us;
    if (mdi_parse_headers(a) != 0)
        return -1;
    if (a.stream_chosen.load(std::memory_order_relaxed)) {
        tMdiStream& stream = a.streams[a.chosen];
        if (!mdi_packet_is_of(a, stream))
            return -1;
        stream.rtp = (a.walk.flags & MDI_RTP) ? 1 : 0;
        stream.mpeg_ts = (a.walk.flags & MDI_MPEG_TS) ? 1 : 0;
        mdi_collect_packet(a, stream);
        return 0;
    }
    switch (config.mdi_mode) {
    case MDI_MODE_AUTO:
        return mdi_identify_stream_automatically(a);
    case MDI_MODE_MANUAL:
        return mdi_identify_stream_manually(a);
    default:
        MDI_ERROR("unknown MDI_MODE");
        return -1;
    }
}
