/*
 * Holds a STUN message as a stun_packet and converts it to and from wire bytes. packet_create
 * gives an empty packet; the add and set functions attach heap copies that the packet then owns,
 * and keep its length at the attribute bytes to be sent, because serialise_packet writes the
 * header before the attributes. packet_parse goes the other way and takes the length from the
 * received header instead. Parsing, serialising and destroy_packet share one table of the address
 * fields, and destroy_packet frees whatever is attached.
 */
#include "stun_message.h"

#include "byte_order.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Each size is the 4-byte type and length header plus the value. They must equal what
// serialise_attrs writes for the attribute, or the length in the message header would not fit the
// bytes behind it.
constexpr uint16_t ADDRESS_ATTR_LEN = 4 + 8;
constexpr uint16_t CHANGE_REQUEST_ATTR_LEN = 4 + 4;
constexpr uint16_t ERROR_CODE_ATTR_LEN = 4 + 4;
constexpr uint8_t CHANGE_IP_FLAG = 0x04;
constexpr uint8_t CHANGE_PORT_FLAG = 0x02;

// Rounds up to a multiple of 4: 5 becomes 8, while 0 and 8 stay as they are.
size_t padded_to_4(size_t len) { return (len + 3) & ~size_t(3); }

// The header's length field is 16 bits: an attach that would outgrow it is
// refused.
bool grow_length(stun_packet* msg, size_t added)
{
    // The sum is made in size_t, so 65530 + 12 is seen as 65542 and refused instead of wrapping to
    // 6.
    if (msg->length + added > UINT16_MAX)
        return false;
    msg->length = uint16_t(msg->length + added);
    return true;
}

// The address attribute of each type, in serialisation order.
struct tAddressAttr {
    uint16_t type;
    // A member pointer, so that one loop can read, replace or free the field in whichever packet
    // it is given.
    stun_address* stun_packet::*field;
};

// An address field without a row here would be neither parsed, serialised nor freed.
const tAddressAttr address_attrs[] = {
    {STUN_MAPPED_ADDRESS, &stun_packet::mapped_address},
    {STUN_RESPONSE_ADDRESS, &stun_packet::response_address},
    {STUN_CHANGED_ADDRESS, &stun_packet::changed_address},
    {STUN_SOURCE_ADDRESS, &stun_packet::source_address},
    {STUN_REFLECTED_FROM, &stun_packet::reflected_from},
};

// The null result tells packet_parse that the type is not an address attribute.
stun_address* stun_packet::*address_field(uint16_t type)
{
    for (const tAddressAttr& attr : address_attrs)
        if (attr.type == type)
            return attr.field;
    return nullptr;
}

// Length grows only when the field was empty, since a replacement takes the same 12 bytes. The old
// value is freed after the new one exists, so a replacement that fails keeps the old address.
stun_address* set_address(stun_packet* msg, stun_address* stun_packet::*field, uint32_t address, uint16_t port)
{
    if (msg->*field == nullptr && !grow_length(msg, ADDRESS_ATTR_LEN))
        return nullptr;
    stun_address* value = add_address(address, port);
    if (value == nullptr)
        return nullptr;
    free(msg->*field);
    msg->*field = value;
    return value;
}

// Records a type in the unknown-attribute list; the length bookkeeping is
// the caller's. Returns the bytes the list's value grew by, or -1 on no
// memory.
int record_unknown_type(stun_packet* msg, uint16_t type)
{
    if (msg->unknown_attributes == nullptr) {
        msg->unknown_attributes = static_cast<stun_unknown_attributes*>(calloc(1, sizeof(stun_unknown_attributes)));
        if (msg->unknown_attributes == nullptr)
            return -1;
    }
    stun_unknown_attributes* list = msg->unknown_attributes;
    int grown = 0;
    // An even count means that all slots are taken, so two more are added and the type goes into
    // both. A first type 0x0020 gives {0x0020, 0x0020} and returns 4; a second type 0x0021
    // overwrites the repeat, giving {0x0020, 0x0021}, and returns 0.
    if (list->count % 2 == 0) {
        void* types = realloc(list->types, (list->count + 2) * sizeof(uint16_t));
        // A failed realloc leaves the old slots and the count as they were, so destroy_packet can
        // still free the list.
        if (types == nullptr)
            return -1;
        list->types = static_cast<uint16_t*>(types);
        list->types[list->count + 1] = type;
        grown = 4;
    }
    list->types[list->count] = type;
    list->count++;
    return grown;
}

// Appends one serialised attribute (the block of the last serialise call)
// to the output and frees it; false on no memory.
bool append_attr(stun_buffer* out, uint8_t* attr, size_t size)
{
    // Callers pass on the block from serialise unchecked; its failure shows up here as null.
    if (attr == nullptr)
        return false;
    uint8_t* grown = memcat(out->data, out->length, attr, size);
    free(attr);
    // On failure out->data is still the old block, which serialise_packet frees.
    if (grown == nullptr)
        return false;
    out->data = grown;
    out->length += size;
    return true;
}

bool serialise_address_attrs(const stun_packet* msg, stun_buffer* out)
{
    for (const tAddressAttr& a : address_attrs) {
        const stun_address* value = msg->*a.field;
        if (value == nullptr)
            continue;
        uint8_t* attr;
        size_t size;
        // The layout is type, length 8, a zero byte, family, port and address, 12 bytes in all.
        // The port is held in host order and is swapped by 's'; the address is already in network
        // order, so 'l' copies it untouched.
        serialise(&attr, &size, "ssccsl", unsigned(a.type), 8u, 0u, unsigned(value->family), unsigned(value->port),
                  value->address);
        if (!append_attr(out, attr, size))
            return false;
    }
    return true;
}

// An attribute whose value is a byte block ("ssb").
bool serialise_block_attr(stun_buffer* out, uint16_t type, const uint8_t* value, size_t len)
{
    // No padding is added here: the callers' values are already multiples of 4 bytes (the padded
    // username, the four flag bytes, an even number of 16-bit slots).
    uint8_t* attr;
    size_t size;
    serialise(&attr, &size, "ssb", unsigned(type), unsigned(len), value, len);
    return append_attr(out, attr, size);
}

bool serialise_unknown_attrs(const stun_unknown_attributes* list, stun_buffer* out)
{
    // With a count of 3 the 6 bytes are padded to 8, so 4 slots are written. The fourth exists in
    // the list: it is the repeat that record_unknown_type stored.
    size_t slots = padded_to_4(size_t(list->count) * 2) / 2;
    uint8_t* types = static_cast<uint8_t*>(malloc(slots * 2 + 1));
    if (types == nullptr)
        return false;
    for (size_t k = 0; k < slots; ++k)
        put_be16(types + 2 * k, list->types[k]);
    bool done = serialise_block_attr(out, STUN_UNKNOWN_ATTRIBUTES, types, slots * 2);
    free(types);
    return done;
}

// Attributes go out in this fixed order, whatever order they were attached in. On failure the
// bytes written so far stay in out for the caller to free.
bool serialise_attrs(const stun_packet* msg, stun_buffer* out)
{
    if (!serialise_address_attrs(msg, out))
        return false;
    if (msg->username != nullptr &&
        !serialise_block_attr(out, STUN_USERNAME, msg->username->data, size_t(msg->username->length)))
        return false;
    if (msg->change_request != nullptr) {
        uint8_t flags[4] = {0, 0, 0, 0};
        // The flags sit in the last byte: a change of address alone gives 00 00 00 04, both
        // changes give 00 00 00 06.
        flags[3] = uint8_t((msg->change_request->change_ip ? CHANGE_IP_FLAG : 0) |
                           (msg->change_request->change_port ? CHANGE_PORT_FLAG : 0));
        if (!serialise_block_attr(out, STUN_CHANGE_REQUEST, flags, sizeof flags))
            return false;
    }
    if (msg->unknown_attributes != nullptr && !serialise_unknown_attrs(msg->unknown_attributes, out))
        return false;
    if (msg->error_code != nullptr) {
        uint8_t* attr;
        size_t size;
        // Two zero bytes, then class and number, make up the 4-byte value; with the header that is
        // the 8 bytes of ERROR_CODE_ATTR_LEN.
        serialise(&attr, &size, "sscccc", unsigned(STUN_ERROR_CODE), 4u, 0u, 0u,
                  unsigned(msg->error_code->error_class), unsigned(msg->error_code->number));
        if (!append_attr(out, attr, size))
            return false;
    }
    return true;
}

} // namespace

// The arguments are walked twice, first to add up the size and then to write. Both switches must
// take the same argument types for each letter, or va_arg would read out of step. "ssb" with an
// 8-byte block gives 2 + 2 + 8 = 12 bytes.
uint8_t* serialise(uint8_t** out, size_t* out_size, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    size_t size = 0;
    for (const char* letter = format; *letter != '\0'; ++letter) {
        switch (*letter) {
        case 's':
            // Variadic arguments narrower than int arrive promoted, so 's' and 'c' are read as
            // unsigned, and the callers cast to match.
            va_arg(args, unsigned);
            size += 2;
            break;
        case 'l':
            va_arg(args, uint32_t);
            size += 4;
            break;
        case 'c':
            va_arg(args, unsigned);
            size += 1;
            break;
        case 'b':
            va_arg(args, const uint8_t*);
            // The block's length must be passed as a size_t, right after its pointer.
            size += va_arg(args, size_t);
            break;
        default:
            break;
        }
    }
    va_end(args);

    // One byte more, so that an empty format still gets a block of its own.
    uint8_t* data = static_cast<uint8_t*>(malloc(size + 1));
    *out = data;
    *out_size = size;
    // *out is null by now, and both append_attr and serialise_packet rely on that.
    if (data == nullptr)
        return nullptr;
    va_start(args, format);
    uint8_t* at = data;
    for (const char* letter = format; *letter != '\0'; ++letter) {
        switch (*letter) {
        case 's':
            put_be16(at, uint16_t(va_arg(args, unsigned)));
            at += 2;
            break;
        case 'l': {
            uint32_t value = va_arg(args, uint32_t);
            memcpy(at, &value, 4);
            at += 4;
            break;
        }
        case 'c':
            *at++ = uint8_t(va_arg(args, unsigned));
            break;
        case 'b': {
            const uint8_t* block = va_arg(args, const uint8_t*);
            size_t len = va_arg(args, size_t);
            // memcpy must not be given a null pointer, even for zero bytes, so an empty block is
            // skipped.
            if (len != 0)
                memcpy(at, block, len);
            at += len;
            break;
        }
        default:
            break;
        }
    }
    va_end(args);
    return data;
}

uint8_t* memcat(uint8_t* block, size_t index, const uint8_t* bytes, size_t count)
{
    // The extra byte keeps the requested size above zero, where realloc might free the block and
    // return null. After a success the old pointer is dead, and the caller must store the new one.
    uint8_t* grown = static_cast<uint8_t*>(realloc(block, index + count + 1));
    if (grown == nullptr)
        return nullptr;
    if (count != 0)
        memcpy(grown + index, bytes, count);
    return grown;
}

const char* addr_ntoa(uint32_t address)
{
    static char text[INET_ADDRSTRLEN];
    in_addr in{address};
    inet_ntop(AF_INET, &in, text, sizeof text);
    return text;
}

int create_random_tid(uint8_t* tid)
{
    // /dev/urandom rather than getrandom(): the board's kernel predates it.
    int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    size_t got = 0;
    // A read may be interrupted or return fewer bytes than asked for, so the loop collects until
    // the id is full. End of file or another error leaves it short, and the check at the end turns
    // that into -1.
    while (got < STUN_TID_LEN) {
        ssize_t n = read(fd, tid + got, STUN_TID_LEN - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += size_t(n);
    }
    close(fd);
    return got == STUN_TID_LEN ? 0 : -1;
}

stun_packet* packet_create(uint16_t type, const uint8_t* tid)
{
    // The zeroed memory matters: a null pointer means that the attribute is absent, and a length
    // of 0 fits a message without attributes.
    stun_packet* msg = static_cast<stun_packet*>(calloc(1, sizeof(stun_packet)));
    if (msg == nullptr)
        return nullptr;
    msg->type = type;
    memcpy(msg->tid, tid, STUN_TID_LEN);
    return msg;
}

// Takes the address in network order but the port in host order.
stun_address* add_address(uint32_t address, uint16_t port)
{
    stun_address* value = static_cast<stun_address*>(malloc(sizeof(stun_address)));
    if (value == nullptr)
        return nullptr;
    *value = {STUN_FAMILY_IPV4, port, address};
    return value;
}

// "alice" has 5 characters, so length becomes 8 and 9 bytes are allocated, the last one for the
// terminator that length does not count.
stun_string* add_string(const char* text)
{
    size_t len = strlen(text);
    size_t padded = padded_to_4(len);
    // length is an int32_t, so a longer text could not be recorded.
    if (padded > INT32_MAX)
        return nullptr;
    stun_string* value = static_cast<stun_string*>(malloc(sizeof(stun_string)));
    if (value == nullptr)
        return nullptr;
    // calloc supplies the zero padding and the terminator; the copy below brings only the text
    // itself.
    value->data = static_cast<uint8_t*>(calloc(1, padded + 1));
    if (value->data == nullptr) {
        free(value);
        return nullptr;
    }
    memcpy(value->data, text, len);
    value->length = int32_t(padded);
    return value;
}

// This setter and the four after it only choose the field. They return null when memory runs out
// or when the message would outgrow its length field.
stun_address* set_mapped_address(stun_packet* msg, uint32_t address, uint16_t port)
{
    return set_address(msg, &stun_packet::mapped_address, address, port);
}

stun_address* set_response_address(stun_packet* msg, uint32_t address, uint16_t port)
{
    return set_address(msg, &stun_packet::response_address, address, port);
}

stun_address* set_changed_address(stun_packet* msg, uint32_t address, uint16_t port)
{
    return set_address(msg, &stun_packet::changed_address, address, port);
}

stun_address* set_source_address(stun_packet* msg, uint32_t address, uint16_t port)
{
    return set_address(msg, &stun_packet::source_address, address, port);
}

stun_address* set_reflected_from(stun_packet* msg, uint32_t address, uint16_t port)
{
    return set_address(msg, &stun_packet::reflected_from, address, port);
}

int add_username(stun_packet* msg, const char* text)
{
    stun_string* value = add_string(text);
    if (value == nullptr)
        return 0;
    // What the old name took, header included, is given back before the new one is counted.
    // Replacing an 8-byte name with a 12-byte one in a message of length 12 gives 12 - 12 + 12 + 4
    // = 16.
    size_t replaced = msg->username != nullptr ? size_t(msg->username->length) + 4 : 0;
    // Tested before the old name is freed, so a refused name leaves the message unchanged.
    if (msg->length - replaced + size_t(value->length) + 4 > UINT16_MAX) {
        free_string(value);
        return 0;
    }
    msg->length = uint16_t(msg->length - replaced + size_t(value->length) + 4);
    if (msg->username != nullptr)
        free_string(msg->username);
    msg->username = value;
    return 1;
}

// msg->length is left alone because serialise_attrs does not write the password; counting it would
// announce bytes that never follow.
int add_password(stun_packet* msg, const char* text)
{
    stun_string* value = add_string(text);
    if (value == nullptr)
        return 0;
    if (msg->password != nullptr)
        free_string(msg->password);
    msg->password = value;
    return 1;
}

stun_change_request* add_change_request(stun_packet* msg, uint8_t change_ip, uint8_t change_port)
{
    if (msg->change_request == nullptr) {
        stun_change_request* value = static_cast<stun_change_request*>(malloc(sizeof(stun_change_request)));
        // The length grows only once the memory is there, so neither failure leaves bytes counted
        // for a missing attribute. A later call skips this block and just overwrites the flags.
        if (value == nullptr || !grow_length(msg, CHANGE_REQUEST_ATTR_LEN)) {
            free(value);
            return nullptr;
        }
        msg->change_request = value;
    }
    *msg->change_request = {change_ip, change_port};
    return msg->change_request;
}

// Follows the pattern of add_change_request: the first call allocates and counts 8 bytes, later
// calls only overwrite. Code 420 is stored as class 4 and number 20.
stun_error_code* add_error_code(stun_packet* msg, int code)
{
    if (msg->error_code == nullptr) {
        stun_error_code* value = static_cast<stun_error_code*>(malloc(sizeof(stun_error_code)));
        if (value == nullptr || !grow_length(msg, ERROR_CODE_ATTR_LEN)) {
            free(value);
            return nullptr;
        }
        msg->error_code = value;
    }
    *msg->error_code = {uint8_t(code / 100), uint8_t(code % 100)};
    return msg->error_code;
}

int add_unknown_attribute(stun_packet* msg, uint16_t type)
{
    // The attribute's own header when the list is new, 4 bytes per two slots.
    size_t header = msg->unknown_attributes == nullptr ? 4 : 0;
    // Works out in advance what record_unknown_type will return, so that a type that does not fit
    // is refused before the list is touched; the two must agree. The first type adds 4 + 4 bytes,
    // the second none, the third 4.
    size_t growth = msg->unknown_attributes == nullptr || msg->unknown_attributes->count % 2 == 0 ? 4 : 0;
    if (msg->length + header + growth > UINT16_MAX)
        return 0;
    int grown = record_unknown_type(msg, type);
    if (grown < 0)
        return 0;
    msg->length = uint16_t(msg->length + header + size_t(grown));
    return 1;
}

stun_buffer* serialise_packet(const stun_packet* msg)
{
    stun_buffer* out = static_cast<stun_buffer*>(malloc(sizeof(stun_buffer)));
    if (out == nullptr)
        return nullptr;
    // The header is 2 + 2 + 16 = 20 bytes and already carries the final attribute length. If a
    // step fails, out->data is either null or the block so far, and free accepts both.
    if (serialise(&out->data, &out->length, "ssb", unsigned(msg->type), unsigned(msg->length),
                  static_cast<const uint8_t*>(msg->tid), STUN_TID_LEN) == nullptr ||
        !serialise_attrs(msg, out)) {
        free(out->data);
        free(out);
        return nullptr;
    }
    return out;
}

// Byte 0 is skipped and the family is kept as received, so users of the address must check it. A
// value starting 00 01 1e 61 gives family 1 and port 7777; the next four bytes are copied in
// network order.
stun_address* address_parse(const uint8_t* value)
{
    stun_address* address = static_cast<stun_address*>(malloc(sizeof(stun_address)));
    if (address == nullptr)
        return nullptr;
    address->family = value[1];
    address->port = get_be16(value + 2);
    memcpy(&address->address, value + 4, 4);
    return address;
}

// Null stands for malformed bytes and for lack of memory alike; the caller cannot tell them apart.
stun_packet* packet_parse(const uint8_t* bytes, size_t count)
{
    if (count < STUN_HEADER_LEN)
        return nullptr;
    uint16_t attrs_len = get_be16(bytes + 2);
    // The stated length must match exactly: a 32-byte datagram has to announce 12, and both
    // missing and surplus bytes refuse it.
    if (count != STUN_HEADER_LEN + attrs_len)
        return nullptr;
    stun_packet* msg = packet_create(get_be16(bytes), bytes + 4);
    if (msg == nullptr)
        return nullptr;
    msg->length = attrs_len;

    const uint8_t* attrs = bytes + STUN_HEADER_LEN;
    size_t at = 0;
    // Fewer than 4 bytes at the end cannot hold an attribute header and are ignored. The rounding
    // below may carry the position past attrs_len when the last value is unpadded, which simply
    // ends the loop.
    while (at + 4 <= attrs_len) {
        uint16_t type = get_be16(attrs + at);
        size_t value_len = get_be16(attrs + at + 2);
        const uint8_t* value = attrs + at + 4;
        // The loop condition guarantees that at + 4 is within attrs_len, so this subtraction
        // cannot wrap below zero.
        bool sound = value_len <= attrs_len - at - 4;
        if (sound) {
            if (stun_address* stun_packet::*field = address_field(type)) {
                // An address value under 8 bytes spoils the whole message; of a longer one only
                // the first 8 bytes are read.
                stun_address* address = value_len >= 8 ? address_parse(value) : nullptr;
                sound = address != nullptr;
                if (sound) {
                    // When an address type occurs twice, the last one wins and the earlier one is
                    // freed.
                    free(msg->*field);
                    msg->*field = address;
                }
            } else if (type < STUN_OPTIONAL_ATTRIBUTES) {
                // ERROR-CODE and USERNAME end up here too, so a parsed message has no error_code
                // or username. msg->length is not adjusted, since it holds the received value.
                sound = record_unknown_type(msg, type) >= 0;
            }
        }
        // destroy_packet copes with a half-filled packet because the fields not yet reached are
        // still null.
        if (!sound) {
            destroy_packet(msg);
            return nullptr;
        }
        // A 5-byte value moves the position by 4 + 8 = 12.
        at += 4 + padded_to_4(value_len);
    }
    return msg;
}

// The result points into the answer, so it must be used before destroy_packet.
const stun_address* stun_reported_address(const stun_packet* answer)
{
    const stun_address* mapped = answer->mapped_address;
    if (answer->type != STUN_BINDING_RESPONSE || mapped == nullptr || mapped->family != STUN_FAMILY_IPV4 ||
        mapped->address == 0)
        return nullptr;
    return mapped;
}

// free ignores null, so only the fields that are dereferenced on the way need a test. The slots of
// the unknown list go before the record that points to them.
void destroy_packet(stun_packet* msg)
{
    if (msg == nullptr)
        return;
    for (const tAddressAttr& attr : address_attrs)
        free(msg->*attr.field);
    free(msg->change_request);
    if (msg->username != nullptr)
        free_string(msg->username);
    if (msg->password != nullptr)
        free_string(msg->password);
    free(msg->error_code);
    if (msg->unknown_attributes != nullptr)
        free(msg->unknown_attributes->types);
    free(msg->unknown_attributes);
    free(msg);
}

// Reads string->data first, so the pointer must not be null; callers check that.
void free_string(stun_string* string)
{
    free(string->data);
    free(string);
}
