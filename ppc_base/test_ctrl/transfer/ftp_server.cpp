// The FTP server test (type 9): betaftpd runs as the supervised test
// program until the controller stops it. No timer runs while it serves.
#include "test_ctrl_programs.h"
#include "test_ctrl_records.h"
#include "test_ctrl_states.h"
#include "test_ctrl_timer.h"

#include "msg_types.h"
#include "processes.h"
#include "result_codes.h"

#include <csignal>

namespace {

constexpr uint16_t RUNNING_BODY_LEN = 4;

const tTestProgram ftp_server_program = {
    .ctrl_function = "start_ftp_server_ctrl_process",
    .supervisor_function = "ftp_server_ctrl_process",
    .program_function = "start_ftp_server_process",
    .stop_signal = SIGTERM,
    .kill_watchdog_s = 10,
    .ending_state = FTP_SERVER_RUNNING, // a server has no run of its own to end
    .killing_state = FTP_SERVER_KILLING,
    .cant_kill_text = "Can't kill ftp server!",
    .keep_output = 0,
};

// The body carries nothing.
void send_msg_ftp_server_running()
{
    tMsg* msg = create_msg(MSG_FTP_SERVER_RUNNING, RUNNING_BODY_LEN);
    set_msg_tctrl(msg, pTestCtrlData->address);
    snd_msg_np(DRV_COMM, &msg, 1);
}

} // namespace

void start_ftp_server_test()
{
    pTestCtrlData->result_code = RESULT_NO_FTP_SERVER_ERROR;
    pTestCtrlData->state = FTP_SERVER_RUNNING;
    start_test_program(ftp_server_program, {"betaftpd"});
}

// The server runs once its pid is known. Its own end ends the test with the
// preset result; its exit code is passed on as it is.
void state_ftp_server_running()
{
    if (msg_type(pTestCtrlMsg) == MSG_TEST_PROGRAM_STARTED) {
        stop_test_timer();
        if (msg_child_pid_rcvd())
            send_msg_ftp_server_running();
        return;
    }
    program_running_msg_rcvd(ftp_server_program);
}

void state_ftp_server_killing() { program_killing_msg_rcvd(ftp_server_program); }
