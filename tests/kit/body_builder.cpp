/*
 * Stores single values in a message body that already has its full size. The writers get their
 * place from field, directly or through le32, so a value that does not fit throws before any byte
 * changes.
 */
#include "body_builder.h"

#include "byte_order.h"

#include <algorithm>
#include <stdexcept>

namespace kit::body_field {

namespace {

// Where the field starts: a field past the end of the body is a fault of the
// test, reported with its place.
uint8_t* field(Bytes& body, size_t offset, size_t width)
{
    // Written as a subtraction because offset + width could overflow. Offset 10 with width 4 in a
    // 12-byte body leaves 2, so it throws.
    if (offset > body.size() || width > body.size() - offset)
        throw std::out_of_range("a field of " + std::to_string(width) + " bytes at offset " + std::to_string(offset) +
                                " does not fit in a body of " + std::to_string(body.size()) + " bytes");
    return body.data() + offset;
}

} // namespace

void byte(Bytes& body, size_t offset, uint8_t value)
{
    *field(body, offset, 1) = value;
}

void le16(Bytes& body, size_t offset, uint16_t value)
{
    ::put_le16(field(body, offset, 2), value);
}

void le32(Bytes& body, size_t offset, uint32_t value)
{
    ::put_le32(field(body, offset, 4), value);
}

void text(Bytes& body, size_t offset, size_t width, const std::string& value)
{
    uint8_t* p = field(body, offset, width);
    std::fill(p, p + width, 0);
    // A value as long as the field leaves no terminating zero; a longer one is cut.
    std::copy_n(value.begin(), std::min(value.size(), width), p);
}

void address(Bytes& body, size_t offset, Ipv4 dotted)
{
    le32(body, offset, uint32_t(dotted[0]) << 24 | uint32_t(dotted[1]) << 16 | uint32_t(dotted[2]) << 8 | dotted[3]);
}

void mac(Bytes& body, size_t offset, Mac printed)
{
    std::reverse_copy(printed.begin(), printed.end(), field(body, offset, 6));
}

} // namespace kit::body_field
