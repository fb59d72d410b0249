// The hold test (type 7): no program; it announces itself to the controller
// and holds until it is stopped, which is its success.
#include "test_ctrl_records.h"
#include "test_ctrl_states.h"
#include "test_ctrl_text.h"

#include "msg_types.h"
#include "processes.h"
#include "result_codes.h"

namespace {

constexpr uint16_t STARTED_BODY_LEN = 4;

// The body carries nothing.
void send_msg_hold_test_started()
{
    tMsg* msg = create_msg(MSG_HOLD_TEST_STARTED, STARTED_BODY_LEN);
    set_msg_tctrl(msg, pTestCtrlData->address);
    snd_msg_np(DRV_COMM, &msg, 1);
}

void hold_test_stop_rcvd()
{
    pTestCtrlData->ok = 1;
    finish_test(RESULT_KORVA_STOP);
}

} // namespace

void start_hold_test()
{
    send_msg_hold_test_started();
    pTestCtrlData->result_code = RESULT_NONE;
    pTestCtrlData->state = HOLD_TEST_RUNNING;
}

void state_hold_test_running()
{
    switch (msg_type(pTestCtrlMsg)) {
    case MSG_TEST_STOP:
        hold_test_stop_rcvd();
        break;
    case MSG_TEXT_COMMAND:
        if (is_text_command("TC-test-stop"))
            hold_test_stop_rcvd();
        break;
    default:
        break;
    }
}
