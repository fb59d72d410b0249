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

// The offsets whose scores the pass needs while it scores one: those up to
// the end of the longest message that may begin there.
constexpr size_t WINDOW = MAX_MSG_SIZE + 1;

// What the best reading does at an offset where it arrives, by whether the
// byte before was dropped: a message taken after a dropped byte would
// score as much as going on dropping, and of equal readings the one that
// drops is taken.
enum tChoice : uint8_t {
    CHOICE_DROP = 0,            // drop the byte either way
    CHOICE_TAKE_AFTER_KEPT = 1, // take the message after a kept byte, else drop
    CHOICE_TAKE = 2,            // take the message either way
};

// Three choices to an offset, five offsets to a byte: 3^5 = 243.
constexpr size_t CHOICES_A_BYTE = 5;
constexpr uint8_t CHOICE_WEIGHT[CHOICES_A_BYTE] = {1, 3, 9, 27, 81};

tChoice choice_at(const tReadingRoom& room, size_t at)
{
    return tChoice(room.choices[at / CHOICES_A_BYTE] / CHOICE_WEIGHT[at % CHOICES_A_BYTE] % 3);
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
        uint16_t type = get_be16(buf + at);
        if (type == 0 || (get_be16(buf + at + 2) > MAX_RCV_LENGTH && !msg_type_known(type)))
            return false;
        at += size;
    }
    return at == len;
}

void size_reading_room(tReadingRoom& room, size_t len)
{
    if (!room.window)
        room.window = std::make_unique_for_overwrite<int32_t[]>(2 * WINDOW);
    size_t choices_size = len / CHOICES_A_BYTE + 1;
    if (room.choices_size < choices_size) {
        room.choices.reset();
        room.choices = std::make_unique_for_overwrite<uint8_t[]>(choices_size);
        room.choices_size = choices_size;
    }
}

void best_reading(const uint8_t* buf, size_t len, tReadingRoom& room)
{
    size_reading_room(room, len);
    // For the offsets within the window, the best score of the bytes from
    // there to the end, the byte before kept (even entries) or dropped (odd
    // ones). A flooded queue judges every read, so the pass keeps to plain
    // arithmetic.
    int32_t* scores = room.window.get();
    size_t slot = len % WINDOW;
    scores[2 * slot] = 0;
    scores[2 * slot + 1] = 0;
    unsigned packed = 0;
    for (size_t at = len; at-- > 0;) {
        size_t next = slot;
        slot = slot == 0 ? WINDOW - 1 : slot - 1;
        int32_t dropped = scores[2 * next + 1];
        int32_t kept = dropped - 1;
        tChoice choice = CHOICE_DROP;
        if (size_t size = whole_msg_size(buf, at, len)) {
            size_t end = slot + size < WINDOW ? slot + size : slot + size - WINDOW;
            int32_t taking = scores[2 * end] + (msg_counts(buf + at) ? 1 : 0);
            if (taking > dropped) {
                choice = CHOICE_TAKE;
                kept = dropped = taking;
            } else if (taking == dropped) {
                choice = CHOICE_TAKE_AFTER_KEPT;
                kept = taking;
            }
        }
        scores[2 * slot] = kept;
        scores[2 * slot + 1] = dropped;
        packed = packed * 3 + choice;
        if (at % CHOICES_A_BYTE == 0) {
            room.choices[at / CHOICES_A_BYTE] = uint8_t(packed);
            packed = 0;
        }
    }
}

tMsgSpan next_best_msg(const uint8_t* buf, size_t len, size_t at, const tReadingRoom& room)
{
    bool before_dropped = false;
    for (; at < len; ++at) {
        tChoice choice = choice_at(room, at);
        if (choice == CHOICE_TAKE || (choice == CHOICE_TAKE_AFTER_KEPT && !before_dropped))
            return {at, whole_msg_size(buf, at, len)};
        before_dropped = true;
    }
    return {len, 0};
}

void read_msgs(const uint8_t* buf, size_t len, std::vector<tMsgSpan>& msgs, tReadingRoom& room)
{
    msgs.clear();
    if (read_walks_sound(buf, len)) {
        for (size_t at = 0; at < len; at += msgs.back().size)
            msgs.push_back({at, whole_msg_size(buf, at, len)});
        return;
    }
    best_reading(buf, len, room);
    for (tMsgSpan m = next_best_msg(buf, len, 0, room); m.size != 0; m = next_best_msg(buf, len, m.at + m.size, room))
        msgs.push_back(m);
}
