// oam_task's context, the loopback service and the cell and record layouts
// its files share.
#pragma once

#include "cellgate_ioctl.h"
#include "messages.h"
#include "timer.h"

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <sys/types.h>

#define OAM_SRC "../ppc_base/source/oam"

constexpr uint16_t OAM_REPORT_DEST = 7; // system log, online debug text, standard error

// "Assertion failed (file: line)" with the errno text; the task goes on.
#define OAM_ASSERT_REPORT() error_report(OAM_REPORT_DEST, SEV_NOTE_ERRNO, "Assertion failed (%s: %d)\n", OAM_SRC, __LINE__)

constexpr size_t STAT_START_KEPT = 6; // body bytes of 258 kept

// Channel states.
enum : uint32_t {
    CHANNEL_IDLE = 0,      // done, or not started
    CHANNEL_WRITTEN = 1,   // cell written, waiting for the driver's confirmation
    CHANNEL_CONFIRMED = 2, // confirmed, waiting for the reply
    CHANNEL_REPLIED = 4,   // reply received
};

constexpr int NOF_CHANNELS = 2;

// Body of 238.
enum : size_t {
    PING_REQ_REPLY_SLOT = 0,
    PING_REQ_TIMEOUT = 4,
    PING_REQ_LOCATION_ID = 8,
    PING_REQ_SOURCE_ID = 24,
    PING_REQ_CHANNELS = 40,
    PING_REQ_CHANNEL = 44, // 13 bytes per channel
    CHANNEL_DESC_LEN = 13,
    DESC_VCI = 0,
    DESC_VPI = 4,
    DESC_PTI = 8,
    DESC_CELLS = 9,
    OAM_ID_LEN = 16,
};

// Body of 240: cause, channel count, 32 bytes per channel.
enum : size_t {
    PING_RESULT_CAUSE = 0,
    PING_RESULT_CHANNELS = 4,
    PING_RESULT_CHANNEL = 8,
    CHANNEL_RESULT_LEN = 32,
    RESULT_SENT = 0,
    RESULT_REPLIES = 4,
    RESULT_LOST = 8,
    RESULT_ELAPSED = 12,
    RESULT_MIN = 16,
    RESULT_AVERAGE = 20, // the sum of the reply delays while the loopback runs
    RESULT_MAX = 24,
};
constexpr uint16_t PING_RESULT_LEN = PING_RESULT_CHANNEL + NOF_CHANNELS * CHANNEL_RESULT_LEN;

// Causes of 240.
enum : uint32_t {
    PING_DONE = 0,
    PING_NOT_CONFIRMED = 1,
    PING_STOPPED = 2,
    PING_DRIVER_ERROR = 3,
};

// Status of 241.
enum : uint32_t {
    PROGRESS_CONFIRMED = 1,
    PROGRESS_REPLY = 2,
};

struct tOamChannel {
    uint32_t state;
    const uint8_t* descriptor; // the channel's 13 bytes in the request
    uint8_t* result;           // the channel's 32 bytes in the 240 being filled
    uint32_t cells_written;
    uint16_t index;
    tTimerId timer;
    timespec cell_time;
    timespec start_time;
};

struct tOamLoopbackPings {
    tMsg* request; // the held 238
    tMsg* result;  // the 240 being filled
    tOamChannel channel[NOF_CHANNELS];
};

// Records the driver's queue had no room for, oldest first: each send
// confirmation makes room for one. A burst of far-end requests within one
// confirmation delay has its answers waiting here.
constexpr uint32_t OAM_BACKLOG_RECORDS = 16;
struct tOamBacklog {
    uint8_t records[OAM_BACKLOG_RECORDS][OAM_RECORD_LEN];
    uint32_t first;
    uint32_t count;
};

struct tOamContext {
    int fds[2]; // the device or -1, then the end mark -1
    uint8_t started;
    pid_t poll_pid;
    uint8_t stat_ctrl[3];
    uint8_t stat_start[STAT_START_KEPT];
    tOamLoopbackPings loopback;
    tOamBacklog backlog;
};

extern tOamContext tOam;

inline int oam_device() { return tOam.fds[0]; }
inline uint32_t stat_requester() { return tOam.stat_start[0]; }

// A task of ctrlhost: the only slots that a message body may name for an
// answer.
bool is_task_slot(uint32_t slot);

// Cells and records (oam_cells.cpp).
struct tCellAddress {
    uint16_t vpi;
    uint16_t vci;
    uint8_t pti;
};
tCellAddress cell_address(const uint8_t* cell);
void put_cell_header(uint8_t* cell, uint8_t vpi, uint16_t vci, uint8_t pti);
// An F4 (VCI 3 or 4) or F5 (PTI 4 or 5) cell.
bool is_oam_cell(const uint8_t* cell);
// A fault-management loopback cell (payload byte 0 is 0x18), its loopback
// indication (not 0 in a request) and its four-byte correlation tag.
bool is_loopback_cell(const uint8_t* cell);
uint8_t loopback_indication(const uint8_t* cell);
const uint8_t* correlation_tag(const uint8_t* cell);
// A record of the type with the cell.
void put_record(uint8_t* record, uint32_t type, const uint8_t* cell);
// The loopback cell of channel c: cells_written is the count before this cell.
void build_loopback_cell(uint8_t* cell, const uint8_t* request_body, const uint8_t* descriptor, uint16_t c,
                         uint32_t cells_written);
// The far end's loopback request turned into its reply: indication 0, the
// CRC-10 bits cleared for the driver to fill.
void turn_into_reply(uint8_t* cell);
// A reply's delay counted into a channel's result (32 bytes, the average
// field holding the sum).
void count_reply(uint8_t* result, uint32_t delay_ms);
// 264's body (63 bytes) from the 124-byte statistics block.
void build_atm_statistics(uint8_t* body, const uint8_t* block);
constexpr uint16_t ATM_STATISTICS_LEN = 63;

// Device and statistics (oam_task.cpp, oam_statistics.cpp).
// Writes one record: 0 when the driver took it or it waits in the backlog
// for room in the driver's queue, -1 when it was dropped (the driver is
// busy, or the backlog full); any other failure ends the task.
int write_oam_record(const uint8_t* record);
// The waiting records go to the driver while it has room.
void write_oam_backlog();
void send_atm_statistics();

// Loopback service (oam_loopback.cpp).
void atm_ping_req_rcvd(tMsg** msg);
void atm_ping_stop_rcvd(const tMsg* msg);
void loopback_timer_rcvd(const tMsg* msg);
void device_record_rcvd(const uint8_t* record, size_t len);
// A 238 that is not served is answered at once with cause 3 and no
// channel result, so that its test does not wait for ever.
void refuse_atm_ping_req(const tMsg* msg);
// The running loopback ends with the cause: 240 to the reply slot.
void finish_loopback(uint32_t cause);
bool loopback_held();
