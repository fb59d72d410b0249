/*
 * Keeps a table of line-mode cause codes, with the condition that sets each of them, and renders
 * it as plain text. The one public function walks the table in its written order and joins to each
 * code the text that str_of_id finds in a1tTestResultText, so the system's wording and the
 * description stand side by side on a line. The table is constant and no state is kept, so a call
 * depends on nothing that ran before it.
 */
#include "line_mode_causes.h"

#include "helpers.h"
#include "result_codes.h"

namespace {

// One row of the table. The code is a single byte; the braces of the table refuse a constant above
// 255 at compile time, since that would be a narrowing. set_when must point to a text, because the
// listing appends it without a null check.
struct tCauseSetter {
    uint8_t cause;
    const char* set_when;
};

// Read from line_mode_ctrl's state handlers (ppc_base/line_mode_ctrl/states,
// programs). A stop that times out ends the line mode at once: its report
// has stop-time-out 1, and nothing that still runs is stopped any more.
const tCauseSetter cause_setters[] = {
    {RESULT_PROGRAM_NOT_STARTED,
     "set when a program of the activation did not report its start within its timer (brctl2684, atmarpd, "
     "udhcpd, dnsproxy, igmpproxy), when the DHCP client ended while its lease was awaited (no lease came "
     "before it ended), or when another program of the activation ended before the line was up"},
    {RESULT_NO_PPPD_ERROR,
     "preset when pppd or pptp starts, cleared by the link's ip-up; it stays when the link is not up within "
     "40 s or pppd ends before its ip-up"},
    {RESULT_INTERFACE_ERROR, "init_if ended abnormally or with an exit code other than 0"},
    {RESULT_DHCPC_TIMEOUT_LAN,
     "preset when the LAN side's DHCP client starts, cleared by its lease; it stays when the lease wait ends "
     "without a lease (with DHCP_AUTO on eth0 or eth0.3 the DHCP server takes over instead, cause 0)"},
    {RESULT_DHCPC_NAK_LAN,
     "the LAN side's DHCP client script reported a nak: while the lease was awaited the line goes down, "
     "while the line is up it stays up (message 26 with status 2)"},
    {RESULT_MASQUERADE_ERROR, "ipmasq ended abnormally or with an exit code other than 0"},
    {RESULT_DHCPC_TIMEOUT_WAN,
     "preset when the WAN side's DHCP client starts, cleared by its lease; it stays when the lease wait ends "
     "without a lease"},
    {RESULT_DHCPC_NAK_WAN,
     "the WAN side's DHCP client script reported a nak: while the lease was awaited the line goes down, "
     "while the line is up it stays up (message 26 with status 2)"},
    {RESULT_UNKNOWN_ATM_ERROR, "no link indication (159) within 10 s of the xDSL start"},
    {RESULT_WAN_IP_ALIAS_ERROR, "wan_ip_alias ended abnormally or with an exit code other than 0"},
    {RESULT_ATM_STOP_CONF_ERROR, "the xDSL stop was answered (260) with a value other than 0"},
    {RESULT_ATM_STOP_ERROR, "stop time-out: the xDSL stop did not complete"},
    {RESULT_IPMASQ_SCRIPT_ERROR, "stop time-out: ipmasq did not end within its timer"},
    {RESULT_WAN_IP_SCRIPT_ERROR, "stop time-out: wan_ip_alias (START or STOP) did not end within its timer"},
    {RESULT_WAN_IP_STOP_ERROR, "stop time-out: a wan_ip_alias still running at the teardown did not end"},
    {RESULT_INIT_IF_SCRIPT_ERROR, "stop time-out: an init_if of the activation did not end within its timer"},
    {RESULT_STOP_IF_SCRIPT_ERROR,
     "stop time-out: init_if DOWN, or an init_if still running at the teardown, did not end"},
    {RESULT_STOP_RENEW_SCRIPT_ERROR, "stop time-out: renew_gw did not end within 4 s (also while the line is up)"},
    {RESULT_STOP_CLEAR_SCRIPT_ERROR, "stop time-out: clear_dev_stat did not end within its timer"},
    {RESULT_BR2684_STOP_ERROR, "stop time-out: brctl2684 did not end after its stop"},
    {RESULT_PPPD_STOP_ERROR, "stop time-out: pppd did not end within 10 s of its SIGTERM or of its last log line"},
    {RESULT_ATMARPD_STOP_ERROR, "stop time-out: atmarpd did not end after its stop"},
    {RESULT_DHCPC_RELEASE_ERROR, "stop time-out: the DHCP client's release (its script's deconfig) did not come"},
    {RESULT_DHCPC_STOP_ERROR, "stop time-out: the DHCP client did not end after its stop"},
    {RESULT_DNSPROXY_STOP_ERROR, "stop time-out: dnsproxy did not end after its stop"},
    {RESULT_DHCPD_STOP_ERROR, "stop time-out: udhcpd did not end after its stop"},
    {RESULT_IGMPPROXY_STOP_ERROR, "stop time-out: igmpproxy did not end after its stop"},
};

} // namespace

// Builds the whole listing in one string, the heading first and then a line for each row in table
// order. Nothing here sorts or merges: two rows with the same code would give two lines.
std::string line_mode_causes_reference()
{
    std::string text = "line-mode causes (the cause of 8), what sets each in line_mode_ctrl:\n";
    for (const tCauseSetter& row : cause_setters) {
        // The system's own text stays apart from the description.
        const char* own = str_of_id(a1tTestResultText, row.cause);
        // Null and an empty string both become "no text". The null test has to come first, because
        // *own and std::string(own) need a real pointer.
        std::string text_of_code = own != nullptr && *own != '\0' ? "\"" + std::string(own) + "\"" : "no text";
        // std::to_string promotes the one-byte code to int, so a 4 is written as the digit "4" and
        // not as the character with that value.
        text += "  " + std::to_string(row.cause) + " " + text_of_code + "; " + row.set_when + "\n";
    }
    return text;
}
