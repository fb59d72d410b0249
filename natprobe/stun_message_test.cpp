// The STUN message library against byte vectors of RFC 3489 messages: what
// a request serialises to, what the parser takes from an answer and what it
// refuses, and a round trip through both.
#include "named_rows.h"
#include "stun_message.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Sixteen different bytes, none of them zero, so a transaction id that is shifted, cut short or
// left unset cannot compare equal. The packets built here and the expected headers both take it
// from this array.
const uint8_t tid[STUN_TID_LEN] = {0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17,
                                   0x18, 0x19, 0x1a, 0x1b, 0x1c, 0x1d, 0x1e, 0x1f};

uint32_t ipv4(const char* text)
{
    in_addr in{};
    inet_pton(AF_INET, text, &in);
    return in.s_addr;
}

// Builds the header high byte first: type, length, then the transaction id. The length is taken as
// given and not compared with what follows, which lets the refused cases state a wrong one.
Bytes header(uint16_t type, uint16_t length)
{
    Bytes bytes{uint8_t(type >> 8), uint8_t(type), uint8_t(length >> 8), uint8_t(length)};
    bytes.insert(bytes.end(), tid, tid + STUN_TID_LEN);
    return bytes;
}

// The first argument is taken by value, so appending to it leaves shared constants such as
// mapped_10_1_2_3 as they were, and calls can be nested.
Bytes cat(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A message: the header with the attributes' length, then the attributes.
Bytes message(uint16_t type, const Bytes& attrs) { return cat(header(type, uint16_t(attrs.size())), attrs); }

// Returns a copy of the serialised bytes and frees both allocations, the data first because its
// pointer is read from the buffer. The packet itself stays with the caller.
Bytes wire(const stun_packet* msg)
{
    stun_buffer* buffer = serialise_packet(msg);
    EXPECT_NE(buffer, nullptr);
    Bytes bytes(buffer->data, buffer->data + buffer->length);
    free(buffer->data);
    free(buffer);
    return bytes;
}

// Owns one message and destroys it at the end of the scope, also when a failed ASSERT leaves the
// test early. Copying is deleted because two owners would destroy the same message twice. After a
// refused parse msg is null, so the tests check it before they use the arrow.
struct Packet {
    stun_packet* msg;
    explicit Packet(stun_packet* m) : msg(m) {}
    // Tests often pass a temporary vector that is gone once the packet is constructed, so the
    // parsed message must hold its own copies of values and never point into these bytes.
    explicit Packet(const Bytes& bytes) : msg(packet_parse(bytes.data(), bytes.size())) {}
    ~Packet() { destroy_packet(msg); }
    Packet(const Packet&) = delete;
    Packet& operator=(const Packet&) = delete;
    stun_packet* operator->() const { return msg; }
};

// 10.1.2.3 port 0x1234 as an address value.
const Bytes mapped_10_1_2_3 = {0x00, 0x01, 0x00, 0x08, 0x00, 0x01, 0x12, 0x34, 10, 1, 2, 3};

} // namespace

TEST(StunSerialise, ChangeIpRequestIsTwentyEightBytes)
{
    Packet request(packet_create(STUN_BINDING_REQUEST, tid));
    ASSERT_NE(add_change_request(request.msg, 1, 0), nullptr);
    // The 20 header bytes are followed by 4 of attribute header and a 4-byte flags word, 28 in
    // all. Change IP is bit 0x04 of the word's last byte.
    EXPECT_EQ(wire(request.msg), message(STUN_BINDING_REQUEST, {0x00, 0x03, 0x00, 0x04, 0x00, 0x00, 0x00, 0x04}));
}

TEST(StunSerialise, ChangePortAndBothFlags)
{
    Packet port(packet_create(STUN_BINDING_REQUEST, tid));
    add_change_request(port.msg, 0, 1);
    // CHANGE-REQUEST is the only attribute, so the message's last byte is the low byte of its
    // flags: 0x02 for the port, and 0x04 + 0x02 = 0x06 for both.
    EXPECT_EQ(wire(port.msg).back(), 0x02);
    Packet both(packet_create(STUN_BINDING_REQUEST, tid));
    add_change_request(both.msg, 1, 1);
    EXPECT_EQ(wire(both.msg).back(), 0x06);
}

struct UsernameCase : kit::NamedRow {
    const char* text;
    // The whole attribute as expected on the wire: type, length and padded value.
    Bytes attr;
};

class StunUsername : public testing::TestWithParam<UsernameCase> {};

TEST_P(StunUsername, IsPaddedToFourBytes)
{
    Packet request(packet_create(STUN_BINDING_REQUEST, tid));
    ASSERT_EQ(add_username(request.msg, GetParam().text), 1);
    EXPECT_EQ(wire(request.msg), message(STUN_BINDING_REQUEST, GetParam().attr));
}

// The length field counts the padding: five characters give 8, with three zero bytes. Four
// characters give 4, so no terminating zero is sent, and an empty name is still written as a bare
// attribute header of length 0.
const UsernameCase username_cases[] = {
    {"FiveCharacters", "alice", {0x00, 0x06, 0x00, 0x08, 'a', 'l', 'i', 'c', 'e', 0, 0, 0}},
    {"FourCharacters", "anna", {0x00, 0x06, 0x00, 0x04, 'a', 'n', 'n', 'a'}},
    {"Empty", "", {0x00, 0x06, 0x00, 0x00}},
};

INSTANTIATE_TEST_SUITE_P(Rfc3489, StunUsername, testing::ValuesIn(username_cases), kit::RowName());

TEST(StunSerialise, UsernameThatWouldOutgrowTheLengthFieldIsRefused)
{
    Packet request(packet_create(STUN_BINDING_REQUEST, tid));
    add_change_request(request.msg, 1, 1);
    // 8 bytes of CHANGE-REQUEST, 4 of the USERNAME header: 65520 characters
    // fit, one more is padded to 65524 and the total would be 65536.
    std::string longest(65520, 'u');
    // The name that is too long is tried first: the length of 8 afterwards shows that the refusal
    // left the message unchanged, and the longest name that fits must then still be accepted.
    EXPECT_EQ(add_username(request.msg, (longest + "u").c_str()), 0);
    EXPECT_EQ(request->length, 8);
    ASSERT_EQ(add_username(request.msg, longest.c_str()), 1);
    EXPECT_EQ(request->length, 65532);
}

// The setters run in exactly the reverse of the expected order, so the order on the wire must come
// from the serialiser and not from the calls. Each address ends in the same number as its port,
// which exposes a swapped pair.
TEST(StunSerialise, EveryAttributeInItsOrder)
{
    Packet msg(packet_create(STUN_BINDING_ERROR_RESPONSE, tid));
    add_error_code(msg.msg, 420);
    add_unknown_attribute(msg.msg, 0x0020);
    add_change_request(msg.msg, 1, 0);
    add_username(msg.msg, "bob");
    set_reflected_from(msg.msg, ipv4("192.0.2.5"), 5);
    set_source_address(msg.msg, ipv4("192.0.2.4"), 4);
    set_changed_address(msg.msg, ipv4("192.0.2.3"), 3);
    set_response_address(msg.msg, ipv4("192.0.2.2"), 2);
    set_mapped_address(msg.msg, ipv4("192.0.2.1"), 1);
    // No PASSWORD attribute appears in the expected bytes: the value may be set on a message, but
    // it must not reach the wire.
    add_password(msg.msg, "never-sent");
    // The order is not that of the type numbers: 0x0005 stands before 0x0004. The single unknown
    // type is written twice to fill four bytes, and 420 is split into class 4 and number 20, with
    // no reason text after it.
    Bytes attrs = {
        0x00, 0x01, 0x00, 0x08, 0x00, 0x01, 0x00, 0x01, 192, 0, 2, 1, // MAPPED-ADDRESS
        0x00, 0x02, 0x00, 0x08, 0x00, 0x01, 0x00, 0x02, 192, 0, 2, 2, // RESPONSE-ADDRESS
        0x00, 0x05, 0x00, 0x08, 0x00, 0x01, 0x00, 0x03, 192, 0, 2, 3, // CHANGED-ADDRESS
        0x00, 0x04, 0x00, 0x08, 0x00, 0x01, 0x00, 0x04, 192, 0, 2, 4, // SOURCE-ADDRESS
        0x00, 0x0b, 0x00, 0x08, 0x00, 0x01, 0x00, 0x05, 192, 0, 2, 5, // REFLECTED-FROM
        0x00, 0x06, 0x00, 0x04, 'b', 'o', 'b', 0,                     // USERNAME
        0x00, 0x03, 0x00, 0x04, 0x00, 0x00, 0x00, 0x04,               // CHANGE-REQUEST
        0x00, 0x0a, 0x00, 0x04, 0x00, 0x20, 0x00, 0x20,               // UNKNOWN-ATTRIBUTES
        0x00, 0x09, 0x00, 0x04, 0x00, 0x00, 4, 20,                    // ERROR-CODE 420
    };
    EXPECT_EQ(wire(msg.msg), message(STUN_BINDING_ERROR_RESPONSE, attrs));
}

TEST(StunSerialise, AnAttributeSetTwiceIsWrittenOnce)
{
    Packet msg(packet_create(STUN_BINDING_RESPONSE, tid));
    set_mapped_address(msg.msg, ipv4("192.0.2.1"), 1);
    set_mapped_address(msg.msg, ipv4("10.1.2.3"), 0x1234);
    add_change_request(msg.msg, 1, 0);
    add_change_request(msg.msg, 0, 1);
    // The expected header states 12 + 8 = 20 bytes of attributes, so this also fails if a second
    // call adds its attribute's size to the length again.
    EXPECT_EQ(wire(msg.msg),
              message(STUN_BINDING_RESPONSE, cat(mapped_10_1_2_3, {0x00, 0x03, 0x00, 0x04, 0x00, 0x00, 0x00, 0x02})));
}

TEST(StunUnknownAttributes, ThreeTypesTakeFourSlotsTheThirdRepeated)
{
    Packet msg(packet_create(STUN_BINDING_ERROR_RESPONSE, tid));
    for (uint16_t type : {0x0020, 0x0021, 0x0022}) {
        ASSERT_EQ(add_unknown_attribute(msg.msg, type), 1);
    }
    ASSERT_NE(msg->unknown_attributes, nullptr);
    // The count stays at the three types added while types[3] already holds the filler. Three
    // types take 6 bytes, and repeating the last brings the value to 8, so the array needs room
    // for an even number of slots.
    EXPECT_EQ(msg->unknown_attributes->count, 3);
    EXPECT_EQ(msg->unknown_attributes->types[3], 0x0022);
    EXPECT_EQ(wire(msg.msg), message(STUN_BINDING_ERROR_RESPONSE,
                                     {0x00, 0x0a, 0x00, 0x08, 0x00, 0x20, 0x00, 0x21, 0x00, 0x22, 0x00, 0x22}));
}

TEST(StunParse, TakesTheAddressesOfAResponse)
{
    // The port bytes 0x0d, 0x96 are 3478 and 0x0d, 0x97 are 3479, high byte first.
    Bytes source = {0x00, 0x04, 0x00, 0x08, 0x00, 0x01, 0x0d, 0x96, 127, 0, 0, 1};
    Bytes changed = {0x00, 0x05, 0x00, 0x08, 0x00, 0x01, 0x0d, 0x97, 127, 0, 0, 2};
    Packet answer(message(STUN_BINDING_RESPONSE, cat(cat(mapped_10_1_2_3, source), changed)));
    ASSERT_NE(answer.msg, nullptr);
    EXPECT_EQ(answer->type, STUN_BINDING_RESPONSE);
    EXPECT_EQ(memcmp(answer->tid, tid, STUN_TID_LEN), 0);
    ASSERT_NE(answer->mapped_address, nullptr);
    EXPECT_EQ(answer->mapped_address->family, STUN_FAMILY_IPV4);
    EXPECT_EQ(answer->mapped_address->port, 0x1234);
    EXPECT_STREQ(addr_ntoa(answer->mapped_address->address), "10.1.2.3");
    ASSERT_NE(answer->source_address, nullptr);
    EXPECT_EQ(answer->source_address->port, 3478);
    ASSERT_NE(answer->changed_address, nullptr);
    EXPECT_STREQ(addr_ntoa(answer->changed_address->address), "127.0.0.2");
    // An attribute that the answer does not carry leaves its pointer null, which tells it apart
    // from an address of zero.
    EXPECT_EQ(answer->response_address, nullptr);
    EXPECT_EQ(answer->reflected_from, nullptr);
    EXPECT_EQ(answer->unknown_attributes, nullptr);
}

TEST(StunParse, RecordsUnknownTypesAndSkipsOptionalOnes)
{
    // Type 0x0020 is below 0x8000 and so must be understood by the receiver; 0x8022 is in the
    // optional range and leaves no trace.
    Bytes attrs = {0x00, 0x20, 0x00, 0x04, 1, 2, 3, 4, 0x80, 0x22, 0x00, 0x04, 'n', 'a', 'm', 'e',
                   0x00, 0x06, 0x00, 0x04, 'a', 'n', 'n', 'a'};
    Packet answer(message(STUN_BINDING_RESPONSE, attrs));
    ASSERT_NE(answer.msg, nullptr);
    ASSERT_NE(answer->unknown_attributes, nullptr);
    ASSERT_EQ(answer->unknown_attributes->count, 2);
    EXPECT_EQ(answer->unknown_attributes->types[0], 0x0020);
    // USERNAME has a constant of its own, yet in a parsed message it is recorded among the unknown
    // types and its text is not stored.
    EXPECT_EQ(answer->unknown_attributes->types[1], STUN_USERNAME);
    EXPECT_EQ(answer->username, nullptr);
}

TEST(StunParse, ARepeatedAddressReplacesTheEarlierOne)
{
    Bytes first = {0x00, 0x01, 0x00, 0x08, 0x00, 0x01, 0x00, 0x01, 192, 0, 2, 1};
    Packet answer(message(STUN_BINDING_RESPONSE, cat(first, mapped_10_1_2_3)));
    ASSERT_NE(answer.msg, nullptr);
    EXPECT_STREQ(addr_ntoa(answer->mapped_address->address), "10.1.2.3");
}

// Newer servers pad each value to 4 bytes and give its unpadded length.
struct PaddingCase : kit::NamedRow {
    Bytes attrs;
};

class StunPadding : public testing::TestWithParam<PaddingCase> {};

TEST_P(StunPadding, FindsTheAttributeAfterAPaddedValue)
{
    Packet answer(message(STUN_BINDING_RESPONSE, GetParam().attrs));
    ASSERT_NE(answer.msg, nullptr);
    ASSERT_NE(answer->mapped_address, nullptr);
    EXPECT_STREQ(addr_ntoa(answer->mapped_address->address), "10.1.2.3");
}

// The name of 13 bytes is followed by 3 of padding, so a parser that steps by the stated length
// lands inside the padding and misses the address. The last value may end the message without its
// padding: rounding 3 up to 4 must not count as running past the end.
const PaddingCase padding_cases[] = {
    {"OptionalSoftwareName",
     cat({0x80, 0x22, 0x00, 0x0d, 's', 't', 'u', 'n', 't', 'm', 'a', 'n', ' ', '1', '.', '2', '.', 0, 0, 0},
         mapped_10_1_2_3)},
    {"UnknownOddLength", cat({0x00, 0x20, 0x00, 0x01, 0x7f, 0, 0, 0}, mapped_10_1_2_3)},
    {"LastValueUnpadded", cat(mapped_10_1_2_3, {0x80, 0x22, 0x00, 0x03, 'a', 'b', 'c'})},
    {"EmptyValue", cat({0x00, 0x20, 0x00, 0x00}, mapped_10_1_2_3)},
};

INSTANTIATE_TEST_SUITE_P(Rfc5389Servers, StunPadding, testing::ValuesIn(padding_cases), kit::RowName());

struct RefusedCase : kit::NamedRow {
    Bytes bytes;
};

class StunRefused : public testing::TestWithParam<RefusedCase> {};

TEST_P(StunRefused, GivesNoMessage)
{
    const Bytes& bytes = GetParam().bytes;
    EXPECT_EQ(packet_parse(bytes.data(), bytes.size()), nullptr);
}

// Cuts the bytes down to size; a size above the present one would append zeros instead.
Bytes truncated(Bytes bytes, size_t size)
{
    bytes.resize(size);
    return bytes;
}

// The first four cases break the size of the whole message; the rest go through message(), so that
// only an attribute is wrong. Rounding 0xffff up to a multiple of 4 in 16 bits would wrap to 0 and
// pass a bounds check. The seven-byte address has all 8 bytes present but states too few. In the
// last case a good first attribute does not save the message.
const RefusedCase refused_cases[] = {
    {"NineteenBytes", truncated(header(STUN_BINDING_RESPONSE, 0), 19)},
    {"Empty", {}},
    {"LengthSaysEightOfFour", cat(header(STUN_BINDING_RESPONSE, 8), {0x80, 0x22, 0x00, 0x00})},
    {"LengthSaysFourOfEight", cat(header(STUN_BINDING_RESPONSE, 4), {0x80, 0x22, 0x00, 0x00, 0, 0, 0, 0})},
    {"ValueReachesPastTheMessage", message(STUN_BINDING_RESPONSE, {0x80, 0x22, 0x00, 0x05, 'a', 'b', 'c', 'd'})},
    {"ValueLengthFFFF", message(STUN_BINDING_RESPONSE, {0x00, 0x20, 0xff, 0xff, 0, 0, 0, 0})},
    {"AddressOfSevenBytes", message(STUN_BINDING_RESPONSE, {0x00, 0x01, 0x00, 0x07, 0x00, 0x01, 0x12, 0x34, 10, 1, 2, 0})},
    {"ChangedAddressOfFourBytes", message(STUN_BINDING_RESPONSE, {0x00, 0x05, 0x00, 0x04, 0x00, 0x01, 0x12, 0x34})},
    {"GoodAttributeThenPastTheEnd",
     message(STUN_BINDING_RESPONSE, cat(mapped_10_1_2_3, {0x00, 0x04, 0x00, 0x0c, 0x00, 0x01, 0x00, 0x00}))},
};

INSTANTIATE_TEST_SUITE_P(Malformed, StunRefused, testing::ValuesIn(refused_cases), kit::RowName());

TEST(StunParse, TrailingBytesShorterThanAnAttributeHeaderAreLeft)
{
    // Two bytes are left after the address, too few for a type and a length. The message is
    // accepted, and their 0x0020 is not recorded as an unknown type.
    Packet answer(message(STUN_BINDING_RESPONSE, cat(mapped_10_1_2_3, {0x00, 0x20})));
    ASSERT_NE(answer.msg, nullptr);
    EXPECT_NE(answer->mapped_address, nullptr);
    EXPECT_EQ(answer->unknown_attributes, nullptr);
}

TEST(StunRoundTrip, AResponseComesBackAsItWasBuilt)
{
    Packet built(packet_create(STUN_BINDING_RESPONSE, tid));
    set_mapped_address(built.msg, ipv4("198.51.100.7"), 61000);
    set_source_address(built.msg, ipv4("127.0.0.1"), 3478);
    set_changed_address(built.msg, ipv4("127.0.0.2"), 3479);
    set_reflected_from(built.msg, ipv4("10.0.0.9"), 7777);
    set_response_address(built.msg, ipv4("10.0.0.8"), 7778);
    Bytes bytes = wire(built.msg);
    // Each of the five addresses takes 4 bytes of attribute header and 8 of value.
    ASSERT_EQ(bytes.size(), STUN_HEADER_LEN + 5 * 12);

    Packet parsed(bytes);
    ASSERT_NE(parsed.msg, nullptr);
    EXPECT_EQ(parsed->type, STUN_BINDING_RESPONSE);
    EXPECT_EQ(parsed->length, built->length);
    struct {
        stun_address* stun_packet::*field;
    } fields[] = {{&stun_packet::mapped_address},
                  {&stun_packet::source_address},
                  {&stun_packet::changed_address},
                  {&stun_packet::reflected_from},
                  {&stun_packet::response_address}};
    // Going through member pointers applies the same checks to each address, so a parser that
    // stores one under another's field is caught by its differing address and port.
    for (const auto& f : fields) {
        ASSERT_NE(parsed.msg->*f.field, nullptr);
        EXPECT_EQ((parsed.msg->*f.field)->address, (built.msg->*f.field)->address);
        EXPECT_EQ((parsed.msg->*f.field)->port, (built.msg->*f.field)->port);
        EXPECT_EQ((parsed.msg->*f.field)->family, STUN_FAMILY_IPV4);
    }
    // Writing the parsed message again also covers what is not compared above, such as the
    // transaction id.
    EXPECT_EQ(wire(parsed.msg), bytes);
}

TEST(StunTid, ComesFromTheRandomSource)
{
    // Both arrays start as zeros, so a call that reports success without writing leaves them equal
    // and fails the test. Two random ids of 16 bytes are equal by chance too rarely to matter.
    uint8_t first[STUN_TID_LEN] = {};
    uint8_t second[STUN_TID_LEN] = {};
    ASSERT_EQ(create_random_tid(first), 0);
    ASSERT_EQ(create_random_tid(second), 0);
    EXPECT_NE(memcmp(first, second, STUN_TID_LEN), 0);
}

TEST(StunSerialise, FormatLettersBuildTheirParts)
{
    uint8_t* block = nullptr;
    size_t size = 0;
    const uint8_t bytes[] = {9, 8, 7};
    // The s writes 16 bits high byte first, c one byte and x four bytes in the order they have in
    // memory, which keeps the address in network order. The pair lb takes a pointer and then a
    // size: 2 + 1 + 4 + 3 = 10 bytes.
    uint8_t* made = serialise(&block, &size, "scxlb", 0xabcdu, 0x7fu, ipv4("1.2.3.4"), bytes, sizeof bytes);
    ASSERT_NE(made, nullptr);
    // Starting from a null block, the result and the stored pointer are the same allocation, so it
    // is freed once.
    EXPECT_EQ(made, block);
    EXPECT_EQ(Bytes(block, block + size), (Bytes{0xab, 0xcd, 0x7f, 1, 2, 3, 4, 9, 8, 7}));
    free(block);
}
