// The states of a test whose program runs under a supervisor: running until
// the program reports its end or is stopped, ending while a program that
// finished its run exits, killing while a stopped one dies. The messages
// these states share are handled here; the family's own are not.
#include "test_ctrl_programs.h"
#include "test_ctrl_records.h"
#include "test_ctrl_text.h"
#include "test_ctrl_timer.h"

#include "msg_types.h"
#include "result_codes.h"

namespace {

// A program's first report may take long (name resolution, first probe).
constexpr uint32_t START_GRACE_S = 60;
constexpr uint32_t GRACE_S = 3;

void test_stop_rcvd(const tTestProgram& program)
{
    pTestCtrlData->result_code = RESULT_KORVA_STOP;
    stop_test_timer();
    stop_test_program(program);
}

} // namespace

void start_program_supervision(uint16_t kind) { start_test_timer(kind, pTestCtrlData->timeout + START_GRACE_S); }

void await_program_exit(const tTestProgram& program)
{
    start_test_timer(TIMER_KIND_GRACE, GRACE_S);
    pTestCtrlData->state = program.ending_state;
}

// A program that does not exit within the grace is stopped.
void program_ending_msg_rcvd(const tTestProgram& program)
{
    switch (msg_type(pTestCtrlMsg)) {
    case MSG_TEST_PROGRAM_STARTED:
        msg_child_pid_rcvd();
        break;
    case MSG_TEST_PROGRAM_ENDED:
        msg_child_exit_rcvd();
        break;
    case MSG_TIMER_EXPIRED:
        if (is_test_timer_msg())
            stop_test_program(program);
        break;
    default:
        break;
    }
}

// A running program is stopped on request; the supervision messages, its
// timer's included, count as in the ending state.
void program_running_msg_rcvd(const tTestProgram& program)
{
    switch (msg_type(pTestCtrlMsg)) {
    case MSG_TEST_STOP:
        test_stop_rcvd(program);
        break;
    case MSG_TEXT_COMMAND:
        if (is_text_command("TC-test-stop"))
            test_stop_rcvd(program);
        break;
    default:
        program_ending_msg_rcvd(program);
        break;
    }
}

// A pid that comes only now gets its stop signal.
void program_killing_msg_rcvd(const tTestProgram& program)
{
    switch (msg_type(pTestCtrlMsg)) {
    case MSG_TEST_PROGRAM_STARTED:
        if (msg_child_pid_rcvd())
            stop_test_program(program);
        break;
    case MSG_TEST_PROGRAM_ENDED:
        msg_child_exit_rcvd();
        break;
    case MSG_TIMER_EXPIRED:
        if (is_test_timer_msg())
            kill_watchdog_expired(program);
        break;
    default:
        break;
    }
}
