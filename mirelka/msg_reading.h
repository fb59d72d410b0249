// How a receiver tells the messages in the bytes read from its queue. A
// sender writes each message whole with one write of at most 4096 bytes,
// which enters the FIFO whole, so a read that empties the FIFO begins and
// ends where a write does. Inside it the writes' ends are invisible, and a
// faulty program's stray write may lie anywhere, more than once. Nothing
// marks where a message begins, so no rule reads every byte string rightly;
// this one was chosen by measuring candidates on the system's own traffic.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// The size of the message whose head is at `at`, if the bytes up to `end`
// hold it whole and its length field is one a sender can write (3 to 4092);
// else 0.
size_t whole_msg_size(const uint8_t* buf, size_t at, size_t end);

// Whether a whole message counts toward a reading: its type is in the
// catalogue and its length is one a receiver stores.
bool msg_counts(const uint8_t* head);

// Whether a read is taken as it walks: whole messages follow one another
// from its start exactly to its end, none of type 0 and none longer than a
// receiver stores. A read of sound messages is never rewritten.
bool read_walks_sound(const uint8_t* buf, size_t len);

// A whole message in the bytes of a read.
struct tMsgSpan {
    size_t at;
    size_t size;
    friend bool operator==(const tMsgSpan&, const tMsgSpan&) = default;
};

// The messages of one read, in order; the bytes between them are dropped.
// A read that walks sound is taken as it walks, else its best reading.
void read_msgs(const uint8_t* buf, size_t len, std::vector<tMsgSpan>& msgs, std::vector<int32_t>& scores);

// Of all readings of the bytes as whole messages and runs of dropped
// bytes, the one with the highest score: a message that counts scores 1,
// one that does not (an unknown type, a length above what a receiver
// stores) 0, and each run of dropped bytes -1. Of readings that score as much, the one that drops
// the byte at the first offset where they differ: a cut head or a stray
// byte ahead of a message is more common than a message whose own bytes
// read as another one behind a drop.
//
// One backward pass scores every offset twice (the byte before it dropped
// or not), and a forward pass follows the best choices; `scores` is its
// room, grown to 2 * (len + 1) while the read is judged.
void best_reading(const uint8_t* buf, size_t len, std::vector<tMsgSpan>& msgs, std::vector<int32_t>& scores);
