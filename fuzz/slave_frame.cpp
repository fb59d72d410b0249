// ctrlsim's reading of one frame of the board's from the wire (a read of
// /dev/danube_ssc_master gives one frame, whatever its bytes): its payload
// or what is wrong with it.
//
// A sound frame is exactly its head, its payload and its trailer: written
// again from the payload it gives the same bytes. A faulty frame leaves the
// payload as it was.
#include "wire_frame.h"

#include <algorithm>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const WireBytes untouched{0x5A};
    WireBytes payload = untouched;
    SlaveFrameFault fault = parse_slave_frame(data, size, &payload);
    if (fault != SlaveFrameFault::NONE) {
        if (payload != untouched)
            abort();
        return 0;
    }
    uint8_t ctl = data[3];
    size_t len = payload.size() + ctl + 1;
    WireBytes frame{0xAA, uint8_t(len), uint8_t(len >> 8), ctl};
    frame.insert(frame.end(), payload.begin(), payload.end());
    frame.insert(frame.end(), data + WIRE_SLAVE_HEAD + payload.size(), data + size);
    if (frame.size() != size || !std::equal(frame.begin(), frame.end(), data))
        abort();
    if (ctl == 2 && frame.back() != wire_checksum(payload.data(), payload.size()))
        abort();
    return 0;
}
