// Byte order as the wire sees it, on both builds: the PC is little-endian,
// the board big-endian, so a missing or doubled conversion fails on one.
#include "byte_order.h"

#include "board_kit.h"
#include "messages.h"
#include "processes.h"

#include <gtest/gtest.h>

namespace {

// A controller-style message: big-endian head with tCtrl {2, 1, 5}, then a
// little-endian body of a 16-bit and a 32-bit field (at an odd address) and
// one byte.
const kit::Bytes wire = {
    0x00, 0x09, 0x00, 0x0A, 0x02, 0x01, 0x05, // type 9, length 3 + 7, tCtrl
    0x34, 0x12,                               // 0x1234
    0xEF, 0xCD, 0xAB, 0x89,                   // 0x89ABCDEF
    0x5A,
};

} // namespace

TEST(ControllerByteOrder, BuiltMessageHasTheWireBytes)
{
    tMsg* msg = create_msg(9, 7);
    set_msg_tctrl(msg, 2, 1, 5);
    uint8_t* body = msg_body(msg);
    put_le16(body, 0x1234);
    put_le32(body + 2, 0x89ABCDEF);
    body[6] = 0x5A;

    EXPECT_EQ(kit::Bytes(msg, msg + MSG_HEAD_LEN + msg_body_len(msg)), wire);
    EXPECT_EQ(get_le16(body), 0x1234);
    EXPECT_EQ(get_le32(body + 2), 0x89ABCDEFu);
    release_msg(&msg);
}

TEST(ControllerByteOrder, ReceivedWireBytesReadBackAsTheirValues)
{
    kit::BoardRoot root;
    init_messages_np();
    create_rcv_msg_queue_np(TEST_CTRL);
    kit::write_to_slot(TEST_CTRL, wire);

    tMsg* msg = rcv_msg_np(TEST_CTRL, 0);
    EXPECT_EQ(msg_type(msg), 9);
    EXPECT_EQ(msg_length(msg), 10);
    ASSERT_EQ(msg_body_len(msg), 7u);
    EXPECT_EQ(kit::Bytes(msg_tctrl(msg), msg_tctrl(msg) + MSG_CTRL_LEN), (kit::Bytes{2, 1, 5}));
    EXPECT_EQ(get_le16(msg_body(msg)), 0x1234);
    EXPECT_EQ(get_le32(msg_body(msg) + 2), 0x89ABCDEFu);
    EXPECT_EQ(msg_body(msg)[6], 0x5A);
    release_msg(&msg);
    remove_rcv_msg_queue_np(TEST_CTRL);
}
