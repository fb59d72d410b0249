// The chunked tables of message 252 as xdsl_ctrl reads them: chunk count,
// remaining bytes, the data of the last chunk and the transfer number's wrap
// from 255 to 0; and the line state report.
#include "ifxa_poll.h"
#include "ifxa_state.h"

#include "board_kit.h"
#include "byte_order.h"
#include "messages.h"
#include "msg_types.h"
#include "named_rows.h"
#include "processes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using kit::Bytes;

// Gives each test a newly set up message system and a reset ifxa, so no transfer number or line
// state carries over from the test before.
class Chunks : public testing::Test {
protected:
    void SetUp() override
    {
        init_messages_np();
        ifxa = tIfxaProgram{};
    }
    void TearDown() override { deinit_messages(); }

    // Sends one table and drains the queue, checking type and control bytes on the way. The bodies
    // keep the sub-id at byte 0, so every chunk field sits one byte later than in
    // ifxa_send_chunked.
    std::vector<Bytes> send(uint8_t sub_id, const Bytes& table)
    {
        ifxa_send_chunked(sub_id, table.data(), table.size());
        std::vector<Bytes> bodies;
        while (auto m = xdsl.read(0)) {
            EXPECT_EQ(m->type, MSG_XDSL_IND);
            EXPECT_EQ(Bytes(m->ctrl, m->ctrl + 3), (Bytes{3, 2, 8}));
            bodies.push_back(m->body);
        }
        return bodies;
    }

    kit::BoardRoot root;
    kit::SlotQueue xdsl{XDSL_CTRL};
};

// The remaining list holds the expected field of each chunk in order, so its size is also the
// expected number of chunks.
struct ChunkCase : kit::NamedRow {
    size_t table_len;
    std::vector<uint16_t> remaining;
};
class ChunkSizes : public Chunks, public testing::WithParamInterface<ChunkCase> {};

TEST_P(ChunkSizes, RemainingCountsDownFromTheTableLength)
{
    const ChunkCase& c = GetParam();
    Bytes table(c.table_len);
    for (size_t i = 0; i < table.size(); ++i)
        table[i] = uint8_t(i * 7 + 1);
    ifxa.transfer = 41;
    auto chunks = send(8, table);
    ASSERT_EQ(chunks.size(), c.remaining.size());
    for (size_t i = 0; i < chunks.size(); ++i) {
        // Body layout: sub-id, transfer number, chunk index, two bytes of remaining length, then
        // the data from byte 5.
        const Bytes& b = chunks[i];
        ASSERT_EQ(b.size(), 1 + IFXA_CHUNK_LEN);
        EXPECT_EQ(b[0], 8);
        EXPECT_EQ(b[1], 41);
        EXPECT_EQ(b[2], i);
        EXPECT_EQ(get_le16(b.data() + 3), c.remaining[i]);
        // A full chunk carries 256 bytes; for the 257-byte table the second chunk has remaining 1
        // and carries a single byte.
        size_t carried = std::min<size_t>(c.remaining[i], IFXA_CHUNK_DATA);
        EXPECT_EQ(Bytes(b.begin() + 5, b.begin() + 5 + long(carried)),
                  Bytes(table.begin() + long(256 * i), table.begin() + long(256 * i + carried)));
    }
    EXPECT_EQ(ifxa.transfer, 42u);
}

INSTANTIATE_TEST_SUITE_P(
    Poll, ChunkSizes,
    testing::Values(ChunkCase{"SnrOrHlog1026", 1026, {1026, 770, 514, 258, 2}}, ChunkCase{"Qln514", 514, {514, 258, 2}},
                    ChunkCase{"ExactlyOneChunk", 256, {256}}, ChunkCase{"OneByteOver", 257, {257, 1}}),
    kit::RowName());

// All three chunks of the first table keep number 255, and all five of the second carry 0, so the
// number changes between tables and not inside one.
TEST_F(Chunks, TransferNumberWrapsFrom255To0)
{
    ifxa.transfer = 255;
    Bytes table(514, 0x5A);
    auto first = send(13, table);
    auto second = send(9, Bytes(1026, 1));
    ASSERT_EQ(first.size(), 3u);
    ASSERT_EQ(second.size(), 5u);
    EXPECT_EQ(first[2][1], 255);
    EXPECT_EQ(second[0][1], 0);
    EXPECT_EQ(second[4][1], 0);
}

TEST_F(Chunks, LineStateIsLittleEndian)
{
    ifxa.line_state = 0x1000102;
    ifxa_send_line_state();
    auto m = xdsl.read(0);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->body, (Bytes{0, 0x02, 0x01, 0x00, 0x01}));
}

} // namespace
