// oam_task's main loop: the start and stop of the ATM statistics, the poll
// process that reports the ATM link, and the dispatch of the device's
// records and the queue's messages.
#include "oam_task.h"
#include "oam_task_data.h"

#include "board_path.h"
#include "byte_order.h"
#include "cellgate_ioctl.h"
#include "error_report.h"
#include "msg_types.h"
#include "processes.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

tOamContext tOam;

namespace {

constexpr uint32_t SCAN_MODE_DATA = 0;
constexpr uint32_t SCAN_MODE_VCC = 1;
constexpr unsigned POLL_PERIOD_S = 1;
constexpr uint32_t LINK_READY = 1;
constexpr uint16_t LINK_STATUS_LEN = 4;
constexpr uint16_t STAT_STOPPED_LEN = 4;

void clear_context()
{
    tOam = {};
    tOam.fds[0] = -1;
    tOam.fds[1] = -1;
}

void send_link_status(uint32_t value)
{
    tMsg* msg = create_msg(MSG_ATM_LINK_STATUS, LINK_STATUS_LEN);
    set_msg_tctrl(msg, tOam.stat_ctrl);
    put_be32(msg_body(msg), value);
    snd_msg_np(stat_requester(), &msg, 1);
}

// The poll process: the driver has no serial address to read and refuses
// the request with ENOTTY, which reports a ready link; a driver that reads
// one reports each new value.
[[noreturn]] void poll_atm_link()
{
    uint32_t last = 0;
    for (;;) {
        uint32_t value = 0;
        if (ioctl(oam_device(), QVATM_READ_SERIAL_ADD, &value) == 0) {
            if (value != last) {
                send_link_status(value);
                last = value;
            }
        } else if (errno == ENOTTY) {
            send_link_status(LINK_READY);
            end_process(0);
        } else {
            printf("OAM: ioctl( fd, QVATM_READ_SERIAL_ADD ): '%s'\n", strerror(errno));
            OAM_ASSERT_REPORT();
            end_process(0);
        }
        sleep(POLL_PERIOD_S);
    }
}

void set_scan_mode(uint32_t mode)
{
    if (ioctl(oam_device(), QVATM_SET_SCAN_MODE, &mode) != 0)
        OAM_ASSERT_REPORT();
}

// The end of the statistics: the poll process is killed and reaped (a pid
// of 0 means none runs), a running loopback is dropped, the device closed.
void oam_exit_steps()
{
    if (tOam.poll_pid > 0) {
        kill_process(tOam.poll_pid, SIGKILL);
        while (waitpid(tOam.poll_pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        tOam.poll_pid = 0;
    }
    if (loopback_held())
        finish_loopback(PING_DRIVER_ERROR);
    if (oam_device() >= 0)
        close(oam_device());
    tOam.fds[0] = -1;
    tOam.backlog = {};
}

void send_stat_stopped(const tMsg* stop)
{
    tMsg* msg = create_msg(MSG_XDSL_STAT_STOPPED, STAT_STOPPED_LEN);
    set_msg_tctrl(msg, msg_tctrl(stop));
    snd_msg_np(tOam.started ? stat_requester() : LINE_MODE_CTRL, &msg, 1);
}

void msg_xdsl_stat_stop(const tMsg* msg)
{
    if (tOam.started) {
        send_atm_statistics();
        set_scan_mode(SCAN_MODE_VCC);
        oam_exit_steps();
    }
    send_stat_stopped(msg);
    tOam.started = 0;
}

void ignored_before_start(tMsg** msg)
{
    error_report(OAM_REPORT_DEST, SEV_NOTE,
                 OAM_SRC " %s\t\t\t\t\t\t\t(): ignore Rx signal [%X] driver. cause: driver i/o closed\n", "oam_task",
                 msg_type(*msg));
    if (msg_type(*msg) == MSG_ATM_PING_REQ)
        refuse_atm_ping_req(*msg);
}

void fifo_msg_rcvd(tMsg** msg)
{
    uint16_t type = msg_type(*msg);
    switch (type) {
    case MSG_XDSL_STAT_START:
        msg_xdsl_stat_start(*msg);
        return;
    case MSG_XDSL_STAT_STOP:
        msg_xdsl_stat_stop(*msg);
        return;
    case MSG_XDSL_STAT_RESET:
    case MSG_XDSL_STAT_REQ:
        if (tOam.started)
            send_atm_statistics();
        else
            OAM_ASSERT_REPORT();
        return;
    case MSG_ATM_OAM_RECORD:
        if (tOam.started)
            device_record_rcvd(msg_body(*msg), msg_body_len(*msg));
        else
            OAM_ASSERT_REPORT();
        return;
    default:
        break;
    }
    if (!tOam.started) {
        ignored_before_start(msg);
        return;
    }
    switch (type) {
    case MSG_TIMER_EXPIRED:
        loopback_timer_rcvd(*msg);
        break;
    case MSG_ATM_PING_REQ:
        atm_ping_req_rcvd(msg);
        break;
    case MSG_ATM_PING_STOP:
        atm_ping_stop_rcvd(*msg);
        break;
    default:
        OAM_ASSERT_REPORT();
        break;
    }
}

} // namespace

bool is_task_slot(uint32_t slot) { return slot >= DRV_COMM && slot <= XDSL_CTRL; }

// The poll process and the device close with the process when oam_task
// ends: the poll process gets SIGTERM from its parent's end (fork_process).
int oam_task()
{
    init_oam_task();
    for (;;)
        serve_oam_task(-1);
}

void init_oam_task() { clear_context(); }

bool serve_oam_task(int timeout_ms)
{
    tMsg* msg = nullptr;
    int got = rcv_msg_ex_np(OAM_TASK, &msg, tOam.fds, timeout_ms);
    if (msg == nullptr)
        return false;
    if (oam_device() >= 0 && got == 0) {
        if (!tOam.started)
            OAM_ASSERT_REPORT();
        write_oam_backlog();
        device_record_rcvd(msg_body(msg), msg_length(msg));
    } else {
        fifo_msg_rcvd(&msg);
    }
    release_msg(&msg);
    return true;
}

void msg_xdsl_stat_start(const tMsg* msg)
{
    if (tOam.started) {
        printf("ERROR: MSG_ATM_(RE-)START\n");
        OAM_ASSERT_REPORT();
        return;
    }
    if (msg_body_len(msg) < STAT_START_KEPT || !is_task_slot(msg_body(msg)[0])) {
        error_report(OAM_REPORT_DEST, SEV_NOTE, OAM_SRC " %s(): start without a requester slot refused\n", __func__);
        return;
    }
    memcpy(tOam.stat_ctrl, msg_tctrl(msg), sizeof tOam.stat_ctrl);
    memcpy(tOam.stat_start, msg_body(msg), STAT_START_KEPT);
    tOam.fds[0] = open(board_path("/dev/oam_atm0").c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (oam_device() < 0)
        error_report(OAM_REPORT_DEST, SEV_FATAL_ERRNO, OAM_SRC " %s(): Can't open %s", __func__, board_path_text("/dev/oam_atm0").c_str());
    pid_t pid = fork_process();
    if (pid < 0) {
        printf("OAM: starting of polling for serial atm failed.: %s\n", strerror(errno));
        end_process(0);
    }
    if (pid == 0)
        poll_atm_link();
    tOam.poll_pid = pid;
    set_scan_mode(SCAN_MODE_DATA);
    if (ioctl(oam_device(), QVATM_RESET_ATM_STATI) != 0)
        printf("OAM: QVATM_RESET_ATM_STATI failed: %s\n", strerror(errno));
    send_atm_statistics();
    tOam.started = 1;
}

namespace {

enum tWriteResult { RECORD_TAKEN, RECORD_DROPPED, DRIVER_FULL };

tWriteResult write_now(const uint8_t* record)
{
    for (;;) {
        ssize_t n = write(oam_device(), record, OAM_RECORD_LEN);
        if (n == ssize_t(OAM_RECORD_LEN))
            return RECORD_TAKEN;
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == ENOSPC)
            return DRIVER_FULL;
        if (n < 0 && (errno == EAGAIN || errno == EBUSY))
            return RECORD_DROPPED;
        error_report(OAM_REPORT_DEST, SEV_FATAL_ERRNO, "writing of the cell to driver failed %s", n < 0 ? strerror(errno) : "");
    }
}

} // namespace

// The driver's queue holds eight cells with the one in flight, and oam_task
// answers every far-end request: a full queue is room still to come, not a
// failure. Records keep their order; a far end that sends requests faster
// than the line takes the answers for longer than the backlog holds costs
// answers, not the task.
int write_oam_record(const uint8_t* record)
{
    tOamBacklog& b = tOam.backlog;
    if (b.count == 0) {
        tWriteResult result = write_now(record);
        if (result != DRIVER_FULL)
            return result == RECORD_TAKEN ? 0 : -1;
    }
    if (b.count == OAM_BACKLOG_RECORDS) {
        error_report(OAM_REPORT_DEST, SEV_NOTE, OAM_SRC " %s(): driver queue and backlog full, cell dropped\n", __func__);
        return -1;
    }
    memcpy(b.records[(b.first + b.count) % OAM_BACKLOG_RECORDS], record, OAM_RECORD_LEN);
    ++b.count;
    return 0;
}

void write_oam_backlog()
{
    tOamBacklog& b = tOam.backlog;
    while (b.count > 0 && write_now(b.records[b.first]) != DRIVER_FULL) {
        b.first = (b.first + 1) % OAM_BACKLOG_RECORDS;
        --b.count;
    }
}
