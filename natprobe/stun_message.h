// STUN messages of RFC 3489 (classic STUN: a 20-byte header with a 128-bit
// transaction id and no magic cookie, then type-length-value attributes):
// built, serialised, parsed and freed. All wire fields are big-endian.
//
// Departures from RFC 3489: MESSAGE-INTEGRITY is neither computed nor
// checked, PASSWORD is never written, ERROR-CODE carries no reason phrase,
// and the parser interprets only the five address attributes; every other
// attribute type below 0x8000 is recorded as unknown. The next attribute is
// looked for at the value's length rounded up to 4 bytes: the classic
// attributes are all multiples of 4 already, and newer servers pad theirs.
#pragma once

#include <cstddef>
#include <cstdint>

enum : uint16_t {
    STUN_BINDING_REQUEST = 0x0001,
    STUN_BINDING_RESPONSE = 0x0101,
    STUN_BINDING_ERROR_RESPONSE = 0x0111,
};

enum : uint16_t {
    STUN_MAPPED_ADDRESS = 0x0001,
    STUN_RESPONSE_ADDRESS = 0x0002,
    STUN_CHANGE_REQUEST = 0x0003,
    STUN_SOURCE_ADDRESS = 0x0004,
    STUN_CHANGED_ADDRESS = 0x0005,
    STUN_USERNAME = 0x0006,
    STUN_ERROR_CODE = 0x0009,
    STUN_UNKNOWN_ATTRIBUTES = 0x000a,
    STUN_REFLECTED_FROM = 0x000b,
    // Types from here on may be ignored by a receiver that does not know them.
    STUN_OPTIONAL_ATTRIBUTES = 0x8000,
};

constexpr size_t STUN_HEADER_LEN = 20;
constexpr size_t STUN_TID_LEN = 16;
constexpr uint8_t STUN_FAMILY_IPV4 = 1;

struct stun_address {
    uint8_t family;
    uint16_t port;
    uint32_t address; // network order, as it is on the wire
};

struct stun_string {
    uint8_t* data;  // zero-padded to a multiple of 4 bytes, and terminated
    int32_t length; // the padded length
};

struct stun_change_request {
    uint8_t change_ip;
    uint8_t change_port;
};

struct stun_error_code {
    uint8_t error_class;
    uint8_t number;
};

// Always an even number of slots, the last type repeated when count is odd.
struct stun_unknown_attributes {
    uint16_t* types;
    int count;
};

struct stun_buffer {
    uint8_t* data;
    size_t length;
};

struct stun_packet {
    uint16_t type;
    // Attribute bytes that serialisation writes; each attach adds its
    // attribute's size. A parsed message holds the received header's value.
    uint16_t length;
    uint8_t tid[STUN_TID_LEN];
    stun_address* mapped_address;
    stun_address* response_address;
    stun_address* source_address;
    stun_address* changed_address;
    stun_address* reflected_from;
    stun_change_request* change_request;
    stun_string* username;
    stun_string* password; // kept only, never serialised
    stun_error_code* error_code;
    stun_unknown_attributes* unknown_attributes;
};

// Builds a new byte block from the format: 's' a u16 (high byte first),
// 'l' a u32 copied as it is held in memory (IPv4 addresses in network
// order), 'c' one byte, 'b' a byte block (pointer and length); other letters
// are skipped. The block and its size go to *out and *out_size; returns the
// block, or nullptr when it cannot be allocated.
uint8_t* serialise(uint8_t** out, size_t* out_size, const char* format, ...);
// Grows the block to index + count bytes and copies the bytes to the index;
// the block, or nullptr when it cannot grow (the old block is then still
// the caller's).
uint8_t* memcat(uint8_t* block, size_t index, const uint8_t* bytes, size_t count);
// Dotted text of an address in network order; one shared text, overwritten
// by the next call.
const char* addr_ntoa(uint32_t address);
// Fills the transaction id from the kernel's random source; 0, or -1 when
// it cannot be read.
int create_random_tid(uint8_t* tid);

stun_packet* packet_create(uint16_t type, const uint8_t* tid);
stun_address* add_address(uint32_t address, uint16_t port);
stun_string* add_string(const char* text);
stun_address* set_mapped_address(stun_packet* msg, uint32_t address, uint16_t port);
stun_address* set_response_address(stun_packet* msg, uint32_t address, uint16_t port);
stun_address* set_changed_address(stun_packet* msg, uint32_t address, uint16_t port);
stun_address* set_source_address(stun_packet* msg, uint32_t address, uint16_t port);
stun_address* set_reflected_from(stun_packet* msg, uint32_t address, uint16_t port);
// 1, or 0 on no memory or when the message would outgrow its 16-bit length.
int add_username(stun_packet* msg, const char* text);
int add_password(stun_packet* msg, const char* text);
stun_change_request* add_change_request(stun_packet* msg, uint8_t change_ip, uint8_t change_port);
// Class = code / 100, number = code % 100.
stun_error_code* add_error_code(stun_packet* msg, int code);
int add_unknown_attribute(stun_packet* msg, uint16_t type);

// The public address that an answer reports: the MAPPED-ADDRESS of a
// Binding Response when it is an IPv4 address other than 0.0.0.0; nullptr
// for any other answer (an error response, another family).
const stun_address* stun_reported_address(const stun_packet* answer);

// The wire form; the caller frees data and record. nullptr on no memory.
stun_buffer* serialise_packet(const stun_packet* msg);
// An address value of at least 8 bytes.
stun_address* address_parse(const uint8_t* value);
// A new message, or nullptr when the bytes are no valid message.
stun_packet* packet_parse(const uint8_t* bytes, size_t count);
void destroy_packet(stun_packet* msg);
void free_string(stun_string* string);
