#include "common_ctrl.h"

#include "board_clock.h"
#include "board_path.h"
#include "byte_order.h"
#include "c161_comm.h"
#include "error_report.h"
#include "file_service.h"
#include "helpers.h"
#include "msg_types.h"
#include "processes.h"
#include "uboot_env.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

#define CC_SRC "../ppc_base/source/common_ctrl"

namespace {

constexpr uint16_t REPORT_ALL = REPORT_SYSLOG | REPORT_ONLINE | REPORT_STDERR;
constexpr uint16_t REPORT_LOG_STDERR = REPORT_SYSLOG | REPORT_STDERR;

// Message 15: what the controller learns of this build at start.
constexpr uint16_t APPL_STARTED_LEN = 17;
constexpr uint8_t QUR_ID = 5;
constexpr uint16_t LAST_MSG_ID = 265;
constexpr uint16_t LAST_XDSL_IND_COMMAND = 14;
constexpr uint8_t APPL_STARTED_CTRL2 = 8;

// Message 13: date, time, MAC address and the hardware byte.
constexpr size_t DATE_TIME_MAC_OFF = 5;
constexpr size_t DATE_TIME_HW_OFF = 15;
constexpr size_t DATE_TIME_LEN = 16;
constexpr int DATE_TIME_ACK_DELAY_MS = 100;

constexpr size_t ECHO_LEN = 4;
constexpr uint16_t SHUTDOWN_ACK_LEN = 4;

// Message 161.
enum : uint8_t {
    BEEP_DEST_NONE = 0,
    BEEP_DEST_SET = 1,
};

// /dev/sdrv1: one read gives eight records of 125 bytes; bit 0 of a
// record's first byte marks a change.
constexpr size_t SDRV_READ_MAX = 4096;
constexpr size_t SDRV_RECORDS = 8;
constexpr size_t SDRV_RECORD_LEN = 125;
constexpr uint8_t SDRV_CHANGED = 0x01;
constexpr size_t SDRV_RECORD_ETH_LINK = 6;
constexpr size_t SDRV_RECORD_VOIP = 7;

// While reads of /dev/sdrv1 fail, it is read again after a pause that
// doubles from the first to the longest; a good read ends the pauses.
constexpr int SDRV_RETRY_FIRST_MS = 10;
constexpr int SDRV_RETRY_MAX_MS = 1000;

// Bits of the link word of record 6.
constexpr uint32_t LINK_UP = 0x10;
constexpr uint32_t LINK_MODE_A = 0x4;
constexpr uint32_t LINK_MODE_B = 0x40;
constexpr uint32_t LINK_BIT_0 = 0x1;
constexpr uint32_t LINK_BIT_12 = 0x1000;
constexpr uint32_t LINK_BITS_13_14 = 0x6000;
// Byte 1 of message 153 by the two mode bits (A + 2 x B).
constexpr uint8_t link_mode_code[4] = {1, 2, 3, 4};

const tIdText hardware_version_names[] = {{0, "1.0"}, {1, "1.1"}, {0, nullptr}};
const tIdText device_id_names[] = {{0, "Korva73T9"}, {0, nullptr}};

uint8_t line_mode_count = 0;
uint8_t test_count = 0;
uint8_t shutdown_pending = 0;
uint8_t tCtrlShutdown[MSG_CTRL_LEN] = {};
uint32_t eBeepDestProcId = NOF_PROCESSES;
int sdrv_fd[2] = {-1, -1};
const int no_fds[1] = {-1};
int sdrv_retry_ms = 0; // the pause after the last failed read; 0: the last read was good
std::chrono::steady_clock::time_point sdrv_next_read;

bool body_holds(const tMsg* msg, size_t len, const char* func)
{
    if (msg_body_len(msg) >= len)
        return true;
    error_report(REPORT_LOG_STDERR, SEV_NOTE, CC_SRC " %s(): message %u with a body of %zu bytes dropped", func,
                 msg_type(msg), msg_body_len(msg));
    return false;
}

void sleep_ms(int ms)
{
    timespec delay{ms / 1000, long(ms % 1000) * 1000000L};
    while (nanosleep(&delay, &delay) != 0 && errno == EINTR) {
    }
}

void send_msg_shutdown_ack(const uint8_t* tctrl)
{
    tMsg* msg = create_msg(MSG_SHUTDOWN_ACK, SHUTDOWN_ACK_LEN);
    set_msg_tctrl(msg, tctrl);
    msg_tctrl(msg)[0] = MSG_TYPE_ID_COMMON;
    snd_msg_np(DRV_COMM, &msg, 1);
}

// The end of common_ctrl stops the whole program (slot 0's check).
[[noreturn]] void acknowledge_shutdown(const uint8_t* tctrl)
{
    send_msg_shutdown_ack(tctrl);
    end_process(1);
}

void acknowledge_pending_shutdown()
{
    if (line_mode_count == 0 && test_count == 0 && shutdown_pending)
        acknowledge_shutdown(tCtrlShutdown);
}

// Only the system's own copies count: line_mode_ctrl passes on the
// configurations and line ends of its routing classes (1, 4 to 8), test_ctrl
// the test starts and results of class 2. drv_comm gives common_ctrl a
// controller's frame only of class 0 or above 8, and such a frame reached
// neither task: nothing would ever balance it, or it would end a count that
// another line or test holds.
bool counted_class(uint8_t routing_class, uint32_t task, const char* what, const char* func)
{
    if (destination_of_routing_class(routing_class) == task)
        return true;
    error_report(REPORT_LOG_STDERR, SEV_NOTE, CC_SRC " %s(): %s with routing class %u not counted", func, what,
                 routing_class);
    return false;
}

// A count ends at 0: an end that nothing began leaves it there.
void count_down(uint8_t& count, const char* what, const char* func)
{
    if (count == 0) {
        error_report(REPORT_LOG_STDERR, SEV_NOTE, CC_SRC " %s(): %s without an active one not counted", func, what);
        return;
    }
    --count;
    acknowledge_pending_shutdown();
}

void msg_line_config_rcvd(tMsg** msg)
{
    if (counted_class(msg_tctrl(*msg)[0], LINE_MODE_CTRL, "line configuration", __func__))
        ++line_mode_count;
}

void msg_line_status_rcvd(tMsg** msg)
{
    if (counted_class(msg_tctrl(*msg)[0], LINE_MODE_CTRL, "line status", __func__))
        count_down(line_mode_count, "line status", __func__);
}

void msg_test_start_rcvd(tMsg** msg)
{
    if (counted_class(msg_tctrl(*msg)[0], TEST_CTRL, "test start", __func__))
        ++test_count;
}

void msg_test_result_rcvd(tMsg** msg)
{
    if (counted_class(msg_tctrl(*msg)[0], TEST_CTRL, "test result", __func__))
        count_down(test_count, "test result", __func__);
}

void msg_shutdown_req_rcvd(tMsg** msg)
{
    if (line_mode_count == 0 && test_count == 0)
        acknowledge_shutdown(msg_tctrl(*msg));
    // A later request replaces the tCtrl of one still waiting.
    memcpy(tCtrlShutdown, msg_tctrl(*msg), MSG_CTRL_LEN);
    shutdown_pending = 1;
}

void msg_echo_req_rcvd(tMsg** msg)
{
    if (!body_holds(*msg, ECHO_LEN, __func__))
        return;
    tMsg* rsp = create_msg(MSG_ECHO_RSP, ECHO_LEN);
    set_msg_tctrl(rsp, msg_tctrl(*msg));
    memcpy(msg_body(rsp), msg_body(*msg), ECHO_LEN);
    snd_msg_np(DRV_COMM, &rsp, 1);
}

void msg_beep_rcvd(tMsg** msg)
{
    if (eBeepDestProcId == NOF_PROCESSES)
        return;
    if (eBeepDestProcId == DRV_COMM && !fits_controller_frame(*msg)) {
        error_report(REPORT_LOG_STDERR, SEV_NOTE, CC_SRC " %s(): beep of %zu body bytes too long for the controller, dropped",
                     __func__, msg_body_len(*msg));
        return;
    }
    send_to_outside_program(eBeepDestProcId, msg);
}

// Beeps are passed on to the destination: common_ctrl itself would get each
// one back and pass it on again without end.
void set_beep_dest(uint32_t slot)
{
    if (slot == COMMON_CTRL) {
        error_report(REPORT_LOG_STDERR, SEV_NOTE, CC_SRC " %s(): beep destination %s refused\n", __func__,
                     process_name(slot));
        return;
    }
    eBeepDestProcId = slot;
}

void msg_beep_dest_rcvd(tMsg** msg)
{
    if (!body_holds(*msg, 1, __func__))
        return;
    const uint8_t* body = msg_body(*msg);
    if (body[0] == BEEP_DEST_NONE)
        eBeepDestProcId = NOF_PROCESSES;
    else if (body[0] == BEEP_DEST_SET && body_holds(*msg, 2, __func__))
        set_beep_dest(body[1]);
}

void send_msg_date_time_ack()
{
    tMsg* msg = create_msg(MSG_DATE_TIME_ACK, 1);
    snd_msg_np(DRV_COMM, &msg, 1);
}

void set_clock_from(const uint8_t* body)
{
    tm local{};
    local.tm_mday = body[0];
    local.tm_mon = body[1] - 1;
    local.tm_year = body[2] + 100;
    local.tm_hour = body[3];
    local.tm_min = body[4];
    local.tm_isdst = -1; // the controller sends no daylight-saving flag: the zone's rules decide
    time_t seconds = mktime(&local);
    if (seconds != -1)
        set_board_clock(seconds);
}

void keep_mac_address_in_step(const uint8_t* mac)
{
    char formatted[18];
    snprintf(formatted, sizeof formatted, "%02X:%02X:%02X:%02X:%02X:%02X", mac[0], mac[1], mac[2], mac[3], mac[4],
             mac[5]);
    char stored[UBOOT_ENV_VALUE_MAX];
    if (get_uboot_env("ethaddr", stored, sizeof stored) && strcmp(stored, formatted) != 0)
        set_uboot_env("ethaddr", formatted);
}

void send_msg_eth_link_status(uint32_t link_word)
{
    tMsg* msg = create_msg(MSG_ETH_LINK_STATUS, ETH_LINK_STATUS_LEN);
    fill_eth_link_status(msg_body(msg), link_word);
    snd_msg_np(LINE_MODE_CTRL, &msg, 0);
    snd_msg_np(DRV_COMM, &msg, 1);
}

void send_msg_sdrv_status(uint8_t status)
{
    tMsg* msg = create_msg(MSG_SDRV_STATUS, 1);
    msg_body(msg)[0] = status;
    send_to_outside_program(EXT_VOIP_PROCESS, &msg);
}

// A failure is reported once, not on every read: a device whose reads
// keep failing would otherwise fill the log and take the processor.
void sdrv_read_failed()
{
    if (sdrv_retry_ms == 0)
        perror("read 1 failed");
    sdrv_retry_ms = sdrv_retry_ms == 0 ? SDRV_RETRY_FIRST_MS : std::min(2 * sdrv_retry_ms, SDRV_RETRY_MAX_MS);
    sdrv_next_read = std::chrono::steady_clock::now() + std::chrono::milliseconds(sdrv_retry_ms);
}

// The time until /dev/sdrv1 is read again, or -1 when it may be read now.
int sdrv_pause_left_ms()
{
    if (sdrv_retry_ms == 0)
        return -1;
    auto left = std::chrono::ceil<std::chrono::milliseconds>(sdrv_next_read - std::chrono::steady_clock::now());
    return left.count() > 0 ? int(left.count()) : -1;
}

void read_sdrv_status()
{
    uint8_t records[SDRV_READ_MAX];
    ssize_t got = read(sdrv_fd[0], records, sizeof records);
    if (got <= 0) {
        sdrv_read_failed();
        return;
    }
    sdrv_retry_ms = 0;
    for (size_t i = 0; i < SDRV_RECORDS && (i + 1) * SDRV_RECORD_LEN <= size_t(got); ++i) {
        const uint8_t* record = records + i * SDRV_RECORD_LEN;
        if (!(record[0] & SDRV_CHANGED))
            continue;
        if (i == SDRV_RECORD_ETH_LINK)
            send_msg_eth_link_status(get_be32(record + 1));
        else if (i == SDRV_RECORD_VOIP)
            send_msg_sdrv_status(record[1]);
    }
}

struct tMsgHandler {
    uint16_t type;
    void (*handler)(tMsg** msg); // passes the message on by clearing *msg, or leaves it to be freed
};

const tMsgHandler common_ctrl_handlers[] = {
    {MSG_LINE_CONFIG, msg_line_config_rcvd},
    {MSG_LINE_STATUS, msg_line_status_rcvd},
    {MSG_TEST_START, msg_test_start_rcvd},
    {MSG_TEST_RESULT, msg_test_result_rcvd},
    {MSG_TEXT_FILE_REQ, msg_text_file_rcvd},
    {MSG_DATE_TIME, msg_date_time_rcvd},
    {MSG_ECHO_REQ, msg_echo_req_rcvd},
    {MSG_FILE_CHUNK_REQ, msg_file_chunk_rcvd},
    {MSG_SHUTDOWN_REQ, msg_shutdown_req_rcvd},
    {MSG_TEST_START_EXT, msg_test_start_rcvd},
    {MSG_BEEP, msg_beep_rcvd},
    {MSG_BEEP_DEST, msg_beep_dest_rcvd},
};

void dispatch(tMsg** msg)
{
    for (const tMsgHandler& row : common_ctrl_handlers) {
        if (row.type == msg_type(*msg)) {
            row.handler(msg);
            return;
        }
    }
}

} // namespace

// During a pause of /dev/sdrv1 only the queue is waited for, until the
// pause is over.
int common_ctrl()
{
    init_common_ctrl();
    for (;;)
        serve_common_ctrl(-1);
}

bool serve_common_ctrl(int timeout_ms)
{
    tMsg* msg = nullptr;
    // While /dev/sdrv1 fails, only the queue is waited on until the pause
    // is over.
    int pause_ms = sdrv_pause_left_ms();
    const int* fds = pause_ms < 0 ? sdrv_fd : no_fds;
    int wait_ms = pause_ms < 0 || (timeout_ms >= 0 && timeout_ms < pause_ms) ? timeout_ms : pause_ms;
    int source = rcv_msg_extended_np(COMMON_CTRL, &msg, fds, wait_ms);
    if (msg != nullptr)
        dispatch(&msg);
    else if (source == 0 && fds == sdrv_fd && sdrv_fd[0] != -1)
        read_sdrv_status();
    else
        return false;
    release_msg(&msg);
    return true;
}

void init_common_ctrl()
{
    eBeepDestProcId = NOF_PROCESSES;
    send_msg_appl_started();
    sdrv_fd[0] = open(board_path("/dev/sdrv1").c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (sdrv_fd[0] < 0)
        error_report(REPORT_LOG_STDERR, SEV_FATAL_ERRNO, " %s:%s(): Can't open %s", CC_SRC, __func__, board_path_text("/dev/sdrv1").c_str());
    sdrv_fd[1] = -1;
    sdrv_retry_ms = 0;
    line_mode_count = 0;
    test_count = 0;
    shutdown_pending = 0;
}

void send_msg_appl_started()
{
    tMsg* msg = create_msg(MSG_APPL_STARTED, APPL_STARTED_LEN);
    set_msg_tctrl(msg, 0, 0, APPL_STARTED_CTRL2);
    uint8_t* body = msg_body(msg);
    body[0] = QUR_ID;
    put_le16(body + 13, LAST_MSG_ID);
    put_le16(body + 15, LAST_XDSL_IND_COMMAND);
    error_report(REPORT_ALL, SEV_NOTE, CC_SRC " %s(): LastMsgID: %d QurId: %d", __func__, LAST_MSG_ID, QUR_ID);
    error_report(REPORT_ALL, SEV_NOTE, CC_SRC " %s(): LastXdslIndCommand: %d", __func__, LAST_XDSL_IND_COMMAND);
    snd_msg_np(DRV_COMM, &msg, 1);
}

void msg_date_time_rcvd(tMsg** msg)
{
    if (!body_holds(*msg, DATE_TIME_LEN, __func__))
        return;
    const uint8_t* body = msg_body(*msg);
    set_clock_from(body);
    keep_mac_address_in_step(body + DATE_TIME_MAC_OFF);
    snd_msg_np(LINE_MODE_CTRL, msg, 0);

    uint8_t id = body[DATE_TIME_HW_OFF];
    const char* version = str_of_id(hardware_version_names, uint8_t(id >> 4 & 0x7));
    const char* device = str_of_id(device_id_names, uint8_t(id & 0xF));
    error_report(REPORT_ALL, SEV_NOTE, CC_SRC " %s(): bHardwareVersion_DeviceID 0x%x", __func__, id);
    error_report(REPORT_ALL, SEV_NOTE, CC_SRC " %s(): hardware version: %s", __func__, version ? version : "");
    error_report(REPORT_ALL, SEV_NOTE, CC_SRC " %s(): device ID       : %s", __func__, device ? device : "");

    sleep_ms(DATE_TIME_ACK_DELAY_MS);
    send_msg_date_time_ack();
}

void fill_eth_link_status(uint8_t* body, uint32_t link_word)
{
    memset(body, 0, ETH_LINK_STATUS_LEN);
    bool link = link_word & LINK_UP;
    body[0] = uint8_t(link_word & LINK_UP);
    body[2] = uint8_t(link_word & LINK_BIT_0);
    if (!link)
        return;
    body[1] = link_mode_code[((link_word & LINK_MODE_A) ? 1 : 0) + ((link_word & LINK_MODE_B) ? 2 : 0)];
    body[4] = (link_word & LINK_BIT_12) ? 1 : 0;
    if (body[4] == 1)
        body[5] = (link_word & LINK_BITS_13_14) ? 1 : 0;
}
