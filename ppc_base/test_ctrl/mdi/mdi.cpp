// The MDI test (type 18): no program of its own. line_mode_ctrl starts an
// MDI capture on the line, and the capture worker sends one 171 a second
// straight to this record; each goes on to the controller with the running
// totals, and the stop gives the summary of the whole test.
#include "test_ctrl_records.h"
#include "test_ctrl_states.h"
#include "test_ctrl_text.h"
#include "test_ctrl_timer.h"

#include "byte_order.h"
#include "msg_types.h"
#include "processes.h"
#include "result_codes.h"

#include <cstring>

namespace {

constexpr uint8_t MDI_MODE_AUTO = 0;
constexpr uint8_t MDI_MODE_MANUAL = 1;
constexpr uint16_t MDI_START_BODY_LEN = 10;
constexpr uint16_t MDI_RESULT_BODY_LEN = 185;
constexpr uint16_t MDI_SUMMARY_BODY_LEN = 217;
// Without a result for this long the controller is told once.
constexpr uint32_t MDI_RESULT_SUPERVISION_S = 2;

// Parameter offsets: start message body offset - 1.
enum : uint16_t {
    PAR_MDI_MODE = 0,
    PAR_MDI_SEARCH_TIME = 1,
    PAR_MDI_GROUP = 3,
    PAR_MDI_PORT = 7,
    PAR_MDI_ID_LOSS = 9,
};

// Offsets of the worker's 171.
enum : uint16_t {
    RES_VALID = 0,
    RES_ADDRESS = 2,
    RES_PORT = 6,
    RES_IP_RATE = 8,
    RES_DF_TERM = 12,
    RES_MEDIA_TOTAL = 16,
    RES_PACKETS = 20,
    RES_TOTAL_PACKETS = 22,
    RES_LOSS_COUNTED = 26,
    RES_LOST = 27,
    RES_TOTAL_LOST = 29,
    RES_CC_ERRORS = 33,
    RES_TOTAL_CC_ERRORS = 35,
    RES_PID_COUNT = 39,
    RES_PIDS = 40,
    RES_TYPE_CODES = 72,
    RES_STRUCTURE = 136,
    RES_MPEG_TS = 184,
};

// Start value of each minimum, so that the first smaller sample replaces it in follow(). It is
// also what the controller gets in the summary for a figure that was never followed, such as the
// loss minima when no interval counted losses.
constexpr uint32_t NO_MINIMUM = 0xFFFFFFFF;

tMdiArea& area() { return pTestCtrlData->family.mdi; }

// The two tests are independent, with no else, because the first value after a reset has to become
// both ends: 1000 then gives minimum 1000 and maximum 1000.
void follow(uint32_t value, uint32_t* minimum, uint32_t* maximum)
{
    if (value < *minimum)
        *minimum = value;
    if (value > *maximum)
        *maximum = value;
}

// Half up, as the controller shows it; a zero divisor (an interval that
// carried no media) gives 0.
uint64_t rounded_ratio(uint64_t numerator, uint64_t divisor)
{
    return divisor == 0 ? 0 : (numerator + (divisor + 1) / 2) / divisor;
}

uint32_t rounded_mean(uint64_t sum, uint32_t count) { return uint32_t(rounded_ratio(sum, count)); }

// A search time of 0 in the automatic mode would reach the capture
// worker as a zero timer, which stops the whole system.
bool check_mdi_config()
{
    const uint8_t* par = pTestCtrlData->parameters;
    uint8_t mode = par[PAR_MDI_MODE];
    bool bad = false;
    // Manual mode needs both a group and a port, but a search time of 0 passes. In automatic mode
    // the group and port may be 0, as they are not looked at here.
    if (mode == MDI_MODE_MANUAL)
        bad = get_le32(par + PAR_MDI_GROUP) == 0 || get_le16(par + PAR_MDI_PORT) == 0;
    else if (mode == MDI_MODE_AUTO)
        bad = get_le16(par + PAR_MDI_SEARCH_TIME) == 0;
    if (bad)
        pTestCtrlData->result_code = RESULT_IPTV_SCAN_CONFIG_ERROR;
    return !bad;
}

// Used at the start of a test and again for a reset in the middle of one. The address, port, PID
// and structure fields are not cleared: the next result overwrites them, and no summary goes out
// while results is 0.
void reset_mdi_statistics()
{
    tMdiArea& a = area();
    a.results = 0;
    a.ip_rate_min = NO_MINIMUM;
    a.ip_rate_max = 0;
    a.ip_rate_sum = 0;
    a.total_packets = 0;
    a.total_lost = 0;
    a.total_cc_errors = 0;
    a.delay_factor_min = NO_MINIMUM;
    a.delay_factor_max = 0;
    a.delay_factor_sum = 0;
    a.lost_min = NO_MINIMUM;
    a.lost_max = 0;
    a.loss_ratio_min = NO_MINIMUM;
    a.loss_ratio_max = 0;
    a.cc_errors_min = NO_MINIMUM;
    a.cc_errors_max = 0;
}

// The parameters are little-endian and line_mode_ctrl takes big-endian, so the two 16-bit fields
// are turned: port 5000 arrives as 88 13 and leaves as 13 88 (hex). The four group bytes are
// copied in the order they came.
void send_msg_mdi_start()
{
    const uint8_t* par = pTestCtrlData->parameters;
    tMsg* msg = create_msg(MSG_MDI_START, MDI_START_BODY_LEN);
    set_msg_tctrl(msg, pTestCtrlData->address);
    uint8_t* body = msg_body(msg);
    body[0] = par[PAR_MDI_MODE];
    put_be16(body + 1, get_le16(par + PAR_MDI_SEARCH_TIME));
    memcpy(body + 3, par + PAR_MDI_GROUP, 4);
    put_be16(body + 7, get_le16(par + PAR_MDI_PORT));
    body[9] = par[PAR_MDI_ID_LOSS];
    snd_msg_np(LINE_MODE_CTRL, &msg, 1);
}

void send_msg_mdi_stop()
{
    tMsg* msg = create_msg(MSG_MDI_STOP, 0);
    set_msg_tctrl(msg, pTestCtrlData->address);
    snd_msg_np(LINE_MODE_CTRL, &msg, 1);
}

// Tells the controller of silence with a result whose valid byte is 0 and whose next byte is 1.
// The test stays in its running state, and a later result is handled as usual.
void send_msg_mdi_no_result()
{
    tMsg* msg = create_msg(MSG_MDI_RESULT, MDI_RESULT_BODY_LEN);
    set_msg_tctrl(msg, pTestCtrlData->address);
    msg_body(msg)[0] = 0;
    msg_body(msg)[1] = 1;
    snd_msg_np(DRV_COMM, &msg, 1);
}

void send_msg_mdi_summary()
{
    const tMdiArea& a = area();
    // Without a result the minima still hold their start value and there is nothing to average, so
    // the summary is left out.
    if (a.results == 0)
        return;
    tMsg* msg = create_msg(MSG_MDI_SUMMARY, MDI_SUMMARY_BODY_LEN);
    set_msg_tctrl(msg, pTestCtrlData->address);
    uint8_t* body = msg_body(msg);
    put_le32(body + 0, a.results);
    memcpy(body + 4, a.address, 4);
    put_le16(body + 8, a.port);
    put_le32(body + 10, a.ip_rate_min);
    put_le32(body + 14, a.ip_rate_max);
    put_le32(body + 18, rounded_mean(a.ip_rate_sum, a.results));
    // This flag comes from the last interval alone, while the loss minima and maxima cover every
    // interval since the reset that counted losses.
    body[22] = a.loss_counted;
    put_le32(body + 23, a.total_packets);
    put_le32(body + 27, a.total_lost);
    put_le32(body + 31, a.total_cc_errors);
    put_le32(body + 35, a.delay_factor_min);
    put_le32(body + 39, a.delay_factor_max);
    put_le32(body + 43, rounded_mean(a.delay_factor_sum, a.results));
    put_le32(body + 47, a.lost_min);
    put_le32(body + 51, a.lost_max);
    put_le32(body + 55, a.loss_ratio_min);
    put_le32(body + 59, a.loss_ratio_max);
    put_le32(body + 63, a.cc_errors_min);
    put_le32(body + 67, a.cc_errors_max);
    body[71] = a.pid_count;
    // The three blocks have to fill bytes 72 to 215 without a gap: 32, 64 and 48 bytes, the same
    // widths as in the worker's result. A change to one array's size would move it against the
    // fixed offsets around it.
    memcpy(body + 72, a.pids, sizeof a.pids);
    memcpy(body + 104, a.type_codes, sizeof a.type_codes);
    memcpy(body + 168, a.structure, sizeof a.structure);
    body[216] = a.mpeg_ts;
    snd_msg_np(DRV_COMM, &msg, 1);
}

// Reads the worker's body while it is still big-endian, so it has to run before
// controller_form_of_result(), which turns the same bytes in place and needs the totals updated
// here.
void msg_mdi_result_rcvd(const uint8_t* res)
{
    tMdiArea& a = area();
    a.results += 1;
    memcpy(a.address, res + RES_ADDRESS, 4);
    a.port = get_be16(res + RES_PORT);

    uint16_t packets = get_be16(res + RES_PACKETS);
    uint16_t lost = get_be16(res + RES_LOST);
    uint16_t cc_errors = get_be16(res + RES_CC_ERRORS);
    a.total_packets += packets;
    a.total_lost += lost;
    a.total_cc_errors += cc_errors;

    // The delay factor in microseconds.
    uint64_t delay_factor = rounded_ratio(uint64_t(get_be32(res + RES_DF_TERM)) * 1000, get_be32(res + RES_MEDIA_TOTAL));
    // A term of 5000 with a media total of 2,000,000 adds 3 here: 5,000,000 / 2,000,000 is 2.5,
    // rounded up. An interval without media adds 0, yet it counts in the mean and can become the
    // minimum.
    a.delay_factor_sum += delay_factor;
    if (delay_factor < a.delay_factor_min)
        a.delay_factor_min = uint32_t(delay_factor);
    if (delay_factor > a.delay_factor_max)
        a.delay_factor_max = uint32_t(delay_factor);

    a.loss_counted = res[RES_LOSS_COUNTED];
    // Intervals that did not count losses must not pull the loss minimum down to 0, so they are
    // kept out of the loss figures. Their lost field has still gone into the total above.
    if (a.loss_counted == 1) {
        follow(lost, &a.lost_min, &a.lost_max);
        // Lost packets per thousand expected, where expected is lost plus received: 1 lost with
        // 1999 received is 1000 / 2000 = 0.5, rounded to 1. With both at 0 the ratio is 0.
        uint64_t ratio = rounded_ratio(uint64_t(lost) * 1000, uint64_t(lost) + packets);
        follow(uint32_t(ratio), &a.loss_ratio_min, &a.loss_ratio_max);
    }
    follow(cc_errors, &a.cc_errors_min, &a.cc_errors_max);

    // The stream description is replaced and not merged, so the summary shows the PIDs, types and
    // structure of the last interval.
    a.pid_count = res[RES_PID_COUNT];
    memcpy(a.pids, res + RES_PIDS, sizeof a.pids);
    memcpy(a.type_codes, res + RES_TYPE_CODES, sizeof a.type_codes);
    memcpy(a.structure, res + RES_STRUCTURE, sizeof a.structure);
    a.mpeg_ts = res[RES_MPEG_TS];

    uint32_t ip_rate = get_be32(res + RES_IP_RATE);
    a.ip_rate_sum += ip_rate;
    follow(ip_rate, &a.ip_rate_min, &a.ip_rate_max);
}

// The worker's big-endian fields turned for the controller, with the
// totals that include this interval.
void controller_form_of_result(uint8_t* res)
{
    const tMdiArea& a = area();
    // Each field is read whole before it is written back to the same place. A second call on the
    // same body would turn the fields back again.
    put_le16(res + RES_PORT, get_be16(res + RES_PORT));
    for (uint16_t offset : {RES_IP_RATE, RES_DF_TERM, RES_MEDIA_TOTAL})
        put_le32(res + offset, get_be32(res + offset));
    for (uint16_t offset : {RES_PACKETS, RES_LOST, RES_CC_ERRORS})
        put_le16(res + offset, get_be16(res + offset));
    put_le32(res + RES_TOTAL_PACKETS, a.total_packets);
    put_le32(res + RES_TOTAL_LOST, a.total_lost);
    put_le32(res + RES_TOTAL_CC_ERRORS, a.total_cc_errors);
}

void mdi_result_rcvd()
{
    // The highest offset read is 184, hence 185 bytes. A body that fails the check is dropped
    // whole: no statistics, nothing forwarded and no restart of the supervision.
    if (!body_holds(MDI_RESULT_BODY_LEN))
        return;
    uint8_t* res = msg_body(pTestCtrlMsg);
    // The test ends here without a stop request to line_mode_ctrl and without a summary, even if
    // earlier intervals gave results.
    if (res[RES_VALID] == 0) {
        pTestCtrlData->ok = 0;
        finish_test(RESULT_MDI_NO_STREAM);
        return;
    }
    msg_mdi_result_rcvd(res);
    controller_form_of_result(res);
    forward_test_ctrl_msg(DRV_COMM);
    // The supervision is armed by results alone. Nothing is supervised before the first one, and
    // after an expiry the timer stays off until the next, which is why the controller is told just
    // once per silence.
    start_test_timer(TIMER_KIND_MDI, MDI_RESULT_SUPERVISION_S);
}

// The summary is built from the record and sent to its address, so it has to go out before
// finish_test() ends the record. The controller therefore sees the summary ahead of the test
// result.
void mdi_stop_rcvd(bool summary, uint8_t ok)
{
    send_msg_mdi_stop();
    pTestCtrlData->ok = ok;
    if (summary)
        send_msg_mdi_summary();
    finish_test(RESULT_KORVA_STOP);
}

} // namespace

void start_mdi_test()
{
    // The check comes before any message is sent, so a refused configuration never starts a
    // capture that would have to be stopped.
    if (!check_mdi_config()) {
        pTestCtrlData->ok = 0;
        finish_test(RESULT_IPTV_SCAN_CONFIG_ERROR);
        return;
    }
    reset_mdi_statistics();
    send_msg_mdi_start();
    pTestCtrlData->result_code = RESULT_NONE;
    pTestCtrlData->state = MDI_RUNNING;
}

void state_mdi_running()
{
    switch (msg_type(pTestCtrlMsg)) {
    case MSG_MDI_RESULT:
        mdi_result_rcvd();
        break;
    // The capture and a running timer are left alone; the totals count again from the next result.
    case MSG_MDI_RESET:
        reset_mdi_statistics();
        break;
    case MSG_TIMER_EXPIRED:
        // An expiry that does not belong to this test's current timer is ignored, so a late one
        // from a replaced timer reports no false silence.
        if (is_test_timer_msg())
            send_msg_mdi_no_result();
        break;
    case MSG_TEST_STOP:
        mdi_stop_rcvd(true, 0);
        break;
    // Unlike a stop message, the text command ends the test with ok 1 and gives no summary.
    case MSG_TEXT_COMMAND:
        if (is_text_command("TC-test-stop"))
            mdi_stop_rcvd(false, 1);
        break;
    default:
        break;
    }
}
