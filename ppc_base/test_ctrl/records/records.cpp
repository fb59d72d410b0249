// The record table: one record per (line-mode id, test id), and a pool per
// line mode of the test ids 4 to 7 that 107 hands out.
#include "test_ctrl_records.h"
#include "test_ctrl_states.h"
#include "test_ctrl_text.h"

#include "byte_order.h"
#include "c161_comm.h"
#include "error_report.h"
#include "msg_types.h"
#include "processes.h"
#include "result_codes.h"
#include "text_command.h"

#include <cstdlib>
#include <cstring>

tTestLine a1tTestLine[NOF_LINE_MODE_IDS];

namespace {

// The decimal value of a text command word; text that is not a number gives
// 0, a missing word too.
long word_value(int k)
{
    char buf[TEXT_CMD_WORD_SLOT];
    const char* word = text_command_word(pTestCtrlMsg, k, buf);
    return word == nullptr ? 0 : strtol(word, nullptr, 10);
}

void msg_test_id_req_rcvd()
{
    if (!body_holds(5))
        return;
    const uint8_t* body = msg_body(pTestCtrlMsg);
    uint8_t line_mode_id = msg_tctrl(pTestCtrlMsg)[1];
    uint8_t dest = body[4];
    if (line_mode_id >= NOF_LINE_MODE_IDS || dest >= NOF_PROCESSES) {
        error_report(REPORT_SYSLOG | REPORT_STDERR, SEV_NOTE,
                     TEST_CTRL_SRC " %s(): test id request for line mode %u from slot %u dropped", __func__,
                     line_mode_id, dest);
        return;
    }
    // An outside program that does not run would get no answer, and the
    // id would be lost to the pool.
    if (dest >= EXT_VOIP_PROCESS && !msg_queue_has_reader(dest)) {
        error_report(REPORT_SYSLOG | REPORT_STDERR, SEV_NOTE,
                     TEST_CTRL_SRC " %s(): test id request for %s, which does not run, dropped", __func__,
                     process_name(dest));
        return;
    }
    uint8_t test_id = 0;
    uint8_t ok = uint8_t(reg_byte_id_ok(&a1tTestLine[line_mode_id].pool, &test_id));
    tMsg* answer = create_msg(MSG_TEST_ID_ASSIGNED, 5);
    set_msg_tctrl(answer, TEST_ROUTING_CLASS, line_mode_id, test_id);
    memcpy(msg_body(answer), body, 4);
    msg_body(answer)[4] = ok;
    if (dest >= EXT_VOIP_PROCESS)
        send_to_outside_program(dest, &answer);
    else
        snd_msg_np(dest, &answer, 1);
}

bool creates_record()
{
    switch (msg_type(pTestCtrlMsg)) {
    case MSG_TEST_START:
    case MSG_TEST_START_EXT:
        return true;
    case MSG_TEXT_COMMAND:
        return is_text_command("TC-test-start");
    default:
        return false;
    }
}

// An accepted 129 goes back to the controller whole: one that would start
// a test and does not fit a frame to the controller is refused as it comes
// in. A running test ignores a start, so it is left to its state.
bool ext_start_too_long(const test_ctrl_data* data)
{
    return msg_type(pTestCtrlMsg) == MSG_TEST_START_EXT && (data == nullptr || data->state == TEST_IDLE) &&
           !fits_controller_frame(pTestCtrlMsg);
}

} // namespace

test_ctrl_data* create_test_ctrl_data(uint8_t line_mode_id, uint8_t test_id)
{
    auto* data = static_cast<test_ctrl_data*>(calloc(1, sizeof(test_ctrl_data)));
    if (data == nullptr)
        error_report(REPORT_SYSLOG | REPORT_ONLINE | REPORT_STDERR, SEV_FATAL_ERRNO, TEST_CTRL_SRC " %s(): malloc delivers NULL",
                     __func__);
    data->address[0] = TEST_ROUTING_CLASS;
    data->address[1] = line_mode_id;
    data->address[2] = test_id;
    data->state = TEST_IDLE;
    data->timer_running = 0;
    a1tTestLine[line_mode_id].a1pTest[test_id] = data;
    return data;
}

// The pool takes back only its own ids, and none that is free already: a
// record on an id that 107 never handed out gives back nothing.
void delete_test_ctrl_data()
{
    tTestLine& line = a1tTestLine[line_mode_id_of(pTestCtrlData)];
    uint8_t test_id = test_id_of(pTestCtrlData);
    rel_byte_id_ok(&line.pool, test_id);
    line.a1pTest[test_id] = nullptr;
    free(pTestCtrlData);
    pTestCtrlData = nullptr;
}

test_ctrl_data* get_test_ctrl_data()
{
    long line_mode_id;
    long test_id;
    switch (msg_type(pTestCtrlMsg)) {
    case MSG_TEXT_COMMAND:
        line_mode_id = word_value(2);
        test_id = word_value(3);
        break;
    case MSG_TEST_ID_REQ:
        // No state handler takes 107; the answer is all there is to it.
        msg_test_id_req_rcvd();
        return nullptr;
    case MSG_TIMER_EXPIRED:
        if (!body_holds(TIMER_ID_LEN))
            return nullptr;
        line_mode_id = msg_body(pTestCtrlMsg)[6];
        test_id = msg_body(pTestCtrlMsg)[7];
        break;
    default:
        line_mode_id = msg_tctrl(pTestCtrlMsg)[1];
        test_id = msg_tctrl(pTestCtrlMsg)[2];
        break;
    }
    if (line_mode_id < 0 || line_mode_id >= NOF_LINE_MODE_IDS) {
        send_msg_test_start_refused(RESULT_LINE_MODE_ID_ERROR);
        return nullptr;
    }
    if (test_id < 0 || test_id >= NOF_TEST_IDS) {
        send_msg_test_start_refused(RESULT_TEST_ID_ERROR);
        return nullptr;
    }
    test_ctrl_data* data = a1tTestLine[line_mode_id].a1pTest[test_id];
    if (ext_start_too_long(data)) {
        send_msg_ext_test_start_refused(RESULT_WRONG_TEST);
        return nullptr;
    }
    if (data != nullptr)
        return data;
    if (!creates_record())
        return nullptr;
    return create_test_ctrl_data(uint8_t(line_mode_id), uint8_t(test_id));
}

uint8_t line_mode_id_of(const test_ctrl_data* data) { return data->address[1]; }
uint8_t test_id_of(const test_ctrl_data* data) { return data->address[2]; }
