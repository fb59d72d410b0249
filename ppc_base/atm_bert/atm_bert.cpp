/*
 * Runs one bit error rate test at a time from a single loop, with its state in tBert. A start
 * message opens the device, creates the receiver and notes the start time; after that each turn of
 * serve_atm_bert handles a message, received records or a tick. A tick sends the cells due, drains
 * the device and, one time in four, reports the receiver's figures. The descriptor in fds[0] marks
 * a running test, and the receiver is used only while it is open, so the two are closed together.
 */
#include "atm_bert.h"

#include "bert_pattern.h"

#include "board_path.h"
#include "byte_order.h"
#include "cellgate_ioctl.h"
#include "error_report.h"
#include "messages.h"
#include "msg_types.h"
#include "processes.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <memory>
#include <sys/ioctl.h>
#include <unistd.h>

#define ATM_BERT_SRC "../ppc_base/source/atm_bert"

namespace {

// Body of 242 (big-endian).
enum : uint16_t {
    START_VCI = 0,
    START_VPI = 2,
    START_PATTERN = 3,
    START_USER_WORD = 4,
    START_BLOCK_LEN = 6,
    START_RATE = 8,
    START_LEN = 12,
};

constexpr uint16_t STOPPED_LEN = 4;
constexpr uint16_t REPORT_LEN = 13;
constexpr size_t RECORD_HEAD = OAM_HEADER_BYTES;
// Room for a full record. tick() never asks write_cells for more than BERT_RECORD_CELLS, which
// keeps the payload inside send_record.
constexpr size_t SEND_RECORD_LEN = RECORD_HEAD + BERT_RECORD_CELLS * BERT_CELL_PAYLOAD;
constexpr size_t RECEIVE_LEN = SEND_RECORD_LEN;
constexpr uint32_t MAX_INSERTED_PER_RECORD = 255;
// Ticks that a busy or stalled task may make up; beyond, the missed ticks
// are dropped rather than sent as a burst.
constexpr uint32_t MAX_LATE_TICKS = 4;

struct tBertTest {
    uint8_t ctrl[3];
    uint16_t vci;
    uint8_t vpi;
    uint8_t pattern_number;
    uint16_t user_word;
    uint16_t block_len;
    uint32_t rate;
    // With no test running the first entry is itself the end mark, so the wait covers the queue
    // alone.
    int fds[2] = {-1, -1}; // the device or -1, then the end mark -1
    timespec start;
    // Number of the next tick counted from the start, dropped ones included; its due time is this
    // times BERT_TICK_MS.
    uint64_t ticks;
    tBertCellsPerTick per_tick;
    uint32_t fraction;
    tBertPattern pattern;
    uint32_t fixed_word;
    uint32_t tx_state;
    uint16_t errors_waiting;
    std::unique_ptr<BertReceiver> receiver;
};

tBertTest tBert;
uint8_t send_record[SEND_RECORD_LEN];
uint8_t receive_buffer[RECEIVE_LEN];

int bert_device() { return tBert.fds[0]; }

// Ticks are paced on the monotonic clock: the controller sets the wall
// clock while a test runs.
uint64_t ms_since_start()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    // The current milliseconds are added before those of the start are taken off, so the unsigned
    // sum does not go below zero: from 1.900 s to 2.100 s it is 1000 + 100 - 900 = 200.
    return uint64_t(now.tv_sec - tBert.start.tv_sec) * 1000 + uint64_t(now.tv_nsec / 1000000) -
           uint64_t(tBert.start.tv_nsec / 1000000);
}

// Gives -1 when no test runs and 0 when a tick is due or late, so a few late ticks follow one
// another without a wait.
int time_to_next_tick()
{
    if (bert_device() < 0)
        return -1;
    uint64_t elapsed = ms_since_start();
    uint64_t due = tBert.ticks * BERT_TICK_MS;
    // With ticks of 250 ms, tick 10 is due at 2500. At 4510 it is more than 1000 ms late, so the
    // count moves to 19, due at 4750, and the wait is 240 ms.
    if (elapsed > due + MAX_LATE_TICKS * BERT_TICK_MS) {
        // The next tick is the first one still to come: the ticks keep
        // their times from the start, and the reports their one-second
        // cadence.
        tBert.ticks = (elapsed + BERT_TICK_MS - 1) / BERT_TICK_MS;
        due = tBert.ticks * BERT_TICK_MS;
    }
    return due > elapsed ? int(due - elapsed) : 0;
}

void send_msg_atm_bert_stopped(const uint8_t* ctrl)
{
    tMsg* msg = create_msg(MSG_ATM_BERT_STOPPED, STOPPED_LEN);
    set_msg_tctrl(msg, ctrl);
    snd_msg_np(TEST_CTRL, &msg, 1);
}

// May be called with no test running, as init and stop do; the -1 prevents a second close.
void close_bert_device()
{
    if (bert_device() >= 0)
        close(bert_device());
    tBert.fds[0] = -1;
    tBert.receiver.reset();
}

void send_report(const tBertReport& r)
{
    tMsg* msg = create_msg(MSG_ATM_BERT_RESULT, REPORT_LEN);
    set_msg_tctrl(msg, tBert.ctrl);
    uint8_t* body = msg_body(msg);
    body[0] = r.sync;
    put_be32(body + 1, r.bits);
    put_be32(body + 5, r.bit_errors);
    put_be16(body + 9, r.blocks);
    put_be16(body + 11, r.errored_blocks);
    snd_msg_np(TEST_CTRL, &msg, 1);
}

void received_record(size_t len)
{
    // The length is tested first, because a short read leaves bytes of an earlier record in the
    // buffer.
    if (len < RECORD_HEAD || get_be32(receive_buffer) != OAM_REC_BERT_RX)
        return;
    size_t data = get_be16(receive_buffer + 4);
    // The record's own length is trusted only up to the bytes read: 96 stated with 60 present
    // gives 15 words. A remainder of less than a word is dropped.
    if (data > len - RECORD_HEAD)
        data = len - RECORD_HEAD;
    uint32_t words[RECEIVE_LEN / 4];
    size_t count = data / 4;
    for (size_t i = 0; i < count; ++i)
        words[i] = get_be32(receive_buffer + RECORD_HEAD + 4 * i);
    tBert.receiver->check(words, count);
}

// Every record waiting is taken; a 1029 only says that another read follows.
void read_bert_device()
{
    for (;;) {
        // The device is opened non-blocking, so once it is empty the read fails and the loop ends
        // instead of holding up the ticks.
        ssize_t n = read(bert_device(), receive_buffer, sizeof receive_buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        received_record(size_t(n));
    }
}

// One record of cells from the transmit state; false when the driver did
// not take it whole, which keeps the state and the waiting errors.
bool write_cells(uint32_t cells)
{
    // Works on a copy, so that cells which were not sent are generated again from the same state
    // and the pattern has no gap.
    uint32_t state = tBert.tx_state;
    uint32_t len = cells * BERT_CELL_PAYLOAD;
    uint8_t* payload = send_record + RECORD_HEAD;
    put_be32(send_record, OAM_REC_BERT_TX);
    put_be16(send_record + 4, uint16_t(len));
    for (uint32_t i = 0; i < len; i += 4)
        put_be32(payload + i, tBert.pattern.bits_per_step ? bert_next_word(tBert.pattern, &state) : tBert.fixed_word);
    uint32_t inserted = tBert.errors_waiting < MAX_INSERTED_PER_RECORD ? tBert.errors_waiting : MAX_INSERTED_PER_RECORD;
    if (inserted > len)
        inserted = len;
    // Flips one bit in each of the first bytes, so each inserted error counts as one bit error. Of
    // 300 waiting, a record of at least 255 bytes takes 255 and leaves 45. The pattern state is
    // not touched.
    for (uint32_t i = 0; i < inserted; ++i)
        payload[i] ^= 1;
    ssize_t n;
    do
        n = write(bert_device(), send_record, RECORD_HEAD + len);
    while (n < 0 && errno == EINTR);
    if (n != ssize_t(RECORD_HEAD + len))
        return false;
    tBert.tx_state = state;
    tBert.errors_waiting = uint16_t(tBert.errors_waiting - inserted);
    return true;
}

void tick()
{
    ++tBert.ticks;
    uint32_t cells = tBert.per_tick.whole;
    // Carries the part of a cell that a tick cannot send: with a fraction of half BERT_FRACTION,
    // every second tick sends one cell more.
    tBert.fraction += tBert.per_tick.fraction;
    if (tBert.fraction >= BERT_FRACTION) {
        cells += tBert.fraction / BERT_FRACTION;
        tBert.fraction %= BERT_FRACTION;
    }
    while (cells > 0) {
        uint32_t chunk = cells < BERT_RECORD_CELLS ? cells : BERT_RECORD_CELLS;
        // Cells the driver does not take are given up for this tick and not added to the next.
        if (!write_cells(chunk))
            break;
        cells -= chunk;
    }
    read_bert_device();
    // The count has already gone up, so the ticks at 0, 1000 and 2000 ms report, as numbers 1, 5
    // and 9. Reading the device just before brings the figures up to date.
    if (tBert.ticks % 4 == 1)
        send_report(tBert.receiver->report());
}

bool start_acceptable(const tMsg* msg)
{
    if (msg_body_len(msg) < START_LEN)
        return false;
    const uint8_t* body = msg_body(msg);
    uint16_t block_len = get_be16(body + START_BLOCK_LEN);
    // Received data is checked in 32-bit words, so a block must be a whole number of them: 48 is
    // accepted, 50 and 0 are not.
    return bert_pattern(body[START_PATTERN]) != nullptr && block_len != 0 && block_len % 4 == 0;
}

// A start while a test runs starts again with the new parameters; a test
// of another record that was running is told that it has stopped. A start
// that cannot run (outside the test's range, no device) is answered with
// 244 at once, which ends its test.
void msg_atm_bert_start_rcvd(const tMsg* msg)
{
    if (bert_device() >= 0) {
        close_bert_device();
        if (memcmp(tBert.ctrl, msg_tctrl(msg), sizeof tBert.ctrl) != 0)
            send_msg_atm_bert_stopped(tBert.ctrl);
    }
    // Copied after the old test has been told and before the new one is checked, so that each
    // stopped message carries the control bytes of the test it ends.
    memcpy(tBert.ctrl, msg_tctrl(msg), sizeof tBert.ctrl);
    if (!start_acceptable(msg)) {
        error_report(REPORT_SYSLOG | REPORT_STDERR, SEV_NOTE, " %s:%s(): start out of the test's range refused",
                     ATM_BERT_SRC, "atm_bert_task");
        send_msg_atm_bert_stopped(tBert.ctrl);
        return;
    }
    const uint8_t* body = msg_body(msg);
    tBert.vci = get_be16(body + START_VCI);
    tBert.vpi = body[START_VPI];
    tBert.pattern_number = body[START_PATTERN];
    tBert.user_word = get_be16(body + START_USER_WORD);
    tBert.block_len = get_be16(body + START_BLOCK_LEN);
    tBert.rate = get_be32(body + START_RATE);
    if (tBert.rate > BERT_MAX_RATE) {
        error_report(REPORT_SYSLOG | REPORT_STDERR, SEV_NOTE, " %s:%s(): rate %u bit/s is sent at %u bit/s", ATM_BERT_SRC,
                     "atm_bert_task", tBert.rate, BERT_MAX_RATE);
        tBert.rate = BERT_MAX_RATE;
    }
    tBert.ticks = 0;
    tBert.fraction = 0;
    tBert.per_tick = bert_cells_per_tick(tBert.rate);
    tBert.pattern = *bert_pattern(tBert.pattern_number);
    // Repeats the 16-bit word in both halves: 0x00FF becomes 0x00FF00FF.
    tBert.fixed_word = uint32_t(tBert.user_word) * 0x10001u;
    tBert.tx_state = tBert.pattern.seed;
    tBert.errors_waiting = 0;
    tBert.fds[0] = open(board_path("/dev/oam_atm1").c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (bert_device() < 0) {
        error_report(REPORT_SYSLOG | REPORT_ONLINE | REPORT_STDERR, SEV_NOTE_ERRNO, " %s:%s(): Can't open %s",
                     ATM_BERT_SRC, "atm_bert_task", board_path_text("/dev/oam_atm1").c_str());
        send_msg_atm_bert_stopped(tBert.ctrl);
        return;
    }
    tBert.receiver = std::make_unique<BertReceiver>(tBert.pattern, tBert.fixed_word, tBert.block_len);
    // VPI 8 and VCI 35 give 0x800000 | 0x230 = 0x800230.
    unsigned int setup[2] = {BERT_RECORD_CELLS, uint32_t(tBert.vpi) << 20 | uint32_t(tBert.vci) << 4};
    (void)ioctl(bert_device(), QVATM_BERT_SETUP, setup);
    // Taken last, so that the time spent on opening and setting up does not make the first ticks
    // late.
    clock_gettime(CLOCK_MONOTONIC, &tBert.start);
}

void atm_bert_task(const tMsg* msg)
{
    switch (msg_type(msg)) {
    case MSG_ATM_BERT_START:
        msg_atm_bert_start_rcvd(msg);
        break;
    case MSG_ATM_BERT_STOP:
        close_bert_device();
        // Answered even when no test runs, with the control bytes of the last start and not those
        // of the stop message.
        send_msg_atm_bert_stopped(tBert.ctrl);
        break;
    case MSG_ATM_BERT_INSERT_ERRORS:
        if (msg_body_len(msg) >= 1) {
            // Added in 32 bits and held at 0xFFFF, since a wrapped sum would lose the errors
            // waiting. The next start sets the count back to zero.
            uint32_t waiting = uint32_t(tBert.errors_waiting) + msg_body(msg)[0];
            tBert.errors_waiting = uint16_t(waiting > 0xFFFF ? 0xFFFF : waiting);
        }
        break;
    default:
        break;
    }
}

} // namespace

int atm_bert()
{
    init_atm_bert();
    for (;;)
        serve_atm_bert(-1);
}

void init_atm_bert()
{
    // Must come before the assignment, which would overwrite the descriptor and leave it open.
    close_bert_device();
    tBert = tBertTest{};
}

bool serve_atm_bert(int timeout_ms)
{
    int due = time_to_next_tick();
    // The tick limits the wait only if it is due within the caller's time; otherwise running out
    // of time means that nothing was served.
    bool tick_first = due >= 0 && (timeout_ms < 0 || due <= timeout_ms);
    tMsg* msg = nullptr;
    // A message is handled first, then a ready device, which shows as 0 without a message. A
    // negative result counts as the tick only if the wait was cut to its due time.
    int got = rcv_msg_extended_np(ATM_BERT, &msg, tBert.fds, tick_first ? due : timeout_ms);
    bool served = true;
    if (msg != nullptr)
        atm_bert_task(msg);
    else if (got == 0 && bert_device() >= 0)
        read_bert_device();
    else if (got < 0 && tick_first && bert_device() >= 0)
        tick();
    else
        served = false;
    release_msg(&msg);
    return served;
}

int atm_bert_device() { return bert_device(); }
