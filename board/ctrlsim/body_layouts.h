// The bodies of the controller's messages, field by field, for the
// simulator's log: one table of layouts, named as the message tables name
// the fields. Bodies towards and from the controller are little-endian.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The fields of the body that a layout names, as "name value" joined by
// ", " ("" for a type without a layout); fields past the end of a short
// body are left out. The bytes of a secret (the PPP password, a transfer
// test's password) are marked in hidden, which holds len flags.
std::string body_fields_text(uint16_t type, const uint8_t* body, size_t len, bool* hidden);
