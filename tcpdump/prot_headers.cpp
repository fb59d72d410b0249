#include "prot_headers.h"

#include "byte_order.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

void print_field(const char* name, unsigned value, const char* width)
{
    printf("\t\t\trtp->%-20s<%u>D %s \n", name, value, width);
}

void print_rtp(const uint8_t* rtp)
{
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
    const uint8_t* csrc = rtp + PROT_RTP_FIXED_LEN;
    for (unsigned i = 0; i < csrc_count; ++i, csrc += 4)
        printf("\t\t\trtp.csrc_list[%i][]   <%.2x %.2x %.2x %.2x>X 4byte \n", int(i), csrc[0], csrc[1], csrc[2],
               csrc[3]);
    if (rtp[0] & 0x10) {
        const uint8_t* ext = csrc;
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

uint16_t prot_get_header_rtp(const uint8_t* frame, const uint8_t** rtp, uint16_t* offset, uint8_t print)
{
    const uint8_t* header = frame + *offset + PROT_RTP_HEADER_OFS;
    *rtp = header;
    unsigned csrc_count = header[0] & 0x0f;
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
