// The cell and statistics layouts of oam_task, without the device.
#include "oam_task_data.h"

#include "byte_order.h"
#include "cellgate_ioctl.h"
#include "named_rows.h"

#include <cstring>
#include <gtest/gtest.h>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// One address with the four header bytes it must give and whether it counts as OAM. For VPI 8, VCI
// 35, PTI 5 the bytes are 0x00, 0x80, 0x02 and 0x3a, the last being the low VCI nibble 3 above PTI
// 5 shifted left by one.
struct HeaderCase : kit::NamedRow {
    uint8_t vpi;
    uint16_t vci;
    uint8_t pti;
    Bytes header;
    bool oam;
};

// The F4 rows use PTI 0, so only VCI 3 or 4 can mark them as OAM; the F5 rows use ordinary VCIs,
// so only the PTI can. VPI 255 and VCI 0xFFFF fill their fields to show that neither spills into
// the other's half of byte 1.
const HeaderCase header_cases[] = {
    {"F5EndToEnd", 8, 35, 5, {0x00, 0x80, 0x02, 0x3a}, true},
    {"F5Segment", 1, 32, 4, {0x00, 0x10, 0x02, 0x08}, true},
    {"F4SegmentFlow", 255, 3, 0, {0x0f, 0xf0, 0x00, 0x30}, true},
    {"F4EndToEndFlow", 0, 4, 0, {0x00, 0x00, 0x00, 0x40}, true},
    {"UserCellIsNoOamCell", 8, 35, 0, {0x00, 0x80, 0x02, 0x30}, false},
    {"HighestVci", 0, 0xFFFF, 1, {0x00, 0x0f, 0xff, 0xf2}, false},
};

class CellHeader : public testing::TestWithParam<HeaderCase> {};

TEST_P(CellHeader, IsWrittenAndReadAsOnTheUni)
{
    const HeaderCase& c = GetParam();
    uint8_t cell[OAM_CELL_LEN] = {};
    // Writing is checked against fixed bytes before reading back, since a round trip alone would
    // pass if both functions shared the same wrong layout.
    put_cell_header(cell, c.vpi, c.vci, c.pti);
    EXPECT_EQ(Bytes(cell, cell + 4), c.header);
    tCellAddress a = cell_address(cell);
    EXPECT_EQ(a.vpi, c.vpi);
    EXPECT_EQ(a.vci, c.vci);
    EXPECT_EQ(a.pti, c.pti);
    EXPECT_EQ(is_oam_cell(cell), c.oam);
}

INSTANTIATE_TEST_SUITE_P(Cells, CellHeader, testing::ValuesIn(header_cases), kit::RowName());

TEST(LoopbackCell, CarriesTheChannelTagTheIdsAndTheFill)
{
    uint8_t request[70] = {};
    for (int i = 0; i < 16; ++i) {
        request[PING_REQ_LOCATION_ID + i] = uint8_t(0xA0 + i);
        request[PING_REQ_SOURCE_ID + i] = uint8_t(0xB0 + i);
    }
    // The second descriptor is used, so the builder must follow the pointer it is given and not
    // the start of the channel list.
    uint8_t* descriptor = request + PING_REQ_CHANNEL + CHANNEL_DESC_LEN;
    // Each value is wider than its header field: VCI 0x12345 is cut to 0x2345, VPI 0x1FF to 0xFF,
    // and PTI 0xFC to 4.
    put_be32(descriptor + DESC_VCI, 0x12345);
    put_be32(descriptor + DESC_VPI, 0x1FF);
    descriptor[DESC_PTI] = 0xFC;
    // Left uninitialised, because the builder has to clear the whole cell itself; the zero first
    // tag byte and the two zero CRC bytes depend on that.
    uint8_t cell[OAM_CELL_LEN];
    build_loopback_cell(cell, request, descriptor, 1, 0x1FE);
    tCellAddress a = cell_address(cell);
    EXPECT_EQ(a.vpi, 0xFF) << "8 bits of VPI, GFC 0";
    EXPECT_EQ(a.vci, 0x2345) << "16 bits of VCI";
    EXPECT_EQ(a.pti, 4) << "3 bits of PTI, CLP 0";
    EXPECT_EQ(cell[3] & 1, 0);
    const uint8_t* payload = cell + OAM_CELL_HEADER_LEN;
    // Type, indication, then the tag: a zero byte, the 16-bit number 1, and the low byte of 0x1FE.
    EXPECT_EQ(Bytes(payload, payload + 6), (Bytes{0x18, 0x01, 0x00, 0x00, 0x01, 0xFE}));
    EXPECT_EQ(Bytes(payload + 6, payload + 22), Bytes(request + PING_REQ_LOCATION_ID, request + PING_REQ_LOCATION_ID + 16));
    EXPECT_EQ(Bytes(payload + 22, payload + 38), Bytes(request + PING_REQ_SOURCE_ID, request + PING_REQ_SOURCE_ID + 16));
    EXPECT_EQ(Bytes(payload + 38, payload + 48), (Bytes{0x6A, 0x6A, 0x6A, 0x6A, 0x6A, 0x6A, 0x6A, 0x6A, 0, 0}));
    EXPECT_TRUE(is_loopback_cell(cell));
    EXPECT_EQ(loopback_indication(cell), 1);
}

TEST(LoopbackCell, ReplyClearsTheIndicationAndTheCrcBitsOnly)
{
    uint8_t cell[OAM_CELL_LEN];
    // Every byte starts non-zero, so any byte cleared by mistake shows up in the full comparison
    // below.
    for (size_t i = 0; i < sizeof cell; ++i)
        cell[i] = uint8_t(i + 1);
    cell[OAM_CELL_HEADER_LEN] = 0x18;
    // All bits set, so that the mask's effect is visible: the upper six stay and the lower two go,
    // giving 0xFC.
    cell[OAM_CELL_HEADER_LEN + 46] = 0xFF;
    uint8_t before[OAM_CELL_LEN];
    memcpy(before, cell, sizeof cell);
    turn_into_reply(cell);
    before[OAM_CELL_HEADER_LEN + 1] = 0;
    before[OAM_CELL_HEADER_LEN + 46] = 0xFC;
    before[OAM_CELL_HEADER_LEN + 47] = 0;
    EXPECT_EQ(Bytes(cell, cell + OAM_CELL_LEN), Bytes(before, before + OAM_CELL_LEN));
}

// The expected sum is checked against RESULT_AVERAGE, which count_reply uses as a running total
// and does not divide.
struct ReplyCase : kit::NamedRow {
    std::vector<uint32_t> delays_ms;
    uint32_t min, sum, max;
};

// In the first row a delay of 0 must survive 40 and 7; if 0 meant "not set yet", the minimum would
// end as 7. Falling delays check that the maximum keeps the first value, 30.
const ReplyCase reply_cases[] = {
    {"FirstReplyOfNoMillisecondsStaysTheMinimum", {0, 40, 7}, 0, 47, 40},
    {"LaterReplyOfNoMillisecondsBecomesTheMinimum", {12, 0}, 0, 12, 12},
    {"OnlyRepliesOfNoMilliseconds", {0, 0}, 0, 0, 0},
    {"FallingDelays", {30, 20, 10}, 10, 60, 30},
};

class ReplyDelays : public testing::TestWithParam<ReplyCase> {};

TEST_P(ReplyDelays, SetMinimumSumAndMaximum)
{
    const ReplyCase& c = GetParam();
    // Must start zeroed: a reply count of 0 is how count_reply recognises the first reply.
    uint8_t result[CHANNEL_RESULT_LEN] = {};
    for (uint32_t delay : c.delays_ms)
        count_reply(result, delay);
    EXPECT_EQ(get_be32(result + RESULT_REPLIES), c.delays_ms.size());
    EXPECT_EQ(get_be32(result + RESULT_MIN), c.min);
    EXPECT_EQ(get_be32(result + RESULT_AVERAGE), c.sum);
    EXPECT_EQ(get_be32(result + RESULT_MAX), c.max);
}

INSTANTIATE_TEST_SUITE_P(Loopback, ReplyDelays, testing::ValuesIn(reply_cases), kit::RowName());

// Every word of the block distinct, so that a word taken from the wrong
// offset shows.
TEST(AtmStatistics, BodyIsBuiltFromTheBlocksWordsAndBytes)
{
    uint8_t block[ATM_STATI_BLOCK_LEN];
    // The offset is repeated in the lower three bytes, so the word at 8 is 0x01080808. The block
    // length has to be a multiple of 4, or the last write would run past the end.
    for (size_t offset = 0; offset < sizeof block; offset += 4)
        put_be32(block + offset, uint32_t(0x01000000 + offset * 0x10101));
    uint8_t body[ATM_STATISTICS_LEN];
    build_atm_statistics(body, block);
    auto word = [&](size_t offset) { return get_be32(block + offset); };
    EXPECT_EQ(body[0], 3);
    // Offsets are plain numbers here and not the ATM_STATI constants, so a changed constant fails
    // the test. The first row adds 0x01080808 and 0x01747474 to get 0x027C7C7C.
    const struct {
        size_t body;
        uint32_t value;
    } words[] = {
        {1, word(8) + word(116)}, {5, word(40)},  {9, word(28)},   {13, word(116)},          {17, word(44)},
        {21, word(88)},           {25, word(100)}, {29, word(120)}, {33, word(36)},           {37, word(4) + word(120)},
        {41, word(80)},
    };
    for (const auto& w : words)
        EXPECT_EQ(get_be32(body + w.body), w.value) << "body offset " << w.body;
    // The single index bytes are the last bytes of the words at 56 and 68, so 0x38 and 0x44 are
    // expected.
    EXPECT_EQ(body[45], block[59]);
    EXPECT_EQ(Bytes(body + 46, body + 54), Bytes(block + 60, block + 68));
    EXPECT_EQ(body[54], block[71]);
    EXPECT_EQ(Bytes(body + 55, body + 63), Bytes(block + 72, block + 80));
}

} // namespace
