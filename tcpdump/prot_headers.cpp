/*
 * Finds the RTP header in a captured frame and prints protocol headers as text.
 * prot_find_header_rtp measures the header against the captured bytes and then hands over to
 * prot_get_header_rtp, which reads without checks and moves the offset to the payload. The public
 * printers check the size they need before the first output, so a short frame gives -1 and no
 * partial text. Nothing is kept between calls.
 */
#include "prot_headers.h"

#include "byte_order.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The name is padded to 20 characters so that the values line up: "payload_type" is followed by
// eight blanks.
void print_field(const char* name, unsigned value, const char* width)
{
    printf("\t\t\trtp->%-20s<%u>D %s \n", name, value, width);
}

// Reads without bounds checks, so the fixed part, sources and extension must all lie within the
// buffer.
void print_rtp(const uint8_t* rtp)
{
    // The low four bits count the sources, 0 to 15. A first byte of 0x91 gives version 2, no
    // padding, an extension and one source.
    unsigned csrc_count = rtp[0] & 0x0f;
    printf("\t\t\t>>------- current rtp-header -------\n");
    print_field("version", rtp[0] >> 6, "2bit");
    print_field("padding", (rtp[0] >> 5) & 1, "1bit");
    print_field("extension", (rtp[0] >> 4) & 1, "1bit");
    print_field("csrc_count", csrc_count, "4bit");
    print_field("marker", rtp[1] >> 7, "1bit");
    print_field("payload_type", rtp[1] & 0x7f, "7bit");
    print_field("seq_number", get_be16(rtp + 2), "2byte");
    print_field("timestamp", get_be32(rtp + 4), "4byte");
    print_field("sync_src_id", get_be32(rtp + 8), "4byte");
    // The loop leaves csrc just behind the last source, which is where the extension begins; the
    // block below depends on that.
    const uint8_t* csrc = rtp + PROT_RTP_FIXED_LEN;
    for (unsigned i = 0; i < csrc_count; ++i, csrc += 4)
        printf("\t\t\trtp.csrc_list[%i][]   <%.2x %.2x %.2x %.2x>X 4byte \n", int(i), csrc[0], csrc[1], csrc[2],
               csrc[3]);
    if (rtp[0] & 0x10) {
        const uint8_t* ext = csrc;
        // The length counts 32-bit words and leaves out the four-byte extension header itself, so
        // 0 is a valid value and prints no words.
        unsigned words = get_be16(ext + 2);
        printf("\t\t\trtp_profile          <%d>D 2byte \n", get_be16(ext));
        printf("\t\t\trtp_extension_amount <%d>D 2byte \n", int(words));
        if (words > 0) {
            printf("\t\t\trtp._extension: ");
            size_t bytes = size_t(words) * 4;
            uint8_t* copy = static_cast<uint8_t*>(malloc(bytes));
            if (copy == nullptr) {
                printf("ERROR:\t%s - could not allocate memory %dbytes for rtp extension\n", __func__, int(bytes));
            } else {
                memcpy(copy, ext + 4, bytes);
                for (unsigned w = 0; w < words; ++w)
                    printf("\t\t\t<no.%d = %.2x %.2x %.2x %.2x>X\n", int(w), copy[4 * w], copy[4 * w + 1],
                           copy[4 * w + 2], copy[4 * w + 3]);
                free(copy);
            }
        }
    }
    printf("\t\t\t<<----------------------------------\n");
}

} // namespace

// The offset grows in three steps: sources, extension, fixed part. From 0 with two sources and
// three extension words it becomes 8, then 8 + 12 + 4 = 24, then 36.
uint16_t prot_get_header_rtp(const uint8_t* frame, const uint8_t** rtp, uint16_t* offset, uint8_t print)
{
    // Taken before the offset moves, so that *rtp and the printout still refer to the start of the
    // header.
    const uint8_t* header = frame + *offset + PROT_RTP_HEADER_OFS;
    *rtp = header;
    unsigned csrc_count = header[0] & 0x0f;
    // The sources have to be added before the extension is read, since the position of its length
    // word is computed from the moved offset.
    if (csrc_count > 0)
        *offset = uint16_t(*offset + 4 * csrc_count);
    if (header[0] & 0x10) {
        // The extension's length word: the second half-word of the extension
        // header, behind the contributing sources.
        uint16_t words = get_be16(frame + *offset + PROT_RTP_HEADER_OFS + PROT_RTP_FIXED_LEN + 2);
        *offset = uint16_t(*offset + 4 * words + 4);
    }
    if (print)
        print_rtp(header);
    *offset = uint16_t(*offset + PROT_RTP_FIXED_LEN);
    return *offset;
}

// The header's length is known only from its own contents, so it is checked in stages, each
// proving the bytes that the next one reads. On -1 neither *rtp nor *offset has been changed.
int prot_find_header_rtp(const tProtFrame& frame, const uint8_t** rtp, uint16_t* offset)
{
    // Computed as size_t, so a large offset does not wrap at 16 bits.
    size_t at = size_t(*offset) + PROT_RTP_HEADER_OFS;
    if (!prot_frame_holds(frame, at, PROT_RTP_FIXED_LEN))
        return -1;
    const uint8_t* header = frame.bytes + at;
    // With offset 0 and two sources the end is 42 + 12 + 8 = 62.
    size_t end = at + PROT_RTP_FIXED_LEN + 4 * size_t(header[0] & 0x0f);
    if (header[0] & 0x10) {
        // The extension header must be present before its length word can be read.
        if (!prot_frame_holds(frame, end, 4))
            return -1;
        // Three extension words move the end from 62 to 62 + 4 + 12 = 78.
        end += 4 + 4 * size_t(get_be16(frame.bytes + end + 2));
    }
    // The end less 42 is the offset that will be returned, 36 for an end at 78. It must fit 16
    // bits, or the additions in prot_get_header_rtp would wrap round.
    if (!prot_frame_holds(frame, at, end - at) || end - PROT_RTP_HEADER_OFS > UINT16_MAX)
        return -1;
    return prot_get_header_rtp(frame.bytes, rtp, offset, 0);
}

namespace {

constexpr size_t MAC_HEADER_LEN = 14;
constexpr size_t VLAN_TAG_LEN = 4;
constexpr size_t IGMP_LEN = 8;
constexpr size_t IP_HEADER_LEN = 20;
constexpr size_t UDP_HEADER_LEN = 8;

struct tIgmpName {
    uint8_t type;
    const char* name;
};

// Type 0x11 is absent because its name also depends on the group field; igmp_name handles it
// before the search.
const tIgmpName igmp_names[] = {
    {0x12, "IGMPv1 Membership Report"},
    {0x13, "DVMRP"},
    {0x14, "PIMv1"},
    {0x15, "Cisco Trace Messages"},
    {0x16, "IGMPv2 Membership Report"},
    {0x17, "IGMPv2 Leave Group"},
    {0x1e, "Multicast Traceroute Response"},
    {0x1f, "Multicast Traceroute"},
    {0x22, "IGMPv3 Membership Report"},
    {0x30, "MRD, Multicast Router Advertisement"},
    {0x31, "MRD, Multicast Router Solicitation"},
    {0x32, "MRD, Multicast Router Termination"},
};

// A query with a zero first group byte is the general one; with 239 there it is specific. An
// unlisted type gets a fallback text, so the result is never null.
const char* igmp_name(const uint8_t* igmp)
{
    if (igmp[0] == 0x11)
        return igmp[4] != 0 ? "Specific Group Membership Query" : "General Group Membership Query";
    for (const tIgmpName& row : igmp_names)
        if (row.type == igmp[0])
            return row.name;
    return "strange igmp message!";
}

void print_address(const char* label, const uint8_t* a)
{
    printf("\t%-17s<%3d.%3d.%3d.%3d>D 4byte\n", label, a[0], a[1], a[2], a[3]);
}

} // namespace

// Here, as in the VLAN, IGMP and UDP printers, the position is an absolute byte offset in the
// frame; prot_print_header_ip takes a header offset and adds 14 itself.
int prot_print_header_mac(const tProtFrame& frame, size_t at)
{
    if (!prot_frame_holds(frame, at, MAC_HEADER_LEN))
        return -1;
    const uint8_t* mac = frame.bytes + at;
    printf(">>---------- current MAC-header ----------\n");
    printf("a1bDstAddr <");
    for (int i = 0; i < 6; ++i)
        printf("%.2x ", mac[i]);
    printf(">X 6byte\n");
    printf("a1bSrcAddr <");
    for (int i = 6; i < 12; ++i)
        printf("%.2x ", mac[i]);
    printf("> 6byte\n");
    // In a tagged frame this shows 0x8100, and the same two bytes are the start of the tag for
    // prot_print_header_vlan.
    unsigned type = get_be16(mac + 12);
    printf("wType        <%x>X <%d>D 2byte\n", type, int(type));
    printf("<<----------------------------------------\n");
    return 0;
}

int prot_print_header_vlan(const tProtFrame& frame, size_t at)
{
    if (!prot_frame_holds(frame, at, VLAN_TAG_LEN))
        return -1;
    const uint8_t* tag = frame.bytes + at;
    unsigned id = get_be16(tag);
    printf("\n>>---------- current VLAN-TAG ----------\n");
    printf("ID         <%x>X <%d>D 16bit\n", id, int(id));
    // Priority, CFI and identifier share two bytes: a0 64 gives priority 5, CFI 0 and identifier
    // 0x64.
    printf("Priority   <%x>X 3bit\n", unsigned(tag[2] >> 5));
    printf("CFI        <%x>X 1bit\n", unsigned((tag[2] >> 4) & 1));
    printf("Identifier <%x>X 12bit\n", unsigned(get_be16(tag + 2) & 0x0fff));
    printf("<<----------------------------------------\n");
    return 0;
}

int prot_print_header_igmp(const tProtFrame& frame, size_t at)
{
    if (!prot_frame_holds(frame, at, IGMP_LEN))
        return -1;
    const uint8_t* igmp = frame.bytes + at;
    printf("\t>>------------------- current igmp-header ------------------ \n");
    printf("\tMessage Type:               %s\n", igmp_name(igmp));
    printf("\ttype               <%x>X 4bit\n", igmp[0]);
    // The byte counts tenths of a second and the division drops the rest: 100 prints as 10s, 15 as
    // 1s.
    printf("\tmax_respons_time   <%ds>D 4bit\n", igmp[1] / 10);
    printf("\tchecksum           <%.2x %.2x>X 2byte\n", igmp[2], igmp[3]);
    printf("\tmulticast_adress   <%3d.%3d.%3d.%3d>D 4byte\n", igmp[4], igmp[5], igmp[6], igmp[7]);
    printf("\t<<-----------------------------------------------------------\n");
    return 0;
}

int prot_print_header_ip(const tProtFrame& frame, uint16_t offset)
{
    size_t at = size_t(offset) + PROT_IP_HEADER_OFS;
    if (!prot_frame_holds(frame, at, IP_HEADER_LEN))
        return -1;
    const uint8_t* ip = frame.bytes + at;
    unsigned words = ip[0] & 0x0f;
    // The length field counts 32-bit words, so 6 means 24 bytes, four of them options. A value
    // below 5 counts as no options, which keeps the unsigned subtraction from wrapping.
    size_t options = words > 5 ? words * 4 - IP_HEADER_LEN : 0;
    // Checked before any output, so a header with cut options prints nothing.
    if (!prot_frame_holds(frame, at + IP_HEADER_LEN, options))
        return -1;
    unsigned id = get_be16(ip + 4);
    printf("\t>>-------------- current ip-packet-header ---------------\n");
    printf("\tversion          <%d>D 4bit\n", ip[0] >> 4);
    printf("\theader_length    <%d>D 4bit\n", int(words));
    printf("\tbTOS             <%x>X 1byte\n", ip[1]);
    printf("\twPktLength       <%d>D 2byte\n", get_be16(ip + 2));
    printf("\twID              <%x>X <%d>D 2byte\n", id, int(id));
    printf("\treserved         <%d>D 1bit\n", ip[6] >> 7);
    printf("\tdo_not_fragment  <%d>D 1bit\n", (ip[6] >> 6) & 1);
    printf("\tmore_fragments   <%d>D 1bit\n", (ip[6] >> 5) & 1);
    // The mask removes the three flag bits, and the field counts units of eight bytes: 0x20b9
    // gives 185 * 8 = 1480.
    printf("\tfragment_offset  <%d>D 13bit\n", (get_be16(ip + 6) & 0x1fff) * 8);
    printf("\tbTimeToLive      <%d>D 1byte\n", ip[8]);
    printf("\tbFollowingProt   <%x>X (0x11 = UDP; 0x06 = TCP) 1byte\n", ip[9]);
    printf("\ta1bChkSum        <%.2x %.2x>X 2byte\n", ip[10], ip[11]);
    print_address("a1bSrcAddr", ip + 12);
    print_address("a1bDstAddr", ip + 16);
    if (options > 0) {
        printf("\toptions          <");
        for (size_t i = 0; i < options; ++i)
            printf("%.2x ", ip[IP_HEADER_LEN + i]);
        printf(">\n");
    }
    printf("\t<<-------------------------------------------------------\n");
    return 0;
}

int prot_print_header_udp(const tProtFrame& frame, size_t at)
{
    if (!prot_frame_holds(frame, at, UDP_HEADER_LEN))
        return -1;
    const uint8_t* udp = frame.bytes + at;
    printf("\t\t>>----- current upd-header -----\n");
    printf("\t\twSrcPort    <%5d>D 2byte\n", get_be16(udp));
    printf("\t\twDstPort    <%5d>D 2byte\n", get_be16(udp + 2));
    printf("\t\twUdpLength  <%5d>D 2byte\n", get_be16(udp + 4));
    printf("\t\ta1bChkSum   <%.2x %.2x>X 2byte\n", udp[6], udp[7]);
    printf("\t\t<<------------------------------\n");
    return 0;
}

int prot_print_package_content(const tProtFrame& frame, const char* name, uint16_t length)
{
    if (!prot_frame_holds(frame, 0, length))
        return -1;
    printf("\t\t%s - length=<%d>:\n", name, int(length));
    for (uint16_t i = 0; i < length; ++i) {
        // A new row starts at each multiple of 16 with the position of its first byte; the first
        // row needs no line break because the title line has already ended.
        if (i % 16 == 0)
            printf("%s\033[90m   -%5d \033[0m", i == 0 ? "" : "\n", int(i));
        printf("%.2x ", frame.bytes[i]);
    }
    printf("\n\n");
    return 0;
}
