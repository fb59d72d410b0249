// The PPP link data: the addresses of the PPP up and down scripts, and
// pppd's negotiation as its log lines and events show it, reported to the
// controller as PPP events.
#include "config_files/lmc_config_files.h"
#include "records/lmc_records.h"
#include "records/lmc_reports.h"
#include "text_commands/lmc_text.h"

#include "byte_order.h"
#include "msg_types.h"
#include "processes.h"

#include <cstring>

namespace {

// LC-pppd-ip-up: words 4-7; LC-pppd-ip-down: words 3-5.
constexpr int IP_UP_FIRST_WORD = 4;
constexpr int IP_DOWN_FIRST_WORD = 3;
constexpr uint16_t PPP_IP_UP_LEN = 16;
constexpr uint16_t PPP_IP_DOWN_LEN = 12;
constexpr uint16_t PPP_EVENT_LEN = 2;

// pppd's messages: its pid in 16 bits, big-endian, then the log text.
constexpr size_t PPPD_MSG_PID = 0;
constexpr size_t PPPD_MSG_TEXT = 2;

constexpr uint8_t DIR_SENT = 0;
constexpr uint8_t DIR_RCVD = 1;
constexpr uint8_t PPPD_EVENT_CODE = 5;

struct tPppEventText {
    const char* text;
    uint8_t code;
};

// Tried in this order; the first found anywhere in the line counts.
const tPppEventText a1tPppdLogEvent[] = {
    {"[LCP ConfReq", 10},    {"[LCP ConfAck", 11},   {"[LCP ConfNak", 12},    {"[LCP ConfRej", 13},
    {"[LCP TermReq", 14},    {"[LCP TermAck", 15},   {"[LCP CodeRej", 16},    {"[LCP ProtRej", 17},
    {"[LCP EchoReq", 18},    {"[LCP EchoRep", 19},   {"[LCP DiscReq", 20},    {"[PAP AuthReq", 21},
    {"[PAP AuthAck", 22},    {"[PAP AuthNak", 23},   {"[CHAP Challenge", 24}, {"[CHAP Response", 25},
    {"[CHAP Success", 26},   {"[CHAP Failure", 27},  {"[IPCP ConfReq", 28},   {"[IPCP ConfAck", 29},
    {"[IPCP ConfNak", 30},   {"[IPCP ConfRej", 31},  {"[IPCP TermReq", 32},   {"[IPCP TermAck", 33},
    {"[IPCP CodeRej", 34},
};

constexpr size_t PPPOE_PREFIX_LEN = 16;

bool wan_alias_clear() { return pLineMode->wan_alias == 0; }

// The text of a log message: from byte 2 to its NUL or the body's end.
std::string pppd_msg_text()
{
    size_t len = msg_body_len(pLmcMsg);
    if (len <= PPPD_MSG_TEXT)
        return "";
    const char* text = reinterpret_cast<const char*>(msg_body(pLmcMsg) + PPPD_MSG_TEXT);
    return std::string(text, strnlen(text, len - PPPD_MSG_TEXT));
}

} // namespace

void lmc_pppd_ip_up()
{
    line_mode_data* lm = pLineMode;
    uint8_t* fields[] = {lm->ppp_local, lm->ppp_remote, lm->ppp_dns1, lm->ppp_dns2};
    uint8_t body[PPP_IP_UP_LEN];
    for (int i = 0; i < 4; ++i) {
        lmc_text_word_addr(IP_UP_FIRST_WORD + i, fields[i]);
        memcpy(body + 4 * i, fields[i], 4);
    }
    if (wan_alias_clear()) {
        lmc_remove_resolv_conf_entries(cfg_addr(CFG_DNS1), cfg_addr(CFG_DNS2));
        lmc_append_resolv_conf(lm->ppp_dns1, lm->ppp_dns2);
    }
    lmc_send_to_controller(MSG_PPP_IP_UP, body, PPP_IP_UP_LEN);
    lm->ppp_link_up = 1;
    lm->ppp_link_was_up = 1;
}

void lmc_pppd_ip_down()
{
    line_mode_data* lm = pLineMode;
    if (wan_alias_clear())
        lmc_remove_resolv_conf_entries(lm->ppp_dns1, lm->ppp_dns2);
    uint8_t body[PPP_IP_DOWN_LEN];
    for (int i = 0; i < 3; ++i)
        put_le32(body + 4 * i, lmc_text_word_number(IP_DOWN_FIRST_WORD + i));
    lmc_send_to_controller(MSG_PPP_IP_DOWN, body, PPP_IP_DOWN_LEN);
    lm->ppp_link_up = 0;
}

// The board's field holds 16 bits of the pid; the stored pid is cut to
// the same 16 bits, so that a pid above 65535 still matches its messages.
bool lmc_from_current_pppd()
{
    if (msg_body_len(pLmcMsg) < PPPD_MSG_TEXT || pLineMode->pppd.program == 0)
        return false;
    return get_be16(msg_body(pLmcMsg) + PPPD_MSG_PID) == uint16_t(pLineMode->pppd.program);
}

void lmc_send_ppp_event(uint8_t code, uint8_t direction)
{
    const uint8_t body[PPP_EVENT_LEN] = {code, direction};
    lmc_send_to_controller(MSG_PPP_EVENT, body, PPP_EVENT_LEN);
}

void lmc_parse_pppd_log_line(const std::string& line)
{
    uint8_t direction = line.rfind("sent [", 0) == 0 ? DIR_SENT : DIR_RCVD;
    for (const tPppEventText& event : a1tPppdLogEvent) {
        if (line.find(event.text) != std::string::npos) {
            lmc_send_ppp_event(event.code, direction);
            return;
        }
    }
}

void lmc_parse_pppoe_log_line(const std::string& line)
{
    line_mode_data* lm = pLineMode;
    std::string head = line.substr(0, PPPOE_PREFIX_LEN);
    if (head == "pppoe: Sent PADI") {
        lm->padi_without_pado = 1;
        lmc_send_ppp_event(6, DIR_SENT);
    } else if (head == "pppoe: PADO rcvd") {
        lm->padi_without_pado = 0;
        lmc_send_ppp_event(7, DIR_RCVD);
    } else if (head == "pppoe: Sent PADR") {
        lmc_send_ppp_event(8, DIR_SENT);
    } else if (head == "pppoe: PADS rcvd") {
        lmc_send_ppp_event(9, DIR_RCVD);
    } else if (line == "Timeout waiting for PADO packets") {
        lm->pado_timeout = 1;
    } else if (line == "Timeout waiting for PADS packets") {
        lm->pads_timeout = 1;
    }
}

// A message of the stored pppd: its log line, event or information.
void lmc_pppd_msg_rcvd()
{
    switch (msg_type(pLmcMsg)) {
    case MSG_PPPD_LOG:
        lmc_parse_pppd_log_line(pppd_msg_text());
        break;
    case MSG_PPPOE_LOG:
        lmc_parse_pppoe_log_line(pppd_msg_text());
        break;
    case MSG_PPPD_EVENT:
        lmc_send_ppp_event(PPPD_EVENT_CODE, DIR_SENT);
        break;
    case MSG_PPPD_INFO:
        lmc_relay_to_controller();
        break;
    default:
        break;
    }
}
