// The interval statistics against tshark on synthetic capture files.
#include "rtp_test_frames.h"
#include "tshark_test_oracle.h"

#include "board_kit.h"
#include "named_rows.h"

#include <gtest/gtest.h>
#include <random>
#include <set>
#include <string>

namespace {

constexpr uint64_t T0 = 1700000000000000ull;
constexpr uint64_t I = 20000;

struct StreamShape : kit::NamedRow {
    uint16_t first_seq;
    int count;
    unsigned seed;
    int loss_percent;      // random losses, boundaries included
    int duplicate_percent; // a copy 100 µs after the packet
    int swap_percent;      // two neighbours arrive in the other order
    bool alternating;      // every other packet 8 ms late: a jitter that rises steadily
};
// Packet i arrives 20 ms after packet i-1 plus 1 to 9 ms, never on a
// second's boundary from the first packet (where editcap and the module
// could put it on different sides).
std::vector<rtp_test::Packet> make_stream(const StreamShape& shape)
{
    std::mt19937 random(shape.seed);
    std::vector<rtp_test::Packet> packets;
    std::vector<int> order;
    for (int i = 0; i < shape.count; ++i)
        order.push_back(i);
    for (int i = 0; i + 1 < shape.count; ++i) {
        // Swaps stay clear of the chunk boundaries, so that each chunk
        // starts with its lowest sequence number, as tshark assumes.
        int in_second = i % 50;
        if (in_second >= 5 && in_second < 44 && int(random() % 100) < shape.swap_percent) {
            std::swap(order[size_t(i)], order[size_t(i) + 1]);
            ++i;
        }
    }
    for (int slot = 0; slot < shape.count; ++slot) {
        int i = order[size_t(slot)];
        uint64_t offset = slot == 0 ? 0 : (shape.alternating ? (slot % 2 ? 8000 : 1000) : 1000 + random() % 8000);
        uint64_t arrival = T0 + uint64_t(slot) * I + offset;
        bool lost = slot % 50 != 0 && int(random() % 100) < shape.loss_percent;
        if (lost)
            continue;
        rtp_test::FrameFields s;
        s.seq = uint16_t(shape.first_seq + i);
        s.ts = 0xffff0000u + uint32_t(i) * 160;
        packets.push_back({arrival, rtp_test::frame(s)});
        if (slot % 50 != 49 && int(random() % 100) < shape.duplicate_percent)
            packets.push_back({arrival + 100, rtp_test::frame(s)});
    }
    return packets;
}

class AgainstTshark : public testing::TestWithParam<StreamShape> {};

TEST_P(AgainstTshark, PacketsLossAndJitterMatchWithinTheKnownDifferences)
{
    const StreamShape& shape = GetParam();
    kit::BoardRoot root;
    std::string path = root("/tmp/stream.pcap");
    ASSERT_TRUE(rtp_test::write_pcap(path, make_stream(shape)));
    std::string failure;
    std::vector<oracle::TsharkChunk> chunks = oracle::tshark_chunks(path, 5004, &failure);
    if (chunks.empty() && failure.find("needed") != std::string::npos)
        GTEST_SKIP() << failure;
    ASSERT_FALSE(chunks.empty()) << failure;
    std::vector<JbeInterval> ours = oracle::replay_pcap(path, rtp_test::stream_params());
    oracle::expect_like_tshark(ours, chunks, shape.alternating);
}

const StreamShape shapes[] = {
    // 65535 is the last packet of the first second, 0 the first of the next.
    {"WrapAtABoundaryWithSteadyJitter", 65486, 150, 1, 0, 0, 0, true},
    {"LossesAcrossTheWrap", 65420, 150, 2, 10, 0, 0, false},
    {"DuplicatesReorderingAndLosses", 65500, 150, 3, 4, 6, 8, false},
};

INSTANTIATE_TEST_SUITE_P(Streams, AgainstTshark, testing::ValuesIn(shapes), kit::RowName());

} // namespace
