// atm_bert's test: any sequence of the messages it takes (the start 242 with
// any parameters, the stop 243, the inserted errors 245, and any other type),
// with any tCtrl and any body, of records from /dev/oam_atm1 (any bytes, or
// the last record of cells the task sent, looped back with bit errors), and
// of the ticks as time passes, taken through the task's own loop
// (serve_atm_bert). Every input starts the task afresh, with no test running.
//
// The device is played by the target: the task opens a FIFO in its place,
// which the target then swaps for one end of a datagram socket pair, so that
// each record the task writes is one datagram here, and each record of a
// step one read there. The task's monotonic clock is the target's while the
// task runs: it stands still but for the steps that let time pass, so that a
// tick comes exactly when a step asks for it and no step waits.
//
// What is sound: every record written to the driver is one whole record of
// cells to send, at most a record's cells, its length field the bytes that
// follow; every message to test_ctrl is a stop report 244 or a result 246 of
// its length; every message to drv_comm fits a frame to the controller.
//
// Input: steps until the input ends, each
//   [0] selector: a type of TYPES, another type (u16 LE follows), a record
//       from the device ([1..2] length, LE, then the record), the last record
//       sent looped back ([1] how many bit errors, then a byte each: where),
//       or time passing ([1] milliseconds in tens, one more than the byte)
//   a message: [1..3] tCtrl, [4..5] body length (LE, 0 to 398), the body
#include "atm_bert.h"
#include "bert_pattern.h"
#include "fuzz_kit.h"
#include "task_target.h"

#include "byte_order.h"
#include "cellgate_ioctl.h"
#include "msg_types.h"
#include "processes.h"

#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

constexpr uint16_t TYPES[] = {MSG_ATM_BERT_START, MSG_ATM_BERT_STOP, MSG_ATM_BERT_INSERT_ERRORS};
constexpr uint8_t NOF_TYPES = sizeof TYPES / sizeof TYPES[0];
constexpr uint8_t SELECT_OTHER_TYPE = NOF_TYPES;
constexpr uint8_t SELECT_RECORD = NOF_TYPES + 1;
constexpr uint8_t SELECT_LOOPBACK = NOF_TYPES + 2;
constexpr uint8_t SELECT_TIME = NOF_TYPES + 3;
constexpr uint8_t NOF_SELECTORS = NOF_TYPES + 4;

constexpr size_t MAX_RECORD = OAM_HEADER_BYTES + BERT_RECORD_CELLS * BERT_CELL_PAYLOAD;
constexpr uint16_t STOPPED_LEN = 4;
constexpr uint16_t RESULT_LEN = 13;

// The task's monotonic clock while it runs.
thread_local bool task_running = false;
timespec task_clock = {1000, 0};

bool is_socket(int fd)
{
    struct stat st;
    return fd >= 0 && fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
}

struct Task {
    const kit::BoardRoot& root = fuzz::board_root();
    fuzz::Peers peers{ATM_BERT};
    int reader = -1; // empties what an ended run left there
    int ends[2] = {-1, -1};
    kit::Bytes last_sent; // the last record of cells the task wrote

    Task()
    {
        std::string path = root("/dev/oam_atm1");
        if (mkfifo(path.c_str(), 0600) != 0 ||
            socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, ends) != 0)
            abort();
        reader = fuzz::become_slot(ATM_BERT);
        init_atm_bert();
    }

    // The device the task opened becomes the task's end of the pair.
    void swap_device()
    {
        if (atm_bert_device() >= 0 && !is_socket(atm_bert_device()) &&
            dup3(ends[0], atm_bert_device(), O_CLOEXEC) < 0)
            abort();
    }

    // No test, nothing waiting on either side: atm_bert as it starts.
    void reset()
    {
        task_running = false;
        init_atm_bert();
        last_sent.clear();
        empty();
        fuzz::discard(ends[0]);
    }

    void serve()
    {
        task_running = true;
        while (serve_atm_bert(0))
            swap_device();
        task_running = false;
        swap_device();
    }

    void empty()
    {
        fuzz::discard_own_queue(reader);
        peers.empty([](uint32_t slot, const kit::RawMsg& msg) {
            if (slot == TEST_CTRL && !(msg.type == MSG_ATM_BERT_STOPPED && msg.body.size() == STOPPED_LEN) &&
                !(msg.type == MSG_ATM_BERT_RESULT && msg.body.size() == RESULT_LEN))
                fuzz::fail("the task sent test_ctrl a message that is not a stop report or a result");
        });
        static uint8_t record[MAX_RECORD + 1];
        ssize_t n;
        while ((n = read(ends[1], record, sizeof record)) >= 0) {
            size_t data = size_t(n) - OAM_HEADER_BYTES;
            if (n < ssize_t(OAM_HEADER_BYTES) || size_t(n) > MAX_RECORD || get_be32(record) != OAM_REC_BERT_TX ||
                get_be16(record + 4) != data || data % BERT_CELL_PAYLOAD != 0)
                fuzz::fail("the task wrote a record to the driver that is not one whole record of cells to send");
            last_sent.assign(record, record + n);
        }
    }
};

// The last record sent, as the line brings it back: a received record with
// the bit errors of the step.
bool loop_back(Task& task, fuzz::InputReader& in)
{
    uint8_t errors = in.byte();
    if (task.last_sent.empty() || atm_bert_device() < 0)
        return false;
    kit::Bytes record = task.last_sent;
    put_be32(record.data(), OAM_REC_BERT_RX);
    size_t data = record.size() - OAM_HEADER_BYTES;
    for (uint8_t i = 0; i < errors && data > 0; ++i) {
        uint8_t where = in.byte();
        record[OAM_HEADER_BYTES + where * 97 % data] ^= uint8_t(1 << (where & 7));
    }
    return send(task.ends[1], record.data(), record.size(), MSG_DONTWAIT) >= 0;
}

void let_time_pass(uint8_t tens_of_ms)
{
    long ns = task_clock.tv_nsec + (long(tens_of_ms) + 1) * 10000000L;
    task_clock.tv_sec += ns / 1000000000L;
    task_clock.tv_nsec = ns % 1000000000L;
}

// One message into atm_bert's queue, one record from the device, or time
// passing; false when the step has nothing for the task.
bool write_step(Task& task, fuzz::InputReader& in)
{
    uint8_t selector = uint8_t(in.byte() % NOF_SELECTORS);
    if (selector == SELECT_TIME) {
        let_time_pass(in.byte());
        return true;
    }
    if (selector == SELECT_LOOPBACK)
        return loop_back(task, in);
    if (selector == SELECT_RECORD) {
        kit::Bytes record = in.bytes(in.le16());
        if (atm_bert_device() < 0)
            return false;
        return send(task.ends[1], record.data(), record.size(), MSG_DONTWAIT) >= 0;
    }
    uint16_t type = selector == SELECT_OTHER_TYPE ? in.le16() : TYPES[selector];
    uint8_t ctrl[3] = {in.byte(), in.byte(), in.byte()};
    kit::Bytes body = in.bytes(in.le16() % (MAX_RCV_BODY_LEN + 1));
    kit::write_to_slot(ATM_BERT, kit::encode(type, body, ctrl[0], ctrl[1], ctrl[2]));
    return true;
}

} // namespace

// In place of the C library's: the task's monotonic clock is the target's.
extern "C" int clock_gettime(clockid_t clock, timespec* now)
{
    if (task_running && clock == CLOCK_MONOTONIC) {
        *now = task_clock;
        return 0;
    }
    return int(syscall(SYS_clock_gettime, clock, now));
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Task task;
    return fuzz::play_input(task, data, size, write_step);
}
