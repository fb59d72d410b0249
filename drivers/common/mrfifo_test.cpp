// The frame FIFO in-process: appends and takes around the end of the byte
// ring, the two ways it fills up, and moving and copying whole FIFOs.
#include "kernel_host.h"

extern "C" {
#include "mrfifo.h"
}

#include "named_rows.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Successive byte values, so that a lost, repeated or swapped piece of a frame shows up in a
// comparison. Values wrap after 255.
Bytes counting(size_t n, uint8_t first)
{
    Bytes b(n);
    std::iota(b.begin(), b.end(), first);
    return b;
}

// A FIFO of a given ring size in its own block; every call with the CPU held.
class Fifo {
public:
    // The block is exactly header, descriptors and ring, so capacity equals the ring argument and
    // tests can count in ring bytes.
    Fifo(int frames, int ring) : block_(size_t(MF_HEADER_LEN + MF_DESC_LEN * frames + ring))
    {
        CpuHold hold;
        fifo_ = mf_init(block_.data(), int(block_.size()), frames);
    }
    mrfifo* get() { return fifo_; }
    int write(const Bytes& frame)
    {
        CpuHold hold;
        // A null copy function selects the FIFO's own memcpy.
        return mf_write_frame_fct(fifo_, frame.data(), int(frame.size()), nullptr);
    }
    // The oldest frame, or its result code when the take fails.
    std::pair<int, Bytes> read(int max = 4096)
    {
        CpuHold hold;
        // At least one byte, so that the buffer's address is not null when max is 0; a null
        // destination would be refused before the length is looked at.
        Bytes buf(size_t(std::max(max, 1)));
        int n = mf_read_frame_fct(fifo_, buf.data(), max, nullptr);
        buf.resize(n > 0 ? size_t(n) : 0);
        return {n, buf};
    }
    int frames() { return mf_frames_count(fifo_); }
    int bytes() { return mf_bytes_count(fifo_); }

private:
    Bytes block_;
    // Points into block_, so a copied Fifo would still work on the original's block.
    mrfifo* fifo_;
};

class MrfifoTest : public testing::Test {
protected:
    // Refused calls log assertions and messages; dropping them keeps one test's lines out of the
    // next one's checks.
    void TearDown() override { kl_log_take(); }
};

TEST_F(MrfifoTest, SizesOfTheModulesBlocks)
{
    // 16 frames need 16 * 8 bytes of descriptors, 16 * 52 of data and 44 of header: 128 + 832 + 44
    // = 1004.
    EXPECT_EQ(mf_calc_fifo_size(16, 52), 1004);
    EXPECT_EQ(mf_calc_fifo_size(8, 52), 524);
    EXPECT_EQ(mf_calc_fifo_size(1700, 52), 102044);
    std::vector<uint8_t> block(16384);
    CpuHold hold;
    mrfifo* fifo = mf_init(block.data(), 16384, 32);
    ASSERT_NE(fifo, nullptr);
    // 16384 less 44 for the header and 256 for 32 descriptors.
    EXPECT_EQ(fifo->capacity, 16084);
    EXPECT_EQ(fifo->data_start, 44 + 32 * 8);
    EXPECT_EQ(fifo->data_end, 16383);
}

TEST_F(MrfifoTest, BlocksWithoutRoomForTheirDescriptorsAreRefused)
{
    std::vector<uint8_t> block(64);
    CpuHold hold;
    EXPECT_EQ(mf_init(nullptr, 64, 1), nullptr);
    // One byte less than the header.
    EXPECT_EQ(mf_init(block.data(), 43, 1), nullptr);
    EXPECT_EQ(mf_init(block.data(), 64, 0), nullptr);
    EXPECT_EQ(mf_init(block.data(), 50, 2), nullptr); // its byte ring would start past its end
    EXPECT_NE(kl_log_take().find("Assertion failed (mrfifo.c: "), std::string::npos);
    EXPECT_NE(mf_init(block.data(), 60, 2), nullptr); // descriptors only: zero-length frames
}

// One ring of 10 bytes, frames placed so that each case ends where it says.
struct WrapCase : kit::NamedRow {
    std::vector<size_t> before; // frames appended and taken first
    size_t frame;               // the frame under test
    int32_t write_pos_after;    // offset in the ring of the next frame's start
};

class MrfifoWrap : public MrfifoTest, public testing::WithParamInterface<WrapCase> {};

TEST_P(MrfifoWrap, FrameComesBackWhole)
{
    const WrapCase& row = GetParam();
    Fifo fifo(4, 10);
    uint8_t first = 1;
    // Each earlier frame is taken at once, so the ring is empty again but its write and read
    // positions have moved on to where the case needs them.
    for (size_t len : row.before) {
        ASSERT_EQ(fifo.write(counting(len, first)), int(len));
        ASSERT_EQ(fifo.read().second, counting(len, first));
        first = uint8_t(first + len);
    }
    Bytes frame = counting(row.frame, 0xA0);
    ASSERT_EQ(fifo.write(frame), int(row.frame));
    EXPECT_EQ(fifo.get()->write_pos - fifo.get()->data_start, row.write_pos_after);
    // A second frame behind the first shows that the next start is right and that neither
    // overwrites the other. In the last case its 2 bytes fill the ring, 8 + 2 = 10.
    Bytes next = counting(2, 0x50);
    ASSERT_EQ(fifo.write(next), 2);
    EXPECT_EQ(fifo.read().second, frame);
    EXPECT_EQ(fifo.read().second, next);
    EXPECT_EQ(fifo.frames(), 0);
    EXPECT_EQ(fifo.bytes(), 0);
}

// After 7 bytes a frame of 6 has 3 left before the end, so its other 3 wrap and the next start is
// offset 3. After 6, a frame of 4 ends at offset 9 and the next start returns to 0.
const WrapCase wrap_cases[] = {
    {"FitsBeforeTheEnd", {3}, 4, 7},
    {"EndsOnTheLastByteAndTheNextStartsAtTheDataStart", {6}, 4, 0},
    {"CrossesTheEndAndIsSplit", {7}, 6, 3},
    {"FillsTheWholeRingFromItsStart", {}, 8, 8},
};

INSTANTIATE_TEST_SUITE_P(Ring, MrfifoWrap, testing::ValuesIn(wrap_cases), kit::RowName());

TEST_F(MrfifoTest, FullByDescriptorsEvenWithBytesFree)
{
    Fifo fifo(3, 100);
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(fifo.write(counting(2, uint8_t(i))), 2);
    // Only 6 of the 100 bytes are used, so the refusal comes from the three descriptors being
    // taken.
    EXPECT_EQ(mf_enought_frame_space(fifo.get(), 1), 0);
    EXPECT_EQ(mf_enought_for_frames(fifo.get(), 1), 0);
    EXPECT_EQ(fifo.write(counting(1, 9)), -1);
    EXPECT_NE(kl_log_take().find("mf_write_frame() no free frame in fifo["), std::string::npos);
    EXPECT_EQ(fifo.frames(), 3);
}

TEST_F(MrfifoTest, FullByBytesEvenWithDescriptorsFree)
{
    Fifo fifo(8, 10);
    ASSERT_EQ(fifo.write(counting(7, 0)), 7);
    // 7 + 4 = 11 passes the capacity of 10, while 7 + 3 = 10 fills it exactly and is allowed.
    EXPECT_EQ(mf_enought_frame_space(fifo.get(), 4), 0);
    EXPECT_EQ(mf_enought_frame_space(fifo.get(), 3), 1);
    EXPECT_EQ(fifo.write(counting(4, 0)), -1);
    std::string log = kl_log_take();
    EXPECT_NE(log.find("mf_write_frame() no free space in fifo[0x"), std::string::npos) << log;
    EXPECT_NE(log.find("]. Required 4 bytes\n"), std::string::npos) << log;
    // The refused write left no trace, so the remaining 3 bytes can still be used.
    EXPECT_EQ(fifo.write(counting(3, 0)), 3);
    EXPECT_EQ(fifo.bytes(), 10);
}

TEST_F(MrfifoTest, TakeOneByteShortFailsAndTheFrameStaysFirst)
{
    Fifo fifo(4, 64);
    fifo.write(counting(5, 1));
    fifo.write(counting(2, 9));
    // The frame has 5 bytes. The length is compared before anything is copied or released, so the
    // retry with room for 5 gets it whole and the order is kept.
    EXPECT_EQ(fifo.read(4).first, -1);
    EXPECT_NE(kl_log_take().find("no enought mem passed ["), std::string::npos);
    EXPECT_EQ(fifo.read(5).second, counting(5, 1));
    EXPECT_EQ(fifo.read(5).second, counting(2, 9));
}

TEST_F(MrfifoTest, EmptyTakeAndDrop)
{
    Fifo fifo(2, 8);
    EXPECT_EQ(fifo.read().first, -1);
    EXPECT_NE(kl_log_take().find("mf_read_frame() no frames in fifo ["), std::string::npos);
    CpuHold hold;
    EXPECT_EQ(mf_dummyread_frame(fifo.get()), -1);
    // Unlike a read, dropping from an empty FIFO logs nothing, so a caller may use it to drain
    // until -1.
    EXPECT_EQ(kl_log_take(), "");
}

TEST_F(MrfifoTest, ZeroLengthFrameTakesADescriptorAndReadsAsZero)
{
    Fifo fifo(2, 8);
    // No bytes are used, yet the frame counts against the two descriptors.
    ASSERT_EQ(fifo.write({}), 0);
    EXPECT_EQ(fifo.frames(), 1);
    EXPECT_EQ(fifo.read().first, 0);
    // A zero length is reported as an assertion, but the take succeeds and releases the
    // descriptor.
    EXPECT_NE(kl_log_take().find("Assertion failed"), std::string::npos);
    EXPECT_EQ(fifo.frames(), 0);
}

TEST_F(MrfifoTest, DropTakesTheOldestWithoutCopying)
{
    Fifo fifo(4, 32);
    fifo.write(counting(6, 1));
    fifo.write(counting(3, 7));
    CpuHold hold;
    // The drop returns the length it freed: 9 queued bytes less 6 leave 3.
    EXPECT_EQ(mf_dummyread_frame(fifo.get()), 6);
    EXPECT_EQ(mf_frames_count(fifo.get()), 1);
    EXPECT_EQ(mf_bytes_count(fifo.get()), 3);
}

// Claims that all n bytes are missing, without touching the destination.
unsigned long failing_copy(void*, const void*, unsigned long n) { return n; }

// A copy that does not deliver (a user buffer that faults) leaves the FIFO
// as it was, never a frame of stale bytes.
TEST_F(MrfifoTest, FailedCopyQueuesNothingAndTakesNothing)
{
    Fifo fifo(4, 32);
    Bytes frame = counting(5, 1);
    CpuHold hold;
    EXPECT_EQ(mf_write_frame_fct(fifo.get(), frame.data(), 5, failing_copy), -1);
    EXPECT_EQ(mf_frames_count(fifo.get()), 0);
    // The same frame goes in after the failure, so the failed write did not use up a slot or any
    // bytes.
    EXPECT_EQ(mf_write_frame_fct(fifo.get(), frame.data(), 5, nullptr), 5);
    Bytes out(5);
    EXPECT_EQ(mf_read_frame_fct(fifo.get(), out.data(), 5, failing_copy), -1);
    EXPECT_EQ(mf_frames_count(fifo.get()), 1);
}

TEST_F(MrfifoTest, MoveStopsAtTheFrameThatDoesNotFit)
{
    // The destination has 12 bytes: the first frame takes 8, and the second does not fit in the
    // remaining 4. The third, of 2 bytes, would fit but is not tried, as skipping ahead would
    // change the order.
    Fifo src(4, 64), dst(4, 12);
    src.write(counting(8, 1));
    src.write(counting(8, 20));
    src.write(counting(2, 40));
    {
        // The hold ends with this block, before the read() calls below take their own.
        CpuHold hold;
        EXPECT_EQ(mf_move_add(dst.get(), src.get(), nullptr), -ENOMEM);
    }
    EXPECT_EQ(src.frames(), 2);
    EXPECT_EQ(dst.frames(), 1);
    EXPECT_EQ(dst.read().second, counting(8, 1));
    EXPECT_EQ(src.read().second, counting(8, 20));
}

TEST_F(MrfifoTest, MoveRefusesAFrameLongerThanItsBounceBuffer)
{
    Fifo src(4, 4000), dst(4, 4000);
    // The destination has ample room, so the failure comes from the bounce buffer alone: 1025
    // bytes against 1024.
    src.write(counting(MF_BOUNCE_LEN + 1, 0));
    {
        CpuHold hold;
        EXPECT_EQ(mf_move_add(dst.get(), src.get(), nullptr), -EIO);
    }
    EXPECT_NE(kl_log_take().find("mf_move_add() failed. To big frame"), std::string::npos);
    // The read refused the frame before releasing it, so it is not lost.
    EXPECT_EQ(src.frames(), 1);
    EXPECT_EQ(dst.frames(), 0);
}

TEST_F(MrfifoTest, MoveAllAppendsInOrder)
{
    Fifo src(4, 64), dst(4, 64);
    // A frame already waiting in the destination must come out ahead of the moved ones.
    dst.write(counting(3, 100));
    src.write(counting(4, 1));
    src.write(counting(5, 10));
    {
        CpuHold hold;
        EXPECT_EQ(mf_move_add(dst.get(), src.get(), nullptr), 0);
    }
    EXPECT_EQ(src.frames(), 0);
    EXPECT_EQ(dst.read().second, counting(3, 100));
    EXPECT_EQ(dst.read().second, counting(4, 1));
    EXPECT_EQ(dst.read().second, counting(5, 10));
}

TEST_F(MrfifoTest, DirectCopyIsExactAndRefusesAnotherSize)
{
    // One more ring byte makes the third block a different size, enough for the copy to be refused
    // with its own frame left intact.
    Fifo src(4, 16), dst(4, 16), other(4, 17);
    src.write(counting(9, 1));
    src.read();
    // Starts at offset 9 of 16, so 7 bytes go before the end and 3 at the start; the copy must
    // carry both pieces and the positions.
    src.write(counting(10, 30)); // wraps
    other.write(counting(1, 0));
    CpuHold hold;
    EXPECT_EQ(mf_direct_copy(other.get(), src.get(), nullptr), -EINVAL);
    EXPECT_EQ(mf_frames_count(other.get()), 1);
    EXPECT_EQ(mf_direct_copy(dst.get(), src.get(), nullptr), src.get()->size);
    Bytes out(16);
    EXPECT_EQ(mf_read_frame_fct(dst.get(), out.data(), 16, nullptr), 10);
    out.resize(10);
    EXPECT_EQ(out, counting(10, 30));
    EXPECT_EQ(mf_frames_count(src.get()), 1); // the source keeps its frame
}

} // namespace
