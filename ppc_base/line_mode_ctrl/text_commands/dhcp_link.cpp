// The DHCP link data: the leases that the DHCP client script reports
// (LC-dhcp-bound, LC-dhcp-renew), taken over into the line's
// configuration and the resolver file, and reported to the controller.
#include "records/line_groups.h"
#include "config_files/lmc_config_files.h"
#include "programs/lmc_programs.h"
#include "records/lmc_records.h"
#include "records/lmc_reports.h"
#include "text_commands/lmc_text.h"

#include "byte_order.h"
#include "msg_types.h"
#include "supervisor.h"

#include <cstring>

namespace {

// LC-dhcp-bound and LC-dhcp-renew: word 3 the client's pid, words 5-7
// address, netmask, gateway, word 8 the lease time, words 9-10 DNS 1, 2.
constexpr int PID_WORD = 3;
constexpr int ADDRESS_WORD = 5;
constexpr int NETMASK_WORD = 6;
constexpr int GATEWAY_WORD = 7;
constexpr int LEASE_WORD = 8;
constexpr int DNS1_WORD = 9;
constexpr int DNS2_WORD = 10;
constexpr uint16_t DHCP_LEASE_LEN = 27;

void put_addr(uint16_t offset, const uint8_t* addr) { memcpy(pLineMode->config + offset, addr, 4); }

void read_lease_addresses(tDhcpClientRecord* rec)
{
    lmc_text_word_addr(ADDRESS_WORD, rec->address);
    lmc_text_word_addr(NETMASK_WORD, rec->netmask);
    lmc_text_word_addr(GATEWAY_WORD, rec->gateway);
    lmc_text_word_addr(DNS1_WORD, rec->dns1);
    lmc_text_word_addr(DNS2_WORD, rec->dns2);
}

// The configuration fields that a lease of the client fills in the line
// mode: the WAN fields, the LAN fields, or none (-1 offsets).
struct tLeaseFields {
    int addr;
    int mask;
    int gw;
};

tLeaseFields lease_fields(uint32_t client)
{
    uint8_t line_mode = cfg_byte(CFG_LINE_MODE);
    constexpr tLeaseFields WAN = {CFG_WAN_ADDR, CFG_WAN_MASK, CFG_WAN_GW};
    constexpr tLeaseFields LAN = {CFG_LAN_ADDR, CFG_LAN_MASK, CFG_LAN_GW};
    if (leases_wan(line_mode))
        return WAN;
    if (is_router(line_mode))
        return client == DHCP_WAN_CLIENT ? WAN : LAN;
    if (line_mode == LINE_MODE_ETH)
        return LAN;
    return {-1, -1, -1};
}

} // namespace

int lmc_dhcp_client_of_command()
{
    pid_t pid = pid_t(lmc_text_word_number(PID_WORD));
    if (pid <= 0)
        return -1;
    for (int client : {int(DHCP_LAN_CLIENT), int(DHCP_WAN_CLIENT)}) {
        const tProgramIds& ids = pLineMode->dhcpc[client];
        // Before its started message the client is known by its supervisor.
        if (ids.program == pid || (ids.program == 0 && is_supervised_program(ids.supervisor, pid)))
            return client;
    }
    return -1;
}

void lmc_remove_lease_dns(uint32_t client)
{
    const tDhcpClientRecord& rec = pLineMode->dhcp[client];
    lmc_remove_resolv_conf_entries(rec.dns1, rec.dns2);
}

void lmc_dhcp_bound()
{
    line_mode_data* lm = pLineMode;
    uint32_t client = lm->dhcp_client;
    tDhcpClientRecord* rec = &lm->dhcp[client];
    read_lease_addresses(rec);
    rec->lease_time = lmc_text_word_number(LEASE_WORD);
    if (client == DHCP_WAN_CLIENT || cfg_byte(CFG_LINE_MODE) == LINE_MODE_ETH) {
        lmc_remove_resolv_conf_entries(cfg_addr(CFG_DNS1), cfg_addr(CFG_DNS2));
        lmc_append_resolv_conf(rec->dns1, rec->dns2);
    }
    rec->status = 0;
    tLeaseFields fields = lease_fields(client);
    if (fields.addr < 0)
        return;
    put_addr(uint16_t(fields.addr), rec->address);
    put_addr(uint16_t(fields.mask), rec->netmask);
    put_addr(uint16_t(fields.gw), rec->gateway);
    if (cfg_byte(CFG_LINE_MODE) == LINE_MODE_ETH)
        put_addr(CFG_PPTP_SERVER, rec->gateway);
    rec->interface_id = uint8_t(lm->dhcp_if[client]);
    lmc_send_dhcp_lease();
}

void lmc_dhcp_renew()
{
    line_mode_data* lm = pLineMode;
    uint32_t client = lm->dhcp_client;
    tDhcpClientRecord* rec = &lm->dhcp[client];
    lmc_remove_lease_dns(client);
    read_lease_addresses(rec);
    lmc_append_resolv_conf(rec->dns1, rec->dns2);
    rec->status = 1;
    tLeaseFields fields = lease_fields(client);
    if (fields.gw >= 0)
        put_addr(uint16_t(fields.gw), rec->gateway);
    lmc_run_renew_gw();
}

void lmc_send_dhcp_lease()
{
    const tDhcpClientRecord& rec = pLineMode->dhcp[pLineMode->dhcp_client];
    uint8_t body[DHCP_LEASE_LEN];
    body[0] = rec.interface_id;
    body[1] = rec.status;
    body[2] = rec.auto_flag;
    memcpy(body + 3, rec.address, 4);
    memcpy(body + 7, rec.netmask, 4);
    memcpy(body + 11, rec.gateway, 4);
    put_le32(body + 15, rec.lease_time);
    memcpy(body + 19, rec.dns1, 4);
    memcpy(body + 23, rec.dns2, 4);
    lmc_send_to_controller(MSG_DHCP_LEASE, body, DHCP_LEASE_LEN);
}
