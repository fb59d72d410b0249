// line_mode_ctrl's records: two line-mode records, one per line-mode id;
// every handler works on the current one (pLineMode), which each message
// selects anew, and on the message being handled (pLmcMsg). The layouts of
// the configuration messages, the reading of their fields, the intake and
// the validation.
#pragma once

#include "messages.h"
#include "timer.h"

#include <cstdint>
#include <string>
#include <sys/types.h>

#define LMC_SRC "../ppc_base/source/line_mode_ctrl"

constexpr uint8_t NOF_LINE_MODES = 2;
constexpr uint8_t LINE_MODE_TEST_ID = 8;
constexpr size_t LMC_PATH_LEN = 60;

// Body of MSG_LINE_CONFIG (5), as the controller sends it: multi-byte
// fields little-endian, an IPv4 address last octet first.
enum : uint16_t {
    CFG_LINE_MODE = 1,
    CFG_PROTOCOL = 2,
    CFG_VPI = 3,
    CFG_VCI = 4,
    CFG_ENCAPS = 6,
    CFG_PPP_USER = 7,
    CFG_PPP_USER_LEN = 50,
    CFG_PPP_PASSWORD = 57,
    CFG_PPP_PASSWORD_LEN = 20,
    CFG_FIXED_PPP_ON = 77,
    CFG_FIXED_PPP_ADDR = 78,
    CFG_WAN_ALIAS = 86,
    CFG_PPP_HOLD = 87,
    CFG_PPTP_SERVER = 88,
    CFG_NAT_MODE = 92,
    CFG_LAN_IP_MODE = 93,
    CFG_LAN_ADDR = 94,
    CFG_LAN_MASK = 98,
    CFG_LAN_GW = 102,
    CFG_POOL_START = 106,
    CFG_POOL_END = 110,
    CFG_DOMAIN = 114,
    CFG_DOMAIN_LEN = 50,
    CFG_LEASE_TIME = 164,
    CFG_LAN_LEASE_WAIT = 168,
    CFG_LAN_MAC = 170,
    CFG_WAN_IP_MODE = 176,
    CFG_WAN_ADDR = 177,
    CFG_WAN_MASK = 181,
    CFG_WAN_GW = 185,
    CFG_WAN_LEASE_WAIT = 189,
    CFG_WAN_MAC = 191,
    CFG_DNS1 = 197,
    CFG_DNS2 = 201,
    CFG_CAPTURE = 205,
    LINE_CONFIG_LEN = 206,
};

// Body of MSG_LINE_CONFIG_EXT (130).
enum : uint16_t {
    EXT_OPTION_V = 0,
    EXT_OPTION_W = 41,
    EXT_OPTION_X = 82,
    EXT_OPTION_Y = 123,
    EXT_OPTION_Z = 124,
    EXT_OPTION_LEN = 41,
    EXT_PVC = 165, // extra PVCs 1 to 3, 5 bytes each: enabled, VPI, VCI, encapsulation
    EXT_PVC_LEN = 5,
    EXT_LAN_VLAN_ON = 180,
    EXT_LAN_VLAN_ID = 181,
    EXT_LAN_VLAN_VALUE = 183,
    EXT_WAN_VLAN_ON = 184,
    EXT_WAN_VLAN_ID = 185,
    EXT_WAN_VLAN_VALUE = 187,
    EXT_PHY_FIXED = 188,  // 1: auto-negotiation off, the three below apply
    EXT_PHY_SPEED = 189,  // 1: 10 Mbit/s, 0: 100 Mbit/s
    EXT_PHY_DUPLEX = 190, // 1: half, 0: full
    EXT_PHY_FLOW = 191,   // 1: flow control off, 0: on
    LINE_CONFIG_EXT_LEN = 192,
};

// Body of MSG_LINE_STATUS (8): the record's status body.
enum : uint8_t {
    ST_OK = 0,
    ST_CAUSE = 1,
    ST_PPPD_NORMAL = 2,
    ST_PPPD_CODE = 3,
    ST_INIT_IF_NORMAL = 4,
    ST_INIT_IF_CODE = 5,
    ST_IPMASQ_NORMAL = 6,
    ST_IPMASQ_CODE = 7,
    ST_WAN_IP_ALIAS_NORMAL = 8,
    ST_WAN_IP_ALIAS_CODE = 9,
    ST_STOP_TIMEOUT = 10,
    LINE_STATUS_LEN = 11,
};

// Protocols (configuration byte 2).
enum : uint8_t {
    PROT_PPPOE = 0,
    PROT_PPPOA = 1,
    PROT_IPOA = 2,
    PROT_IP = 3,
    PROT_EOA = 4,
    PROT_PPTP = 5,
    PROT_NO_PROT = 6,
};

// IP modes (configuration bytes 93 and 176).
enum : uint8_t {
    STATIC_IP = 0,
    DHCP_CLIENT = 1,
    DHCP_SERVER = 2,
    DHCP_AUTO = 3,
};

// Interface ids of the interface plan (0: none).
enum : uint8_t {
    IF_NONE = 0,
    IF_ETH0 = 1,
    IF_NAS0 = 2,
    IF_ATM0 = 3,
    IF_PPP0 = 4,
    IF_ETH1 = 5,
};

enum : uint8_t {
    DHCP_WAN_CLIENT = 0,
    DHCP_LAN_CLIENT = 1,
    NOF_DHCP_CLIENTS = 2,
    NOF_PVCS = 4,
    NOF_COUNTER_IFS = 4,
    NOF_CAPTURE_CONTEXTS = 2,
    CAPTURE_WAN = 0,
    CAPTURE_LAN = 1,
    MDI_REQUEST_LEN = 10,
};

struct tProgramIds {
    pid_t program;    // from the started message, trusted only as the supervisor's child
    pid_t supervisor; // from the task's fork; 0 once reaped
};

struct tDhcpClientRecord {
    uint8_t interface_id;
    uint8_t status; // 4 after validation, 0 bound, 1 renewed, 2 refused by NAK
    uint8_t auto_flag;
    uint8_t address[4];
    uint8_t netmask[4];
    uint8_t gateway[4];
    uint32_t lease_time;
    uint8_t dns1[4];
    uint8_t dns2[4];
};

// The VoIP line of a record (voip_line.cpp): its own machine, its programs
// and the stored copies of its configuration (91) and activation (92).
constexpr uint16_t VOIP_CONFIG_LEN = 148;
constexpr uint16_t VOIP_ACTIVATE_LEN = 265;

struct tVoipLine {
    uint32_t state;
    uint8_t cause;
    uint8_t active;
    uint8_t registration_ok;
    uint8_t registered;
    uint8_t teardown;
    uint8_t driver_loaded;
    uint8_t stun_valid;
    uint8_t stun_address[4]; // last octet first
    uint8_t config[VOIP_CONFIG_LEN];
    uint8_t activate[VOIP_ACTIVATE_LEN];
    tTimerId timer;
    uint8_t timer_running;
    tProgramIds asterisk;
    tProgramIds natprobe;
    tProgramIds ins_voip;
    tProgramIds rm_voip;
};

struct line_mode_data {
    uint8_t address[3]; // tCtrl {1, line-mode id, 8}
    uint32_t state;
    uint8_t deactivation;
    // common_ctrl counts this record as active: set when its configuration
    // is passed on, cleared when the final report is built, which then ends
    // the count (also when it waits for the OAM bridge); so that every count
    // there is ended by exactly one report.
    uint8_t counted;
    // From the acceptance of a configuration to the line up report or the
    // first teardown step: a program that ends now fails the activation.
    uint8_t activating;

    tDhcpClientRecord dhcp[NOF_DHCP_CLIENTS];
    uint32_t capture_context; // 0 WAN, 1 LAN
    uint32_t dhcp_client;     // current DHCP client

    char lease_file[LMC_PATH_LEN];
    char pppd_log_last[LMC_PATH_LEN];
    char pppd_log[LMC_PATH_LEN];
    char ppp_options[LMC_PATH_LEN];
    char capture_wan_last[LMC_PATH_LEN];
    char capture_lan_last[LMC_PATH_LEN];
    char capture_wan[LMC_PATH_LEN];
    char capture_lan[LMC_PATH_LEN];
    char directory[LMC_PATH_LEN];

    // Interface plan.
    uint32_t dhcp_if[NOF_DHCP_CLIENTS];
    uint32_t capture_if[2];
    uint32_t pppoe_if;
    uint32_t counter_if[NOF_COUNTER_IFS];

    // Progress flags.
    uint8_t init_if_up_done;
    uint8_t ipmasq_done;
    uint8_t wan_alias_done;
    uint8_t fall_back_pending;
    uint8_t pre_up_done;
    uint8_t bound[NOF_DHCP_CLIENTS];
    uint8_t capture_running[2];
    uint8_t mdi_running[2];
    // Set from an MDI start until the capture task answers its request.
    uint8_t mdi_pending;
    // The MDI start waits for a file capture's end, which sends it.
    uint8_t mdi_start_waits;
    uint8_t ppp_link_up;
    uint8_t ppp_link_was_up;
    uint8_t padi_without_pado;
    uint8_t pado_timeout;
    uint8_t pads_timeout;
    uint8_t atm_started;
    uint8_t clear_done;
    uint8_t seen_263;
    uint8_t seen_260;
    uint8_t ip_down_seen;
    uint8_t wan_alias; // a WAN address alias is added once the link is up

    // PPP link data (LC-pppd-ip-up).
    uint8_t ppp_local[4];
    uint8_t ppp_remote[4];
    uint8_t ppp_dns1[4];
    uint8_t ppp_dns2[4];

    // Supervised programs.
    tProgramIds dhcpc[NOF_DHCP_CLIENTS];
    tProgramIds pppd; // pppd or pptp
    tProgramIds br2684[NOF_PVCS];
    uint8_t pvc_index;
    tProgramIds atmarpd;
    tProgramIds udhcpd;
    tProgramIds init_if;
    uint32_t init_if_phase;
    tProgramIds ipmasq;
    tProgramIds renew_gw;
    tProgramIds clear_stat;
    tProgramIds wan_ip_alias;
    tProgramIds dnsproxy;
    tProgramIds igmpproxy;

    // The MDI request of test_ctrl (MSG_MDI_START body bytes 0-9 as they
    // came) and its tCtrl, which addresses the results.
    uint8_t mdi_request[MDI_REQUEST_LEN];
    uint8_t mdi_ctrl[3];

    // Configuration as received (little-endian fields).
    uint8_t config[LINE_CONFIG_LEN];
    uint8_t config_ext[LINE_CONFIG_EXT_LEN];
    // A configuration that came while the line ran: the running line keeps
    // the one it came up with, which its teardown needs; this one becomes
    // the stored configuration when the line's final report is built.
    uint8_t next_config[LINE_CONFIG_LEN];
    uint8_t next_config_kept;
    uint8_t status[LINE_STATUS_LEN];

    tTimerId timer;
    uint8_t timer_running;
    tTimerId renew_gw_timer;
    uint8_t renew_gw_timer_running;
    tTimerId counter_timer;
    uint8_t counter_timer_running;
    tTimerId xdsl_poll_timer;
    uint8_t xdsl_poll_timer_running;
    int16_t sdrv2_fd;

    tVoipLine voip;
};

extern line_mode_data tLineMode[NOF_LINE_MODES];
extern line_mode_data* pLineMode;
extern uint8_t bErrorLineModeID;
extern char a1cLastLanEthAddr[18];
extern tMsg* pLmcMsg;
extern uint8_t boReleaseLmcMsg;

// Records and intake.
void lmc_init();
void lmc_main_loop();
// One turn of the main loop: the next message of the queue, dispatched,
// when one comes within the time (-1: no limit); false when none did.
bool serve_line_mode_ctrl(int timeout_ms);
void lmc_dispatch_msg();
bool lmc_select_line_mode(uint8_t id);
void lmc_store_line_config(const uint8_t* body);
void lmc_store_line_config(line_mode_data* lm, const uint8_t* body);
void lmc_store_line_config_ext(const uint8_t* body);
void lmc_reset_line_mode();
uint8_t line_mode_id_of(const line_mode_data* lm);
bool lmc_body_holds(size_t len);
// Sends the message in hand on to the controller as it stands; one longer
// than a controller frame would end drv_comm and is dropped with a report.
void lmc_relay_to_controller();

// Configuration fields of the current record.
uint8_t cfg_byte(uint16_t offset);
uint16_t cfg_u16(uint16_t offset);
uint32_t cfg_u32(uint16_t offset);
const uint8_t* cfg_addr(uint16_t offset);
bool cfg_addr_set(uint16_t offset);
uint8_t ext_byte(uint16_t offset);
uint16_t ext_u16(uint16_t offset);
// Text of a fixed-size field, bounded by the field when it holds no NUL.
std::string cfg_text(uint16_t offset, uint16_t len);
std::string addr_text(const uint8_t* addr);
const char* interface_name(uint32_t id);
bool lan_vlan_on();
bool wan_vlan_on();

// Validation.
bool lmc_prepare_line_mode();
bool lmc_validate_line_config();
// True when the text can stand in a configuration file line: no quote,
// backslash or control character.
bool lmc_text_is_safe(const std::string& text);

// The files of an accepted configuration: the line mode's directory, what
// an earlier run left there, and the resolver file.
void lmc_prepare_line_files();
