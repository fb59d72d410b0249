/*
 * Builds configuration bodies by chained writes at the offsets from the record header, then stores
 * them through the record code. The setters return the object they were called on, so a test can
 * extend a body in one expression.
 */
#include "config_builder.h"

#include "records/lmc_records.h"

namespace lmc_test {

LineConfig::LineConfig(uint8_t line_mode, uint8_t protocol) : BodyBuilder(LINE_CONFIG_LEN)
{
    byte(CFG_LINE_MODE, line_mode).byte(CFG_PROTOCOL, protocol);
}

LineConfig eth_static_line(kit::Ipv4 lan)
{
    LineConfig config(14, PROT_IP);
    config.address(CFG_LAN_ADDR, lan).address(CFG_LAN_MASK, {255, 255, 255, 0});
    return config;
}

LineConfigExt& LineConfigExt::option_text(uint16_t offset, const std::string& text)
{
    return byte(offset, 0).text(offset + 1, EXT_OPTION_LEN - 1, text);
}

LineConfigExt& LineConfigExt::option_counted(uint16_t offset, uint8_t length, const std::string& text)
{
    // The length byte is written as given and not derived from the text, so a test can make the
    // two disagree.
    return byte(offset, 1).byte(offset + 1, length).text(offset + 2, EXT_OPTION_LEN - 2, text);
}

LineConfigExt& LineConfigExt::pvc(int index, uint8_t vpi, uint16_t vci, uint8_t encaps)
{
    // The index counts from 1: index 1 writes at EXT_PVC itself, index 2 at EXT_PVC + EXT_PVC_LEN.
    // Index 0 would write in front of the table.
    size_t base = EXT_PVC + EXT_PVC_LEN * (index - 1);
    return byte(base, 1).byte(base + 1, vpi).le16(base + 2, vci).byte(base + 4, encaps);
}

LineConfigExt& LineConfigExt::lan_vlan(uint16_t id, uint8_t value)
{
    return byte(EXT_LAN_VLAN_ON, 1).le16(EXT_LAN_VLAN_ID, id).byte(EXT_LAN_VLAN_VALUE, value);
}

LineConfigExt& LineConfigExt::wan_vlan(uint16_t id, uint8_t value)
{
    return byte(EXT_WAN_VLAN_ON, 1).le16(EXT_WAN_VLAN_ID, id).byte(EXT_WAN_VLAN_VALUE, value);
}

void store(const LineConfig& config, const LineConfigExt& ext)
{
    lmc_store_line_config(config.bytes.data());
    lmc_store_line_config_ext(ext.bytes.data());
}

} // namespace lmc_test
