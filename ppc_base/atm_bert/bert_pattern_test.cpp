// The patterns, the cells a rate needs per tick and the receiver's
// counting, in process.
#include "bert_pattern.h"
#include "named_rows.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

std::vector<uint32_t> words_of(uint8_t number, size_t count, uint32_t fixed_word = 0)
{
    const tBertPattern* p = bert_pattern(number);
    uint32_t state = p->seed;
    std::vector<uint32_t> words;
    for (size_t i = 0; i < count; ++i)
        words.push_back(p->bits_per_step ? bert_next_word(*p, &state) : fixed_word);
    return words;
}

struct RateCase : kit::NamedRow {
    uint32_t rate;
    uint32_t whole;
    uint32_t fraction;
};

const RateCase rate_cases[] = {
    {"Rate1696000", 1696000, 1000, 0},
    {"Rate1000000", 1000000, 589, 29},
    {"RateZero", 0, 0, 0},
    {"OneCellPerTick", 1696, 1, 0},
    {"HalfACell", 848, 0, 24},
    // rate x 48 no longer fits 32 bits
    {"HighestRate", 0xFFFFFFFF, 2532409, 46},
};

class CellsPerTick : public testing::TestWithParam<RateCase> {};

TEST_P(CellsPerTick, FollowTheRate)
{
    tBertCellsPerTick cells = bert_cells_per_tick(GetParam().rate);
    EXPECT_EQ(cells.whole, GetParam().whole);
    EXPECT_EQ(cells.fraction, GetParam().fraction);
}

INSTANTIATE_TEST_SUITE_P(BertPattern, CellsPerTick, testing::ValuesIn(rate_cases), kit::RowName());

TEST(BertPattern, TableHasElevenNumbers)
{
    for (uint8_t n = 0; n <= 10; ++n)
        EXPECT_NE(bert_pattern(n), nullptr) << int(n);
    EXPECT_EQ(bert_pattern(11), nullptr);
    EXPECT_EQ(bert_pattern(8), bert_pattern(10));
    EXPECT_EQ(bert_pattern(9), bert_pattern(10));
}

// Each sequence and its inverted twin: the same words on every start, the
// one the bitwise inverse of the other, and no word repeating at once.
struct TwinCase : kit::NamedRow {
    uint8_t plain;
    uint8_t inverted;
};

const TwinCase twin_cases[] = {{"Prbs11", 0, 1}, {"Prbs15", 3, 2}, {"Prbs20", 4, 5}, {"Prbs23", 6, 7}};

class PseudoRandomWords : public testing::TestWithParam<TwinCase> {};

TEST_P(PseudoRandomWords, RepeatOnEveryStartAndInvertInTheTwin)
{
    std::vector<uint32_t> plain = words_of(GetParam().plain, 64);
    EXPECT_EQ(words_of(GetParam().plain, 64), plain);
    std::vector<uint32_t> inverted = words_of(GetParam().inverted, 64);
    for (size_t i = 0; i < plain.size(); ++i)
        EXPECT_EQ(inverted[i], ~plain[i]) << i;
    for (size_t i = 1; i < plain.size(); ++i)
        EXPECT_NE(plain[i], plain[i - 1]) << i;
}

INSTANTIATE_TEST_SUITE_P(BertPattern, PseudoRandomWords, testing::ValuesIn(twin_cases), kit::RowName());

TEST(BertPattern, FirstWordsOfTheElevenBitSequence)
{
    // One step of eight bits from the seed: (0x553C >> 3 ^ 0x553C >> 1) & 0xFF below the seed shifted up.
    const tBertPattern* p = bert_pattern(0);
    uint32_t s = 0x553C;
    for (int i = 0; i < 4; ++i)
        s = (((s >> 3) ^ (s >> 1)) & 0xFF) | (s << 8);
    EXPECT_EQ(words_of(0, 1)[0], s);
    EXPECT_EQ(p->mask, 0u);
}

// The receiver finds the sequence anywhere in the stream after eight words.
class Receiver : public testing::Test {
protected:
    void feed(BertReceiver& r, std::vector<uint32_t> words) { r.check(words.data(), words.size()); }
};

TEST_F(Receiver, SyncsAfterEightWordsOfTheFixedWord)
{
    uint32_t fixed = 0x00FF * 0x10001u;
    EXPECT_EQ(fixed, 0x00FF00FFu) << "pattern 9 with user word 0x00FF";
    BertReceiver r(*bert_pattern(9), fixed, 48);
    feed(r, std::vector<uint32_t>(7, fixed));
    EXPECT_FALSE(r.in_sync());
    feed(r, {fixed});
    EXPECT_TRUE(r.in_sync());
}

TEST_F(Receiver, SyncsInTheMiddleOfASequenceAndCountsFlippedBits)
{
    std::vector<uint32_t> words = words_of(6, 8 + 4 + 12 * 10);
    words.erase(words.begin(), words.begin() + 4); // joins the stream late
    words[20] ^= 0x00010001;                      // two bit errors in one block
    words[40] ^= 0x80000000;                      // one in another
    BertReceiver r(*bert_pattern(6), 0, 48);
    feed(r, words);
    ASSERT_TRUE(r.in_sync());
    tBertReport report = r.report();
    EXPECT_EQ(report.sync, 1);
    EXPECT_EQ(report.blocks, 10) << "8 sync words and 112 more, in blocks of 12 words";
    EXPECT_EQ(report.bits, 48u * 10 * 8);
    EXPECT_EQ(report.bit_errors, 3u);
    EXPECT_EQ(report.errored_blocks, 2);
    tBertReport next = r.report();
    EXPECT_EQ(next.bits, 0u) << "the counters restarted";
}

// 10 blocks of 48 bytes are 3840 bits: 96 errors (0.025) keep the sync, 800
// (0.21) lose it.
struct RatioCase : kit::NamedRow {
    uint32_t flipped_words; // each with 8 wrong bits
    uint8_t sync;
};

const RatioCase ratio_cases[] = {{"Ratio0025", 12, 1}, {"Ratio021", 100, 0}};

class ReceiverRatio : public testing::TestWithParam<RatioCase> {};

TEST_P(ReceiverRatio, DecidesTheSync)
{
    std::vector<uint32_t> words = words_of(0, 8 + 4 + 12 * 9); // the sync words begin the first block
    for (uint32_t i = 0; i < GetParam().flipped_words; ++i)
        words[12 + i] ^= 0xFF;
    BertReceiver r(*bert_pattern(0), 0, 48);
    r.check(words.data(), words.size());
    tBertReport report = r.report();
    EXPECT_EQ(report.bits, 3840u);
    EXPECT_EQ(report.sync, GetParam().sync);
    EXPECT_EQ(r.in_sync(), GetParam().sync == 1);
    if (GetParam().sync) {
        EXPECT_EQ(report.bit_errors, 96u);
    }
}

INSTANTIATE_TEST_SUITE_P(BertPattern, ReceiverRatio, testing::ValuesIn(ratio_cases), kit::RowName());

// Blocks no longer than the eight sync words still end.
TEST_F(Receiver, ShortBlocksEnd)
{
    std::vector<uint32_t> words = words_of(3, 8 + 16);
    BertReceiver r(*bert_pattern(3), 0, 16);
    feed(r, words);
    EXPECT_EQ(r.report().blocks, 4);
}

} // namespace
