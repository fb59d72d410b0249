// The MDI analysis of a capture worker: one IP-TV stream (an MPEG transport
// stream over UDP, with or without RTP) is found, walked to its payload,
// monitored PID by PID and measured in one-second intervals; every interval
// goes to test_ctrl as MSG_MDI_RESULT. One analysis per worker process; all
// tables are fixed in size so that the packet path never allocates.
#pragma once

#include "capture_context.h"
#include "prot_headers.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <pthread.h>

constexpr int MAX_NOF_STREAMS_IDENTIFIED = 5;
constexpr int MDI_MAX_NUMBER_OF_PIDS = 16;
constexpr int MDI_REASSEMBLY_SLOTS = 32;
// Entry 0 holds the first fragment's frame, entries 1 to 16 the later ones.
constexpr int MDI_LATER_FRAGMENTS = 16;
constexpr size_t MDI_FRAGMENT_DATA = 1518;
constexpr size_t MDI_REASSEMBLY_BUFFER = 65536;
constexpr uint32_t MDI_INTERVAL_RECORDS = 8192;
constexpr size_t MDI_TS_PACKET = 188;
// 188-byte packets that a reassembled datagram can carry.
constexpr size_t MDI_MAX_TS_PACKETS = MDI_REASSEMBLY_BUFFER / MDI_TS_PACKET + 1;
constexpr size_t MDI_STRUCTURE_LEN = 48;
constexpr uint16_t MDI_LINKTYPE_COOKED = 113;

constexpr uint16_t MSG_MDI_RESULT_LEN = 185;

#define MDI_ERROR(format, ...)                                                                                      \
    printf("\033[31mERROR[%u|%s]:\033[0m\t" format "\n", unsigned(__LINE__), __func__ __VA_OPT__(, ) __VA_ARGS__)
#define MDI_WARNING(format, ...)                                                                                    \
    printf("\033[33mWARNING[%u|%s]:\033[0m\t" format "\n", unsigned(__LINE__), __func__ __VA_OPT__(, ) __VA_ARGS__)

// Structure flags of the current packet.
enum : uint16_t {
    MDI_COOKED = 1 << 0,
    MDI_ETH = 1 << 1,
    MDI_VLAN = 1 << 2,
    MDI_PPPOE = 1 << 3,
    MDI_IPV4 = 1 << 4,
    MDI_FRAGMENTED = 1 << 5,
    MDI_UDP = 1 << 6,
    MDI_RTP = 1 << 7,
    MDI_MPEG_TS = 1 << 8,
};

// The walk of the current packet, reset for every packet.
struct tMdiWalk {
    tProtFrame frame;   // the captured packet, or the reassembled datagram
    uint64_t arrival;   // time stamp in microseconds
    uint16_t extra;     // bytes by which the payload lies behind offset 42
    uint16_t ip_at;     // frame offsets of the IPv4 and UDP headers
    uint16_t udp_at;
    uint16_t flags;
    uint16_t rtp_at;    // frame offset of the RTP header when MDI_RTP
};

struct tMdiFragment {
    uint8_t data[MDI_FRAGMENT_DATA];
    uint16_t length;
    uint16_t offset;
};

struct tMdiReassembly {
    tMdiFragment fragments[1 + MDI_LATER_FRAGMENTS];
    uint16_t stored;
    uint16_t identification;
    uint16_t age;
    uint8_t in_use;
    uint32_t remaining;
    uint16_t udp_length;
    uint16_t extra; // the first fragment's walk offsets
    uint16_t ip_at;
    uint16_t udp_at;
};

struct tMdiPid {
    uint16_t pid;
    uint8_t last_cc;
    uint8_t duplicate_seen;
    uint8_t stream_type;
    char type_code[4];
};

struct tMdiPacket {
    uint16_t ip_id;
    uint16_t rtp_seq;
    uint32_t rtp_ts;
    uint64_t arrival;
    uint16_t ts_packets;
    uint16_t ts_payload;
    uint16_t udp_length;
    uint32_t offset;
    uint32_t wire_length;
};

struct tMdiInterval {
    uint32_t duration;
    uint32_t lost;
    uint32_t cc_errors;
    uint32_t packets;
    uint32_t wire_bytes;
    uint32_t media_bytes;
    uint32_t delay_factor;
    uint32_t number; // the interval counter when it closed
    // The stream's marks and PID table as they were at the close: the
    // packet path goes on changing the stream's own while the calculation
    // thread reports them.
    uint8_t rtp;
    uint8_t mpeg_ts;
    uint8_t pid_count;
    tMdiPid pids[MDI_MAX_NUMBER_OF_PIDS];
    tMdiPacket previous; // the last packet of the interval before
    // The last packet of this interval, recorded or not: the next interval's
    // previous packet, so that packets past a full buffer never look lost.
    tMdiPacket last;
    tMdiPacket records[MDI_INTERVAL_RECORDS];
};

struct tMdiStream {
    uint16_t port;
    uint8_t address[4]; // first octet first
    uint8_t rtp;
    uint8_t mpeg_ts;
    uint32_t search_packets;
    uint8_t loss_counted;
    uint16_t pmt_pid;
    uint16_t network_pid;
    uint16_t pcr_pid;
    uint8_t pid_count;
    uint16_t last_seq;
    char structure[MDI_STRUCTURE_LEN];
    tMdiPid pids[MDI_MAX_NUMBER_OF_PIDS];
    uint8_t current; // which buffer the packet path fills
    tMdiInterval buffers[2];
};

// The calculation thread's hand-over: it waits for a closed interval or the
// stop, and holds the mutex while it evaluates. A closed interval that it
// has not taken yet holds the next close back, so that none is skipped.
struct tMdiCalc {
    pthread_t thread;
    bool running;
    pthread_mutex_t mutex;
    pthread_cond_t cond;
    pthread_cond_t taken;
    bool ready;
    bool wake;
    bool stop;
};

struct tMdiAnalysis {
    const tCaptureWorkerPart* config;
    uint16_t link_type;
    tMdiWalk walk;
    // TS packets of the current packet, as frame offsets.
    uint16_t ts_count;
    uint32_t ts_at[MDI_MAX_TS_PACKETS];
    bool reassembly_used;
    tMdiReassembly slots[MDI_REASSEMBLY_SLOTS];
    uint8_t reassembled[MDI_REASSEMBLY_BUFFER];
    uint8_t nof_streams;
    uint8_t chosen;
    std::atomic<bool> stream_chosen;
    bool auto_banner_printed;
    bool manual_banner_printed;
    tMdiStream streams[MAX_NOF_STREAMS_IDENTIFIED];
    // Interval clock.
    uint64_t interval_start;
    uint64_t interval_end;
    int32_t last_difference;
    uint32_t interval_counter;
    bool restart = true; // set at the start: the first packet starts the clock
    tMdiCalc calc;
};

// The worker's one analysis.
extern tMdiAnalysis* mdi;

// An analysis whose tables are all zero on pages of a mapping of its own,
// which only become resident as the analysis writes them; nullptr when the
// mapping fails. mdi_analysis_free unmaps it (after mdi_test_stop).
tMdiAnalysis* mdi_analysis_new();
void mdi_analysis_free(tMdiAnalysis* a);

// Packet path (per captured packet; its result is not used).
int mdi_test(tMdiAnalysis& a, const tCaptureWorkerPart& config, uint64_t arrival_us, const tProtFrame& frame);
void mdi_set_pcap_datalink(tMdiAnalysis& a, int link_type);
// 0: the packet belongs to a candidate stream; non-zero: ignore it.
int mdi_parse_headers(tMdiAnalysis& a);
// True when the walked packet goes to the stream's address and port.
bool mdi_packet_is_of(const tMdiAnalysis& a, const tMdiStream& stream);
// 0: a datagram was completed and the walk now is on it.
int mdi_pkt_fragment_reassembly(tMdiAnalysis& a);

// Stream identification.
int mdi_identify_stream_automatically(tMdiAnalysis& a);
int mdi_identify_stream_manually(tMdiAnalysis& a);
void mdi_build_structure_string(const tMdiAnalysis& a, tMdiStream& stream);
int mdi_automatic_stream_scan_status(tMdiAnalysis& a, uint8_t line_mode_id, uint8_t test_id);

// PID monitoring.
void mdi_find_ts_packets(tMdiAnalysis& a, tMdiPacket& packet);
void mdi_monitor_pids(tMdiAnalysis& a, tMdiStream& stream, uint32_t* cc_errors);
void mdi_mon_set_new_pid(tMdiAnalysis& a, tMdiStream& stream, uint16_t index);
void mdi_set_pid_type_code(const tMdiStream& stream, tMdiPid& pid);

// Measurement.
void mdi_collect_packet(tMdiAnalysis& a, tMdiStream& stream);
// Evaluates the closed buffer of the chosen stream; true when the interval
// was reported.
bool mdi_evaluate_interval(tMdiAnalysis& a);
// MSG_MDI_RESULT to test_ctrl: an interval's result (its body filled by
// mdi_fill_result_body), or the no-stream form (valid 0).
void mdi_fill_result_body(uint8_t* body, const tMdiStream& stream, const tMdiInterval& interval);
void mdi_send_msg_mdi_result(const tMdiAnalysis& a, const tMdiStream& stream, const tMdiInterval& interval);
void mdi_send_msg_mdi_no_stream(const tMdiAnalysis& a, uint8_t line_mode_id, uint8_t test_id);

// Threads. mdi_test_init starts the calculation thread (0, or -1 when it
// could not be started); mdi_test_stop ends it and the join, from the main
// flow.
int mdi_test_init(tMdiAnalysis& a);
int mdi_test_stop(tMdiAnalysis& a);
// A helper thread with every signal blocked; 0, or -1 with the error shown.
int mdi_start_thread(pthread_t* thread, void* (*body)(void*), void* arg);

// Multicast join (manual mode), until the analysis has found its stream;
// group last octet first.
int mdi_join_mc_group_on_all_ifaces(tMdiAnalysis& a, const uint8_t* group, uint16_t port);
void vesko_change_igmp_version(uint8_t version);
// Ends the join thread (it may have ended already) and leaves the groups.
void mdi_join_stop();
