// Configuration bodies of MSG_LINE_CONFIG (5) and MSG_LINE_CONFIG_EXT
// (130) as the controller sends them, built field by field for the tests.
#pragma once

#include "records/lmc_records.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace lmc_test {

using Addr = std::array<uint8_t, 4>; // most significant octet first, as written

struct LineConfig {
    std::vector<uint8_t> bytes = std::vector<uint8_t>(LINE_CONFIG_LEN, 0);
    LineConfig(uint8_t line_mode, uint8_t protocol);
    LineConfig& byte(uint16_t offset, uint8_t value);
    LineConfig& le16(uint16_t offset, uint16_t value);
    LineConfig& le32(uint16_t offset, uint32_t value);
    LineConfig& addr(uint16_t offset, Addr dotted);
    LineConfig& mac(uint16_t offset, std::array<uint8_t, 6> printed); // as printed, first octet first
    // Copied into the field; a text as long as the field has no NUL.
    LineConfig& text(uint16_t offset, uint16_t field_len, const std::string& text);
};

struct LineConfigExt {
    std::vector<uint8_t> bytes = std::vector<uint8_t>(LINE_CONFIG_EXT_LEN, 0);
    LineConfigExt& byte(uint16_t offset, uint8_t value);
    LineConfigExt& le16(uint16_t offset, uint16_t value);
    // Kind 0: a NUL-terminated text; kind 1: a length byte and the bytes.
    LineConfigExt& option_text(uint16_t offset, const std::string& text);
    LineConfigExt& option_counted(uint16_t offset, uint8_t length, const std::string& bytes);
    LineConfigExt& pvc(int index, uint8_t vpi, uint16_t vci, uint8_t encaps);
    LineConfigExt& lan_vlan(uint16_t id, uint8_t value);
    LineConfigExt& wan_vlan(uint16_t id, uint8_t value);
};

// Stores both into the current record as the intake does.
void store(const LineConfig& config, const LineConfigExt& ext = LineConfigExt());

} // namespace lmc_test
