// oam_task's statistics and loopback service: any sequence of the messages
// it takes (the statistics start 258, stop 259, reset 261 and request 262,
// the loopback request 238 and stop 239, records 256, timer expiries 232,
// and any other type), with any tCtrl and any body, and of records from
// /dev/oam_atm0 (the driver's confirmations and the cells from the line),
// taken through the task's own loop (serve_oam_task). Every input starts
// the task afresh, with the statistics stopped.
//
// The device is played by the target: the task opens a FIFO in its place,
// which the target then swaps for one end of a datagram socket pair, so
// that each record the task writes is one datagram here, and each record of
// a step one read there. Its control requests are answered here too: a step
// sets whether a VCC is ready, whether the requests fail, and the
// statistics block. The poll process that a start forks finds no serial
// address (the request is refused) and ends at once. While the
// task runs, the target's nanosleep returns at once (the waits for a ready
// VCC).
//
// What is sound: every record written to the driver is one whole record,
// a cell to send; every message to drv_comm fits a frame to the controller.
//
// Input: steps until the input ends, each
//   [0] selector: a type of TYPES, another type (u16 LE follows), a record
//       from the device ([1] length, then the record), the driver's state
//       ([1] bit 0: a VCC is ready, bit 1: the requests fail, then the
//       statistics block), or the expiry of a kept timer request ([1]
//       which, counted from the newest)
//   [1..3] tCtrl, [4..5] body length (LE, 0 to 398), the body
#include "fuzz_kit.h"
#include "oam_task.h"
#include "oam_task_data.h"
#include "task_target.h"

#include "cellgate_ioctl.h"
#include "msg_types.h"
#include "processes.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

constexpr uint16_t TYPES[] = {
    MSG_XDSL_STAT_START, MSG_XDSL_STAT_STOP, MSG_XDSL_STAT_RESET, MSG_XDSL_STAT_REQ,
    MSG_ATM_PING_REQ,    MSG_ATM_PING_STOP,  MSG_ATM_OAM_RECORD,  MSG_TIMER_EXPIRED,
};
constexpr uint8_t NOF_TYPES = sizeof TYPES / sizeof TYPES[0];
constexpr uint8_t SELECT_OTHER_TYPE = NOF_TYPES;
constexpr uint8_t SELECT_RECORD = NOF_TYPES + 1;
constexpr uint8_t SELECT_DRIVER = NOF_TYPES + 2;
constexpr uint8_t SELECT_EXPIRY = NOF_TYPES + 3;
constexpr uint8_t NOF_SELECTORS = NOF_TYPES + 4;

// What the target answers to the task's control requests on the device.
struct Driver {
    bool vcc_ready = true;
    bool requests_fail = false;
    uint8_t statistics[ATM_STATI_BLOCK_LEN] = {};
} driver;

thread_local bool task_running = false;

bool is_socket(int fd)
{
    struct stat st;
    return fd >= 0 && fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
}

struct Task {
    const kit::BoardRoot& root = fuzz::board_root();
    fuzz::Peers peers{OAM_TASK};
    fuzz::KeptTimers timers{OAM_TASK};
    int reader = -1; // empties what an ended run left there
    int ends[2] = {-1, -1};

    Task()
    {
        std::string path = root("/dev/oam_atm0");
        if (mkfifo(path.c_str(), 0600) != 0 ||
            socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, ends) != 0)
            abort();
        reader = fuzz::become_slot(OAM_TASK);
        init_oam_task();
    }

    // The device the task opened becomes the task's end of the pair.
    void swap_device()
    {
        if (oam_device() >= 0 && !is_socket(oam_device()) && dup3(ends[0], oam_device(), O_CLOEXEC) < 0)
            abort();
    }

    // Statistics stopped, no loopback held, no timer: oam_task as it starts.
    void reset()
    {
        task_running = false;
        fuzz::discard_own_queue(reader);
        if (tOam.started) {
            kit::write_to_slot(OAM_TASK, kit::encode(MSG_XDSL_STAT_STOP, {}));
            serve();
        }
        init_oam_task();
        driver = Driver{};
        timers.clear();
        empty();
    }

    void serve()
    {
        task_running = true;
        while (serve_oam_task(0))
            swap_device();
        task_running = false;
        swap_device();
    }

    void empty()
    {
        fuzz::discard_own_queue(reader);
        peers.empty([this](uint32_t slot, const kit::RawMsg& msg) { timers.take(slot, msg); });
        uint8_t record[OAM_RECORD_LEN + 1];
        ssize_t n;
        while ((n = read(ends[1], record, sizeof record)) >= 0) {
            if (n != ssize_t(OAM_RECORD_LEN) || get_be32(record) != OAM_REC_TX_CELL)
                fuzz::fail("the task wrote a record to the driver that is not one whole cell to send");
        }
    }
};

// One message into oam_task's queue or one record from the device; false
// when the step has none.
bool write_step(Task& task, fuzz::InputReader& in)
{
    uint8_t selector = uint8_t(in.byte() % NOF_SELECTORS);
    if (selector == SELECT_EXPIRY)
        return task.timers.send_expiry(in.byte());
    if (selector == SELECT_DRIVER) {
        uint8_t state = in.byte();
        driver.vcc_ready = state & 1;
        driver.requests_fail = state & 2;
        kit::Bytes block = in.bytes(ATM_STATI_BLOCK_LEN);
        std::copy(block.begin(), block.end(), driver.statistics);
        return false;
    }
    if (selector == SELECT_RECORD) {
        kit::Bytes record = in.bytes(in.byte());
        if (oam_device() < 0)
            return false;
        return send(task.ends[1], record.data(), record.size(), MSG_DONTWAIT) >= 0;
    }
    uint16_t type = selector == SELECT_OTHER_TYPE ? in.le16() : TYPES[selector];
    uint8_t ctrl[3] = {in.byte(), in.byte(), in.byte()};
    kit::Bytes body = in.bytes(in.le16() % (MAX_RCV_BODY_LEN + 1));
    kit::write_to_slot(OAM_TASK, kit::encode(type, body, ctrl[0], ctrl[1], ctrl[2]));
    return true;
}

int answer_request(unsigned long request, void* arg)
{
    if (driver.requests_fail) {
        errno = EIO;
        return -1;
    }
    switch (request) {
    case QVATM_READ_ATM_STATI:
        memcpy(arg, driver.statistics, sizeof driver.statistics);
        return 0;
    case QVATM_RESET_ATM_STATI:
    case QVATM_SET_SCAN_MODE:
        return 0;
    case QVATM_IS_ANY_VCC_READY:
        if (driver.vcc_ready)
            return 0;
        errno = EAGAIN;
        return -1;
    default:
        errno = ENOTTY;
        return -1;
    }
}

} // namespace

// In place of the C library's: the device's requests are answered by the
// target, and no pause is made while the task serves a step.
extern "C" int ioctl(int fd, unsigned long request, ...)
{
    va_list args;
    va_start(args, request);
    void* arg = va_arg(args, void*);
    va_end(args);
    if (task_running && fd >= 0 && fd == oam_device())
        return answer_request(request, arg);
    return int(syscall(SYS_ioctl, fd, request, arg));
}

extern "C" int nanosleep(const timespec* request, timespec* remaining)
{
    if (task_running)
        return 0;
    return int(syscall(SYS_nanosleep, request, remaining));
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Task task;
    return fuzz::play_input(task, data, size, write_step);
}
