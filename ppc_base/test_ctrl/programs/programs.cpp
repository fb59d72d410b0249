// Test programs under a supervisor: the start, the started (81) and ended
// (82) reports, the stop and the evaluation of the program's wait status.
#include "test_ctrl_programs.h"
#include "test_ctrl_records.h"
#include "test_ctrl_timer.h"

#include "byte_order.h"
#include "error_report.h"
#include "msg_types.h"
#include "processes.h"
#include "result_codes.h"
#include "supervisor.h"

#include <cstdio>
#include <cstring>

namespace {

// Body of 82: the wait status, then the program's pid.
constexpr size_t ENDED_STATUS = 0;
constexpr size_t ENDED_PID = 4;
constexpr size_t ENDED_LEN = 8;

// When the system stops, a program has this long after its SIGTERM.
constexpr uint32_t PROGRAM_STOP_GRACE_S = 2;

// An 82 is the end of this record's program when it names the program that
// 81 named; without a trusted pid from 81 (none came yet, or the program had
// gone before 81 was read) only its supervisor's end shows it. Anything
// else, a stale 82 of an earlier run on the same ids or a forged one, leaves
// the test as it is: its supervisor still runs and is not waited for.
bool ended_msg_of_this_program()
{
    test_ctrl_data* data = pTestCtrlData;
    pid_t pid = pid_t(get_be32(msg_body(pTestCtrlMsg) + ENDED_PID));
    if ((data->program_pid == 0 || pid == data->program_pid) && reap_supervisor(data->supervisor_pid))
        return true;
    error_report(REPORT_SYSLOG | REPORT_STDERR, SEV_NOTE,
                 TEST_CTRL_SRC " %s(): end of pid %d is not the end of the test's program, dropped", __func__,
                 int(pid));
    return false;
}

} // namespace

void start_test_program(const tTestProgram& program, const std::vector<std::string>& argv)
{
    tSupervision supervision{};
    supervision.source = TEST_CTRL_SRC;
    supervision.ctrl_function = program.ctrl_function;
    supervision.supervisor_function = program.supervisor_function;
    supervision.program_function = program.program_function;
    supervision.owner = TEST_CTRL;
    memcpy(supervision.ctrl, pTestCtrlData->address, sizeof supervision.ctrl);
    supervision.started.type = MSG_TEST_PROGRAM_STARTED;
    supervision.ended.type = MSG_TEST_PROGRAM_ENDED;
    supervision.ended.with_pid = 1;
    supervision.stop_grace_s = PROGRAM_STOP_GRACE_S;
    supervision.keep_output = program.keep_output;
    pTestCtrlData->supervisor_pid = start_supervised_program(supervision, argv);
}

std::string seconds_argument(uint16_t ms)
{
    char text[24];
    snprintf(text, sizeof text, "%.3f", ms / 1000.0);
    return text;
}

// The pid becomes the target of stop signals only when it is the child of
// this record's supervisor; any other is ignored.
bool msg_child_pid_rcvd()
{
    if (!body_holds(4))
        return false;
    pid_t pid = pid_t(get_be32(msg_body(pTestCtrlMsg)));
    if (!is_started_program(pTestCtrlData->supervisor_pid, pid)) {
        error_report(REPORT_SYSLOG | REPORT_STDERR, SEV_NOTE, TEST_CTRL_SRC " %s(): pid %d is not the test's program",
                     __func__, int(pid));
        return false;
    }
    pTestCtrlData->program_pid = pid;
    pTestCtrlData->program_start_time = process_start_time(pid);
    return true;
}

// The program of a supervisor that has gone got SIGTERM at that end; one
// that ignored it would run on under the next test of the same ids. Its pid
// is known only when 81 came while it was the supervisor's child, and is
// signalled only while it names that same process.
void end_orphaned_program()
{
    test_ctrl_data* data = pTestCtrlData;
    if (data->program_pid != 0)
        kill_orphaned_program(data->program_pid, data->program_start_time);
    data->program_pid = 0;
    data->program_start_time = 0;
}

// A supervisor that has gone (killed) sends no ended message any more: the
// stop ends the test at once, its program is killed and the supervisor is
// reaped on the way.
bool finish_test_of_gone_supervisor()
{
    test_ctrl_data* data = pTestCtrlData;
    if (data->supervisor_pid == 0 || !supervisor_gone(data->supervisor_pid))
        return false;
    error_report(REPORT_SYSLOG | REPORT_STDERR, SEV_NOTE, TEST_CTRL_SRC " %s(): supervisor %d of the test has gone", __func__,
                 int(data->supervisor_pid));
    data->supervisor_pid = 0;
    end_orphaned_program();
    data->program_ended = 1;
    finish_test(data->result_code);
    return true;
}

// The kill watchdog runs even before the program's pid is known: should
// the pid never come, the watchdog still ends the test.
void stop_test_program(const tTestProgram& program)
{
    test_ctrl_data* data = pTestCtrlData;
    if (finish_test_of_gone_supervisor())
        return;
    if (data->program_pid != 0)
        signal_supervised_program(data->supervisor_pid, data->program_pid, program.stop_signal);
    start_test_timer(TIMER_KIND_KILL, program.kill_watchdog_s);
    data->state = program.killing_state;
}

// A supervisor that has gone sends no ended message any more (its fork of
// the program failed, or it was killed): the test ends now, or it would
// never end. Otherwise the program outlived its stop signal.
void kill_watchdog_expired(const tTestProgram& program)
{
    if (supervisor_gone(pTestCtrlData->supervisor_pid)) {
        pTestCtrlData->supervisor_pid = 0;
        end_orphaned_program();
        pTestCtrlData->program_ended = 1;
        finish_test(pTestCtrlData->result_code);
        return;
    }
    error_log("%s", program.cant_kill_text);
    finish_test_keep_data();
}

bool program_exit_taken()
{
    if (!body_holds(ENDED_LEN) || !ended_msg_of_this_program())
        return false;
    test_ctrl_data* data = pTestCtrlData;
    uint32_t status = get_be32(msg_body(pTestCtrlMsg) + ENDED_STATUS);
    data->program_ended = 1;
    data->supervisor_pid = 0;
    data->program_pid = 0;
    data->exit_info_valid = 1;
    data->exited_with_code = (status & 0x7f) == 0;
    if (data->exited_with_code)
        data->exit_code = uint8_t(status >> 8);
    return true;
}

void msg_child_exit_rcvd()
{
    if (!program_exit_taken())
        return;
    test_ctrl_data* data = pTestCtrlData;
    // ping and traceroute report their own error numbers as exit codes
    // above 200; any lower code is theirs as a program and not passed on.
    if (data->exited_with_code && data->test_type == TEST_PING) {
        if (data->exit_code > 200) {
            data->exit_code = uint8_t(data->exit_code - 199);
            if (data->exit_code == 9)
                data->result_code = RESULT_PING_UNKNOWN_HOST;
        } else {
            data->exited_with_code = 0;
        }
    } else if (data->exited_with_code && data->test_type == TEST_TRACEROUTE) {
        if (data->exit_code > 200) {
            data->exit_code = uint8_t(data->exit_code - 200);
            if (data->exit_code == 23)
                data->result_code = RESULT_TRACEROUTE_UNKNOWN_HOST;
        } else {
            data->exited_with_code = 0;
        }
    }
    finish_test(data->result_code);
}
