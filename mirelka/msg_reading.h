// How a receiver tells the messages in the bytes read from its queue. A
// sender writes each message whole with one write of at most 4096 bytes,
// which enters the FIFO whole, so a read that leaves the FIFO empty ends
// where a write ends, and between two such ends lie whole messages, one
// after another. Nothing else marks where a message begins.
#pragma once

#include <cstddef>
#include <cstdint>

// The size of the message whose head is at `at`, if the bytes up to `end`
// hold it whole and its length field is one a sender can write (3 to 4092);
// else 0.
size_t whole_msg_size(const uint8_t* buf, size_t at, size_t end);

// Offset up to which the whole messages from `at` follow one another
// without passing `limit`.
size_t walk_msgs(const uint8_t* buf, size_t at, size_t limit);

// The bytes from `keep_end` to `drop_end` make no message; none where the two
// are equal.
struct tDrop {
    size_t keep_end;
    size_t drop_end;
};

// Judges the bytes from `from` to `end`, read behind the messages already
// judged. `at_write_end`: a write ends at `end`; else the read filled the
// buffer there, and a message that the buffer's end cuts off waits for its
// rest. `chains` has room for end + 1 counts.
//
// Where whole messages follow one another from `from` to the end, the
// reading is in step and there is nothing to drop. Where they do not (stray
// bytes, a head that cannot be one, a message cut short), a reading keeps
// the whole messages that follow one another from `from` up to `keep_end`,
// drops the bytes up to `drop_end`, and takes the whole messages that follow
// one another from there to the end (none where `drop_end` is the end). The
// reading with the most messages is taken, and of those the one whose drop
// begins first. Senders write whole messages, so the bytes hold many of them
// and few stray bytes: stray bytes ahead of a head make one long message of
// it and the messages behind it, and a head read inside a message begins a
// row of long messages that meets the real ones further on; either reading
// holds fewer messages than the one it hides. Of readings that hold as many,
// the first drop is taken because stray bytes come where a write begins.
tDrop judge_read_bytes(const uint8_t* buf, size_t from, size_t end, bool at_write_end, int16_t* chains);
