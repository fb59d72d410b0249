#include "frame_text.h"

#include "body_layouts.h"
#include "byte_order.h"
#include "msg_types.h"
#include "scenario.h"

#include <cstdio>
#include <memory>

namespace {

// A run of this many zero bytes or more is written "00*N".
constexpr size_t ZERO_RUN = 4;
// A body that takes more items than this shows only its first ones.
constexpr size_t SHOWN_ITEMS = 64;
constexpr size_t SUMMARY_ITEMS = 16;

// The bytes as hex pairs; a hidden byte is written "**". Unless full is
// set, a body of more than SHOWN_ITEMS items ends after SUMMARY_ITEMS with
// its length.
std::string hex_bytes(const uint8_t* data, size_t len, const bool* hidden = nullptr, bool full = true)
{
    std::string text;
    char byte[32];
    size_t items = 0;
    for (size_t i = 0; i < len; ++items) {
        if (!full && items == SUMMARY_ITEMS) {
            size_t more = items;
            for (size_t j = i; j < len && more <= SHOWN_ITEMS; ++more) {
                size_t run = 0;
                while (j + run < len && data[j + run] == 0 && !(hidden && hidden[j + run]))
                    ++run;
                j += run >= ZERO_RUN ? run : 1;
            }
            if (more > SHOWN_ITEMS)
                return text + " ... (" + std::to_string(len) + " bytes)";
            full = true;
        }
        size_t run = 0;
        while (i + run < len && data[i + run] == 0 && !(hidden && hidden[i + run]))
            ++run;
        if (run >= ZERO_RUN) {
            snprintf(byte, sizeof byte, " 00*%zu", run);
            i += run;
        } else if (hidden && hidden[i]) {
            snprintf(byte, sizeof byte, " **");
            ++i;
        } else {
            snprintf(byte, sizeof byte, " %02x", data[i]);
            ++i;
        }
        text += byte;
    }
    return text;
}

} // namespace

std::string frame_text(Direction direction, const std::vector<uint8_t>& frame, bool full)
{
    std::string text = direction == Direction::TO_LINUX ? "ctrl -> linux  " : "linux -> ctrl  ";
    if (frame.size() < FRAME_HEAD_LEN)
        return text + "short frame (" + std::to_string(frame.size()) + " bytes):" + hex_bytes(frame.data(), frame.size());
    uint16_t type = get_le16(frame.data());
    uint16_t length = get_le16(frame.data() + 2);
    const char* name = msg_type_name(type);
    char head[96];
    snprintf(head, sizeof head, "%u %s  tCtrl %u %u %u  ", type, name ? name : "?", frame[4], frame[5], frame[6]);
    text += head;

    const uint8_t* body = frame.data() + FRAME_HEAD_LEN;
    size_t body_len = frame.size() - FRAME_HEAD_LEN;
    std::unique_ptr<bool[]> hidden(new bool[body_len + 1]());
    std::string fields = body_fields_text(type, body, body_len, hidden.get());
    // The decoded fields say what a reader needs; the bytes come with
    // --full, or where no layout names them.
    if (!fields.empty())
        text += fields;
    if (fields.empty() || full) {
        text += fields.empty() ? "body" : "  body";
        text += body_len == 0 ? " -" : hex_bytes(body, body_len, hidden.get(), full);
    } else {
        text += "  (" + std::to_string(body_len) + (body_len == 1 ? " byte)" : " bytes)");
    }
    if (size_t(length) + 4 != frame.size())
        text += "  (length field " + std::to_string(length) + ", frame of " + std::to_string(frame.size()) + " bytes)";
    return text;
}
