// The ATM bit error rate test (type 10): atm_bert sends and checks the
// pattern; test_ctrl starts and stops it, relays the controller's error
// insertions to it and its reports to the controller.
#include "test_ctrl_records.h"
#include "test_ctrl_states.h"
#include "test_ctrl_timer.h"

#include "byte_order.h"
#include "error_report.h"
#include "msg_types.h"
#include "processes.h"
#include "result_codes.h"

#include <cstring>

namespace {

// Parameter offsets (start message body offset - 1): little-endian as
// received, big-endian once the starter has turned them for 242.
enum : uint16_t {
    PAR_BERT_VCI = 0,
    PAR_BERT_VPI = 2,
    PAR_BERT_PATTERN = 3,
    PAR_BERT_USER_WORD = 4,
    PAR_BERT_BLOCK_LEN = 6,
    PAR_BERT_RATE = 8,
    BERT_START_LEN = 12,
};

// Body of 246.
enum : uint16_t {
    REPORT_BITS = 1,
    REPORT_ERRORS = 5,
    REPORT_BLOCKS = 9,
    REPORT_ERRORED_BLOCKS = 11,
    REPORT_LEN = 13,
};

constexpr uint8_t LAST_PATTERN = 10;
constexpr uint16_t STOP_LEN = 4;

void send_msg_atm_bert(uint16_t type, const uint8_t* body, uint16_t len)
{
    tMsg* msg = create_msg(type, len);
    set_msg_tctrl(msg, pTestCtrlData->address);
    memcpy(msg_body(msg), body, len);
    snd_msg_np(ATM_BERT, &msg, 1);
}

// atm_bert answers the stop with 244; should it not, the watchdog ends
// the test.
void atm_bert_stop_rcvd()
{
    if (pTestCtrlData->timer_running)
        return;
    pTestCtrlData->result_code = RESULT_KORVA_STOP;
    pTestCtrlData->ok = 1;
    uint8_t none[STOP_LEN] = {};
    send_msg_atm_bert(MSG_ATM_BERT_STOP, none, STOP_LEN);
    start_test_timer(TIMER_KIND_KILL, ATM_STOP_WATCHDOG_S);
}

void atm_bert_result_rcvd()
{
    if (!body_holds(REPORT_LEN))
        return;
    uint8_t* body = msg_body(pTestCtrlMsg);
    put_le32(body + REPORT_BITS, get_be32(body + REPORT_BITS));
    put_le32(body + REPORT_ERRORS, get_be32(body + REPORT_ERRORS));
    put_le16(body + REPORT_BLOCKS, get_be16(body + REPORT_BLOCKS));
    put_le16(body + REPORT_ERRORED_BLOCKS, get_be16(body + REPORT_ERRORED_BLOCKS));
    forward_test_ctrl_msg(DRV_COMM);
}

} // namespace

// A pattern outside the table or a block length that no block could end
// with is refused at the start.
void start_atm_bert_test()
{
    test_ctrl_data* data = pTestCtrlData;
    uint8_t* par = data->parameters;
    uint16_t block_len = get_le16(par + PAR_BERT_BLOCK_LEN);
    put_be16(par + PAR_BERT_VCI, get_le16(par + PAR_BERT_VCI));
    put_be16(par + PAR_BERT_USER_WORD, get_le16(par + PAR_BERT_USER_WORD));
    put_be16(par + PAR_BERT_BLOCK_LEN, block_len);
    put_be32(par + PAR_BERT_RATE, get_le32(par + PAR_BERT_RATE));
    data->result_code = RESULT_NO_ATM_BERT_ERROR;
    data->state = ATM_BERT_RUNNING;
    if (par[PAR_BERT_PATTERN] > LAST_PATTERN || block_len == 0 || block_len % 4 != 0) {
        error_report(REPORT_SYSLOG | REPORT_STDERR, SEV_NOTE, TEST_CTRL_SRC " %s(): pattern %u, block length %u refused",
                     __func__, par[PAR_BERT_PATTERN], block_len);
        finish_test(RESULT_WRONG_TEST);
        return;
    }
    send_msg_atm_bert(MSG_ATM_BERT_START, par, BERT_START_LEN);
}

void state_atm_bert_running()
{
    switch (msg_type(pTestCtrlMsg)) {
    case MSG_TEST_STOP:
        atm_bert_stop_rcvd();
        break;
    case MSG_ATM_BERT_STOPPED:
        finish_test(pTestCtrlData->result_code);
        break;
    case MSG_ATM_BERT_INSERT_ERRORS:
        if (body_holds(1))
            forward_test_ctrl_msg(ATM_BERT);
        break;
    case MSG_ATM_BERT_RESULT:
        atm_bert_result_rcvd();
        break;
    case MSG_TIMER_EXPIRED:
        if (is_test_timer_msg())
            finish_test(pTestCtrlData->result_code);
        break;
    default:
        break;
    }
}
