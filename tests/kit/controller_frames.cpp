/*
 * Builds byte strings in the controller's layout and turns them into scenario text. A body made
 * here can go to controller_frame, for a whole frame, or to send_step, which spells type, control
 * bytes and body separately; hex writes the bytes for both kinds of step.
 */
#include "controller_frames.h"

#include "byte_order.h"
#include "messages.h"
#include "msg_types.h"

#include <algorithm>
#include <cstdio>

namespace kit {

Bytes controller_frame(uint16_t type, const Bytes& body, uint8_t ctrl0, uint8_t ctrl1, uint8_t ctrl2)
{
    Bytes bytes{0, 0, 0, 0, ctrl0, ctrl1, ctrl2};
    put_le16(bytes.data(), type);
    // The length counts the control bytes and the body but not the type and length fields: a body
    // of 217 bytes gives 220.
    put_le16(bytes.data() + 2, uint16_t(body.size() + MSG_CTRL_LEN));
    bytes.insert(bytes.end(), body.begin(), body.end());
    return bytes;
}

Bytes counting(size_t len, uint8_t first)
{
    Bytes bytes(len);
    for (size_t i = 0; i < len; ++i)
        bytes[i] = uint8_t(first + i);
    return bytes;
}

Bytes display_segment(uint8_t transfer, uint8_t number, uint16_t to_come, uint8_t fill)
{
    Bytes body(4 + 256, fill);
    body[0] = transfer;
    body[1] = number;
    put_le16(body.data() + 2, to_come);
    return body;
}

Bytes test_start_body(uint8_t test_type)
{
    Bytes body(217, 0);
    body[0] = test_type;
    body[1] = 0;
    const uint8_t host[] = {1, 2, 0, 192};
    std::copy(host, host + 4, body.begin() + 2);
    return body;
}

Bytes ping_start_body(uint32_t count)
{
    Bytes body = test_start_body(2);
    put_le32(body.data() + 52, count);
    put_le16(body.data() + 56, 1000);
    put_le16(body.data() + 58, 64);
    body[60] = 1;
    return body;
}

std::string hex(const Bytes& bytes)
{
    std::string text;
    char byte[4];
    for (uint8_t b : bytes) {
        // Four characters hold a blank, two digits and the NUL; the first byte goes without the
        // blank.
        snprintf(byte, sizeof byte, "%s%02x", text.empty() ? "" : " ", b);
        text += byte;
    }
    return text;
}

std::string send_step(uint16_t type, const Bytes& ctrl, const Bytes& body)
{
    return "send " + std::to_string(type) + " " + std::to_string(ctrl[0]) + " " + std::to_string(ctrl[1]) + " " +
           std::to_string(ctrl[2]) + " any-length " + hex(body) + "\n";
}

std::string raw_step(const Bytes& frame) { return "raw " + hex(frame) + "\n"; }

} // namespace kit
