// The task's main loop and the routing of each message: a few types are the
// task's own, every other one goes to the state handler of its record.
#include "test_ctrl.h"
#include "test_ctrl_records.h"
#include "test_ctrl_states.h"
#include "test_ctrl_text.h"

#include "byte_order.h"
#include "c161_comm.h"
#include "error_report.h"
#include "msg_types.h"
#include "processes.h"
#include "text_command.h"

#include <cstring>

tMsg* pTestCtrlMsg = nullptr;
test_ctrl_data* pTestCtrlData = nullptr;
uint8_t boReleaseTestCtrlMsg = 1;
tJitterBufferCfgData tJitterBufferCfg;
uint8_t boEthIfaceUp = 0;

namespace {

// line_mode_ctrl has already turned the controller's fields to host order.
void msg_voip_line_config_rcvd()
{
    if (!body_holds(132))
        return;
    const uint8_t* body = msg_body(pTestCtrlMsg);
    for (int i = 0; i < 4; ++i)
        tJitterBufferCfg.values[i] = get_be16(body + 123 + 2 * i);
    tJitterBufferCfg.mode = body[131];
    tJitterBufferCfg.in_use = tJitterBufferCfg.mode == 1 ? tJitterBufferCfg.values[3] : tJitterBufferCfg.values[0];
}

} // namespace

void init_test_ctrl()
{
    for (tTestLine& line : a1tTestLine) {
        memset(line.a1pTest, 0, sizeof line.a1pTest);
        init_byte_id(&line.pool, line.pool_ring, FIRST_POOL_TEST_ID, LAST_POOL_TEST_ID);
    }
    tJitterBufferCfg = {};
    tJitterBufferCfg.mode = 2;
    tJitterbufferEmulatorCfg = {};
    boNoJitterbufferEmulator = 0;
    tPidOfJitterbufferEmulator = 0;
    tPidOfJitterbufferEmulatorCtrl = 0;
    boEthIfaceUp = 0;
}

int test_ctrl()
{
    init_test_ctrl();
    for (;;)
        serve_test_ctrl(-1);
}

// A handler that keeps the message clears boReleaseTestCtrlMsg.
bool serve_test_ctrl(int timeout_ms)
{
    tMsg* msg = nullptr;
    rcv_msg_extended_np(TEST_CTRL, &msg, nullptr, timeout_ms);
    if (msg == nullptr)
        return false;
    boReleaseTestCtrlMsg = 1;
    pTestCtrlMsg = msg;
    dispatch_test_ctrl_msg();
    if (boReleaseTestCtrlMsg)
        release_msg(&pTestCtrlMsg);
    pTestCtrlMsg = nullptr;
    return true;
}

void dispatch_test_ctrl_msg()
{
    switch (msg_type(pTestCtrlMsg)) {
    case MSG_VOIP_LINE_CONFIG:
        msg_voip_line_config_rcvd();
        return;
    case MSG_ETH_IF_UP:
        boEthIfaceUp = 1;
        return;
    case MSG_ETH_IF_DOWN:
        boEthIfaceUp = 0;
        return;
    case MSG_VOIP_RELAY_A:
    case MSG_VOIP_RELAY_B:
        return;
    default:
        break;
    }
    pTestCtrlData = get_test_ctrl_data();
    if (pTestCtrlData != nullptr)
        a1fnTestState[pTestCtrlData->state]();
    pTestCtrlData = nullptr;
}

// Passes the message being handled on; it is no longer test_ctrl's. The
// program reports that go on to the controller come through the same queue
// as the controller's own messages, so one that is too long for drv_comm is
// dropped here.
void forward_test_ctrl_msg(uint32_t dest)
{
    if (dest == DRV_COMM && !fits_controller_frame(pTestCtrlMsg)) {
        error_report(REPORT_SYSLOG | REPORT_STDERR, SEV_NOTE,
                     TEST_CTRL_SRC " %s(): message %u with %zu body bytes is too long for the controller, dropped",
                     __func__, msg_type(pTestCtrlMsg), msg_body_len(pTestCtrlMsg));
        return;
    }
    snd_msg_np(dest, &pTestCtrlMsg, 1);
    boReleaseTestCtrlMsg = 0;
}

void send_msg_copy(uint32_t dest, const tMsg* msg)
{
    tMsg* copy = create_msg(msg_type(msg), uint16_t(msg_body_len(msg)));
    memcpy(copy + 4, msg + 4, MSG_CTRL_LEN + msg_body_len(msg));
    snd_msg_np(dest, &copy, 1);
}

bool is_text_command(const char* command)
{
    char buf[TEXT_CMD_WORD_SLOT];
    const char* word = text_command_word(pTestCtrlMsg, 1, buf);
    return word != nullptr && strcmp(word, command) == 0;
}

bool body_holds(size_t len)
{
    if (msg_body_len(pTestCtrlMsg) >= len)
        return true;
    error_report(REPORT_SYSLOG | REPORT_STDERR, SEV_NOTE, TEST_CTRL_SRC " %s(): message %u with %zu body bytes dropped",
                 __func__, msg_type(pTestCtrlMsg), msg_body_len(pTestCtrlMsg));
    return false;
}
