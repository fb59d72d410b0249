// The two line-mode records, their selection by a message's line-mode id,
// the storing of the configuration messages and the reading of their fields.
#include "records/lmc_records.h"
#include "records/lmc_reports.h"
#include "xdsl/lmc_xdsl.h"

#include "byte_order.h"
#include "error_report.h"
#include "helpers.h"
#include "msg_types.h"
#include "result_codes.h"

#include <cstdio>
#include <cstring>

// Holds the state that line_mode_ctrl's handlers share and gives them access to it. After
// lmc_init, a message's id points pLineMode at one record, and the stores, the reset and the field
// readers work through that pointer. A configuration is first stored, then validated in place,
// then the reset clears what an earlier activation left. The readers take offsets as given,
// without a bounds check.
line_mode_data tLineMode[NOF_LINE_MODES];
line_mode_data* pLineMode = &tLineMode[1];
uint8_t bErrorLineModeID = 0;
char a1cLastLanEthAddr[18] = "00:00:00:00:00:00";

namespace {

// Ids 6 to 9 have no enumerator. The nullptr row ends the table, so new rows go before it.
const tIdText a1tInterfaceName[] = {
    {IF_ETH0, "eth0"}, {IF_NAS0, "nas0"},   {IF_ATM0, "atm0"},   {IF_PPP0, "ppp0"},   {IF_NONE, ""},
    {IF_ETH1, "eth1"}, {6, "eth0.2"},       {7, "eth0.3"},       {8, "eth0.4"},       {9, "eth0.5"},
    {0, nullptr},
};

// The names are short; a path that did not fit would be cut.
void build_path(char (&path)[LMC_PATH_LEN], const char* name)
{
    // snprintf returns the full length without the NUL, so a result equal to the size already
    // means a cut. The longest name used gives "/home/line_mode_1/tcpdumpWANlast.log", 36
    // characters of the 59 that fit.
    if (snprintf(path, sizeof path, "%s/%s", pLineMode->directory, name) >= int(sizeof path))
        error_report(REPORT_SYSLOG | REPORT_STDERR, SEV_FATAL, LMC_SRC " %s(): path of %s too long", __func__, name);
}

} // namespace

void lmc_init()
{
    for (uint8_t i = 0; i < NOF_LINE_MODES; ++i) {
        line_mode_data& lm = tLineMode[i];
        lm = line_mode_data{};
        lm.address[0] = 1;
        lm.address[1] = i;
        lm.address[2] = LINE_MODE_TEST_ID;
        lm.deactivation = 0;
        // 0 is a valid descriptor, so the zeroed record needs -1 to mean none.
        lm.sdrv2_fd = -1;
    }
    pLineMode = &tLineMode[1];
    bErrorLineModeID = 0;
    snprintf(a1cLastLanEthAddr, sizeof a1cLastLanEthAddr, "00:00:00:00:00:00");
    lmc_init_oam_bridge();
}

// On an id out of range pLineMode stays on the record selected before, so a caller must not go on
// after false. pLmcMsg must already be set, since its type decides whether a refusal is sent.
bool lmc_select_line_mode(uint8_t id)
{
    if (id < NOF_LINE_MODES) {
        pLineMode = &tLineMode[id];
        return true;
    }
    bErrorLineModeID = id;
    switch (msg_type(pLmcMsg)) {
    case MSG_LINE_CONFIG:
    case MSG_LINE_DEACTIVATE:
    case MSG_LINE_CONFIG_EXT:
        lmc_refuse_line_config(id, RESULT_LINE_MODE_ID_ERROR);
        break;
    default:
        break;
    }
    return false;
}

void lmc_store_line_config(const uint8_t* body) { lmc_store_line_config(pLineMode, body); }

// Copies 206 bytes without a length check, so the body must hold them all. The code bytes of the
// status are not cleared, only the flags beside them.
void lmc_store_line_config(line_mode_data* lm, const uint8_t* body)
{
    memcpy(lm->config, body, LINE_CONFIG_LEN);
    lm->status[ST_OK] = 1;
    lm->status[ST_CAUSE] = 0;
    for (uint8_t byte : {ST_PPPD_NORMAL, ST_INIT_IF_NORMAL, ST_IPMASQ_NORMAL, ST_WAN_IP_ALIAS_NORMAL, ST_STOP_TIMEOUT})
        lm->status[byte] = 0;
    // Validation fills the counter interfaces only on acceptance and only ever sets wan_alias to
    // 1, so both must be cleared before it runs.
    memset(lm->counter_if, 0, sizeof lm->counter_if);
    lm->wan_alias = 0;
}

void lmc_store_line_config_ext(const uint8_t* body) { memcpy(pLineMode->config_ext, body, LINE_CONFIG_EXT_LEN); }

// What an accepted configuration starts from: nothing of an earlier
// activation is left in the plan, the flags or the program ids.
void lmc_reset_line_mode()
{
    // Runs after validation, so counter_if and wan_alias, which validation has just set, are left
    // alone here.
    line_mode_data* lm = pLineMode;
    memset(lm->dhcp_if, 0, sizeof lm->dhcp_if);
    memset(lm->capture_if, 0, sizeof lm->capture_if);
    lm->pppoe_if = IF_NONE;
    lm->capture_context = 0;
    lm->dhcp_client = 0;
    lm->init_if_up_done = lm->ipmasq_done = lm->wan_alias_done = lm->fall_back_pending = lm->pre_up_done = 0;
    memset(lm->bound, 0, sizeof lm->bound);
    memset(lm->capture_running, 0, sizeof lm->capture_running);
    memset(lm->mdi_running, 0, sizeof lm->mdi_running);
    lm->mdi_pending = lm->mdi_start_waits = 0;
    lm->ppp_link_up = lm->ppp_link_was_up = lm->padi_without_pado = lm->pado_timeout = lm->pads_timeout = 0;
    lm->atm_started = lm->clear_done = lm->seen_263 = lm->seen_260 = lm->ip_down_seen = 0;
    // This only forgets the process ids; no program is stopped. The VoIP line's programs are not
    // in the list.
    for (tProgramIds* ids : {&lm->dhcpc[0], &lm->dhcpc[1], &lm->pppd, &lm->br2684[0], &lm->br2684[1], &lm->br2684[2],
                             &lm->br2684[3], &lm->atmarpd, &lm->udhcpd, &lm->init_if, &lm->ipmasq, &lm->renew_gw,
                             &lm->clear_stat, &lm->wan_ip_alias, &lm->dnsproxy, &lm->igmpproxy})
        *ids = tProgramIds{};
    lm->pvc_index = 0;
    lm->activating = 1;
    // Only the status is set, because validation may already have written auto_flag.
    for (tDhcpClientRecord& client : lm->dhcp)
        client.status = 4;
    // The directory must be written before the paths, as build_path reads it.
    snprintf(lm->directory, sizeof lm->directory, "/home/line_mode_%d", line_mode_id_of(lm));
    build_path(lm->lease_file, "udhcpd.lease");
    build_path(lm->pppd_log_last, "qur57loglast.txt");
    build_path(lm->pppd_log, "qur57log.txt");
    build_path(lm->ppp_options, "ppp_options");
    build_path(lm->capture_wan_last, "tcpdumpWANlast.log");
    build_path(lm->capture_lan_last, "tcpdumpLANlast.log");
    build_path(lm->capture_wan, "tcpdumpWAN.log");
    build_path(lm->capture_lan, "tcpdumpLAN.log");
}

uint8_t line_mode_id_of(const line_mode_data* lm) { return lm->address[1]; }

uint8_t cfg_byte(uint16_t offset) { return pLineMode->config[offset]; }
// The low byte comes first: 2c 01 reads as 0x012c, 300.
uint16_t cfg_u16(uint16_t offset) { return get_le16(pLineMode->config + offset); }
uint32_t cfg_u32(uint16_t offset) { return get_le32(pLineMode->config + offset); }
// Points into the record itself, so storing another configuration changes what it shows.
const uint8_t* cfg_addr(uint16_t offset) { return pLineMode->config + offset; }
bool cfg_addr_set(uint16_t offset) { return memcmp(cfg_addr(offset), tNoIpAddrNumb, 4) != 0; }
uint8_t ext_byte(uint16_t offset) { return pLineMode->config_ext[offset]; }
uint16_t ext_u16(uint16_t offset) { return get_le16(pLineMode->config_ext + offset); }

std::string cfg_text(uint16_t offset, uint16_t len)
{
    const char* text = reinterpret_cast<const char*>(pLineMode->config + offset);
    return std::string(text, strnlen(text, len));
}

std::string addr_text(const uint8_t* addr)
{
    char text[16];
    ip_addr_numb_to_str(text, addr);
    return text;
}

// An id that the table does not hold has no name.
const char* interface_name(uint32_t id)
{
    // The lookup takes a byte; without the range test id 0x101 would be cut to 1 and named eth0.
    const char* name = id > 0xff ? nullptr : str_of_id(a1tInterfaceName, uint8_t(id));
    return name ? name : "";
}

bool lan_vlan_on() { return ext_byte(EXT_LAN_VLAN_ON) != 0; }
bool wan_vlan_on() { return ext_byte(EXT_WAN_VLAN_ON) != 0; }
