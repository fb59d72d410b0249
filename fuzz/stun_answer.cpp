// natprobe's parser of a STUN server's answer: any datagram of up to the
// receive buffer's 8192 bytes. What it takes must be a whole message (the
// header's length field naming exactly the bytes after the header) with the
// header's type and transaction id, what it builds must serialise and free
// cleanly, and the address sent on must be a Binding Response's IPv4
// MAPPED-ADDRESS.
#include "fuzz_kit.h"

#include "byte_order.h"
#include "stun_message.h"

#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    return fuzz::default_flags(argc, argv, {fuzz::max_len(8192)});
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    stun_packet* msg = packet_parse(data, size);
    bool whole = size >= STUN_HEADER_LEN && size == STUN_HEADER_LEN + get_be16(data + 2);
    if (msg == nullptr)
        return 0;
    if (!whole || msg->type != get_be16(data) || memcmp(msg->tid, data + 4, STUN_TID_LEN) != 0)
        abort();
    for (const stun_address* address :
         {msg->mapped_address, msg->response_address, msg->source_address, msg->changed_address, msg->reflected_from})
        if (address != nullptr && strlen(addr_ntoa(address->address)) < 7)
            abort();
    // Only a Binding Response's IPv4 MAPPED-ADDRESS, never 0.0.0.0, is sent
    // on as the public address.
    if (const stun_address* reported = stun_reported_address(msg))
        if (reported != msg->mapped_address || msg->type != STUN_BINDING_RESPONSE ||
            reported->family != STUN_FAMILY_IPV4 || reported->address == 0)
            abort();
    stun_buffer* wire = serialise_packet(msg);
    if (wire == nullptr || wire->length < STUN_HEADER_LEN || memcmp(wire->data + 4, data + 4, STUN_TID_LEN) != 0)
        abort();
    free(wire->data);
    free(wire);
    destroy_packet(msg);
    return 0;
}
