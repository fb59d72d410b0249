// Captured frames as korva_ethmon's VoIP module takes them: a run of frames
// of any bytes, each with its capture time, through the frame filter, the
// interval store, and (one interval a second of capture time) the interval
// statistics and the jitter-buffer emulation, whose messages 198 go to a
// test_ctrl queue that the target owns. Every frame is a heap block of
// exactly its captured length.
//
// Input: one byte of settings (bit 0: Linux cooked capture, bit 1: adaptive
// delay), then frames of [time step in 4-ms units][length][bytes].
#include "fuzz_kit.h"

#include "processes.h"
#include "rtp_test_frames.h"
#include "voip_offline.h"

#include <cstring>
#include <memory>
#include <vector>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    return fuzz::default_flags(argc, argv, {fuzz::max_len(4096)});
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static std::unique_ptr<kit::SlotQueue> test_ctrl;
    if (!test_ctrl) {
        fuzz::board_root();
        test_ctrl = std::make_unique<kit::SlotQueue>(TEST_CTRL);
    }
    if (size < 1)
        return 0;
    tEthmonParams params = rtp_test::stream_params();
    params.iMinPlayoutDelay = 40;
    params.iMaxPlayoutDelay = 120;
    params.iJitterAdaption = data[0] & 2 ? 1 : 0;
    fuzz::run_input([&] {
        voip_offline_start(&params, data[0] & 1 ? 113 : 1);
        uint64_t usec = 1700000000000000ull;
        size_t at = 1;
        while (at + 2 <= size) {
            usec += uint64_t(data[at]) * 4000;
            size_t len = data[at + 1];
            at += 2;
            if (len > size - at)
                len = size - at;
            std::vector<uint8_t> frame(data + at, data + at + len);
            at += len;
            timeval t{time_t(usec / 1000000), suseconds_t(usec % 1000000)};
            voip_offline_frame(&t, uint32_t(len), frame.data());
            fuzz::drain(*test_ctrl);
        }
        voip_offline_finish();
        voip_offline_stop();
    });
    fuzz::drain(*test_ctrl);
    return 0;
}
