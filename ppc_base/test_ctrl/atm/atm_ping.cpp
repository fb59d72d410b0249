// The ATM loopback ping (type 5): oam_task loops OAM cells on one VPI/VCI
// and reports each cell and the end, which go on to the controller. The
// loopback request and stop that the scan shares are here as well.
#include "test_ctrl_records.h"
#include "test_ctrl_states.h"
#include "test_ctrl_text.h"
#include "test_ctrl_timer.h"

#include "byte_order.h"
#include "error_report.h"
#include "msg_types.h"
#include "processes.h"
#include "result_codes.h"

#include <cstring>

const uint8_t a1cOamLoopbackCode[4] = {4, 5, 3, 4};

namespace {

// Parameter offsets (start message body offset - 1), little-endian.
enum : uint16_t {
    PAR_ATM_PING_TIMEOUT = 0,
    PAR_ATM_PING_VPI = 2,
    PAR_ATM_PING_VCI = 3,
    PAR_ATM_PING_CELLS = 5,
    PAR_ATM_PING_KIND = 9,
};

// Body of 238 (big-endian).
enum : uint16_t {
    REQ_REPLY_SLOT = 0,
    REQ_TIMEOUT = 4,
    REQ_LOCATION_ID = 8,
    REQ_SOURCE_ID = 24,
    REQ_CHANNELS = 40,
    REQ_CHANNEL = 44,
    REQ_CHANNEL_LEN = 13,
    REQ_LEN = 70,
    OAM_ID_LEN = 16,
};

// Body of 241 and 240 (big-endian).
enum : uint16_t {
    PROGRESS_STATUS = 3,
    PROGRESS_US = 7,
    PROGRESS_TAG = 11,
    PROGRESS_VCI = 15,
    PROGRESS_VPI = 19,
    PROGRESS_LEN = 23,
    RESULT_CAUSE = 0,
    RESULT_CHANNELS = 4,
    RESULT_CHANNEL = 8,
    RESULT_CHANNEL_LEN = 32,
    RESULT_LEN = 72,
    END_VALUES = 7,
};

constexpr uint32_t PROGRESS_SENT = 1;
constexpr uint16_t STOP_LEN = 4;
const char SOURCE_ID[] = "0.9.14";

void send_to_controller(uint16_t type, const uint8_t* body, uint16_t len)
{
    tMsg* msg = create_msg(type, len);
    set_msg_tctrl(msg, pTestCtrlData->address);
    memcpy(msg_body(msg), body, len);
    snd_msg_np(DRV_COMM, &msg, 1);
}

// 30 for a cell sent, 31 with the low half of its round trip for a reply.
void atm_ping_progress_rcvd()
{
    if (!body_holds(PROGRESS_LEN))
        return;
    const uint8_t* in = msg_body(pTestCtrlMsg);
    uint8_t out[10];
    put_le32(out, get_be32(in + PROGRESS_TAG));
    put_le16(out + 4, uint16_t(get_be32(in + PROGRESS_VPI)));
    put_le16(out + 6, uint16_t(get_be32(in + PROGRESS_VCI)));
    if (get_be32(in + PROGRESS_STATUS) == PROGRESS_SENT) {
        pTestCtrlData->result_code = RESULT_ATM_PING_TIMEOUT;
        send_to_controller(MSG_ATM_PING_SENT, out, 8);
        return;
    }
    put_le16(out + 8, uint16_t(get_be32(in + PROGRESS_US)));
    send_to_controller(MSG_ATM_PING_REPLY, out, 10);
}

// 32 carries the figures of the last channel of the result.
void atm_ping_result_rcvd()
{
    if (!body_holds(RESULT_LEN))
        return;
    const uint8_t* in = msg_body(pTestCtrlMsg);
    uint32_t channels = get_be32(in + RESULT_CHANNELS);
    uint32_t last = channels >= 1 && channels <= 2 ? channels - 1 : 0;
    uint8_t out[END_VALUES * 4];
    for (int i = 0; i < END_VALUES; ++i)
        put_le32(out + 4 * i, get_be32(in + RESULT_CHANNEL + last * RESULT_CHANNEL_LEN + 4 * i));
    send_to_controller(MSG_ATM_PING_END, out, sizeof out);
    evaluate_atm_ping_cause(get_be32(in + RESULT_CAUSE));
    finish_test(pTestCtrlData->result_code);
}

} // namespace

void send_msg_atm_ping_request_channels(uint16_t cell_timeout_ms, const tAtmChannel* channels, uint32_t count)
{
    tMsg* msg = create_msg(MSG_ATM_PING_REQ, REQ_LEN);
    set_msg_tctrl(msg, pTestCtrlData->address);
    uint8_t* body = msg_body(msg);
    memset(body, 0, REQ_LEN);
    put_be32(body + REQ_REPLY_SLOT, TEST_CTRL);
    put_be32(body + REQ_TIMEOUT, cell_timeout_ms);
    memset(body + REQ_LOCATION_ID, 0xFF, OAM_ID_LEN);
    memcpy(body + REQ_SOURCE_ID, SOURCE_ID, sizeof SOURCE_ID);
    put_be32(body + REQ_CHANNELS, count);
    for (uint32_t c = 0; c < count; ++c) {
        uint8_t* d = body + REQ_CHANNEL + c * REQ_CHANNEL_LEN;
        put_be32(d, channels[c].vci);
        put_be32(d + 4, channels[c].vpi);
        d[8] = channels[c].code;
        put_be32(d + 9, channels[c].cells);
    }
    snd_msg_np(OAM_TASK, &msg, 1);
}

void send_msg_atm_ping_stop()
{
    tMsg* msg = create_msg(MSG_ATM_PING_STOP, STOP_LEN);
    set_msg_tctrl(msg, pTestCtrlData->address);
    snd_msg_np(OAM_TASK, &msg, 1);
}

// A cause that oam_task does not name is an error of the loopback, not of
// the task.
void evaluate_atm_ping_cause(uint32_t cause)
{
    test_ctrl_data* data = pTestCtrlData;
    data->ok = 0;
    switch (cause) {
    case 0:
        data->ok = 1;
        data->result_code = RESULT_NONE;
        break;
    case 1:
        data->result_code = RESULT_ATM_LOCAL_ERROR;
        break;
    case 2:
        data->result_code = RESULT_KORVA_STOP;
        break;
    case 3:
        data->result_code = RESULT_ATM_DRIVER_ERROR;
        break;
    default:
        error_report(REPORT_SYSLOG | REPORT_STDERR, SEV_NOTE, TEST_CTRL_SRC " %s(): unknown atm ping end cause %u", __func__,
                     cause);
        data->result_code = RESULT_UNKNOWN_ATM_ERROR;
        break;
    }
}

// oam_task answers a stop with its end report; one that never comes (the
// request was dropped, oam_task has gone) must not keep the test for ever.
void atm_loopback_stop_rcvd()
{
    if (pTestCtrlData->timer_running)
        return;
    pTestCtrlData->result_code = RESULT_KORVA_STOP;
    send_msg_atm_ping_stop();
    start_test_timer(TIMER_KIND_KILL, ATM_STOP_WATCHDOG_S);
}

// A per-cell time-out of 0 cannot be timed and a kind outside the code
// table names no loopback: such a test is refused at its start.
void start_atm_ping_test()
{
    test_ctrl_data* data = pTestCtrlData;
    const uint8_t* par = data->parameters;
    tAtmPingArea& ping = data->family.atm_ping;
    ping.cell_timeout_ms = get_le16(par + PAR_ATM_PING_TIMEOUT);
    ping.vpi = par[PAR_ATM_PING_VPI];
    ping.vci = get_le16(par + PAR_ATM_PING_VCI);
    ping.cells = get_le32(par + PAR_ATM_PING_CELLS);
    ping.kind = par[PAR_ATM_PING_KIND];
    data->result_code = RESULT_NO_ATM_PING_ERROR;
    data->state = ATM_PING_RUNNING;
    if (ping.cell_timeout_ms == 0 || ping.kind >= sizeof a1cOamLoopbackCode) {
        error_report(REPORT_SYSLOG | REPORT_STDERR, SEV_NOTE, TEST_CTRL_SRC " %s(): time-out %u ms, loopback kind %u refused",
                     __func__, ping.cell_timeout_ms, ping.kind);
        finish_test(RESULT_WRONG_TEST);
        return;
    }
    tAtmChannel channel = {ping.vci, ping.vpi, a1cOamLoopbackCode[ping.kind], ping.cells};
    send_msg_atm_ping_request_channels(ping.cell_timeout_ms, &channel, 1);
}

void state_atm_ping_running()
{
    switch (msg_type(pTestCtrlMsg)) {
    case MSG_ATM_PING_PROGRESS:
        atm_ping_progress_rcvd();
        break;
    case MSG_ATM_PING_RESULT:
        atm_ping_result_rcvd();
        break;
    case MSG_TEST_STOP:
        atm_loopback_stop_rcvd();
        break;
    case MSG_TEXT_COMMAND:
        if (is_text_command("TC-test-stop"))
            atm_loopback_stop_rcvd();
        break;
    case MSG_TIMER_EXPIRED:
        if (is_test_timer_msg())
            finish_test(RESULT_KORVA_STOP);
        break;
    default:
        break;
    }
}
