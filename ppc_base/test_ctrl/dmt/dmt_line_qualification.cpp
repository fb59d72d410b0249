// The DMT line qualification test (type 22): tonescan sweeps the xDSL line
// as the supervised test program. It runs until it ends by itself or the
// controller stops it; either way the test ends once, when it has gone.
#include "test_ctrl_programs.h"
#include "test_ctrl_records.h"
#include "test_ctrl_states.h"

#include "board_path.h"
#include "msg_types.h"
#include "result_codes.h"

#include <csignal>

namespace {

const tTestProgram dmt_program = {
    .ctrl_function = "start_dmt_line_qualification_test",
    .supervisor_function = "start_dmt_line_qualification_test",
    .program_function = "start_dmt_line_qualification_test",
    .stop_signal = SIGTERM,
    .kill_watchdog_s = 10,
    .ending_state = DMT_RUNNING, // the sweep has no run of its own to end
    .killing_state = DMT_KILLING,
    .cant_kill_text = "Can't kill tonescan!",
    .keep_output = 0,
};

// A sweep that ran to its end (exit code 0) is the test's success.
void dmt_program_ended()
{
    if (!program_exit_taken())
        return;
    test_ctrl_data* data = pTestCtrlData;
    data->ok = data->result_code != RESULT_KORVA_STOP && data->exited_with_code && data->exit_code == 0;
    finish_test(data->result_code);
}

} // namespace

void start_dmt_line_qualification_test()
{
    pTestCtrlData->result_code = RESULT_NONE;
    pTestCtrlData->state = DMT_RUNNING;
    start_test_program(dmt_program, {board_path("/usr/appl/vinax/tonescan"), "7", "7"});
}

void state_dmt_running()
{
    if (msg_type(pTestCtrlMsg) == MSG_TEST_PROGRAM_ENDED)
        dmt_program_ended();
    else
        program_running_msg_rcvd(dmt_program);
}

void state_dmt_killing()
{
    if (msg_type(pTestCtrlMsg) == MSG_TEST_PROGRAM_ENDED)
        dmt_program_ended();
    else
        program_killing_msg_rcvd(dmt_program);
}
