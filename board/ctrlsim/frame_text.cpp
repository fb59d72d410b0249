#include "frame_text.h"

#include "byte_order.h"
#include "msg_types.h"
#include "scenario.h"

#include <cstdio>

namespace {

std::string hex_bytes(const uint8_t* data, size_t len)
{
    std::string text;
    char byte[4];
    for (size_t i = 0; i < len; ++i) {
        snprintf(byte, sizeof byte, " %02x", data[i]);
        text += byte;
    }
    return text;
}

} // namespace

std::string frame_text(Direction direction, const std::vector<uint8_t>& frame)
{
    std::string text = direction == Direction::TO_LINUX ? "ctrl -> linux  " : "linux -> ctrl  ";
    if (frame.size() < FRAME_HEAD_LEN)
        return text + "short frame (" + std::to_string(frame.size()) + " bytes):" + hex_bytes(frame.data(), frame.size());
    uint16_t type = get_le16(frame.data());
    uint16_t length = get_le16(frame.data() + 2);
    const char* name = msg_type_name(type);
    char head[96];
    snprintf(head, sizeof head, "%u %s  tCtrl %u %u %u  body", type, name ? name : "?", frame[4], frame[5], frame[6]);
    text += head;
    text += frame.size() == FRAME_HEAD_LEN ? " -" : hex_bytes(frame.data() + FRAME_HEAD_LEN, frame.size() - FRAME_HEAD_LEN);
    if (size_t(length) + 4 != frame.size())
        text += "  (length field " + std::to_string(length) + ", frame of " + std::to_string(frame.size()) + " bytes)";
    return text;
}
