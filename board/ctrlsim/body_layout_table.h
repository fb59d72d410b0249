// The table of body layouts behind body_layouts.h: each message type's
// fields with their offsets, kinds and named values (body_layouts.cpp). The
// codec (body_codec.cpp) reads it to print a body, to write one by field name
// and to list the layouts.
#pragma once

#include "helpers.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace body_table {

enum class Kind : uint8_t {
    BYTE,
    LE16,
    LE32,
    HIGH_FIRST16, // the one 16-bit field towards the controller written high byte first
    HIGH_FIRST32, // a 32-bit field that the Linux side passes on as it came (big-endian)
    IPV4,         // last octet first
    MAC,          // first octet first
    MAC_REVERSED, // last octet first
    TEXT,         // NUL-terminated within the field; width 0: up to the body's end
    SECRET,       // a text that the log never shows
    RESULT,       // result code with its text
    HOST,         // test host: an IPv4 address when the host form byte before it is 0, else text
    IF_COUNTERS,  // a counter record: interface id and thirteen LE32 counters; id 0: empty
    TEST_TYPE,    // a byte with the test types' names
    LINE_STATE,   // LE32 with the xDSL line states' names
    YEAR,         // a byte: the year after 2000
};

struct tBodyField {
    uint16_t offset;
    Kind kind;
    const char* name;
    uint16_t width = 0;              // of TEXT, SECRET and HOST
    const tIdText* values = nullptr; // a BYTE's named values: shown in the log, taken by name in a scenario
};

constexpr int ANY_TEST_TYPE = -1;

struct tBodyLayout {
    uint16_t type;
    int test_type; // body byte 0 of a test start (of an xDSL report: its sub-id); ANY_TEST_TYPE for every other message
    std::vector<tBodyField> fields;
    uint16_t size = 0; // of the body that the receiver reads; 0: up to the end of the last field
};

// Every layout; a type whose layouts depend on the body's first byte has one
// row for each value, and may end with one for any other value.
extern const std::vector<tBodyLayout> a1tBodyLayout;

// The test types by their names, for the log and for bodies written by field.
extern const char* const test_type_names[];
extern const size_t TEST_TYPE_COUNT;

// The names of the thirteen counters of a counter record, in its order.
constexpr size_t COUNTER_COUNT = 13;
extern const char* const counter_names[COUNTER_COUNT];

// The layout of a body of the type ("body" is read only for its first byte,
// where layouts depend on it), or nullptr.
const tBodyLayout* layout_of(uint16_t type, const uint8_t* body, size_t len);

} // namespace body_table
