// test_ctrl's records, tables and the operations its files share. One
// record per (line-mode id, test id); one message and one record are
// handled at a time (pTestCtrlMsg, pTestCtrlData).
#pragma once

#include "helpers.h"
#include "messages.h"
#include "timer.h"

#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

#define TEST_CTRL_SRC "../ppc_base/source/test_ctrl"

constexpr uint8_t NOF_LINE_MODE_IDS = 2;
constexpr uint8_t NOF_TEST_IDS = 8;
constexpr uint8_t FIRST_POOL_TEST_ID = 4;
constexpr uint8_t LAST_POOL_TEST_ID = 7;
constexpr uint8_t TEST_ROUTING_CLASS = 2;
constexpr uint16_t TEST_PARAMETERS_LEN = 216;
constexpr uint16_t TEST_START_BODY_LEN = 1 + TEST_PARAMETERS_LEN;

// Test types: body byte 0 of 9 and 129.
enum tTestType : uint8_t {
    TEST_NONE_0 = 0,
    TEST_NONE_1 = 1,
    TEST_PING = 2,
    TEST_TRACEROUTE = 3,
    TEST_DOWNLOAD_4 = 4,
    TEST_ATM_PING = 5,
    TEST_VPI_VCI_SCAN = 6,
    TEST_HOLD = 7,
    TEST_DOWNLOAD_8 = 8,
    TEST_FTP_SERVER = 9,
    TEST_ATM_BERT = 10,
    TEST_VOIP_CALL = 11,
    TEST_VOIP_WAIT = 12,
    TEST_HTTP_DOWNLOAD = 13,
    TEST_FTP_UPLOAD = 14,
    TEST_FTP_DOWNLOAD = 15,
    TEST_IP_TV = 16,
    TEST_IP_TV_SCAN = 17,
    TEST_MDI = 18,
    TEST_RETIRED_19 = 19,
    TEST_NONE_20 = 20,
    TEST_NONE_21 = 21,
    TEST_DMT_LINE_QUALIFICATION = 22,
    NOF_TEST_TYPES = 23,
};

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

// Test timer kinds: the high half of the timer's user id.
enum : uint16_t {
    TIMER_KIND_PING = 1,
    TIMER_KIND_TRACEROUTE = 2,
    TIMER_KIND_DOWNLOAD = 3,
    TIMER_KIND_GRACE = 5,
    TIMER_KIND_KILL = 6,
    TIMER_KIND_UPLOAD = 7,
    TIMER_KIND_IP_TV_START = 8,   // the player has not reported ready yet
    TIMER_KIND_IP_TV_CHANNEL = 9, // a scanned channel's dwell
    TIMER_KIND_MDI = 10,
};

// A stopped ATM ping or scan waits this long for oam_task's end report.
constexpr uint32_t ATM_STOP_WATCHDOG_S = 10;

// Byte offsets of the ping and traceroute parameters, relative to the
// parameter area (start message body offset - 1).
enum : uint16_t {
    PAR_HOST_FORM = 0,
    PAR_HOST = 1,
    PAR_HOST_LEN = 50,
};

struct tPingArea {
    uint32_t count; // 0: runs until stopped
    uint16_t interval_ms;
    uint16_t size;
    uint8_t pmtu_mode;
};

struct tTracerouteArea {
    uint16_t max_hops;
    uint16_t probes;
    uint16_t wait_ms;
    uint8_t hop_seen;
    uint8_t target_resolved;
    uint8_t target_reached;
    uint8_t target[4]; // last octet first
};

struct tUpDownloadArea {
    uint16_t repetitions; // runs asked for
    uint16_t repetition;  // the run under way, 1 for the first
    uint32_t size;        // of the file to send (upload)
    uint8_t connections;  // of axel (download)
    uint8_t transfer_complete;
};

// A VoIP call's flags and running figures. The sentinels tell the sources
// apart: 0xFFFF for the voice program's figures, 0xFFFE for the emulator's,
// 0xFE for the quality bytes.
struct tVoipStatistic {
    uint32_t sum;
    uint16_t last, minimum, maximum, average;
};

struct tVoipArea {
    uint8_t call_active;
    uint8_t call_ended;
    uint8_t call_end_cause;
    uint8_t interval_seen;
    uint8_t summary_pending;
    uint8_t finish_pending;
    uint8_t call_established; // a call was active during the test: its success
    uint8_t summary_evaluated; // a summary went out while the call was active
    uint8_t codec;
    uint32_t summary_packets;
    uint32_t packets_received;
    uint32_t summary_value_2;
    uint32_t intervals_with_packets;
    uint32_t jitter_sum;
    uint16_t jitter, jitter_average, jitter_minimum, jitter_maximum;
    uint16_t interval_loss_rate, interval_loss_rate_minimum, interval_loss_rate_maximum;
    uint16_t call_loss_rate;
    uint32_t lost_total;
    uint32_t buffer_events_total;
    uint32_t summary_value_3;
    uint8_t interval_r, interval_mos, minimum_mos, maximum_mos, best_case_mos;
    tVoipStatistic round_trip; // last: the last valid round-trip delay
    uint32_t round_trip_count;
    uint32_t report_count;
    tVoipStatistic statistic_y;
    tVoipStatistic statistic_x;
    uint8_t report_countdown;
    uint8_t fraction_lost;
    uint32_t window_lost, window_packets, window_jitter;
    uint32_t report_jitter;
    uint32_t cumulative_lost;
    uint16_t last_sequence_number;
};

struct tAtmPingArea {
    uint16_t cell_timeout_ms;
    uint8_t vpi;
    uint16_t vci;
    uint32_t cells;
    uint8_t kind; // loopback kind, 0 to 3
};

// Scan phases.
enum : uint32_t {
    SCAN_F4_PROBE = 1,   // F4 probe of the current VPI
    SCAN_F5_ANSWERED = 2, // F5 scan of a VPI that answered F4
    SCAN_F5_SILENT = 3,  // F5 scan of the VPIs that did not
};

struct tVpiVciScanArea {
    uint8_t first_vpi;
    uint8_t last_vpi;
    uint16_t first_vci;
    uint16_t last_vci;
    uint16_t cell_timeout_ms;
    uint32_t cells;
    uint8_t f5_reply_seen;
    uint8_t f4_reply_seen;
    uint8_t vpi_range_done;
    uint8_t vci_range_done;
    uint16_t vpi;
    uint16_t vci;
    uint8_t sent_reported;
    uint8_t reply_reported;
    uint32_t phase;
    uint8_t* vpi_map; // 256 bytes, 1 for a VPI that answered F4; absent until the first answer
};

// The MDI test's statistics since its start or the last reset, and the
// stream as the last result described it.
struct tMdiArea {
    uint32_t results;
    uint8_t address[4]; // last octet first
    uint16_t port;
    uint32_t ip_rate_min, ip_rate_max;
    uint64_t ip_rate_sum;
    uint8_t loss_counted;
    uint32_t total_packets, total_lost, total_cc_errors;
    uint32_t delay_factor_min, delay_factor_max;
    uint64_t delay_factor_sum;
    uint32_t lost_min, lost_max;
    uint32_t loss_ratio_min, loss_ratio_max; // per mille
    uint32_t cc_errors_min, cc_errors_max;
    uint8_t pid_count;
    uint8_t pids[32]; // 16 PIDs, low byte first
    char type_codes[16][4];
    char structure[48];
    uint8_t mpeg_ts;
};

// An IP-TV test's last statistics report and its running figures.
constexpr size_t IP_TV_COUNTER_BLOCK_LEN = 140;
constexpr size_t IP_TV_LABEL_LEN = 20;
struct tIpTvArea {
    uint8_t rating; // 0 no data, 1 good, 2 bad
    uint32_t extra_value_1;
    uint8_t extra_byte;
    uint32_t maximum_rate;
    uint32_t rate;
    uint32_t rate_counter;
    uint32_t extra_value_2;
    uint32_t previous_rate_counter;
    uint32_t stream_time_ms;
    uint32_t previous_stream_time_ms;
    uint16_t rated_value;
    uint16_t minimum_rated_value;
    uint32_t sum_of_rated_values;
    uint32_t count_of_rated_values;
    uint16_t maximum_rated_value;
    uint16_t last_zap_time;
    uint16_t mean_zap_time;
    uint32_t zap_count;
    uint16_t maximum_zap_time;
    uint16_t interval_ms;
    uint32_t good_time_ms;
    uint32_t bad_time_ms;
    uint32_t extra_counter;
    uint32_t progress_counter;
    uint32_t previous_progress_counter;
    uint16_t maximum_value_w;
    uint16_t value_w;
    uint32_t three_counters[3];
    uint8_t flag_byte;
    uint8_t counter_block[IP_TV_COUNTER_BLOCK_LEN]; // big-endian words, as received
    char label[IP_TV_LABEL_LEN];
    uint8_t final_flag;          // the final counters came while the player was being stopped
    uint8_t statistics_received; // a report came while running or ending
    uint8_t player_ready;
};

// A channel scan's position and zap-time figures; the channel list stays in
// the parameters.
struct tIpTvScanArea {
    tTimerId channel_timer;
    uint8_t channel_timer_running;
    uint8_t channel_index; // 1-based; 0 until the player is ready
    uint16_t minimum_zap_time;
    uint16_t maximum_zap_time;
    uint16_t mean_zap_time;
    uint16_t zap_count;
};

// Work fields of the running family; one family at a time uses them.
union tTestFamilyArea {
    tPingArea ping;
    tTracerouteArea traceroute;
    tUpDownloadArea up_download;
    tVoipArea voip;
    tAtmPingArea atm_ping;
    tVpiVciScanArea scan;
    tMdiArea mdi;
    tIpTvArea ip_tv;
    tIpTvScanArea ip_tv_scan;
};

struct test_ctrl_data {
    uint8_t address[3]; // tCtrl: routing class 2, line-mode id, test id
    uint32_t state;
    uint8_t test_type;
    uint8_t parameters[TEST_PARAMETERS_LEN]; // start message body bytes 1 to 216, as received
    uint8_t ok;
    uint8_t result_code;
    tTestFamilyArea family;
    uint8_t program_ended; // 0 only after a program could not be killed
    pid_t program_pid;     // from 81, trusted only as the supervisor's child
    pid_t supervisor_pid;
    uint8_t exit_info_valid;
    uint8_t exited_with_code;
    uint8_t exit_code;
    uint16_t transfer_value;
    uint8_t timeout; // supervision time in seconds
    uint8_t timer_running;
    tTimerId timer;
    uint8_t result_counted; // common_ctrl has had this test's result
};

struct tTestLine {
    test_ctrl_data* a1pTest[NOF_TEST_IDS];
    tByteIdPool pool;
    uint8_t pool_ring[LAST_POOL_TEST_ID - FIRST_POOL_TEST_ID + 1];
};

// From 91: fixed, minimum, maximum and adaptive nominal delay (ms), mode.
struct tJitterBufferCfgData {
    uint16_t values[4];
    uint16_t in_use; // the E-model's jitter-buffer delay; each 198 sets the emulator's
    uint8_t mode;
};

extern tTestLine a1tTestLine[NOF_LINE_MODE_IDS];
extern tMsg* pTestCtrlMsg;
extern test_ctrl_data* pTestCtrlData;
extern uint8_t boReleaseTestCtrlMsg;
extern tJitterBufferCfgData tJitterBufferCfg;
// The emulator's target from 199; one VoIP call test runs at a time, so the
// emulator and its settings are the task's.
struct tJitterbufferEmulatorCfgData {
    char address[50];
    uint16_t port;
    uint8_t event_payload_type;
};
extern tJitterbufferEmulatorCfgData tJitterbufferEmulatorCfg;
extern uint8_t boNoJitterbufferEmulator;
extern pid_t tPidOfJitterbufferEmulator;
extern pid_t tPidOfJitterbufferEmulatorCtrl;
extern uint8_t boEthIfaceUp;

// Records and dispatcher.
test_ctrl_data* create_test_ctrl_data(uint8_t line_mode_id, uint8_t test_id);
void delete_test_ctrl_data();
test_ctrl_data* get_test_ctrl_data();
void dispatch_test_ctrl_msg();
void forward_test_ctrl_msg(uint32_t dest);
void send_msg_copy(uint32_t dest, const tMsg* msg);
bool is_text_command(const char* command);
uint8_t line_mode_id_of(const test_ctrl_data* data);
uint8_t test_id_of(const test_ctrl_data* data);
// True when the message is at least len bytes long; else it is reported.
bool body_holds(size_t len);

// State and start tables.
extern void (*const a1fnTestState[NOF_TEST_STATES])();
struct tTestStartRow {
    void (*start)();
    uint8_t starts_test;     // 0: the start does nothing, so nothing is counted
    uint16_t parameters_len; // the bytes of the parameter area that the type reads
};
extern const tTestStartRow a1fnTestStart[NOF_TEST_TYPES];
void state_test_idle();
void start_test_from_msg();
void start_ext_test_from_msg();

// Results.
void finish_test(uint8_t result_code);
void finish_test_keep_data();
void send_msg_test_result();
void send_msg_test_start_refused(uint8_t code);
void send_msg_ext_test_start_refused(uint8_t code);
void send_msg_test_stop_refused(uint8_t code);

// Supervised test programs: a family's program, how it is stopped, and the
// states its run goes through after the running one.
struct tTestProgram {
    const char* ctrl_function;
    const char* supervisor_function;
    const char* program_function;
    int stop_signal;
    uint32_t kill_watchdog_s;
    uint32_t ending_state;  // the run is over, the program has to exit
    uint32_t killing_state; // the program has had its stop signal
    const char* cant_kill_text;
    uint8_t keep_output; // 1: the program writes to the task's standard output and error
};
void start_test_program(const tTestProgram& program, const std::vector<std::string>& argv);
// A time in ms as the programs take it: seconds with three decimals.
std::string seconds_argument(uint16_t ms);
bool msg_child_pid_rcvd();
void stop_test_program(const tTestProgram& program);
// True when the test's supervisor has gone and the test has been finished.
bool finish_test_of_gone_supervisor();
void kill_watchdog_expired(const tTestProgram& program);
// Takes an 82 that ends the test's program: the supervisor reaped, both
// pids cleared, program-ended and the exit information set (the exit code
// unconverted); false, with nothing changed, for any other 82.
bool program_exit_taken();
void msg_child_exit_rcvd();

// The states of a supervised run. A family's state handler takes the
// messages that are its own and passes every other one on here.
void start_program_supervision(uint16_t kind);
void await_program_exit(const tTestProgram& program);
void program_running_msg_rcvd(const tTestProgram& program);
void program_ending_msg_rcvd(const tTestProgram& program);
void program_killing_msg_rcvd(const tTestProgram& program);

// Test timer.
void start_test_timer(uint16_t kind, uint32_t seconds);
void stop_test_timer();
bool is_test_timer_msg();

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

// Text command "TC-test-start" in an idle record: a canned MDI test.
void msg_text_test_start_rcvd();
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
