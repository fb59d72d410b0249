#include "msg_reading.h"

#include "byte_order.h"
#include "messages.h"
#include "msg_types.h"

namespace {

// The type and length fields at the front of a head.
constexpr size_t TYPE_AND_LENGTH_LEN = 4;

// A length field a sender can write: the tCtrl bytes at least, and a whole
// message within one write of at most 4096 bytes.
constexpr uint16_t MAX_HEAD_LENGTH = MAX_MSG_SIZE - TYPE_AND_LENGTH_LEN;

bool length_ok(uint16_t length) { return length >= MSG_CTRL_LEN && length <= MAX_HEAD_LENGTH; }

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

bool msg_counts(const uint8_t* head) { return get_be16(head + 2) <= MAX_RCV_LENGTH && msg_type_known(get_be16(head)); }

bool read_walks_sound(const uint8_t* buf, size_t len)
{
    size_t at = 0;
    while (size_t size = whole_msg_size(buf, at, len)) {
        if (get_be16(buf + at) == 0 || get_be16(buf + at + 2) > MAX_RCV_LENGTH)
            return false;
        at += size;
    }
    return at == len;
}

void read_msgs(const uint8_t* buf, size_t len, std::vector<tMsgSpan>& msgs, std::vector<int32_t>& scores)
{
    if (!read_walks_sound(buf, len)) {
        best_reading(buf, len, msgs, scores);
        return;
    }
    msgs.clear();
    for (size_t at = 0; at < len; at += msgs.back().size)
        msgs.push_back({at, whole_msg_size(buf, at, len)});
}

void best_reading(const uint8_t* buf, size_t len, std::vector<tMsgSpan>& msgs, std::vector<int32_t>& scores)
{
    msgs.clear();
    // The best score of the bytes from an offset to the end, the byte before
    // it kept or dropped. A flooded queue judges every read, so the pass
    // keeps to plain arithmetic.
    scores.resize(2 * (len + 1));
    int32_t* after_kept = scores.data();
    int32_t* after_dropped = after_kept + len + 1;
    after_kept[len] = 0;
    after_dropped[len] = 0;
    for (size_t at = len; at-- > 0;) {
        int32_t dropped = after_dropped[at + 1];
        int32_t kept = dropped - 1;
        if (size_t size = whole_msg_size(buf, at, len)) {
            int32_t taking = after_kept[at + size] + (msg_counts(buf + at) ? 1 : 0);
            kept = taking > kept ? taking : kept;
            dropped = taking > dropped ? taking : dropped;
        }
        after_kept[at] = kept;
        after_dropped[at] = dropped;
    }
    bool before_dropped = false;
    for (size_t at = 0; at < len;) {
        int32_t best = before_dropped ? after_dropped[at] : after_kept[at];
        int32_t dropping = after_dropped[at + 1] - (before_dropped ? 0 : 1);
        if (dropping == best) {
            before_dropped = true;
            ++at;
            continue;
        }
        size_t size = whole_msg_size(buf, at, len);
        msgs.push_back({at, size});
        before_dropped = false;
        at += size;
    }
}
