// line_mode_ctrl's records and the operations its files share. Two
// line-mode records, one per line-mode id; every handler works on the
// current one (pLineMode), which each message selects anew, and on the
// message being handled (pLmcMsg).
#pragma once

#include "messages.h"
#include "timer.h"

#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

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

// Main states: the waiting points of the activation and the teardown.
enum tLineModeState : uint32_t {
    LM_IDLE = 0,                  // no line mode
    LM_BR2684_STARTING = 1,       // brctl2684 started, awaiting its start report
    LM_BR2684_STOPPING = 2,       // brctl2684 being stopped
    LM_XDSL_STARTING = 3,         // ATM start asked of xdsl_ctrl, awaiting the link
    LM_STATE_4 = 4,               // not used: no step enters it
    LM_XDSL_STOPPING = 5,         // ATM stop asked, awaiting 260 and 263
    LM_PPP_RUNNING = 6,           // pppd or pptp running, the link not yet up or held
    LM_PPPD_STOPPING = 7,         // pppd or pptp being stopped
    LM_ATMARPD_STARTING = 8,      // atmarpd started, awaiting its start report
    LM_ATMARPD_STOPPING = 9,      // atmarpd being stopped
    LM_DHCPC_RUNNING = 10,        // DHCP client awaiting its lease
    LM_DHCPC_RELEASING = 11,      // a bound DHCP client releasing its lease
    LM_DHCPC_STOPPING = 12,       // DHCP client being stopped
    LM_CAPTURE_STARTING = 13,     // capture requested of the capture task
    LM_CAPTURE_STOPPING = 14,     // capture stop requested
    LM_DHCPD_STARTING = 15,       // udhcpd started, awaiting its start report
    LM_DHCPD_STOPPING = 16,       // udhcpd being stopped
    LM_INIT_IF_RUNNING = 17,      // init_if running (any phase)
    LM_INIT_IF_AWAITING_END = 18, // teardown waits for a running init_if before DOWN
    LM_IPMASQ_RUNNING = 19,       // ipmasq START or STOP running
    LM_WAN_IP_ALIAS_RUNNING = 20, // wan_ip_alias START or STOP running
    LM_WAN_IP_ALIAS_AWAITING_END = 21, // teardown waits for a running wan_ip_alias before STOP
    LM_RENEW_GW_AWAITING_END = 22,     // teardown waits for renew_gw
    LM_CLEAR_STAT_RUNNING = 23,   // clear_dev_stat running, the teardown's last step
    LM_DNSPROXY_STARTING = 24,    // dnsproxy started, awaiting its start report
    LM_DNSPROXY_STOPPING = 25,    // dnsproxy being stopped
    LM_IGMPPROXY_DELAY = 26,      // the pause before igmpproxy
    LM_IGMPPROXY_STARTING = 27,   // igmpproxy started, awaiting its start report
    LM_IGMPPROXY_STOPPING = 28,   // igmpproxy being stopped
    LM_LINE_UP = 29,              // line reported up
    NOF_LINE_MODE_STATES = 30,
};

// Kinds of the main step timer: the high half of its user id.
enum : uint16_t {
    LMT_SCRIPT_OR_STOP = 1, // 10 s
    LMT_BR2684 = 2,         // 4 s
    LMT_PPP = 3,            // 40 s
    LMT_LEASE_WAIT = 4,     // the DHCP client's lease wait
    LMT_DHCPD = 5,          // 3 s
    LMT_PPP_HOLD = 6,       // the PPP hold time
    LMT_ATMARPD = 7,        // 2 s
    LMT_DNSPROXY = 8,       // 3 s
    LMT_IGMPPROXY = 13,     // 3 s
    LMT_IGMPPROXY_DELAY = 21, // 2 s
    LMT_COUNTERS = 98,      // the counter report: 100 ms, then every second
    LMT_RENEW_GW = 99,      // the renew_gw timer, 4 s
};

// Program modes of ipmasq and wan_ip_alias, phases of init_if.
enum : uint8_t {
    MODE_START = 0,
    MODE_STOP = 1,
    PHASE_PRE_UP = 0,
    PHASE_UP_MAC = 1,
    PHASE_UP = 2,
    PHASE_DOWN = 3,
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
    // is passed on, cleared when the final report is; so that every count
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
    uint8_t mdi_pending;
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
void lmc_dispatch_msg();
bool lmc_select_line_mode(uint8_t id);
void lmc_store_line_config(const uint8_t* body);
void lmc_store_line_config_ext(const uint8_t* body);
void lmc_reset_line_mode();
uint8_t line_mode_id_of(const line_mode_data* lm);
bool lmc_body_holds(size_t len);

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

// Timers.
void lmc_start_timer(uint16_t kind, uint32_t seconds);
void lmc_stop_timer();
bool lmc_is_main_timer_msg();
void lmc_start_renew_gw_timer();
void lmc_stop_renew_gw_timer();
bool lmc_is_renew_gw_timer_msg();
void lmc_start_voip_timer(uint16_t kind, uint32_t seconds);
void lmc_stop_voip_timer();
bool lmc_is_voip_timer_msg();

// Reports.
void lmc_report_line_status(uint8_t cause);
// A report built for the record goes out: to common_ctrl while it counts
// the record, then to the controller (freed by the send).
void lmc_send_line_status(line_mode_data* lm, tMsg** msg);
// The configuration goes on to common_ctrl, which counts the record as
// active, unless it does so already.
void lmc_pass_line_config();
void lmc_refuse_line_config(uint8_t line_mode_id, uint8_t cause);
// Refuses the configuration in hand when the record's line runs.
bool lmc_line_config_refused_while_running();
void lmc_send_to_controller(uint16_t type, const uint8_t* body, uint16_t len);
void lmc_line_up();
void lmc_set_cause(uint8_t cause);

// Main state machine.
void lmc_line_mode_dispatch();
void kill_timer_expiry_rcvd();
void lmc_stop_timeout(uint8_t cause, const char* text);
extern void (*const a1fnLineModeState[NOF_LINE_MODE_STATES])();
// What every state does with a message it does not list.
void lmc_unlisted_msg_rcvd();
// A program of the line mode has ended where nothing awaited its end.
void lmc_program_lost();
// The expiry of a stop's timer: a supervisor that has gone without its
// reports stopped nothing that is left, and `go_on` continues; otherwise
// the stop timed out.
void lmc_stop_expired(tProgramIds* ids, uint8_t cause, const char* text, void (*go_on)());
uint16_t lmc_expired_kind();
// Each state's handler.
void state_br2684_starting();
void state_br2684_stopping();
void state_xdsl_starting();
void state_xdsl_stopping();
void state_ppp_running();
void state_pppd_stopping();
void state_atmarpd_starting();
void state_atmarpd_stopping();
void state_dhcpc_running();
void state_dhcpc_releasing();
void state_dhcpc_stopping();
void state_dhcpd_starting();
void state_dhcpd_stopping();
void state_init_if_running();
void state_init_if_awaiting_end();
void state_ipmasq_running();
void state_wan_ip_alias_running();
void state_wan_ip_alias_awaiting_end();
void state_renew_gw_awaiting_end();
void state_clear_stat_running();
void state_dnsproxy_starting();
void state_dnsproxy_stopping();
void state_igmpproxy_delay();
void state_igmpproxy_starting();
void state_igmpproxy_stopping();
void state_line_up();
// pppd's end in states 6, 7 and 29: its exit report and its files.
void lmc_pppd_end(uint32_t status);

// Activation and teardown.
void lmc_activate_line_mode();
// The files of an accepted configuration: the line mode's directory, what
// an earlier run left there, and the resolver file.
void lmc_prepare_line_files();
void lmc_pre_up();
void lmc_run_atm_arp_commands();
void lmc_phy_setup();
void lmc_deactivate_line_mode();
void lmc_teardown_next();
void lmc_first_atm_step();
void lmc_next_after_br2684();
void lmc_next_after_atmarpd();
void lmc_next_after_lease();
void lmc_next_after_init_if(uint32_t phase);
void lmc_next_after_udhcpd();
void lmc_init_if_select();
void lmc_after_init_if();

// Capture requests (capture.cpp) and the step after the capture and the MDI
// requests (after_capture.cpp).
void lmc_start_capture();
void lmc_stop_capture();
void lmc_send_capture_start();
void lmc_send_mdi_capture_start();
void lmc_send_capture_stop();
void state_capture_starting();
void state_capture_stopping();
void lmc_capture_started_while_up();
void lmc_capture_ended_while_up();
void lmc_next_step_after_capture();
void lmc_mdi_capture_start();
void lmc_mdi_capture_stop();

// The ATM part of a line mode, asked of xdsl_ctrl (xdsl_requests.cpp).
void lmc_start_xdsl();
void lmc_stop_xdsl();
void lmc_stop_xdsl_poll();
bool lmc_is_xdsl_poll_timer_msg();
void lmc_request_xdsl_status();
void lmc_forward_xdsl_status();
void lmc_xdsl_status_rcvd();
void lmc_reset_xdsl_statistics();

// The default OAM-loopback bridge (oam_bridge.cpp). Once modemd has been
// ready, every final report waits for the bridge to come back.
extern uint8_t boOamLoopback;
void lmc_init_oam_bridge();
bool lmc_oam_bridge_idle();
void lmc_cancel_activation_after_bridge();
bool lmc_is_oam_timer_msg();
void lmc_oam_loopback_dispatch();
void msg_xdsl_ctrl_ready_rcvd();
// Stops the bridge for the current record's activation, which runs again
// when the bridge has ended.
void lmc_stop_oam_bridge();
// True when the report is now the bridge's to send (it restarts for it).
bool lmc_hold_line_status(line_mode_data* lm, tMsg** msg);

// Interface counters (if_statistics.cpp).
void lmc_start_counters();
void lmc_start_counter_timer(uint32_t ms);
void lmc_stop_counter_timer();
bool lmc_is_counter_timer_msg();
void lmc_statistics_tick();
void lmc_send_if_statistics();

// Supervised programs.
void lmc_start_br2684(uint8_t pvc, uint8_t vpi, uint16_t vci, uint8_t encaps);
void lmc_stop_br2684(uint8_t pvc);
void lmc_start_atmarpd();
void lmc_stop_atmarpd();
void lmc_run_init_if(uint32_t phase);
void lmc_run_ipmasq(uint32_t mode);
void lmc_run_wan_ip_alias(uint32_t mode);
void lmc_run_renew_gw();
void lmc_take_back_late_ipmasq_start();
void lmc_start_dhcpc();
void lmc_stop_dhcpc();
void lmc_write_udhcpd_conf();
void lmc_stop_dhcpd();
void lmc_start_pppd();
void lmc_start_pptp();
void lmc_stop_pppd();
void lmc_start_clear_stat();
void lmc_write_dnsproxy_conf();
void lmc_stop_dnsproxy();
void lmc_igmpproxy_delay();
void start_igmpproxy_ctrl_process();
void lmc_stop_igmpproxy();
void lmc_ipmasq_result(uint32_t mode, uint32_t status);

// The started and ended messages of the programs: the pid of a started
// message is taken only when it is the child of that program's supervisor;
// an ended message counts only when its supervisor has ended with it.
bool lmc_program_started(tProgramIds* ids, size_t pid_offset);
bool lmc_program_ended(tProgramIds* ids);
void lmc_started_while_stopping(tProgramIds* ids, size_t pid_offset, int sig);
void lmc_signal_program(const tProgramIds& ids, int sig);
bool lmc_program_runs(const tProgramIds& ids);
uint32_t lmc_ended_status(size_t offset);
bool exited_normally(uint32_t status);
uint8_t exit_code_of(uint32_t status);

// Argument vectors (program_args.cpp).
std::vector<std::string> br2684_argv(uint8_t pvc, uint8_t vpi, uint16_t vci, uint8_t encaps);
std::vector<std::string> init_if_argv(uint32_t phase);
std::vector<std::string> ipmasq_argv(uint32_t mode);
std::vector<std::string> wan_ip_alias_argv(uint32_t mode);
std::vector<std::string> renew_gw_argv();
std::vector<std::string> udhcpc_argv();
std::vector<std::string> pppd_argv();
std::vector<std::string> pptp_argv();
// A DHCP client option text of the extended configuration.
std::string dhcp_option_text(uint16_t offset);

// Configuration files (config_files.cpp).
void lmc_write_ppp_options();
void lmc_remove_ppp_secrets();
void lmc_append_resolv_conf(const uint8_t* addr1, const uint8_t* addr2);
void lmc_remove_resolv_conf_entries(const uint8_t* addr1, const uint8_t* addr2);
void lmc_write_udhcpd_file();
void lmc_write_dnsproxy_file();
void lmc_write_igmpproxy_conf();
