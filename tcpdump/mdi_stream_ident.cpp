// Which stream the MDI analysis measures: in the automatic mode every
// candidate stream seen during the search time is counted and the busiest
// one in the order of their discovery is chosen; in the manual mode the
// requested group and port are waited for.
#include "mdi_analysis.h"

#include "byte_order.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr const char* GREEN_BOLD = "\033[1;32m";
constexpr const char* RESET = "\033[0m";

void print_rule(const char* lead)
{
    printf("%s", lead);
    for (int i = 0; i < 99; ++i)
        putchar('-');
    putchar('\n');
}

void print_banner_head(int newlines)
{
    for (int i = 0; i < newlines; ++i)
        putchar('\n');
    print_rule(">>");
    printf("mdi_analysis |\n--------------\n\n");
}

// Appends piece only when it fits whole with its terminating zero; otherwise the piece is dropped,
// so a name is never cut in the middle. text must already be a terminated string.
void append_piece(char* text, const char* piece)
{
    size_t used = strlen(text);
    size_t add = strlen(piece);
    if (used + add < MDI_STRUCTURE_LEN)
        memcpy(text + used, piece, add + 1);
}

uint16_t packet_port(const tMdiAnalysis& a)
{
    return get_be16(a.walk.frame.bytes + a.walk.udp_at + 2);
}

// The destination address is bytes 16 to 19 of the IPv4 header. The pointer leads into the packet
// itself, so record_candidate copies the bytes.
const uint8_t* packet_address(const tMdiAnalysis& a)
{
    return a.walk.frame.bytes + a.walk.ip_at + 16;
}

void take_marks(const tMdiAnalysis& a, tMdiStream& stream)
{
    stream.rtp = (a.walk.flags & MDI_RTP) ? 1 : 0;
    stream.mpeg_ts = (a.walk.flags & MDI_MPEG_TS) ? 1 : 0;
}

// Looks the packet up among the streams found so far. A match raises that stream's count;
// otherwise the packet opens a new entry at the end, which makes the index the order of discovery.
void record_candidate(tMdiAnalysis& a)
{
    for (uint8_t i = 0; i < a.nof_streams; ++i)
        if (mdi_packet_is_of(a, a.streams[i])) {
            a.streams[i].search_packets += 1;
            return;
        }
    if (a.nof_streams >= MAX_NOF_STREAMS_IDENTIFIED) {
        MDI_WARNING("MAX_NOF_STREAMS_IDENTIFIED reached!");
        return;
    }
    tMdiStream& stream = a.streams[a.nof_streams];
    stream.port = packet_port(a);
    memcpy(stream.address, packet_address(a), 4);
    take_marks(a, stream);
    mdi_build_structure_string(a, stream);
    stream.search_packets = 0;
    printf("FOUND STREAM: %3d.%3d.%3d.%3d:%5d   Structure: %s\n", stream.address[0], stream.address[1],
           stream.address[2], stream.address[3], stream.port, stream.structure);
    a.nof_streams += 1;
}

void choose_stream(tMdiAnalysis& a)
{
    a.chosen = 0;
    for (int i = 0; i + 1 < a.nof_streams; ++i)
        if (a.streams[i + 1].search_packets > a.streams[i].search_packets)
            a.chosen = uint8_t(i + 1);
    printf("Searchtime over - evaluating results:\n");
    for (int i = 0; i < a.nof_streams; ++i) {
        const tMdiStream& s = a.streams[i];
        printf("FOUND STREAM[%d]: %3d.%3d.%3d.%3d:%5d   Pkts: %d   Structure: %s\n", i, s.address[0], s.address[1],
               s.address[2], s.address[3], s.port, int(s.search_packets), s.structure);
    }
    const tMdiStream& s = a.streams[a.chosen];
    printf("%sUSING STREAM[%d]: %3d.%3d.%3d.%3d:%5d   Pkts: %d   Structure: %s%s\n", GREEN_BOLD, a.chosen,
           s.address[0], s.address[1], s.address[2], s.address[3], s.port, int(s.search_packets), s.structure,
           RESET);
    print_rule("<<");
    // Stored last: the calculation thread evaluates an interval only once this flag loads true,
    // and by then chosen and the stream's entry must be settled.
    a.stream_chosen.store(true);
}

} // namespace

// Builds the text from the flags of the current packet's walk, outermost layer first. With ETH,
// VLAN, IPV4, UDP, RTP and MPEG_TS set it gives ETH/VLAN/IPv4/UDP/RTP/MPEG-TS; without MPEG_TS the
// last part is /TEST.
void mdi_build_structure_string(const tMdiAnalysis& a, tMdiStream& stream)
{
    uint16_t flags = a.walk.flags;
    char* text = stream.structure;
    text[0] = 0;
    if (flags & MDI_ETH)
        append_piece(text, "ETH");
    if (flags & MDI_VLAN)
        append_piece(text, "/VLAN");
    if (flags & MDI_PPPOE)
        append_piece(text, "/PPP");
    // Cooked framing has no piece of its own, so IPv4 then opens the string and takes no slash.
    if (flags & MDI_IPV4)
        append_piece(text, (flags & MDI_COOKED) ? "IPv4" : "/IPv4");
    if (flags & MDI_FRAGMENTED)
        append_piece(text, "-Frgm");
    if (flags & MDI_UDP)
        append_piece(text, "/UDP");
    if (flags & MDI_RTP)
        append_piece(text, "/RTP");
    append_piece(text, (flags & MDI_MPEG_TS) ? "/MPEG-TS" : "/TEST");
}

// Takes one packet per call. The packet is recorded before search_running is looked at, so the one
// that arrives after the search has ended still enters the table before the choice.
int mdi_identify_stream_automatically(tMdiAnalysis& a)
{
    if (!a.auto_banner_printed) {
        a.auto_banner_printed = true;
        print_banner_head(3);
        printf("%s - MDI_MODE_AUTO - searching for streams... \n", __func__);
    }
    record_candidate(a);
    if (a.config->search_running)
        return 0;
    if (a.nof_streams == 0) {
        MDI_ERROR("MDI_MODE_AUTO no streams found!");
        return -1;
    }
    choose_stream(a);
    return 0;
}

// Compares one packet per call with the requested stream, held in entry 0. A packet of another
// stream returns 0 with stream_chosen unset, and the next call tries again.
int mdi_identify_stream_manually(tMdiAnalysis& a)
{
    a.chosen = 0;
    tMdiStream& stream = a.streams[0];
    // The flag guards more than the banner: the wanted port and address are copied from the
    // configuration here, once, before the first comparison.
    if (!a.manual_banner_printed) {
        a.manual_banner_printed = true;
        stream.port = a.config->port;
        // The configuration holds the group with its last octet first: group {1, 0, 1, 239}
        // becomes 239.1.0.1.
        for (int i = 0; i < 4; ++i)
            stream.address[i] = a.config->group[3 - i];
        print_banner_head(6);
        printf("%s - MDI_MODE_MANUAL - looking for DestAdr: %d.%d.%d.%d Port: %5d\n", __func__, stream.address[0],
               stream.address[1], stream.address[2], stream.address[3], stream.port);
        printf("This may take forever if the stream doesn't exist....\n");
    }
    if (!mdi_packet_is_of(a, stream))
        return 0;
    a.nof_streams = 1;
    take_marks(a, stream);
    mdi_build_structure_string(a, stream);
    printf("%sUSING STREAM[%d]: %3d.%3d.%3d.%3d:%5d    Structure: %s%s\n", GREEN_BOLD, a.chosen, stream.address[0],
           stream.address[1], stream.address[2], stream.address[3], stream.port, stream.structure, RESET);
    print_rule("<<");
    a.stream_chosen.store(true);
    return 0;
}

// Returns 0 once a stream is listed, which in the manual mode means that a packet has matched;
// before that it sends the no-stream message and returns 1.
int mdi_automatic_stream_scan_status(tMdiAnalysis& a, uint8_t line_mode_id, uint8_t test_id)
{
    if (a.nof_streams > 0)
        return 0;
    mdi_send_msg_mdi_no_stream(a, line_mode_id, test_id);
    return 1;
}
