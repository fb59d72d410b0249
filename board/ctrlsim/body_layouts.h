// The bodies of the controller's messages, field by field, for the
// simulator's log: one table of layouts (body_layouts.cpp), named as the
// message tables name the fields, and its codec (body_codec.cpp). Bodies
// towards and from the controller are little-endian.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The fields of the body that a layout names, as "name value" joined by
// ", " ("" for a type without a layout); fields past the end of a short
// body are left out. The bytes of a secret (the PPP password, a transfer
// test's password) are marked in hidden, which holds len flags.
std::string body_fields_text(uint16_t type, const uint8_t* body, size_t len, bool* hidden);

// Bytes of a body at their offset, and the NAME=VALUE word that asked for
// them (a host's word gives two: its form byte and the host).
struct tFieldValue {
    size_t offset;
    std::vector<uint8_t> bytes;
    std::string word = {};
};

// A body written by field name: "NAME=VALUE" words, NAME the field's name
// with blanks as "-". The layout is the type's; where the layouts depend on
// the body's first byte (a test start's test type, an xDSL report's
// sub-id), the word that names that field picks it. The values at their
// offsets, and the length of the body they make (the length that the
// receiver reads, or up to the last field); "" or what is wrong.
std::string field_values(uint16_t type, const std::vector<std::string>& words, std::vector<tFieldValue>* values,
                         size_t* body_len);

// Whether the body holds the value's bytes at their offset.
bool body_holds(const uint8_t* body, size_t len, const tFieldValue& value);

// The fields of the values that the body does not hold, each as "NAME
// wanted VALUE, came VALUE" (the value that came as the log shows it; a
// secret's neither), joined by "; "; "" when it holds them all.
std::string differing_fields_text(uint16_t type, const uint8_t* body, size_t len,
                                  const std::vector<tFieldValue>& values);

// Every message type of the catalogue with the body length that its
// receiver needs and the fields that its layouts name with their named
// values, then the test types and the result and cause codes with their
// texts: the reference of `ctrlsim --list`.
std::string body_layouts_reference();

// The same for one message type (`ctrlsim --list TYPE`), with the test
// types and codes where one of its fields holds them.
std::string message_layout_reference(uint16_t type);

// The body length that the receiver of a controller message reads, where it
// reads one fixed length; 0 where it does not (no check).
size_t body_length_needed(uint16_t type);

// A message type by its number or its name in the catalogue (MSG_ECHO_REQ,
// any case); false for neither.
bool message_type_of(const std::string& word, uint16_t* type);
