// A seeded model of the bytes a task reads from its queue: the messages the
// tasks send, with the lengths, tCtrl bytes and body contents they write,
// echoes from the controller among them, and a faulty program's stray writes
// between them. Each read is the bytes of one FIFO read that empties the
// queue: it begins and ends where a write does. The model knows which
// messages were written where, so that a rule's reading of a read is tallied
// message by message: what it lost and what it made up. The reader's rule
// (msg_reading.h) was chosen by such figures; the same seed gives the same
// bytes on every machine and in every byte order.
#pragma once

#include "msg_reading.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kit {

// What a faulty program writes between two messages; a model's reads hold
// one kind only, so that each is measured on its own.
enum class StrayKind : uint8_t {
    FEW_RANDOM_BYTES, // 1 to 3 random bytes
    ZERO_RUN,         // 1 to 300 zero bytes
    RANDOM_RUN,       // 4 to 64 random bytes
    FF_RUN,           // 1 to 300 bytes 0xff
    CUT_MESSAGE,      // the first 1 to size - 1 bytes of a message
};
constexpr int NOF_STRAY_KINDS = 5;

const char* stray_kind_name(StrayKind kind);

// The traffic of a model: its stray writes, and whether a tenth of its
// messages have types that the catalogue does not hold.
struct TrafficShape {
    StrayKind stray;
    bool unknown_types;
};

// One read: its bytes, and the messages and the stray writes written into
// it, each in order.
struct ModelRead {
    std::vector<uint8_t> bytes;
    std::vector<tMsgSpan> written;
    std::vector<tMsgSpan> strays;
};

// Reads of 1 to 500 messages, a third of them echoes, and 1 to 3 stray writes
// a read, each between two messages (or at an end) at random; no read
// holds more than the 64 KiB a queue holds by default.
class TrafficModel {
public:
    TrafficModel(const TrafficShape& shape, uint64_t seed);
    // The next read, into `read`, whose room is kept from read to read.
    void next_read(ModelRead& read);

private:
    uint64_t next();
    uint32_t below(uint32_t n);
    uint32_t counter();
    size_t append_msg(std::vector<uint8_t>& bytes);
    void fill_body(uint8_t fill, uint8_t* body, size_t len);
    void append_stray(std::vector<uint8_t>& bytes);
    void append_stray(ModelRead& read); // and where it lies

    TrafficShape shape_;
    uint64_t state_;
    uint32_t sequence_ = 1;     // the timer service's sequence numbers
    uint32_t echo_counter_ = 0; // the controller's echo bodies
    uint32_t pids_[8];          // the tasks' and programs' pids
    std::vector<uint16_t> unknown_types_;
    std::vector<uint8_t> scratch_; // a message cut short
};

// How a rule read a model's reads. Each message lost or forged is laid to
// the stray write nearest to it (the one ahead of it of two as near): a
// stray write counts once however many messages are laid to it.
struct ReadingTally {
    uint64_t written = 0;
    uint64_t lost = 0;   // written, but not in the reading at its offset with its size
    uint64_t forged = 0; // in the reading, but not a message written there
    uint64_t stray_writes = 0;
    uint64_t strays_losing = 0;  // stray writes with a message lost laid to them
    uint64_t strays_forging = 0; // with a message forged laid to them
    uint64_t strays_erring = 0;  // with either
    uint64_t wrong_reads = 0;    // reads with a message lost or forged
    // Of those, the reads whose reading scores strictly more by the rule's
    // score (a counting message 1, a dropped run -1) than the messages
    // written with the stray writes dropped: the rule itself prefers them.
    uint64_t wrong_reads_scoring_more = 0;
};

// Adds a read's reading (messages in order) to the tally.
void tally_reading(const ModelRead& read, const std::vector<tMsgSpan>& reading, ReadingTally& tally);

// A reading's score by the rule's measure: 1 for each message that counts
// (msg_counts), -1 for each run of dropped bytes.
long reading_score(const uint8_t* buf, size_t len, const std::vector<tMsgSpan>& reading);

// The rule the reader used before the present one, kept only to compare
// the two on the model; over a whole read, a write ending at its end. A
// reading keeps the whole messages that follow one another from the read's
// start up to some point, drops one run of bytes, and takes the whole
// messages that follow one another from there exactly to the end; of those
// with the most messages, the one whose drop begins first. `chains` is its
// room.
void read_most_msgs_then_earliest_drop(const uint8_t* buf, size_t len, std::vector<tMsgSpan>& msgs,
                                       std::vector<int16_t>& chains);

// Both rules' tallies over the first `reads` reads of a model.
struct RuleTallies {
    ReadingTally reader;
    ReadingTally before;
};

// What a caller also does with each read and the reader's reading of it.
using ReadingCheck = std::function<void(const ModelRead& read, const std::vector<tMsgSpan>& reading)>;

RuleTallies measure_traffic(const TrafficShape& shape, uint64_t seed, long reads, const ReadingCheck& check = {});

ReadingTally& operator+=(ReadingTally& sum, const ReadingTally& more);

// Per 1,000 messages written.
double per_mille(uint64_t count, uint64_t written);

// A line of a table of both rules' figures: written, and for each rule lost
// and forged, also per 1,000; and the table's head.
std::string tallies_head();
std::string tallies_line(const std::string& name, const RuleTallies& t);

} // namespace kit
