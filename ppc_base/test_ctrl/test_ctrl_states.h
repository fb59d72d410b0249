// The record states and the state and start tables; each test family's
// start, its state handlers and what the family's files share.
#pragma once

#include "test_ctrl_records.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

// Record states: the index into a1fnTestState.
enum tTestState : uint32_t {
    TEST_IDLE = 0,              // created, waiting for its start
    PING_RUNNING = 1,           // ping running
    PING_ENDING = 2,            // ping ended its run, waiting for the program to exit
    PING_KILLING = 3,           // ping being stopped
    TRACEROUTE_RUNNING = 4,     // traceroute running
    TRACEROUTE_ENDING = 5,      // traceroute finished, waiting for the program to exit
    TRACEROUTE_KILLING = 6,     // traceroute being stopped
    UP_DOWNLOAD_RUNNING = 7,    // transfer running
    UP_DOWNLOAD_ENDING = 8,     // transfer finished, waiting for the program to exit
    UP_DOWNLOAD_KILLING = 9,    // transfer program being stopped
    ATM_PING_RUNNING = 10,      // ATM loopback ping running in oam_task
    VPI_VCI_SCANNING = 11,      // VPI/VCI scan running
    HOLD_TEST_RUNNING = 12,     // hold test waiting for its stop
    FTP_SERVER_RUNNING = 13,    // FTP server running
    FTP_SERVER_KILLING = 14,    // FTP server being stopped
    ATM_BERT_RUNNING = 15,      // ATM bit error test running in atm_bert
    VOIP_WAIT = 16,             // VoIP wait test waiting for a call
    VOIP_CALL = 17,             // VoIP call running
    VOIP_PREPARE = 18,          // VoIP call test waiting for line_mode_ctrl's dial reply
    IP_TV_RUNNING = 19,         // IP-TV test running
    IP_TV_ENDING = 20,          // IP-TV player being stopped
    IP_TV_KILLING = 21,         // IP-TV player being killed
    IP_TV_SCAN_RUNNING = 22,    // IP-TV channel scan running
    IP_TV_SCAN_ENDING = 23,     // scan player being stopped
    IP_TV_SCAN_KILLING = 24,    // scan player being killed
    MDI_RUNNING = 25,           // MDI test
    DMT_RUNNING = 26,           // tonescan running
    DMT_KILLING = 27,           // tonescan being stopped
    NOF_TEST_STATES = 28,
};

// State and start tables.
extern const std::array<void (*)(), NOF_TEST_STATES> a1fnTestState;
struct tTestStartRow {
    void (*start)();
    uint8_t starts_test;     // 0: the start does nothing, so nothing is counted
    uint16_t parameters_len; // the bytes of the parameter area that the type reads
};
extern const std::array<tTestStartRow, NOF_TEST_TYPES> a1fnTestStart;
void state_test_idle();
void start_test_from_msg();
void start_ext_test_from_msg();

// Ping and traceroute.
void start_ping_test();
void start_traceroute_test();
void state_ping_running();
void state_ping_ending();
void state_ping_killing();
void state_traceroute_running();
void state_traceroute_ending();
void state_traceroute_killing();
// Host argument of both programs; false when it must not be used.
bool host_argument(std::string* host);
// Four dot-separated decimal numbers at the start of text: the length they
// take, 0 when the text does not start so.
size_t dotted_numbers(const char* text, unsigned long (&parts)[4]);

// Transfers, FTP server and hold test.
void start_up_download_test();
void state_up_download_running();
void state_up_download_ending();
void state_up_download_killing();
void start_ftp_server_test();
void state_ftp_server_running();
void state_ftp_server_killing();
void start_hold_test();
void state_hold_test_running();

// VoIP call and wait tests.
void start_voip_call_test();
void start_voip_wait_test();
void state_voip_wait();
void state_voip_call();
void state_voip_prepare();
// A 129 while a VoIP test runs is turned away: hangup to the voice program
// with the new record's tCtrl, the new record deleted, nothing reported.
bool ext_start_refused_for_voip_test();
void start_jitterbuffer_emulator();
void stop_jitterbuffer_emulator();
// VoIP call statistics and voice quality.
void reset_voip_statistics();
void msg_voip_rtp_statistics_rcvd();
// The store of 136 and the figures of 198: false when the message is too
// short to be taken.
bool msg_voip_call_summary_rcvd();
bool msg_voip_interval_rcvd();
void evaluate_voip_call();
// ATM loopback ping and VPI/VCI scan through oam_task.
void start_atm_ping_test();
void start_vpi_vci_scanning_test();
void state_atm_ping_running();
void state_vpi_vci_scanning();
// 238 to oam_task with the channels of the ping or of one scan step.
struct tAtmChannel {
    uint32_t vci;
    uint32_t vpi;
    uint8_t code;
    uint32_t cells;
};
void send_msg_atm_ping_request_channels(uint16_t cell_timeout_ms, const tAtmChannel* channels, uint32_t count);
void send_msg_atm_ping_stop();
// 240's cause into ok and the result code.
void evaluate_atm_ping_cause(uint32_t cause);
// A stop: 239 and the watchdog that ends the test should oam_task not answer.
void atm_loopback_stop_rcvd();
extern const uint8_t a1cOamLoopbackCode[4];

// ATM bit error rate test in atm_bert.
void start_atm_bert_test();
void state_atm_bert_running();

// MDI test through line_mode_ctrl and the capture worker.
void start_mdi_test();
void state_mdi_running();

// IP-TV test and channel scan with the player in slot 10.
void start_ip_tv_test();
void state_ip_tv_running();
void state_ip_tv_ending();
void state_ip_tv_killing();
void start_ip_tv_scan_test();
void state_ip_tv_scan_running();
void state_ip_tv_scan_ending();
void state_ip_tv_scan_killing();
// The kernel's IGMP version before a player joins a group.
void force_igmp_version(uint8_t version);
// A message with a body of that length and the test's tCtrl to the player.
void send_msg_to_player(uint16_t type, const uint8_t* body, uint16_t len);
void send_msg_ip_tv_stop();
// The IP-TV test's statistics and its reports to the controller. The
// message being handled holds the fields up to the label (117) or the valid
// byte (116).
void msg_ip_tv_statistics_rcvd();
void msg_ip_tv_zap_time_rcvd();
void send_ip_tv_report_msgs();
void send_ip_tv_final_msgs();

// DMT line qualification test (tonescan).
void start_dmt_line_qualification_test();
void state_dmt_running();
void state_dmt_killing();
