/*
 * Generates 32-bit test pattern words, converts a bit rate to cells per tick and checks received
 * words. The receiver hunts until eight words in a row agree, then compares later words with its
 * own generator and counts errors in blocks. report() publishes the counts and returns the
 * receiver to hunting when errors are too many. Words must arrive in stream order, because a
 * sequence's generator state advances word by word.
 */
#include "bert_pattern.h"

#include <bit>

namespace {

constexpr uint32_t SEED = 0x553C;
constexpr uint32_t INVERTED = 0xFFFFFFFF;
constexpr uint32_t SYNC_WORDS = 8;
// Sync holds while fewer than one bit in five is wrong.
constexpr uint32_t LOST_SYNC_RATIO = 5;

// The index is the pattern number, so rows must not be reordered: the 15-bit pair has its inverted
// row first, unlike the other pairs.
const tBertPattern a1tBertPattern[BERT_LAST_PATTERN + 1] = {
    {SEED, 11, 9, 8, 0},        // 2^11 - 1
    {SEED, 11, 9, 8, INVERTED}, // 2^11 - 1 inverted
    {SEED, 15, 14, 8, INVERTED}, // 2^15 - 1 inverted
    {SEED, 15, 14, 8, 0},       // 2^15 - 1
    {SEED, 20, 3, 2, 0},        // 2^20 - 1
    {SEED, 20, 3, 2, INVERTED}, // 2^20 - 1 inverted
    {SEED, 23, 18, 8, 0},       // 2^23 - 1
    {SEED, 23, 18, 8, INVERTED}, // 2^23 - 1 inverted
    {0, 0, 0, 0, 0},            // fixed word
    {0, 0, 0, 0, 0},            // fixed word
    {0, 0, 0, 0, 0},            // fixed word: the user word twice
};

} // namespace

const tBertPattern* bert_pattern(uint8_t number)
{
    if (number > BERT_LAST_PATTERN)
        return nullptr;
    if (number == 8 || number == 9)
        number = BERT_FIXED_WORD;
    return &a1tBertPattern[number];
}

uint32_t bert_next_word(const tBertPattern& p, uint32_t* state)
{
    uint32_t s = *state;
    uint32_t step_mask = (1u << p.bits_per_step) - 1;
    // A step appends several bits at once, which needs a step no wider than the tap: for 11, 9 and
    // 8 the shifts are 3 and 1, and four steps fill the word.
    for (uint32_t i = 0; i < 32 / p.bits_per_step; ++i)
        s = (((s >> (p.length - p.bits_per_step)) ^ (s >> (p.tap - p.bits_per_step))) & step_mask) |
            (s << p.bits_per_step);
    *state = s;
    return s ^ p.mask;
}

tBertCellsPerTick bert_cells_per_tick(uint32_t rate)
{
    // A rate of 1000000 gives 6000000 bytes: 589 whole cells, and 28301 forty-eighths, of which 29
    // are left over.
    uint64_t bytes = uint64_t(rate) * BERT_CELL_PAYLOAD / 8;
    return {uint32_t(bytes / 10176), uint32_t(bytes / 212 % BERT_FRACTION)};
}

BertReceiver::BertReceiver(const tBertPattern& pattern, uint32_t fixed_word, uint16_t block_len)
    : pattern_(pattern), fixed_word_(fixed_word), block_len_(block_len)
{
}

uint32_t BertReceiver::expected()
{
    if (pattern_.bits_per_step == 0)
        return fixed_word_;
    return bert_next_word(pattern_, &state_);
}

// Eight words in a row that follow the pattern give the sync.
void BertReceiver::search(uint32_t word)
{
    if (pattern_.bits_per_step == 0) {
        matches_ = word == fixed_word_ ? matches_ + 1 : 0;
    } else if (!have_state_) {
        // The unmasked word is the generator's whole state, so one received word is enough to join
        // the sequence anywhere.
        state_ = word ^ pattern_.mask;
        have_state_ = true;
        matches_ = 1;
    } else if (expected() == word) {
        ++matches_;
    } else {
        state_ = word ^ pattern_.mask;
        matches_ = 1;
    }
    if (matches_ < SYNC_WORDS)
        return;
    sync_ = true;
    bit_errors_ = 0;
    blocks_ = 0;
    errored_blocks_ = 0;
    block_errors_ = 0;
    // The eight words are the first 32 bytes of a block, or of several
    // blocks when these are shorter.
    position_ = SYNC_WORDS * 4 % block_len_;
}

void BertReceiver::count(uint32_t word)
{
    block_errors_ += uint32_t(std::popcount(word ^ expected()));
    // Errors of an unfinished block stay in block_errors_, also across a report, so bit_errors_
    // and blocks_ cover the same bits.
    if (position_ + 4 < block_len_) {
        position_ += 4;
        return;
    }
    ++blocks_;
    if (block_errors_ != 0)
        ++errored_blocks_;
    bit_errors_ += block_errors_;
    block_errors_ = 0;
    position_ = 0;
}

void BertReceiver::check(const uint32_t* words, size_t n)
{
    for (size_t i = 0; i < n; ++i) {
        if (sync_)
            count(words[i]);
        else
            search(words[i]);
    }
}

tBertReport BertReceiver::report()
{
    report_.sync = 0;
    if (sync_) {
        uint64_t bits = uint64_t(block_len_) * blocks_ * 8;
        report_.bits = uint32_t(bits);
        // Of 3840 bits, 800 errors give 4000 and lose the sync; 96 give 480 and keep it. After a
        // loss the report's error and block figures stay those of the previous report.
        if (bits != 0 && uint64_t(bit_errors_) * LOST_SYNC_RATIO >= bits) {
            sync_ = false;
            have_state_ = false;
            matches_ = 0;
        } else if (bits != 0) {
            report_.bit_errors = bit_errors_;
            report_.blocks = uint16_t(blocks_);
            report_.errored_blocks = uint16_t(errored_blocks_);
            bit_errors_ = 0;
            blocks_ = 0;
            errored_blocks_ = 0;
        }
        report_.sync = sync_;
    }
    return report_;
}
