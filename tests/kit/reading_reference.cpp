#include "reading_reference.h"

#include "byte_order.h"
#include "messages.h"
#include "msg_types.h"

#include <algorithm>
#include <stdexcept>

namespace kit {

namespace {

// What a reading makes of each byte of the read.
constexpr char DROPPED = 'd';
constexpr char HEAD = 'h';   // the first byte of a message
constexpr char INSIDE = 'i'; // a later byte of a message

// The type and the length field lead a message; the length field counts
// the rest.
constexpr size_t FIELDS_LEN = 4;

// The size of the message whose head is at `at`: its length field from 3
// to 4092 (a whole write of 4096 bytes at most) and its last byte within
// the read; 0 where there is none.
size_t msg_size_at(const uint8_t* buf, size_t at, size_t len)
{
    if (len - at < FIELDS_LEN)
        return 0;
    size_t length = get_be16(buf + at + 2);
    if (length < MSG_CTRL_LEN || length > MAX_MSG_SIZE - FIELDS_LEN || len - at - FIELDS_LEN < length)
        return 0;
    return FIELDS_LEN + length;
}

bool msg_scores(const uint8_t* buf, size_t at)
{
    return msg_type_known(get_be16(buf + at)) && get_be16(buf + at + 2) <= MAX_RCV_LENGTH;
}

// The messages of the plain walk from the start, if it ends exactly at the
// end with no message of type 0 and none with a length field above 398 but
// of a catalogue type.
bool walk_sound(const uint8_t* buf, size_t len, Reading& walked)
{
    size_t at = 0;
    while (size_t size = msg_size_at(buf, at, len)) {
        uint16_t type = get_be16(buf + at);
        bool too_long = get_be16(buf + at + 2) > MAX_RCV_LENGTH;
        if (type == 0 || (too_long && !msg_type_known(type)))
            return false;
        walked.push_back({at, size});
        at += size;
    }
    return at == len;
}

// Every reading of the bytes behind the marks made so far, each byte either
// dropped or where a whole message begins.
void list_readings(const uint8_t* buf, size_t len, std::string& marks, std::vector<std::string>& readings)
{
    size_t at = marks.size();
    if (at == len) {
        readings.push_back(marks);
        return;
    }
    marks.push_back(DROPPED);
    list_readings(buf, len, marks, readings);
    marks.resize(at);
    if (size_t size = msg_size_at(buf, at, len)) {
        marks.push_back(HEAD);
        marks.append(size - 1, INSIDE);
        list_readings(buf, len, marks, readings);
        marks.resize(at);
    }
}

int score(const uint8_t* buf, const std::string& marks)
{
    int total = 0;
    for (size_t at = 0; at < marks.size(); ++at) {
        if (marks[at] == HEAD && msg_scores(buf, at))
            total += 1;
        if (marks[at] == DROPPED && (at == 0 || marks[at - 1] != DROPPED))
            total -= 1;
    }
    return total;
}

// Of two readings that score as much, `a` is taken over `b` when it drops
// the byte at the first offset where they differ.
bool taken_over(const std::string& a, const std::string& b)
{
    auto differ = std::mismatch(a.begin(), a.end(), b.begin());
    return differ.first != a.end() && *differ.first == DROPPED;
}

} // namespace

Reading reference_reading(const uint8_t* buf, size_t len)
{
    if (len > REFERENCE_READ_MAX)
        throw std::invalid_argument("reference_reading: a read longer than it lists");
    Reading walked;
    if (walk_sound(buf, len, walked))
        return walked;
    std::vector<std::string> readings;
    std::string marks;
    list_readings(buf, len, marks, readings);
    const std::string* best = &readings.front();
    for (const std::string& r : readings) {
        int s = score(buf, r);
        int best_score = score(buf, *best);
        if (s > best_score || (s == best_score && taken_over(r, *best)))
            best = &r;
    }
    Reading reading;
    for (size_t at = 0; at < len; ++at)
        if ((*best)[at] == HEAD)
            reading.push_back({at, msg_size_at(buf, at, len)});
    return reading;
}

Reading receiver_reading(const uint8_t* buf, size_t len)
{
    Reading reading;
    tReadingRoom room;
    read_msgs(buf, len, reading, room);
    return reading;
}

std::string reading_text(const Reading& reading)
{
    if (reading.empty())
        return "no message";
    std::string text;
    for (const tMsgSpan& m : reading) {
        if (!text.empty())
            text += ' ';
        text += std::to_string(m.size);
        text += '@';
        text += std::to_string(m.at);
    }
    return text;
}

} // namespace kit
