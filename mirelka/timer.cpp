/*
 * Keeps the running timers in one table in slot 0 and sends a message to the owner of each timer
 * that is due. start_timer_ms and stop_timer touch no table: they send requests to slot 0, where
 * timer_task dispatches them. After each receive it passes over the table, and the time left to
 * the nearest expiry becomes the timeout of the next receive. timer_init has to run before
 * timer_task, since it clears the table and sets the second from which times are counted.
 */
#include "timer.h"

#include "byte_order.h"
#include "error_report.h"
#include "messages.h"
#include "msg_types.h"
#include "processes.h"

#include <climits>
#include <cstring>
#include <ctime>
#include <unistd.h>

#define TIMER_SRC "../mirelka/source/timer"
#define TIMER_ASSERT(cond)                                                                           \
    do {                                                                                             \
        if (!(cond))                                                                                 \
            error_report(REPORT_SYSLOG | REPORT_ONLINE | REPORT_STDERR, SEV_FATAL, "Assertion failed (%s: %d)\n", \
                         TIMER_SRC, __LINE__);                                                       \
    } while (0)

namespace {

// Offsets in the body of MSG_TIMER_START; the first 29 bytes are the slot
// record as the timer task stores it, then the requester's time stamp.
enum : size_t {
    REQ_ID = 0,
    REQ_OWNER = 12,
    REQ_ACTIVE = 16,
    // start_timer_ms does not fill the start and remaining fields, and slot 0 does not read them:
    // it works out the start from the time stamp.
    REQ_START = 17,
    REQ_DELAY = 21,
    REQ_REMAINING = 25,
    REQ_STAMP_SEC = 29,
    REQ_STAMP_MS = 33,
    REQ_STAMP_TZ = 35,
    REQ_STAMP_DST = 37,
};

// A row is free while active is 0; its other fields then keep old values, so active is tested
// before anything else is used.
struct tTimerSlot {
    tTimerId id;
    uint32_t owner;
    uint8_t active;
    uint32_t start;     // ms on the time base
    uint32_t delay;     // ms, never 0
    uint32_t remaining; // ms, at the last pass
};

tTimerSlot timer_table[MAX_TIMERS];
uint32_t base_second;
// Set by the end message and looked at only after the table pass, so timers due by then still
// expire.
bool ending;
// Each process counts for itself, and a forked child goes on from its parent's value; the process
// id in the timer id keeps the two apart.
uint32_t sequence_counter = 1;

struct tStamp {
    uint32_t sec;
    uint16_t ms;
};

tStamp wall_clock()
{
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return {uint32_t(ts.tv_sec), uint16_t(ts.tv_nsec / 1000000)};
}

// With a base of 1000 s, a stamp of 1002 s and 250 ms gives 2250. The value wraps at 32 bits, as
// does a stamp from before the base, so times are compared by their difference and not by their
// size.
uint32_t on_time_base(tStamp t) { return (t.sec - base_second) * 1000u + t.ms; }

int count_running()
{
    int n = 0;
    for (const tTimerSlot& slot : timer_table)
        n += slot.active;
    return n;
}

void timer_start_rcvd(const tMsg* msg)
{
    if (msg_body_len(msg) < TIMER_REQUEST_LEN) {
        error_report(REPORT_SYSLOG | REPORT_STDERR, SEV_NOTE, TIMER_SRC " %s(): short timer request (%zu bytes) ignored\n",
                     __func__, msg_body_len(msg));
        return;
    }
    const uint8_t* body = msg_body(msg);
    tTimerSlot request{};
    request.id = get_timer_id(body + REQ_ID);
    request.owner = get_be32(body + REQ_OWNER);
    request.active = 1;
    request.delay = get_be32(body + REQ_DELAY);
    // Counted from the requester's stamp, not from the arrival here, so time spent in the queue is
    // part of the delay.
    request.start = on_time_base({get_be32(body + REQ_STAMP_SEC), get_be16(body + REQ_STAMP_MS)});
    // Checked before the row is stored, because expire later uses the owner as the destination
    // slot.
    if (request.owner >= NOF_PROCESSES) {
        error_report(REPORT_SYSLOG | REPORT_STDERR, SEV_NOTE, TIMER_SRC " %s(): timer for slot %u ignored\n", __func__,
                     request.owner);
        return;
    }
    for (tTimerSlot& slot : timer_table) {
        if (!slot.active) {
            slot = request;
            return;
        }
    }
    error_report(REPORT_SYSLOG | REPORT_ONLINE | REPORT_STDERR, SEV_FATAL,
                 "Failure: StartTimer( ID: %.4u, %.4u , delay %ums ), out of resorces[%d started]\n",
                 request.id.sequence, request.id.user_id, request.delay, count_running());
}

void timer_stop_rcvd(const tMsg* msg)
{
    if (msg_body_len(msg) < TIMER_ID_LEN) {
        error_report(REPORT_SYSLOG | REPORT_STDERR, SEV_NOTE, TIMER_SRC " %s(): short timer stop ignored\n", __func__);
        return;
    }
    // The result is dropped on purpose: a stop may cross with the expiry and then finds no row.
    WorkerStopTimer(get_timer_id(msg_body(msg)));
}

void timer_task_end_rcvd(const tMsg*) { ending = true; }

struct tTimerHandler {
    uint16_t type;
    void (*handler)(const tMsg*);
};

const tTimerHandler timer_handlers[] = {
    {MSG_TIMER_START, timer_start_rcvd},
    {MSG_TIMER_STOP, timer_stop_rcvd},
    {MSG_TIMER_TASK_END, timer_task_end_rcvd},
    {MSG_CLOSE_QUEUE, close_msg_queue_rcvd},
};

void dispatch(const tMsg* msg)
{
    for (const tTimerHandler& row : timer_handlers) {
        if (row.type == msg_type(msg)) {
            row.handler(msg);
            return;
        }
    }
    error_report(REPORT_SYSLOG | REPORT_ONLINE | REPORT_STDERR, SEV_NOTE,
                 "<i>'%s' Rx unknown message: type:0x%X, Len:%d. ignore it.\n", TIMER_SRC, msg_type(msg),
                 msg_length(msg));
}

void expire(tTimerSlot& slot)
{
    tMsg* msg = create_msg(MSG_TIMER_EXPIRED, TIMER_ID_LEN);
    put_timer_id(msg_body(msg), slot.id);
    uint32_t owner = slot.owner;
    // The row is freed before the send, so the id and owner are taken from it first. The call
    // stands inside the assertion and does the freeing; TIMER_ASSERT evaluates its condition in
    // every build.
    TIMER_ASSERT(WorkerStopTimer(slot.id) == 1);
    // An outside program (modemd) may have ended without stopping its
    // timer (killed after it ignored SIGTERM): its expiry is dropped then,
    // rather than ending slot 0 and with it the system.
    if (owner >= EXT_VOIP_PROCESS)
        send_to_outside_program(owner, &msg);
    else
        snd_msg_np(owner, &msg, 1);
}

// Expires what is due and returns the time until the next expiry (-1: none).
int pass_table()
{
    // Read once, so that all rows of a pass are measured against the same moment.
    uint32_t now = on_time_base(wall_clock());
    uint32_t next = UINT32_MAX;
    for (tTimerSlot& slot : timer_table) {
        if (!slot.active)
            continue;
        // The wall clock may be set either way: a step larger than what is
        // left expires the timer rather than holding it for ever.
        int32_t diff = int32_t(now - slot.start);
        // The distance counts in both directions: with start 5000 and now 4000, elapsed is 1000,
        // so a delay of 3000 has 2000 left and a delay of 800 expires. The 64-bit step keeps the
        // negation of the lowest 32-bit value from overflowing.
        uint32_t elapsed = diff < 0 ? uint32_t(-int64_t(diff)) : uint32_t(diff);
        if (elapsed < slot.delay) {
            slot.remaining = slot.delay - elapsed;
            next = slot.remaining < next ? slot.remaining : next;
        } else {
            expire(slot);
        }
    }
    if (next == UINT32_MAX)
        return -1;
    // Waking early does no harm, as the next pass works out the remaining time afresh.
    return next > uint32_t(INT_MAX) ? INT_MAX : int(next);
}

} // namespace

// Writes 12 bytes in the order that get_timer_id reads them; the two must change together.
void put_timer_id(uint8_t* p, const tTimerId& id)
{
    put_be32(p, id.process_id);
    put_be32(p + 4, id.user_id);
    put_be32(p + 8, id.sequence);
}

tTimerId get_timer_id(const uint8_t* p) { return {get_be32(p), get_be32(p + 4), get_be32(p + 8)}; }

bool same_timer_id(const tTimerId& a, const tTimerId& b)
{
    return a.process_id == b.process_id && a.user_id == b.user_id && a.sequence == b.sequence;
}

// Seconds must lie between 1 and 4294967: 0 fails the assertion in start_timer_ms, and a larger
// value wraps in the multiplication.
void start_timer(tTimerId* id, uint32_t seconds) { start_timer_ms(id, seconds * 1000); }

void start_timer_ms(tTimerId* id, uint32_t milliseconds)
{
    TIMER_ASSERT(milliseconds != 0);
    tStamp stamp = wall_clock();
    // The caller sets user_id beforehand; the other two parts are filled in here and must be kept
    // for stop_timer.
    id->process_id = uint32_t(getpid());
    id->sequence = sequence_counter;
    // The counter skips 0 when it wraps, since stop_timer uses 0 to mark an id as stopped.
    sequence_counter = sequence_counter == UINT32_MAX ? 1 : sequence_counter + 1;

    tMsg* msg = create_msg(MSG_TIMER_START, TIMER_REQUEST_LEN);
    uint8_t* body = msg_body(msg);
    put_timer_id(body + REQ_ID, *id);
    put_be32(body + REQ_OWNER, OwnProcessId);
    body[REQ_ACTIVE] = 1;
    put_be32(body + REQ_DELAY, milliseconds);
    put_be32(body + REQ_STAMP_SEC, stamp.sec);
    put_be16(body + REQ_STAMP_MS, stamp.ms);
    put_be16(body + REQ_STAMP_TZ, 0);
    put_be16(body + REQ_STAMP_DST, 0);
    snd_msg_np(TIMER_TASK, &msg, 1);
}

void stop_timer(tTimerId* id)
{
    tMsg* msg = create_msg(MSG_TIMER_STOP, TIMER_REQUEST_LEN);
    // Only the id is filled in, as the receiving side reads nothing beyond it.
    put_timer_id(msg_body(msg), *id);
    snd_msg_np(TIMER_TASK, &msg, 1);
    id->sequence = 0;
}

void timer_init()
{
    memset(timer_table, 0, sizeof timer_table);
    base_second = wall_clock().sec;
    ending = false;
}

// Gives 1 when the timer was running and 0 when no active row has this id; both the stop request
// and expire free rows through it.
int WorkerStopTimer(const tTimerId& id)
{
    int freed = 0;
    for (tTimerSlot& slot : timer_table) {
        if (slot.active && same_timer_id(slot.id, id)) {
            slot.active = 0;
            ++freed;
        }
    }
    TIMER_ASSERT(freed <= 1);
    return freed;
}

int timer_task()
{
    // The table is still empty, so this is the value that pass_table gives when nothing runs.
    int timeout_ms = -1;
    for (;;) {
        tMsg* msg = nullptr;
        rcv_msg_ex_np(TIMER_TASK, &msg, nullptr, timeout_ms);
        // No message means that the wait ran out, and the pass below then finds what is due.
        if (msg != nullptr) {
            dispatch(msg);
            release_msg(&msg);
        }
        // Needed after a message too: a new timer may be due sooner than the one waited for, and a
        // stopped one no longer counts.
        timeout_ms = pass_table();
        if (ending) {
            for (tTimerSlot& slot : timer_table)
                slot.active = 0;
            return 0;
        }
    }
}
