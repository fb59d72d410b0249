// A captured frame through the protocol header helpers: the checked RTP
// walk and every printer, at offsets taken from the input, with a wire
// length that may be shorter than the captured bytes. The frame is a heap
// block of exactly its captured length, so any read past it is found.
//
// Input: [u16 header offset][u16 wire length][frame bytes].
#include "fuzz_kit.h"

#include "prot_headers.h"

#include <cstdio>
#include <vector>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    // The printers write to standard output; their text is not the point.
    if (freopen("/dev/null", "w", stdout) == nullptr)
        return 1;
    return fuzz::default_flags(argc, argv, {fuzz::max_len(2048)});
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 4)
        return 0;
    uint16_t offset = uint16_t(data[0] << 8 | data[1]);
    uint32_t wire = uint32_t(data[2] << 8 | data[3]);
    std::vector<uint8_t> bytes(data + 4, data + size);
    bytes.shrink_to_fit();
    tProtFrame frame{bytes.data(), uint32_t(bytes.size()), wire};
    const uint8_t* rtp = nullptr;
    uint16_t walked = offset;
    int result = prot_find_header_rtp(frame, &rtp, &walked);
    if (result >= 0 && (rtp < bytes.data() || rtp + 12 > bytes.data() + bytes.size()))
        __builtin_trap();
    prot_print_header_mac(frame, offset);
    prot_print_header_vlan(frame, offset);
    prot_print_header_igmp(frame, offset);
    prot_print_header_ip(frame, offset);
    prot_print_header_udp(frame, offset);
    prot_print_package_content(frame, "frame", uint16_t(wire));
    return 0;
}
