// The messages 198 of one capture file replayed through the VoIP module, byte
// for byte against the bodies kept in voip_replay.golden. The board's build
// runs this test too, under qemu-user, so both builds give the same figures
// from the same file: the RTP fields are big-endian on the wire and the
// board is big-endian, so a conversion done twice or not at all changes a
// byte here. The file is written in both byte orders; libpcap swaps the
// headers of the one that is not the host's.
#include "rtp_test_frames.h"
#include "tshark_test_oracle.h"

#include "board_kit.h"
#include "msg_types.h"
#include "named_rows.h"

#include <algorithm>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr uint64_t T0 = 1700000000000000ull;
constexpr uint64_t I = 20000;

// Five seconds of a 20-ms stream, in the order of arrival, that the jitter
// buffer has work with: arrival jitter of 0 to 12 ms, a packet now and then
// 90 ms late, bursts of eight that arrive together after a stall, losses,
// duplicates, and the sequence number and timestamp wrapping.
std::vector<rtp_test::Packet> stream()
{
    std::vector<rtp_test::Packet> packets;
    for (int i = 0; i < 250; ++i) {
        if (i % 23 == 22)
            continue;
        uint64_t arrival = T0 + uint64_t(i) * I + uint64_t(i * 7919 % 13) * 1000;
        if (i % 37 == 36)
            arrival += 200000;
        if (i % 50 >= 26 && i % 50 < 38)
            arrival = T0 + uint64_t(i - i % 50 + 38) * I + uint64_t(i % 50) * 10;
        if (i % 50 == 27)
            arrival += 1000;
        rtp_test::FrameFields f;
        f.seq = uint16_t(65450 + i);
        f.ts = 0xfffff000u + uint32_t(i) * 160;
        packets.push_back({arrival, rtp_test::frame(f)});
        if (i % 41 == 40)
            packets.push_back({arrival + 300, rtp_test::frame(f)});
    }
    std::stable_sort(packets.begin(), packets.end(), [](const rtp_test::Packet& a, const rtp_test::Packet& b) {
        return a.arrival_usec < b.arrival_usec;
    });
    return packets;
}

// The golden bodies, one a line; lines beginning with # are comments.
std::vector<std::string> golden_bodies()
{
    std::ifstream in(VOIP_REPLAY_GOLDEN);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        if (!line.empty() && line[0] != '#')
            lines.push_back(line);
    return lines;
}

struct FileOrderRow : kit::NamedRow {
    rtp_test::FileOrder order;
};
class ReplayFigures : public testing::TestWithParam<FileOrderRow> {};

TEST_P(ReplayFigures, AreTheGoldenBodiesByteForByte)
{
    kit::BoardRoot root;
    std::string path = root("/tmp/stream.pcap");
    ASSERT_TRUE(rtp_test::write_pcap(path, stream(), 1, GetParam().order));
    tEthmonParams params = rtp_test::stream_params();
    params.iLineModeId = 1;
    params.iTestId = 3;
    std::vector<std::string> ours;
    std::ostringstream decoded;
    for (const kit::RawMsg& msg : oracle::replay_pcap_messages(path, params)) {
        EXPECT_EQ(msg.type, MSG_JBE_INTERVAL);
        EXPECT_EQ(kit::Bytes(msg.ctrl, msg.ctrl + 3), (kit::Bytes{2, 1, 3}));
        ours.push_back(kit::hex_text(msg.body));
        decoded << ours.back() << "  " << decode_jbe_interval(msg) << "\n";
    }
    EXPECT_EQ(ours, golden_bodies()) << decoded.str();
}

const FileOrderRow file_orders[] = {
    {"LittleEndianFile", rtp_test::FileOrder::Little},
    {"BigEndianFile", rtp_test::FileOrder::Big},
};

INSTANTIATE_TEST_SUITE_P(Orders, ReplayFigures, testing::ValuesIn(file_orders), kit::RowName());

} // namespace
