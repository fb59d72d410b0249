// Captured packets through the MDI analysis as a capture worker hands them
// over: the header walk, the fragment reassembly, the stream search, and for
// the chosen stream the transport-packet split, the PID monitoring with the
// PAT and PMT, and the interval evaluation whose results go to a test_ctrl
// queue that the target owns. Every packet is a heap block of exactly its
// captured length, which may be shorter than its wire length.
//
// Input: one byte of settings (bit 0: Linux cooked capture, bit 1: manual
// mode for 239.1.1.1:1234, else the automatic search, which ends after the
// eighth packet; bit 2: loss by IPv4 identification), then packets of
// [time step in ms][u16 captured length][u16 wire length][bytes].
#include "fuzz_kit.h"

#include "mdi_analysis.h"
#include "processes.h"

#include <cstdio>
#include <memory>
#include <vector>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    // The analysis reports on standard output; its text is not the point.
    if (freopen("/dev/null", "w", stdout) == nullptr)
        return 1;
    return fuzz::default_flags(argc, argv, {fuzz::max_len(32768)});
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
    auto a = std::make_unique<tMdiAnalysis>();
    tCaptureWorkerPart config{};
    config.mdi_mode = (data[0] & 2) ? MDI_MODE_MANUAL : MDI_MODE_AUTO;
    config.search_running = 1;
    config.group[0] = 1;
    config.group[1] = 1;
    config.group[2] = 1;
    config.group[3] = 239;
    config.port = 1234;
    config.id_loss = (data[0] & 4) ? 1 : 0;
    fuzz::run_input([&] {
        mdi_set_pcap_datalink(*a, (data[0] & 1) ? MDI_LINKTYPE_COOKED : 1);
        uint64_t usec = 1700000000000000ull;
        size_t at = 1;
        unsigned packets = 0;
        while (at + 5 <= size) {
            usec += uint64_t(data[at]) * 1000;
            size_t caplen = size_t(data[at + 1]) << 8 | data[at + 2];
            uint32_t wire = uint32_t(data[at + 3]) << 8 | data[at + 4];
            at += 5;
            if (caplen > size - at)
                caplen = size - at;
            std::vector<uint8_t> bytes(data + at, data + at + caplen);
            bytes.shrink_to_fit();
            at += caplen;
            if (++packets == 8)
                config.search_running = 0;
            mdi_test(*a, config, usec, tProtFrame{bytes.data(), uint32_t(caplen), wire});
            if (a->stream_chosen.load())
                mdi_evaluate_interval(*a);
            fuzz::drain(*test_ctrl);
        }
    });
    return 0;
}
