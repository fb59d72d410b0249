// OAM loopback pings for test_ctrl: up to two channels, one cell in flight
// per channel, each cell given the full per-cell time-out; the driver's
// confirmations and the far end's replies come in as device records. The
// far end's own loopback requests are answered here as well.
#include "oam_task_data.h"

#include "byte_order.h"
#include "cellgate_ioctl.h"
#include "error_report.h"
#include "msg_types.h"
#include "processes.h"

#include <cstring>
#include <sys/ioctl.h>

namespace {

constexpr uint16_t PROGRESS_LEN = 23;
constexpr size_t PROGRESS_STATUS = 3;
constexpr size_t PROGRESS_US = 7;
constexpr size_t PROGRESS_TAG = 11;
constexpr size_t PROGRESS_VCI = 15;
constexpr size_t PROGRESS_VPI = 19;

constexpr uint32_t NO_CHANNEL = 0xFFFFFFFF; // timer user id before the first cell
constexpr int VCC_READY_TRIES = 16;
constexpr long VCC_READY_PAUSE_NS = 50 * 1000000L;
constexpr uint32_t SCAN_MODE_VCC = 1;
constexpr uint8_t LOOPBACK_REQUEST = 1;

tOamLoopbackPings& lb() { return tOam.loopback; }

const uint8_t* request_body() { return msg_body(lb().request); }
uint32_t reply_slot() { return get_be32(request_body() + PING_REQ_REPLY_SLOT); }
uint32_t cell_timeout_ms() { return get_be32(request_body() + PING_REQ_TIMEOUT); }
uint32_t channel_count() { return get_be32(request_body() + PING_REQ_CHANNELS); }

uint32_t desc_vci(const tOamChannel& ch) { return get_be32(ch.descriptor + DESC_VCI); }
uint32_t desc_vpi(const tOamChannel& ch) { return get_be32(ch.descriptor + DESC_VPI); }
uint32_t desc_cells(const tOamChannel& ch) { return get_be32(ch.descriptor + DESC_CELLS); }

// Round trips are timed on the monotonic clock: the controller sets the
// wall clock while the line runs.
timespec now()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t;
}

uint64_t us_since(const timespec& t)
{
    timespec n = now();
    return uint64_t(n.tv_sec - t.tv_sec) * 1000000u + uint64_t(n.tv_nsec / 1000) - uint64_t(t.tv_nsec / 1000);
}

uint32_t ms_since(const timespec& t) { return uint32_t(us_since(t) / 1000); }

uint32_t result_field(const tOamChannel& ch, size_t field) { return get_be32(ch.result + field); }
void set_result_field(tOamChannel& ch, size_t field, uint32_t value) { put_be32(ch.result + field, value); }

// A channel named by a record must be one of the running loopback's: the
// correlation tag comes from the far end, so a bad one is reported and
// the record left alone.
tOamChannel* checked_channel(uint32_t c, int line)
{
    if (!loopback_held() || c >= NOF_CHANNELS || lb().channel[c].descriptor == nullptr ||
        lb().channel[c].state > CHANNEL_REPLIED) {
        error_report(OAM_REPORT_DEST, SEV_NOTE_ERRNO, "Assertion failed (%s: %d(%d)\n", OAM_SRC, __LINE__, line);
        return nullptr;
    }
    return &lb().channel[c];
}

void send_progress(const tOamChannel& ch, uint32_t status, uint8_t tag_last)
{
    tMsg* msg = create_msg(MSG_ATM_PING_PROGRESS, PROGRESS_LEN);
    set_msg_tctrl(msg, msg_tctrl(lb().request));
    uint8_t* body = msg_body(msg);
    put_be32(body + PROGRESS_STATUS, status);
    put_be32(body + PROGRESS_US, uint32_t(us_since(ch.cell_time)));
    put_be32(body + PROGRESS_TAG, tag_last);
    put_be32(body + PROGRESS_VCI, desc_vci(ch));
    put_be32(body + PROGRESS_VPI, desc_vpi(ch));
    snd_msg_np(reply_slot(), &msg, 1);
}

bool send_cell(tOamChannel& ch)
{
    uint8_t cell[OAM_CELL_LEN];
    build_loopback_cell(cell, request_body(), ch.descriptor, ch.index, ch.cells_written);
    uint8_t record[OAM_RECORD_LEN];
    put_record(record, OAM_REC_TX_CELL, cell);
    // Stamped before the write: the cell may be on the line, and its answer
    // on the way, before the write returns.
    ch.cell_time = now();
    if (write_oam_record(record) != 0)
        return false;
    ch.timer.user_id = ch.index;
    start_timer_ms(&ch.timer, cell_timeout_ms());
    ch.state = CHANNEL_WRITTEN;
    ++ch.cells_written;
    return true;
}

bool any_vcc_ready()
{
    const timespec pause{0, VCC_READY_PAUSE_NS};
    for (int i = 0; i < VCC_READY_TRIES && ioctl(oam_device(), QVATM_IS_ANY_VCC_READY) != 0; ++i)
        nanosleep(&pause, nullptr);
    return ioctl(oam_device(), QVATM_IS_ANY_VCC_READY) == 0;
}

bool all_channels_done()
{
    for (uint32_t c = 0; c < channel_count(); ++c)
        if (desc_cells(lb().channel[c]) == 0 || lb().channel[c].state != CHANNEL_IDLE)
            return false;
    return true;
}

// A cell of ours came back.
void reply_rcvd(const uint8_t* cell)
{
    const uint8_t* tag = correlation_tag(cell);
    if (!loopback_held() || tag[1] != 0)
        return;
    tOamChannel* ch = checked_channel(tag[2], __LINE__);
    if (ch == nullptr)
        return;
    tCellAddress a = cell_address(cell);
    if (a.vpi != uint8_t(desc_vpi(*ch)) || a.vci != uint16_t(desc_vci(*ch)) || ch->state != CHANNEL_CONFIRMED)
        return;
    ch->state = CHANNEL_REPLIED;
    count_reply(ch->result, ms_since(ch->cell_time));
    send_progress(*ch, PROGRESS_REPLY, tag[3]);
}

// The driver has sent a cell of ours: its reply is awaited for a full
// time-out from now.
void confirmation_rcvd(const uint8_t* cell)
{
    if (!loopback_held())
        return;
    const uint8_t* tag = correlation_tag(cell);
    if (tag[1] != 0) {
        OAM_ASSERT_REPORT();
        return;
    }
    tOamChannel* ch = checked_channel(tag[2], __LINE__);
    if (ch == nullptr)
        return;
    stop_timer(&ch->timer);
    if (ch->state != CHANNEL_WRITTEN)
        OAM_ASSERT_REPORT();
    ch->state = CHANNEL_CONFIRMED;
    start_timer_ms(&ch->timer, cell_timeout_ms());
    set_result_field(*ch, RESULT_SENT, result_field(*ch, RESULT_SENT) + 1);
    send_progress(*ch, PROGRESS_CONFIRMED, tag[3]);
}

void answer_far_end_request(const uint8_t* record)
{
    uint8_t reply[OAM_RECORD_LEN];
    put_record(reply, OAM_REC_TX_CELL, record + OAM_HEADER_BYTES);
    turn_into_reply(reply + OAM_HEADER_BYTES);
    write_oam_record(reply);
}

void fill_channel_result(tOamChannel& ch)
{
    uint32_t elapsed = ms_since(ch.start_time);
    if (ch.state == CHANNEL_CONFIRMED) {
        set_result_field(ch, RESULT_SENT, result_field(ch, RESULT_SENT) - 1);
        --ch.cells_written;
    }
    uint32_t sent = result_field(ch, RESULT_SENT);
    uint32_t replies = result_field(ch, RESULT_REPLIES);
    uint32_t average = replies ? result_field(ch, RESULT_AVERAGE) / replies : 0;
    uint32_t min = result_field(ch, RESULT_MIN);
    uint32_t max = result_field(ch, RESULT_MAX);
    if (sent > 0)
        set_result_field(ch, RESULT_LOST, sent - replies);
    set_result_field(ch, RESULT_ELAPSED, elapsed * 1000);
    set_result_field(ch, RESULT_MIN, min * 1000);
    set_result_field(ch, RESULT_AVERAGE, average * 1000);
    set_result_field(ch, RESULT_MAX, max * 1000);
    if (min > average || average > max)
        OAM_ASSERT_REPORT();
}

tMsg* new_ping_result(const tMsg* request, uint32_t cause, uint32_t channels)
{
    tMsg* result = create_msg(MSG_ATM_PING_RESULT, PING_RESULT_LEN);
    set_msg_tctrl(result, msg_tctrl(request));
    put_be32(msg_body(result) + PING_RESULT_CAUSE, cause);
    put_be32(msg_body(result) + PING_RESULT_CHANNELS, channels);
    return result;
}

} // namespace

bool loopback_held() { return lb().request != nullptr; }

// A refused request's result names one channel at least, so that its
// requester never looks for the last of no channels.
void refuse_atm_ping_req(const tMsg* msg)
{
    if (msg_body_len(msg) < PING_REQ_REPLY_SLOT + 4 || !is_task_slot(get_be32(msg_body(msg) + PING_REQ_REPLY_SLOT))) {
        error_report(OAM_REPORT_DEST, SEV_NOTE, OAM_SRC " %s(): loopback request without a reply slot dropped\n", __func__);
        return;
    }
    uint32_t channels = 1;
    if (msg_body_len(msg) >= PING_REQ_CHANNELS + 4 && get_be32(msg_body(msg) + PING_REQ_CHANNELS) == NOF_CHANNELS)
        channels = NOF_CHANNELS;
    tMsg* result = new_ping_result(msg, PING_DRIVER_ERROR, channels);
    snd_msg_np(get_be32(msg_body(msg) + PING_REQ_REPLY_SLOT), &result, 1);
}

// A request that cannot be timed or has no channel to run (a per-cell
// time-out of 0 would end the timer service; a channel count of 0 runs no
// cell and no timer and would hold the loopback for ever) is refused like
// one that comes while another runs.
void atm_ping_req_rcvd(tMsg** msg)
{
    const uint8_t* body = msg_body(*msg);
    size_t len = msg_body_len(*msg);
    if (loopback_held() || len < PING_REQ_CHANNEL || get_be32(body + PING_REQ_CHANNELS) >= 3) {
        OAM_ASSERT_REPORT();
        refuse_atm_ping_req(*msg);
        return;
    }
    uint32_t channels = get_be32(body + PING_REQ_CHANNELS);
    if (channels == 0 || get_be32(body + PING_REQ_TIMEOUT) == 0 || len < PING_REQ_CHANNEL + channels * CHANNEL_DESC_LEN ||
        !is_task_slot(get_be32(body + PING_REQ_REPLY_SLOT))) {
        error_report(OAM_REPORT_DEST, SEV_NOTE, OAM_SRC " %s(): loopback request refused (%u channels, time-out %u ms)\n",
                     __func__, channels, get_be32(body + PING_REQ_TIMEOUT));
        refuse_atm_ping_req(*msg);
        return;
    }
    lb() = {};
    lb().request = *msg;
    *msg = nullptr;
    lb().result = new_ping_result(lb().request, 0, channels);
    uint32_t scan_mode = SCAN_MODE_VCC;
    if (!any_vcc_ready() || ioctl(oam_device(), QVATM_SET_SCAN_MODE, &scan_mode) != 0) {
        finish_loopback(PING_DRIVER_ERROR);
        return;
    }
    for (uint16_t c = 0; c < channels; ++c) {
        tOamChannel& ch = lb().channel[c];
        ch.timer.user_id = NO_CHANNEL;
        ch.result = msg_body(lb().result) + PING_RESULT_CHANNEL + c * CHANNEL_RESULT_LEN;
        ch.index = c;
        ch.descriptor = request_body() + PING_REQ_CHANNEL + c * CHANNEL_DESC_LEN;
        ch.start_time = now();
        if (!send_cell(ch)) {
            finish_loopback(PING_DRIVER_ERROR);
            return;
        }
    }
}

void atm_ping_stop_rcvd(const tMsg* msg)
{
    if (loopback_held() && memcmp(msg_tctrl(msg), msg_tctrl(lb().request), MSG_CTRL_LEN) == 0)
        finish_loopback(PING_STOPPED);
    else
        OAM_ASSERT_REPORT();
}

void loopback_timer_rcvd(const tMsg* msg)
{
    if (!loopback_held() || msg_body_len(msg) < TIMER_ID_LEN)
        return;
    tTimerId id = get_timer_id(msg_body(msg));
    if (id.user_id >= NOF_CHANNELS)
        return;
    tOamChannel& ch = lb().channel[id.user_id];
    if (ch.descriptor == nullptr || ch.timer.sequence == 0 || !same_timer_id(id, ch.timer))
        return;
    ch.timer.sequence = 0;
    switch (ch.state) {
    case CHANNEL_WRITTEN:
        finish_loopback(PING_NOT_CONFIRMED);
        break;
    case CHANNEL_CONFIRMED:
    case CHANNEL_REPLIED:
        if (desc_cells(ch) != 0 && ch.cells_written >= desc_cells(ch)) {
            ch.state = CHANNEL_IDLE;
            if (all_channels_done())
                finish_loopback(PING_DONE);
        } else if (!send_cell(ch)) {
            finish_loopback(PING_DRIVER_ERROR);
        }
        break;
    default:
        OAM_ASSERT_REPORT();
        break;
    }
}

// Only loopback cells of the F4 and F5 flows count; the driver always
// delivers whole cells, and a record of another length is left alone.
void device_record_rcvd(const uint8_t* record, size_t len)
{
    if (len < OAM_RECORD_LEN || get_be16(record + 4) != OAM_CELL_LEN) {
        OAM_ASSERT_REPORT();
        return;
    }
    const uint8_t* cell = record + OAM_HEADER_BYTES;
    if (!is_oam_cell(cell) || !is_loopback_cell(cell))
        return;
    switch (get_be32(record)) {
    case OAM_REC_RX_CELL:
        if (loopback_indication(cell) != 0)
            answer_far_end_request(record);
        else
            reply_rcvd(cell);
        break;
    case OAM_REC_TX_CONF:
        if (loopback_indication(cell) == LOOPBACK_REQUEST)
            confirmation_rcvd(cell);
        break;
    default:
        break;
    }
}

void finish_loopback(uint32_t cause)
{
    put_be32(msg_body(lb().result) + PING_RESULT_CAUSE, cause);
    for (tOamChannel& ch : lb().channel)
        if (ch.descriptor != nullptr)
            fill_channel_result(ch);
    snd_msg_np(reply_slot(), &lb().result, 1);
    for (tOamChannel& ch : lb().channel)
        if (ch.descriptor != nullptr && ch.timer.user_id == ch.index && ch.timer.sequence != 0)
            stop_timer(&ch.timer);
    release_msg(&lb().request);
    lb() = {};
}
