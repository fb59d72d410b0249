// The requests about the xDSL/ATM part of a line mode to xdsl_ctrl: the ATM
// start and stop, the statistics reset, the one-second status poll, and the
// status (263) forwarded to the controller in its byte order.
#include "records/lmc_records.h"
#include "records/lmc_timers.h"
#include "states/lmc_states.h"
#include "xdsl/lmc_xdsl.h"

#include "byte_order.h"
#include "msg_types.h"
#include "processes.h"

#include <cstring>

namespace {

constexpr uint32_t XDSL_START_S = 10;
constexpr uint32_t XDSL_STOP_S = 10;
constexpr uint32_t XDSL_POLL_MS = 1000;
constexpr uint16_t STAT_START_LEN = 6;
constexpr uint16_t STAT_STOP_LEN = 1;

// MSG_XDSL_STATUS (263): eleven 32-bit counters, then two blocks of an
// index and two {16-bit VCI, 16-bit VPI} pairs.
enum : uint16_t {
    XS_COUNTERS = 11,
    XS_OAM_INDEX = 44,
    XS_UNMAPPED_INDEX = 53,
    XS_PAIR_LEN = 4,
    XDSL_STATUS_LEN = 62,
};
constexpr uint8_t NO_PAIR = 0xFF;

void send_request(uint16_t type, uint16_t len, uint32_t slot)
{
    tMsg* msg = create_msg(type, len);
    set_msg_tctrl(msg, pLineMode->address);
    if (len != 0)
        memset(msg_body(msg), 0, len);
    if (type == MSG_XDSL_STAT_START)
        msg_body(msg)[0] = LINE_MODE_CTRL;
    snd_msg_np(slot, &msg, 1);
}

// An index block: the selected pair (or the other one, when `skip` says so)
// moves to pair 0 in the controller's byte order, pair 1 is cleared to
// 0xFF; an index other than 0 or 1 selects none.
void convert_pairs(uint8_t* block, bool (*skip)(const uint8_t* pair))
{
    uint8_t* pairs = block + 1;
    uint8_t index = block[0];
    if (index > 1) {
        memset(block, NO_PAIR, 1 + 2 * XS_PAIR_LEN);
        return;
    }
    const uint8_t* chosen = pairs + index * XS_PAIR_LEN;
    if (skip != nullptr && skip(chosen))
        chosen = pairs + (1 - index) * XS_PAIR_LEN;
    uint16_t vci = get_be16(chosen);
    uint16_t vpi = get_be16(chosen + 2);
    block[0] = 0;
    put_le16(pairs, vci);
    put_le16(pairs + 2, vpi);
    memset(pairs + XS_PAIR_LEN, NO_PAIR, XS_PAIR_LEN);
}

// The line's own PVC 0 is no unmapped cell of a line mode with a protocol.
bool own_pvc(const uint8_t* pair)
{
    return cfg_byte(CFG_PROTOCOL) != PROT_NO_PROT && get_be16(pair) == cfg_u16(CFG_VCI) &&
           get_be16(pair + 2) == cfg_byte(CFG_VPI);
}

void start_poll_timer(line_mode_data* lm)
{
    if (lm->xdsl_poll_timer_running)
        stop_timer(&lm->xdsl_poll_timer);
    lm->xdsl_poll_timer.user_id = uint32_t(LMT_XDSL_POLL) << 16 | uint32_t(line_mode_id_of(lm)) << 8;
    start_timer_ms(&lm->xdsl_poll_timer, XDSL_POLL_MS);
    lm->xdsl_poll_timer_running = 1;
}

} // namespace

void lmc_start_xdsl()
{
    send_request(MSG_XDSL_STAT_START, STAT_START_LEN, XDSL_CTRL);
    lmc_start_timer(LMT_SCRIPT_OR_STOP, XDSL_START_S);
    pLineMode->state = LM_XDSL_STARTING;
}

// The stop is supervised like every other stop: xdsl_ctrl drops the 259
// when modemd does not run (or no longer does), and nothing else would end
// the wait for its answers. The poll ends with the stop: the stop's own
// status answer is the last one.
void lmc_stop_xdsl()
{
    line_mode_data* lm = pLineMode;
    lmc_stop_xdsl_poll();
    lm->seen_260 = 0;
    lm->seen_263 = 0;
    send_request(MSG_XDSL_STAT_STOP, STAT_STOP_LEN, XDSL_CTRL);
    lmc_start_timer(LMT_SCRIPT_OR_STOP, XDSL_STOP_S);
    lm->state = LM_XDSL_STOPPING;
}

void lmc_stop_xdsl_poll()
{
    line_mode_data* lm = pLineMode;
    if (!lm->xdsl_poll_timer_running)
        return;
    stop_timer(&lm->xdsl_poll_timer);
    lm->xdsl_poll_timer_running = 0;
}

bool lmc_is_xdsl_poll_timer_msg()
{
    line_mode_data* lm = pLineMode;
    if (msg_type(pLmcMsg) != MSG_TIMER_EXPIRED || msg_body_len(pLmcMsg) < TIMER_ID_LEN ||
        !lm->xdsl_poll_timer_running || !same_timer_id(get_timer_id(msg_body(pLmcMsg)), lm->xdsl_poll_timer))
        return false;
    lm->xdsl_poll_timer_running = 0;
    return true;
}

void lmc_request_xdsl_status() { send_request(MSG_XDSL_STAT_REQ, 0, XDSL_CTRL); }

void lmc_forward_xdsl_status()
{
    if (!lmc_body_holds(XDSL_STATUS_LEN))
        return;
    tMsg* msg = create_msg(MSG_XDSL_STATUS, XDSL_STATUS_LEN);
    set_msg_tctrl(msg, pLineMode->address);
    uint8_t* body = msg_body(msg);
    memcpy(body, msg_body(pLmcMsg), XDSL_STATUS_LEN);
    for (uint16_t i = 0; i < XS_COUNTERS; ++i)
        put_le32(body + 4 * i, get_be32(body + 4 * i));
    convert_pairs(body + XS_OAM_INDEX, nullptr);
    convert_pairs(body + XS_UNMAPPED_INDEX, own_pvc);
    snd_msg_np(DRV_COMM, &msg, 1);
}

// Outside the ATM stop, every status is forwarded and keeps the poll going
// while the record's xDSL part runs; a late status for a line mode that has
// ended starts no poll that nothing would stop.
void lmc_xdsl_status_rcvd()
{
    lmc_forward_xdsl_status();
    if (pLineMode->atm_started && pLineMode->state != LM_IDLE)
        start_poll_timer(pLineMode);
}

// The reset goes to oam_task and to xdsl_ctrl, each its own message.
void lmc_reset_xdsl_statistics()
{
    send_request(MSG_XDSL_STAT_RESET, 0, OAM_TASK);
    send_request(MSG_XDSL_STAT_RESET, 0, XDSL_CTRL);
}
