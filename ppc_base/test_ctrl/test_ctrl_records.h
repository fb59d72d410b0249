// test_ctrl's records: one per (line-mode id, test id); one message and
// one record are handled at a time (pTestCtrlMsg, pTestCtrlData). The test
// types, the work fields of each test family, the dispatcher's operations
// and the results.
#pragma once

#include "helpers.h"
#include "messages.h"
#include "timer.h"

#include <cstddef>
#include <cstdint>
#include <sys/types.h>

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
    uint64_t program_start_time; // of program_pid, taken with it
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
uint8_t line_mode_id_of(const test_ctrl_data* data);
uint8_t test_id_of(const test_ctrl_data* data);
// True when the message is at least len bytes long; else it is reported.
bool body_holds(size_t len);

// Results.
void finish_test(uint8_t result_code);
void finish_test_keep_data();
void send_msg_test_result();
void send_msg_test_start_refused(uint8_t code);
void send_msg_ext_test_start_refused(uint8_t code);
void send_msg_test_stop_refused(uint8_t code);
