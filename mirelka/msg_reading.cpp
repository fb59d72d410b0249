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

// The best score of the bytes from `at` to the end, the byte before `at`
// kept (0) or dropped (1).
int32_t& score_at(std::vector<int32_t>& scores, size_t at, int before_dropped)
{
    return scores[2 * at + size_t(before_dropped)];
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
    msgs.clear();
    if (read_walks_sound(buf, len)) {
        for (size_t at = 0; at < len; at += msgs.back().size)
            msgs.push_back({at, whole_msg_size(buf, at, len)});
        return;
    }
    scores.assign(2 * (len + 1), 0);
    for (size_t at = len; at-- > 0;) {
        int32_t dropping = score_at(scores, at + 1, 1);
        int32_t kept = dropping - 1;
        int32_t dropped = dropping;
        if (size_t size = whole_msg_size(buf, at, len)) {
            int32_t taking = score_at(scores, at + size, 0) + (msg_counts(buf + at) ? 1 : 0);
            kept = taking > kept ? taking : kept;
            dropped = taking > dropped ? taking : dropped;
        }
        score_at(scores, at, 0) = kept;
        score_at(scores, at, 1) = dropped;
    }
    int before_dropped = 0;
    for (size_t at = 0; at < len;) {
        int32_t dropping = score_at(scores, at + 1, 1) - (before_dropped ? 0 : 1);
        size_t size = whole_msg_size(buf, at, len);
        if (size == 0 || dropping >= score_at(scores, at, before_dropped)) {
            before_dropped = 1;
            ++at;
            continue;
        }
        msgs.push_back({at, size});
        before_dropped = 0;
        at += size;
    }
}
