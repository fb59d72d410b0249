// The VoIP line of a line mode: the voice driver (ins.voip, rm.voip), the
// STUN lookup (natprobe), asterisk with its files, and the machine that
// runs them in a record's tVoipLine.
#pragma once

#include <cstdint>
#include <string>

// VoIP states.
enum tVoipState : uint32_t {
    VOIP_IDLE = 0,            // no VoIP line: every VoIP message is ignored
    VOIP_DRIVER_LOADING = 1,  // ins.voip runs
    VOIP_STUN_RUNNING = 2,    // natprobe looks up the public address
    VOIP_STUN_STOPPING = 3,   // natprobe being killed
    VOIP_SIP_STARTING = 4,    // asterisk runs, its registration awaited
    VOIP_SIP_STOPPING = 5,    // asterisk being stopped
    VOIP_DRIVER_UNLOADING = 6, // rm.voip runs, or an ins.voip that still runs
    VOIP_LINE_UP = 7,         // VoIP line reported up
    NOF_VOIP_STATES = 8,
};

// Kinds of the VoIP timer.
enum : uint16_t {
    VT_STOP = 1,          // 10 s
    VT_REGISTRATION = 9,  // 30 s
    VT_STUN = 10,         // 8 s
    VT_DRIVER = 15,       // 25 s: a driver script, or asterisk's stop
    VT_LINE_STOP = 18,    // 5 s: asterisk's own unregistering stop
};

// Body of MSG_VOIP_LINE_CONFIG (91).
enum : uint16_t {
    VC_LINE_KIND = 0,
    VC_SIP_USER = 1,
    VC_SIP_USER_LEN = 50,
    VC_PASSWORD = 51,
    VC_PASSWORD_LEN = 20,
    VC_CALLER_ID = 71,
    VC_CALLER_ID_LEN = 50,
    VC_ANSWER_MODE = 121,
    VC_SILENCE = 122,
    VC_JB_FIXED = 123,
    VC_JB_MIN = 125,
    VC_JB_MAX = 127,
    VC_JB_FOURTH = 129,
    VC_JB_MODE = 131,
    VC_CODECS = 132,
    VC_NOF_CODECS = 8,
};

// Body of MSG_VOIP_LINE_ACTIVATE (92).
enum : uint16_t {
    VA_ACCOUNT = 0,
    VA_REGISTRAR = 1,
    VA_HOST_LEN = 50,
    VA_PROXY_ON = 51,
    VA_PROXY = 52,
    VA_PROXY_PORT = 102,
    VA_USER_AGENT = 104,
    VA_USER_AGENT_LEN = 20,
    VA_REALM = 124,
    VA_REALM_LEN = 30,
    VA_BIND_PORT = 154,
    VA_REGISTRAR_PORT = 156,
    VA_STUN_ON = 158,
    VA_STUN_SERVER = 159,
    VA_AUTH_USER = 209,
    VA_AUTH_USER_LEN = 50,
    VA_QUALIFY = 259,
    VA_EXPIRY = 260,
    VA_DTMF_MODE = 262,
    VA_REMOVE_BINDINGS = 263,
    VA_TOS = 264,
};

void lmc_voip_line_config();
void lmc_voip_line_activate();
void lmc_voip_line_deactivate();
void lmc_voip_line_dispatch();
void lmc_voip_teardown_next();
void lmc_report_voip_status(uint8_t cause);
// LC-voip-line-activate: a canned configuration (91) in place of the text
// command (voip_test_config.cpp).
void lmc_test_voip_line_activate();
// The line-mode teardown's VoIP step: true while the VoIP line of the
// record still has something to stop (the teardown then waits for it).
bool lmc_voip_teardown_step();

// Its programs (voip_programs.cpp).
void lmc_start_ins_vinetic();
void lmc_start_rm_vinetic();
void lmc_start_stun_client();
void lmc_stop_stun_client();
void lmc_start_voip_line();

// Stored fields (voip_files.cpp).
std::string voip_config_text(uint16_t offset, uint16_t len);
std::string voip_activate_text(uint16_t offset, uint16_t len);
uint16_t voip_activate_u16(uint16_t offset);
bool voip_account();
std::string voip_extension();
// True when every text of 91 and 92 that goes into asterisk's files can
// stand there (nothing that starts a line, an option, a field or an
// application of its own), and the STUN server is a plain host name.
bool voip_texts_are_safe();
bool voip_dial_target_is_safe(const std::string& target);

// asterisk's files (voip_files.cpp).
void create_voip_line_option_files();
void lmc_write_user_dial_conf();
