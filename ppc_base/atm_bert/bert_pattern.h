// The ATM bit error rate test's patterns and arithmetic: the ITU-T O.150
// pseudo-random sequences and the fixed word, the cells a rate needs per
// tick, and the receiver that finds the pattern again and counts its bit
// errors in blocks.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr uint8_t BERT_LAST_PATTERN = 10;
constexpr uint8_t BERT_FIXED_WORD = 10;
constexpr uint32_t BERT_TICK_MS = 250;
constexpr uint32_t BERT_CELL_PAYLOAD = 48;
constexpr uint32_t BERT_FRACTION = 48; // a cell in forty-eighths
// A tick's cells are sent in records of at most this many cells.
constexpr uint32_t BERT_RECORD_CELLS = 512;
// The most cells a tick sends: what the driver's queue holds. Faster
// rates are sent at this one.
constexpr uint32_t BERT_MAX_TICK_CELLS = 1700;
constexpr uint32_t BERT_MAX_RATE = BERT_MAX_TICK_CELLS * 1696;

struct tBertPattern {
    uint32_t seed;
    uint8_t length;
    uint8_t tap;
    uint8_t bits_per_step; // 0: the fixed word
    uint32_t mask;
};

// The row of a pattern number (0 to 10; 8 and 9 are taken as 10), or
// nullptr above 10.
const tBertPattern* bert_pattern(uint8_t number);

// The next 32-bit word of a sequence from the generator state.
uint32_t bert_next_word(const tBertPattern& pattern, uint32_t* state);

struct tBertCellsPerTick {
    uint32_t whole;
    uint32_t fraction; // forty-eighths of a cell
};
// A 424-bit cell at a quarter of the rate per tick; the rate in 64 bits.
tBertCellsPerTick bert_cells_per_tick(uint32_t rate);

// The figures of one report (246's fields).
struct tBertReport {
    uint8_t sync;
    uint32_t bits;
    uint32_t bit_errors;
    uint16_t blocks;
    uint16_t errored_blocks;
};

class BertReceiver {
public:
    BertReceiver(const tBertPattern& pattern, uint32_t fixed_word, uint16_t block_len);
    // Received pattern words, in order; the figures persist between calls.
    void check(const uint32_t* words, size_t count);
    // The report of every fourth tick: the counters restart when it is
    // published; too many errors lose the sync.
    tBertReport report();
    bool in_sync() const { return sync_; }

private:
    uint32_t expected();
    void search(uint32_t word);
    void count(uint32_t word);

    tBertPattern pattern_;
    uint32_t fixed_word_;
    uint16_t block_len_;
    uint32_t state_ = 0;
    bool have_state_ = false;
    uint32_t matches_ = 0;
    bool sync_ = false;
    uint32_t bit_errors_ = 0;
    uint32_t blocks_ = 0;
    uint32_t errored_blocks_ = 0;
    uint32_t block_errors_ = 0;
    uint32_t position_ = 0;
    tBertReport report_{};
};
