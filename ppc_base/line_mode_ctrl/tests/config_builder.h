// Configuration bodies of MSG_LINE_CONFIG (5) and MSG_LINE_CONFIG_EXT
// (130) as the controller sends them, built field by field for the tests.
#pragma once

#include "body_builder.h"
#include "records/lmc_records.h"

#include <cstdint>
#include <string>

namespace lmc_test {

struct LineConfig : kit::BodyBuilder<LineConfig> {
    LineConfig(uint8_t line_mode, uint8_t protocol);
};

struct LineConfigExt : kit::BodyBuilder<LineConfigExt> {
    LineConfigExt() : BodyBuilder(LINE_CONFIG_EXT_LEN) {}
    // Kind 0: a NUL-terminated text; kind 1: a length byte and the bytes.
    LineConfigExt& option_text(uint16_t offset, const std::string& text);
    LineConfigExt& option_counted(uint16_t offset, uint8_t length, const std::string& bytes);
    LineConfigExt& pvc(int index, uint8_t vpi, uint16_t vci, uint8_t encaps);
    LineConfigExt& lan_vlan(uint16_t id, uint8_t value);
    LineConfigExt& wan_vlan(uint16_t id, uint8_t value);
};

// An Ethernet line (14, IP) with a static LAN address in a /24: it passes
// the validation and comes up through init_if alone.
LineConfig eth_static_line(kit::Ipv4 lan);

// Stores both into the current record as the intake does.
void store(const LineConfig& config, const LineConfigExt& ext = LineConfigExt());

} // namespace lmc_test
