// Text commands of outside scripts: "TC-test-start" starts a canned MDI
// test without the controller ("TC-test-stop" is taken by each running
// state as its stop).
#include "test_ctrl_records.h"
#include "test_ctrl_text.h"

#include "byte_order.h"
#include "msg_types.h"
#include "processes.h"

namespace {

constexpr uint8_t CANNED_MDI_MODE = 0; // the worker searches the streams
constexpr uint16_t CANNED_MDI_SEARCH_TIME_S = 3;
constexpr uint8_t CANNED_MDI_GROUP[4] = {1, 255, 255, 239}; // 239.255.255.1, last octet first
constexpr uint16_t CANNED_MDI_PORT = 10000;
constexpr uint8_t CANNED_MDI_ID_LOSS = 1;

} // namespace

// The start goes through the task's own queue, so it arrives like one from
// the controller: common_ctrl gets its copy and the start table runs.
void msg_text_test_start_rcvd()
{
    tMsg* msg = create_msg(MSG_TEST_START, TEST_START_BODY_LEN);
    set_msg_tctrl(msg, pTestCtrlData->address);
    uint8_t* body = msg_body(msg);
    body[0] = TEST_MDI;
    body[1] = CANNED_MDI_MODE;
    put_le16(body + 2, CANNED_MDI_SEARCH_TIME_S);
    for (int i = 0; i < 4; ++i)
        body[4 + i] = CANNED_MDI_GROUP[i];
    put_le16(body + 8, CANNED_MDI_PORT);
    body[10] = CANNED_MDI_ID_LOSS;
    snd_msg_np(TEST_CTRL, &msg, 1);
}
