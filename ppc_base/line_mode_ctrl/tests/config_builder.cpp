#include "config_builder.h"

#include "byte_order.h"
#include "records/lmc_records.h"

#include <cstring>

namespace lmc_test {

LineConfig::LineConfig(uint8_t line_mode, uint8_t protocol)
{
    bytes[CFG_LINE_MODE] = line_mode;
    bytes[CFG_PROTOCOL] = protocol;
}

LineConfig& LineConfig::byte(uint16_t offset, uint8_t value)
{
    bytes[offset] = value;
    return *this;
}

LineConfig& LineConfig::le16(uint16_t offset, uint16_t value)
{
    put_le16(bytes.data() + offset, value);
    return *this;
}

LineConfig& LineConfig::le32(uint16_t offset, uint32_t value)
{
    put_le32(bytes.data() + offset, value);
    return *this;
}

LineConfig& LineConfig::addr(uint16_t offset, Addr dotted)
{
    for (int i = 0; i < 4; ++i)
        bytes[offset + i] = dotted[3 - i];
    return *this;
}

LineConfig& LineConfig::mac(uint16_t offset, std::array<uint8_t, 6> printed)
{
    for (int i = 0; i < 6; ++i)
        bytes[offset + i] = printed[5 - i];
    return *this;
}

LineConfig& LineConfig::text(uint16_t offset, uint16_t field_len, const std::string& text)
{
    memset(bytes.data() + offset, 0, field_len);
    memcpy(bytes.data() + offset, text.data(), text.size() < field_len ? text.size() : field_len);
    return *this;
}

LineConfigExt& LineConfigExt::byte(uint16_t offset, uint8_t value)
{
    bytes[offset] = value;
    return *this;
}

LineConfigExt& LineConfigExt::le16(uint16_t offset, uint16_t value)
{
    put_le16(bytes.data() + offset, value);
    return *this;
}

LineConfigExt& LineConfigExt::option_text(uint16_t offset, const std::string& text)
{
    memset(bytes.data() + offset, 0, EXT_OPTION_LEN);
    memcpy(bytes.data() + offset + 1, text.data(), text.size() < 40 ? text.size() : 40);
    return *this;
}

LineConfigExt& LineConfigExt::option_counted(uint16_t offset, uint8_t length, const std::string& text)
{
    memset(bytes.data() + offset, 0, EXT_OPTION_LEN);
    bytes[offset] = 1;
    bytes[offset + 1] = length;
    memcpy(bytes.data() + offset + 2, text.data(), text.size() < 39 ? text.size() : 39);
    return *this;
}

LineConfigExt& LineConfigExt::pvc(int index, uint8_t vpi, uint16_t vci, uint8_t encaps)
{
    uint16_t base = uint16_t(EXT_PVC + EXT_PVC_LEN * (index - 1));
    bytes[base] = 1;
    bytes[base + 1] = vpi;
    put_le16(bytes.data() + base + 2, vci);
    bytes[base + 4] = encaps;
    return *this;
}

LineConfigExt& LineConfigExt::lan_vlan(uint16_t id, uint8_t value)
{
    bytes[EXT_LAN_VLAN_ON] = 1;
    put_le16(bytes.data() + EXT_LAN_VLAN_ID, id);
    bytes[EXT_LAN_VLAN_VALUE] = value;
    return *this;
}

LineConfigExt& LineConfigExt::wan_vlan(uint16_t id, uint8_t value)
{
    bytes[EXT_WAN_VLAN_ON] = 1;
    put_le16(bytes.data() + EXT_WAN_VLAN_ID, id);
    bytes[EXT_WAN_VLAN_VALUE] = value;
    return *this;
}

void store(const LineConfig& config, const LineConfigExt& ext)
{
    lmc_store_line_config(config.bytes.data());
    lmc_store_line_config_ext(ext.bytes.data());
}

} // namespace lmc_test
