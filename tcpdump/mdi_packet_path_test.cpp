// The MDI packet path and the stream search, fed from savefiles written by
// the tests: framing, header walk, RTP, reassembly, and the choice of the
// stream in both modes.
#include "mdi_test_frames.h"
#include "named_rows.h"

#include <gtest/gtest.h>
#include <memory>
#include <ostream>

namespace {

using mdi_frames::Bytes;
using mdi_frames::FrameLayout;
using mdi_frames::Packet;

class TempDir {
public:
    TempDir()
    {
        // mkdtemp writes the chosen name over the six X, so the template has to be a writable
        // array.
        char tmpl[] = "/tmp/mdi_test.XXXXXX";
        path_ = mkdtemp(tmpl);
    }
    ~TempDir() { std::system(("rm -rf " + path_).c_str()); }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// The counters run on from first_cc, and seven packets make 7 x 188 = 1316 bytes of payload.
Bytes ts_payload(int packets, uint16_t pid = 0x100, uint8_t first_cc = 0)
{
    Bytes b;
    for (int i = 0; i < packets; ++i) {
        Bytes p = mdi_frames::ts_packet({pid, uint8_t(first_cc + i), 1, false});
        b.insert(b.end(), p.begin(), p.end());
    }
    return b;
}

class MdiPath : public testing::Test {
protected:
    MdiPath() : a(std::make_unique<tMdiAnalysis>())
    {
        config.mdi_mode = MDI_MODE_AUTO;
        // While this is 1 the automatic search goes on collecting; a test sets it to 0 to have the
        // next packet make the choice.
        config.search_running = 1;
    }
    // Feeds one savefile into the shared analysis. A second call goes on from the state the first
    // one left, open fragments and found streams included.
    void feed(const std::vector<Packet>& packets, int link_type = 1)
    {
        ASSERT_EQ(mdi_frames::feed_pcap(*a, config, mdi_frames::write_pcap(dir.path(), packets, link_type)), 0);
    }
    void feed_frames(const std::vector<Bytes>& frames, int link_type = 1)
    {
        std::vector<Packet> packets;
        uint64_t t = 1000000;
        for (const Bytes& f : frames)
            packets.push_back({t += 1000, f});
        feed(packets, link_type);
    }
    TempDir dir;
    tCaptureWorkerPart config = {};
    std::unique_ptr<tMdiAnalysis> a;
};

struct WalkRow : kit::NamedRow {
    FrameLayout layout;
    int link_type;
    bool with_ts;
    uint32_t caplen_cut; // bytes left off the capture
    const char* structure; // nullptr: ignored
    uint16_t payload_at;
};

FrameLayout spec_with(void (*change)(FrameLayout&))
{
    FrameLayout s;
    change(s);
    return s;
}

// Payload positions add up from 14 bytes of Ethernet, 20 of IPv4 and 8 of UDP, which make 42. A
// VLAN tag adds 4 and PPPoE with PPP 8, hence 54; IHL 15 adds 40, hence 82; a cooked header has 16
// bytes instead of 14, hence 44, and 56 with the 12 of RTP.
const WalkRow walk_rows[] = {
    {"PlainEthernet", {}, 1, true, 0, "ETH/IPv4/UDP/MPEG-TS", 42},
    {"VlanAndPppoe", spec_with([](FrameLayout& s) { s.vlan = s.pppoe = true; }), 1, true, 0,
     "ETH/VLAN/PPP/IPv4/UDP/MPEG-TS", 54},
    {"PppoeWithoutVlan", spec_with([](FrameLayout& s) { s.pppoe = true; }), 1, true, 0, "ETH/PPP/IPv4/UDP/MPEG-TS", 50},
    {"IpOptionsIhl6", spec_with([](FrameLayout& s) { s.ihl = 6; }), 1, true, 0, "ETH/IPv4/UDP/MPEG-TS", 46},
    {"IpOptionsIhl15", spec_with([](FrameLayout& s) { s.ihl = 15; }), 1, true, 0, "ETH/IPv4/UDP/MPEG-TS", 82},
    {"RtpWithSourcesAndExtension",
     spec_with([](FrameLayout& s) { s.rtp = s.has_ext = true, s.csrc = 2, s.ext_words = 3; }), 1, true, 0,
     "ETH/IPv4/UDP/RTP/MPEG-TS", 42 + 12 + 8 + 4 + 12},
    {"RtpWithoutTsToGroupMac", spec_with([](FrameLayout& s) { s.rtp = true; }), 1, false, 0,
     "ETH/IPv4/UDP/RTP/TEST", 54},
    {"RtpWithoutTsToUnicastMac", spec_with([](FrameLayout& s) { s.rtp = true, s.multicast_mac = false; }), 1, false,
     0, nullptr, 0},
    {"CookedRtpWithoutTs", spec_with([](FrameLayout& s) { s.rtp = s.cooked = true; }), 113, false, 0,
     "IPv4/UDP/RTP/TEST", 56},
    {"CookedOutgoing", spec_with([](FrameLayout& s) { s.cooked = true, s.cooked_type = 4; }), 113, true, 0, nullptr,
     0},
    {"CookedIncoming", spec_with([](FrameLayout& s) { s.cooked = true; }), 113, true, 0, "IPv4/UDP/MPEG-TS", 44},
    {"NotUdp", spec_with([](FrameLayout& s) { s.protocol = 6; }), 1, true, 0, nullptr, 0},
    {"NotIpv4", spec_with([](FrameLayout& s) { s.version = 6; }), 1, true, 0, nullptr, 0},
    {"OtherPayload", {}, 1, false, 0, nullptr, 0},
    {"CapturedShortOfTheUdpHeader", {}, 1, true, 1376 - 38, nullptr, 0},
    {"CapturedShortOfTheRtpExtension",
     spec_with([](FrameLayout& s) { s.rtp = s.has_ext = true, s.ext_words = 200; }), 1, true, 2000 - 300, nullptr, 0},
};

class MdiWalk : public MdiPath, public testing::WithParamInterface<WalkRow> {};

TEST_P(MdiWalk, FindsThePayloadAndTheStructure)
{
    const WalkRow& row = GetParam();
    // The 0x11 filler is neither the sync byte nor RTP version 2, so without an RTP header in
    // front it is ignored, and behind one it passes just for a group destination.
    Bytes payload = row.with_ts ? ts_payload(7) : Bytes(160, 0x11);
    Bytes f = mdi_frames::frame(row.layout, payload);
    uint32_t caplen = row.caplen_cut != 0 ? uint32_t(f.size() - row.caplen_cut) : 0;
    feed({{1000000, f, caplen}}, row.link_type);
    if (row.structure == nullptr) {
        EXPECT_EQ(a->nof_streams, 0);
        return;
    }
    ASSERT_EQ(a->nof_streams, 1);
    EXPECT_STREQ(a->streams[0].structure, row.structure);
    // The walk still describes the last packet fed, so extra on top of the plain 42 gives its
    // payload position.
    EXPECT_EQ(a->walk.extra + 42, row.payload_at);
    EXPECT_EQ(a->streams[0].port, 1234);
    EXPECT_EQ(a->streams[0].address[0], 239);
}

INSTANTIATE_TEST_SUITE_P(Frames, MdiWalk, testing::ValuesIn(walk_rows), kit::RowName());

TEST_F(MdiPath, FragmentsInOrderMakeOneDatagramOutOfOrderNothing)
{
    FrameLayout layout;
    layout.ip_id = 77;
    std::vector<Bytes> pieces = mdi_frames::fragments(layout, ts_payload(7), 680);
    ASSERT_EQ(pieces.size(), 2u);
    // With the later piece sent first, the first fragment sets the remaining count to 1324 - 680 =
    // 644 and nothing more arrives to reduce it, so the slot stays open.
    feed_frames({pieces[1], pieces[0]});
    EXPECT_EQ(a->nof_streams, 0);
    // Identification 77 still holds that slot. The first fragment sets the count to 644 again, the
    // later one brings it to zero, and its copy from before lands on the same bytes.
    feed_frames({pieces[0], pieces[1]});
    ASSERT_EQ(a->nof_streams, 1);
    EXPECT_STREQ(a->streams[0].structure, "ETH/IPv4-Frgm/UDP/MPEG-TS");
    tMdiPacket record{};
    // Runs on the walk the last fragment left, which assemble has moved onto the reassembled
    // datagram.
    mdi_find_ts_packets(*a, record);
    EXPECT_EQ(record.ts_packets, 7);
}

// The open datagram's own fragment leaves it at age 2. The 30 other datagrams add 1 each, which
// makes 32, above the limit of 31, and frees the slot.
TEST_F(MdiPath, AnOpenDatagramAgesOutAndItsIdentificationServesAgain)
{
    FrameLayout layout;
    layout.ip_id = 5;
    std::vector<Bytes> pieces = mdi_frames::fragments(layout, ts_payload(7), 680);
    std::vector<Bytes> frames = {pieces[0]};
    // Other datagrams' first fragments age the open one out.
    for (uint16_t id = 100; id < 130; ++id) {
        FrameLayout other;
        other.ip_id = id;
        frames.push_back(mdi_frames::fragments(other, ts_payload(7), 680)[0]);
    }
    frames.push_back(pieces[1]);
    feed_frames(frames);
    EXPECT_EQ(a->nof_streams, 0);
    feed_frames({pieces[0], pieces[1]});
    EXPECT_EQ(a->nof_streams, 1);
}

TEST_F(MdiPath, LargeDatagramOfManyFragmentsFillsTheBufferWithoutOverrun)
{
    // At most 16 later fragments are kept: the 17th clears the datagram.
    FrameLayout layout;
    // 200 x 188 bytes and the 8 of UDP are 37608, or 26 pieces of up to 1480.
    Bytes big = ts_payload(200);
    std::vector<Bytes> pieces = mdi_frames::fragments(layout, big, 1480);
    ASSERT_GT(pieces.size(), 17u);
    feed_frames(pieces);
    EXPECT_EQ(a->nof_streams, 0);
    // A new identification, because the last pieces of the big datagram still hold a slot under
    // the old one.
    layout.ip_id = 2;
    // 120 x 188 + 8 = 22568 bytes make 16 pieces: one first and 15 later ones, of which the last
    // completes the datagram before it ages out.
    std::vector<Bytes> fitting = mdi_frames::fragments(layout, ts_payload(120), 1480);
    ASSERT_EQ(fitting.size(), 16u);
    feed_frames(fitting);
    ASSERT_EQ(a->nof_streams, 1);
    tMdiPacket record{};
    mdi_find_ts_packets(*a, record);
    EXPECT_EQ(record.ts_packets, 120);
}

TEST_F(MdiPath, FragmentBeyondTheBufferIsDropped)
{
    FrameLayout layout;
    layout.ip_id = 9;
    std::vector<Bytes> pieces = mdi_frames::fragments(layout, ts_payload(7), 680);
    Bytes far = pieces[1];
    size_t ip = mdi_frames::link_len(layout);
    // The piece keeps its length, so the remaining count still reaches zero and assemble is
    // called; the bound on the buffer there is what refuses the datagram.
    far[ip + 6] = 0x1f; // offset 8191 x 8
    far[ip + 7] = 0xff;
    feed_frames({pieces[0], far});
    EXPECT_EQ(a->nof_streams, 0);
}

struct ChoiceRow : kit::NamedRow {
    std::vector<int> counts;
    int chosen;
};

class MdiChoice : public MdiPath, public testing::WithParamInterface<ChoiceRow> {};

// The choice goes by neighbours, not by the highest total: with 10, 5 and 7 the third stream is
// taken because 7 is above 5, although the first has 10. With 7, 5 and 3 no later stream beats the
// one before it, and the first is chosen.
TEST_P(MdiChoice, LastStreamThatCountedMoreThanTheOneBeforeWins)
{
    const ChoiceRow& row = GetParam();
    std::vector<Bytes> frames;
    // One packet creates each stream; the counts follow.
    for (size_t i = 0; i < row.counts.size(); ++i) {
        FrameLayout s;
        s.port = uint16_t(2000 + i);
        for (int n = 0; n <= row.counts[i]; ++n)
            frames.push_back(mdi_frames::frame(s, ts_payload(7)));
    }
    feed_frames(frames);
    ASSERT_EQ(a->nof_streams, row.counts.size());
    EXPECT_FALSE(a->stream_chosen.load());
    // The end of the search takes effect with the next packet, so one more has to be fed.
    config.search_running = 0;
    FrameLayout first;
    first.port = 2000;
    feed_frames({mdi_frames::frame(first, ts_payload(7))});
    ASSERT_TRUE(a->stream_chosen.load());
    EXPECT_EQ(a->chosen, row.chosen);
}

const ChoiceRow choice_rows[] = {
    {"TenFiveSeven", {10, 5, 7}, 2},
    {"SevenFiveThree", {7, 5, 3}, 0},
    {"ThreeFiveFour", {3, 5, 4}, 1},
    {"OnlyOnePacket", {0}, 0},
};

INSTANTIATE_TEST_SUITE_P(Counts, MdiChoice, testing::ValuesIn(choice_rows), kit::RowName());

TEST_F(MdiPath, SixthStreamIsNotRecordedAndEndedSearchWithoutStreamsFails)
{
    std::vector<Bytes> frames;
    for (uint16_t port = 1; port <= 6; ++port) {
        FrameLayout s;
        s.port = port;
        frames.push_back(mdi_frames::frame(s, ts_payload(7)));
    }
    feed_frames(frames);
    EXPECT_EQ(a->nof_streams, MAX_NOF_STREAMS_IDENTIFIED);
    // The fifth port still sits in the last entry, so the sixth did not push it out.
    EXPECT_EQ(a->streams[4].port, 5);

    auto empty = std::make_unique<tMdiAnalysis>();
    config.search_running = 0;
    FrameLayout s;
    s.protocol = 6;
    EXPECT_EQ(mdi_test(*empty, config, 1, tProtFrame{}), -1);
    Bytes f = mdi_frames::frame({}, Bytes(100, 0x00));
    EXPECT_EQ(mdi_test(*empty, config, 1, tProtFrame{f.data(), uint32_t(f.size()), uint32_t(f.size())}), -1);
}

TEST_F(MdiPath, ManualModeTakesOnlyTheGroupAndPortAndThenDropsOtherAddresses)
{
    config.mdi_mode = MDI_MODE_MANUAL;
    config.port = 1234;
    const uint8_t group[4] = {1, 1, 1, 239}; // last octet first
    memcpy(config.group, group, 4);
    FrameLayout wrong_port;
    wrong_port.port = 1235;
    FrameLayout other_group;
    other_group.dst[3] = 2;
    feed_frames({mdi_frames::frame(wrong_port, ts_payload(7)), mdi_frames::frame(other_group, ts_payload(7))});
    EXPECT_FALSE(a->stream_chosen.load());
    FrameLayout right;
    right.rtp = true;
    feed_frames({mdi_frames::frame(right, ts_payload(7))});
    ASSERT_TRUE(a->stream_chosen.load());
    EXPECT_STREQ(a->streams[0].structure, "ETH/IPv4/UDP/RTP/MPEG-TS");
    EXPECT_EQ(a->streams[0].rtp, 1);
    // After the choice an empty frame is still turned away ahead of the address comparison, which
    // would read its bytes.
    EXPECT_EQ(mdi_test(*a, config, 1, tProtFrame{}), -1);
}

} // namespace
