// Message bodies as the controller sends them, built field by field for the
// tests: a body of fixed length, zero at first, written at explicit offsets
// in the controller's byte order (little-endian). A message with fields of
// its own derives its builder from BodyBuilder and adds only those:
//
//   struct StartBody : kit::BodyBuilder<StartBody> {
//       explicit StartBody(uint8_t type) : BodyBuilder(217) { byte(0, type); }
//   };
//   StartBody(2).address(2, {192, 0, 2, 1}).le32(52, 4).bytes
//
// A field that does not fit in the body throws std::out_of_range, which
// fails the test and names the field.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kit {

using Bytes = std::vector<uint8_t>;
// An IPv4 address as written, most significant octet first: {192, 0, 2, 1}.
using Ipv4 = std::array<uint8_t, 4>;
// A MAC address as printed, first octet first.
using Mac = std::array<uint8_t, 6>;

// The writers behind BodyBuilder.
namespace body_field {
void byte(Bytes& body, size_t offset, uint8_t value);
void le16(Bytes& body, size_t offset, uint16_t value);
void le32(Bytes& body, size_t offset, uint32_t value);
void text(Bytes& body, size_t offset, size_t width, const std::string& value);
void address(Bytes& body, size_t offset, Ipv4 dotted);
void mac(Bytes& body, size_t offset, Mac printed);
} // namespace body_field

// Every writer returns the caller's own builder (Self), so that its own
// fields chain with the common ones.
template <class Self>
struct BodyBuilder {
    Bytes bytes;

    explicit BodyBuilder(size_t length) : bytes(length, 0) {}

    Self& byte(size_t offset, uint8_t value) { return put(body_field::byte, offset, value); }
    Self& le16(size_t offset, uint16_t value) { return put(body_field::le16, offset, value); }
    Self& le32(size_t offset, uint32_t value) { return put(body_field::le32, offset, value); }
    // A NUL-terminated text in a field of that width: unterminated when it
    // fills the field, cut at the width when longer.
    Self& text(size_t offset, size_t width, const std::string& value)
    {
        body_field::text(bytes, offset, width, value);
        return static_cast<Self&>(*this);
    }
    // The address as a 32-bit number: its last octet comes first.
    Self& address(size_t offset, Ipv4 dotted) { return put(body_field::address, offset, dotted); }
    // Last octet first, like the address.
    Self& mac(size_t offset, Mac printed) { return put(body_field::mac, offset, printed); }

private:
    template <class Writer, class Value>
    Self& put(Writer writer, size_t offset, const Value& value)
    {
        writer(bytes, offset, value);
        return static_cast<Self&>(*this);
    }
};

// A body with no fields of its own.
struct Body : BodyBuilder<Body> {
    using BodyBuilder::BodyBuilder;
};

} // namespace kit
