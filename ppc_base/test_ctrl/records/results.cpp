// The end of a test: result message 11 to the controller and common_ctrl,
// and the refusals of requests with bad ids.
#include "test_ctrl_records.h"
#include "test_ctrl_states.h"
#include "test_ctrl_timer.h"

#include "byte_order.h"
#include "msg_types.h"
#include "processes.h"

namespace {

constexpr uint16_t RESULT_BODY_LEN = 8;

// A refusal answers the refused message only, and only to the controller:
// common_ctrl never counted it.
void send_msg_refusal(uint16_t refused_type, uint8_t code)
{
    if (pTestCtrlMsg == nullptr || msg_type(pTestCtrlMsg) != refused_type)
        return;
    tMsg* msg = create_msg(MSG_TEST_RESULT, RESULT_BODY_LEN);
    set_msg_tctrl(msg, msg_tctrl(pTestCtrlMsg));
    uint8_t* body = msg_body(msg);
    body[0] = 0;
    body[1] = code;
    body[2] = 1;
    snd_msg_np(DRV_COMM, &msg, 1);
}

} // namespace

void finish_test(uint8_t result_code)
{
    pTestCtrlData->result_code = result_code;
    boNoJitterbufferEmulator = 0;
    stop_test_timer();
    send_msg_test_result();
    if (pTestCtrlData->program_ended) {
        pTestCtrlData->state = TEST_IDLE;
        delete_test_ctrl_data();
    }
}

void finish_test_keep_data()
{
    pTestCtrlData->program_ended = 0;
    finish_test(pTestCtrlData->result_code);
}

void send_msg_test_result()
{
    test_ctrl_data* data = pTestCtrlData;
    tMsg* msg = create_msg(MSG_TEST_RESULT, RESULT_BODY_LEN);
    set_msg_tctrl(msg, data->address);
    uint8_t* body = msg_body(msg);
    body[0] = data->ok;
    body[1] = data->result_code;
    body[2] = data->program_ended;
    body[3] = data->exit_info_valid;
    if (data->exit_info_valid) {
        body[4] = data->exited_with_code;
        body[5] = data->exited_with_code ? data->exit_code : 0;
        put_be16(body + 6, data->transfer_value);
    }
    // The controller's queue has the result before common_ctrl has its
    // copy: a shutdown that waits for this test is acknowledged by a 105
    // that follows the result there. A program that outlived its kill
    // watchdog gives its test a second result when it ends; common_ctrl
    // counted the test once and takes the first result only.
    snd_msg_np(DRV_COMM, &msg, 0);
    if (!data->result_counted) {
        snd_msg_np(COMMON_CTRL, &msg, 0);
        data->result_counted = 1;
    }
    release_msg(&msg);
}

void send_msg_test_start_refused(uint8_t code) { send_msg_refusal(MSG_TEST_START, code); }

void send_msg_ext_test_start_refused(uint8_t code) { send_msg_refusal(MSG_TEST_START_EXT, code); }

void send_msg_test_stop_refused(uint8_t code) { send_msg_refusal(MSG_TEST_STOP, code); }
