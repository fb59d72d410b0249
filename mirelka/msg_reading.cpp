#include "msg_reading.h"

#include "byte_order.h"
#include "messages.h"

namespace {

// The type and length fields at the front of a head.
constexpr size_t TYPE_AND_LENGTH_LEN = 4;

// A length field a sender can write: the tCtrl bytes at least, and a whole
// message within one write of at most 4096 bytes.
constexpr uint16_t MAX_HEAD_LENGTH = MAX_MSG_SIZE - TYPE_AND_LENGTH_LEN;

constexpr int16_t NO_CHAIN = -1;

bool length_ok(uint16_t length) { return length >= MSG_CTRL_LEN && length <= MAX_HEAD_LENGTH; }

// Whether the bytes from `at` to `end` can be the start of a message whose
// rest is still in the FIFO: a head cut short, or one whose message the
// buffer cannot hold to its end.
bool cut_by_the_buffer(const uint8_t* buf, size_t at, size_t end)
{
    return end - at < TYPE_AND_LENGTH_LEN || length_ok(get_be16(buf + at + 2));
}

// Counts, for every offset from `from` to `end`, the whole messages that
// follow one another from there exactly to `end` (NO_CHAIN where they do
// not); with `cut`, a message that the buffer's end cuts off also ends a
// row.
void count_chains(const uint8_t* buf, size_t from, size_t end, bool cut, int16_t* chains)
{
    chains[end] = 0;
    for (size_t at = end; at-- > from;) {
        size_t size = whole_msg_size(buf, at, end);
        if (size > 0)
            chains[at] = chains[at + size] == NO_CHAIN ? NO_CHAIN : int16_t(chains[at + size] + 1);
        else
            chains[at] = cut && cut_by_the_buffer(buf, at, end) ? 0 : NO_CHAIN;
    }
}

} // namespace

size_t whole_msg_size(const uint8_t* buf, size_t at, size_t end)
{
    if (end - at < TYPE_AND_LENGTH_LEN)
        return 0;
    uint16_t length = get_be16(buf + at + 2);
    if (!length_ok(length) || end - at - TYPE_AND_LENGTH_LEN < length)
        return 0;
    return TYPE_AND_LENGTH_LEN + length;
}

size_t walk_msgs(const uint8_t* buf, size_t at, size_t limit)
{
    while (size_t size = whole_msg_size(buf, at, limit))
        at += size;
    return at;
}

tDrop judge_read_bytes(const uint8_t* buf, size_t from, size_t end, bool at_write_end, int16_t* chains)
{
    size_t walked = walk_msgs(buf, from, end);
    if (walked == end || (!at_write_end && cut_by_the_buffer(buf, walked, end)))
        return {walked, walked};
    count_chains(buf, from, end, !at_write_end, chains);
    size_t kept_end = from; // where the messages kept from `from` end, up to the offset looked at
    long kept = 0;
    size_t next_size = whole_msg_size(buf, from, end);
    tDrop best{from, end};
    long best_count = -1;
    for (size_t at = from + 1; at <= end; ++at) {
        while (next_size > 0 && kept_end + next_size <= at) {
            kept_end += next_size;
            ++kept;
            next_size = whole_msg_size(buf, kept_end, end);
        }
        if (chains[at] == NO_CHAIN)
            continue;
        long count = kept + chains[at];
        if (count > best_count || (count == best_count && kept_end < best.keep_end)) {
            best = {kept_end, at};
            best_count = count;
        }
    }
    return best;
}
