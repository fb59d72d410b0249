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
#include <memory>
#include <vector>

// The size of the message whose head is at `at`, if the bytes up to `end`
// hold it whole and its length field is one a sender can write (3 to 4092);
// else 0.
size_t whole_msg_size(const uint8_t* buf, size_t at, size_t end);

// Whether a whole message counts toward a reading: its type is in the
// catalogue and its length is one a receiver stores.
bool msg_counts(const uint8_t* head);

// Whether a read is taken as it walks: whole messages follow one another
// from its start exactly to its end, none of type 0, and each one longer
// than a receiver stores of a type in the catalogue. Such a read is never
// rewritten: a message too long to store is drained whole, and nothing
// inside it is read as a message.
bool read_walks_sound(const uint8_t* buf, size_t len);

// A whole message in the bytes of a read.
struct tMsgSpan {
    size_t at;
    size_t size;
    friend bool operator==(const tMsgSpan&, const tMsgSpan&) = default;
};

// Where best_reading works, kept by its owner from one read to the next so
// that judging allocates nothing once a read as long has been judged: the
// scores of the offsets that the longest message reaches past the one being
// scored, and each offset's choice, five to a byte. Neither is zero-filled.
struct tReadingRoom {
    std::unique_ptr<int32_t[]> window;
    std::unique_ptr<uint8_t[]> choices;
    size_t choices_size = 0;
};

// Makes the room hold what judging a read of len bytes needs.
void size_reading_room(tReadingRoom& room, size_t len);

// Of all readings of the bytes as whole messages and runs of dropped
// bytes, finds the one with the highest score: a message that counts
// scores 1, one that does not (an unknown type, a length above what a
// receiver stores) 0, and each run of dropped bytes -1. Of readings that
// score as much, the one that drops the byte at the first offset where they
// differ: a cut head or a stray byte ahead of a message is more common than
// a message whose own bytes read as another one behind a drop.
//
// One backward pass scores every offset twice (the byte before it dropped
// or kept) and keeps what each offset does in either case; next_best_msg
// then follows those choices.
void best_reading(const uint8_t* buf, size_t len, tReadingRoom& room);

// The next message of the best reading that best_reading last found in the
// room for these bytes, from `at`: the start of the read, or the end of the
// message before. Its size is 0 when no message is left.
tMsgSpan next_best_msg(const uint8_t* buf, size_t len, size_t at, const tReadingRoom& room);

// The messages of one read, in order; the bytes between them are dropped.
// A read that walks sound is taken as it walks, else its best reading.
void read_msgs(const uint8_t* buf, size_t len, std::vector<tMsgSpan>& msgs, tReadingRoom& room);
