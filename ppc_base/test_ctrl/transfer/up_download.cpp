// The transfer tests: a download with axel (types 4, 8, 13 HTTP and 15
// FTP) or an upload with cmdftp (type 14), run once or several times in a
// row. Each run is one supervised program; its progress goes on to the
// controller with the number of the run.
#include "test_ctrl_programs.h"
#include "test_ctrl_records.h"
#include "test_ctrl_states.h"
#include "test_ctrl_timer.h"

#include "byte_order.h"
#include "error_report.h"
#include "msg_types.h"
#include "processes.h"
#include "result_codes.h"

#include <csignal>
#include <cstdio>
#include <cstring>

namespace {

// Parameter offsets (start message body offset - 1), little-endian.
enum : uint16_t {
    PAR_SERVER = 0,
    PAR_SERVER_LEN = 80,
    PAR_FILE = 80,
    PAR_FILE_LEN = 60,
    PAR_USER_LEN = 50,
    PAR_DOWNLOAD_REPETITIONS = 140,
    PAR_DOWNLOAD_CONNECTIONS = 142,
    PAR_DOWNLOAD_USER = 143,
    PAR_DOWNLOAD_PASSWORD = 193,
    PAR_DOWNLOAD_PASSWORD_LEN = 23,
    PAR_UPLOAD_SIZE = 140,
    PAR_UPLOAD_REPETITIONS = 144,
    PAR_UPLOAD_USER = 146,
    PAR_UPLOAD_PASSWORD = 196,
    PAR_UPLOAD_PASSWORD_LEN = 20,
};

// Body offsets of the programs' messages.
enum : uint16_t {
    PROGRESS_REPETITION = 2, // u16, low byte first, written here
    PROGRESS_PERCENT = 12,
    TRANSFER_VALUE = 2, // u16, low byte first
};

constexpr uint32_t PROGRESS_LEN = 21;
constexpr uint32_t VALUE_LEN = 4;
constexpr uint8_t RUN_SUPERVISION_S = 60;
constexpr uint8_t TRANSFER_COMPLETE_PERCENT = 100;
// The programs report their own error numbers as exit codes above this.
constexpr uint8_t PROGRAM_ERROR_BASE = 40;

const tTestProgram download_program = {
    .ctrl_function = "start_up_download_ctrl_process",
    .supervisor_function = "up_download_ctrl_process",
    .program_function = "start_download_process",
    .stop_signal = SIGTERM,
    .kill_watchdog_s = 10,
    .ending_state = UP_DOWNLOAD_ENDING,
    .killing_state = UP_DOWNLOAD_KILLING,
    .cant_kill_text = "Can't kill up-/download!",
    .keep_output = 1,
};

const tTestProgram upload_program = {
    .ctrl_function = "start_up_download_ctrl_process",
    .supervisor_function = "up_download_ctrl_process",
    .program_function = "start_upload_process",
    .stop_signal = SIGTERM,
    .kill_watchdog_s = 10,
    .ending_state = UP_DOWNLOAD_ENDING,
    .killing_state = UP_DOWNLOAD_KILLING,
    .cant_kill_text = "Can't kill up-/download!",
    .keep_output = 0,
};

bool is_upload(const test_ctrl_data* data) { return data->test_type == TEST_FTP_UPLOAD; }

const tTestProgram& program_of(const test_ctrl_data* data)
{
    return is_upload(data) ? upload_program : download_program;
}

// A text field of the parameters: NUL-terminated, or as long as the field.
std::string field_text(const uint8_t* field, size_t len)
{
    return std::string(reinterpret_cast<const char*>(field), strnlen(reinterpret_cast<const char*>(field), len));
}

// axel takes the login of its URL as it stands: it splits the user name
// and the password from the host at the last "@" before the path and
// sends the text between "//" and that "@" as the login, "%" sequences and
// all. What it cannot carry is refused: a "/" ends the host part before
// the login's end, a ":" in the user name moves the rest into the password
// at the server, and a control character would end an FTP command line.
bool login_text_carried(const std::string& text, bool user)
{
    for (unsigned char c : text)
        if (c == '/' || c < 0x20 || c == 0x7f || (user && c == ':'))
            return false;
    return true;
}

// A server given as four dot-separated decimal numbers, with or without a
// port, goes to axel in plain dotted form (010.000.000.001:8080 becomes
// 10.0.0.1:8080); a host name that only begins with such numbers stays.
std::string server_text(const test_ctrl_data* data)
{
    std::string server = field_text(data->parameters + PAR_SERVER, PAR_SERVER_LEN);
    unsigned long parts[4];
    size_t taken = dotted_numbers(server.c_str(), parts);
    if (taken == 0 || (taken < server.size() && server[taken] != ':'))
        return server;
    char dotted[64];
    snprintf(dotted, sizeof dotted, "%lu.%lu.%lu.%lu", parts[0], parts[1], parts[2], parts[3]);
    return dotted + server.substr(taken);
}

// The scheme of types 4 and 8, which name no protocol of their own: HTTP,
// axel's own default.
const char* scheme_of(const test_ctrl_data* data) { return data->test_type == TEST_FTP_DOWNLOAD ? "ftp" : "http"; }

bool download_login_carried(const test_ctrl_data* data)
{
    const uint8_t* par = data->parameters;
    return login_text_carried(field_text(par + PAR_DOWNLOAD_USER, PAR_USER_LEN), true) &&
           login_text_carried(field_text(par + PAR_DOWNLOAD_PASSWORD, PAR_DOWNLOAD_PASSWORD_LEN), false);
}

std::string download_url(const test_ctrl_data* data)
{
    const uint8_t* par = data->parameters;
    std::string user = field_text(par + PAR_DOWNLOAD_USER, PAR_USER_LEN);
    std::string url = std::string(scheme_of(data)) + "://";
    if (!user.empty())
        url += user + ":" + field_text(par + PAR_DOWNLOAD_PASSWORD, PAR_DOWNLOAD_PASSWORD_LEN) + "@";
    return url + server_text(data) + "/" + field_text(par + PAR_FILE, PAR_FILE_LEN);
}

// The password goes where the programs' command lines put it, and nowhere
// else: nothing of the arguments is ever reported.
void start_up_download_ctrl_process()
{
    const test_ctrl_data* data = pTestCtrlData;
    const uint8_t* par = data->parameters;
    std::string line_mode_id = std::to_string(line_mode_id_of(data));
    std::string test_id = std::to_string(test_id_of(data));
    if (is_upload(data)) {
        start_test_program(upload_program, {"cmdftp", line_mode_id, test_id,
                                            field_text(par + PAR_SERVER, PAR_SERVER_LEN),
                                            field_text(par + PAR_FILE, PAR_FILE_LEN),
                                            std::to_string(data->family.up_download.size),
                                            field_text(par + PAR_UPLOAD_USER, PAR_USER_LEN),
                                            field_text(par + PAR_UPLOAD_PASSWORD, PAR_UPLOAD_PASSWORD_LEN)});
        return;
    }
    start_test_program(download_program,
                       {"axel", download_url(data), "-x", line_mode_id, "-y", test_id,
                        "-n" + std::to_string(data->family.up_download.connections), "-b32768"});
}

void start_run_supervision()
{
    start_test_timer(is_upload(pTestCtrlData) ? TIMER_KIND_UPLOAD : TIMER_KIND_DOWNLOAD, pTestCtrlData->timeout);
}

// One run; every repetition starts here too.
void start_up_download()
{
    test_ctrl_data* data = pTestCtrlData;
    data->result_code = is_upload(data) ? RESULT_NO_UPLOAD_ERROR : RESULT_NO_DOWNLOAD_ERROR;
    data->state = UP_DOWNLOAD_RUNNING;
    data->family.up_download.transfer_complete = 0;
    start_run_supervision();
    start_up_download_ctrl_process();
}

void stop_up_download() { stop_test_program(program_of(pTestCtrlData)); }

void forward_progress()
{
    uint8_t* body = msg_body(pTestCtrlMsg);
    put_le16(body + PROGRESS_REPETITION, pTestCtrlData->family.up_download.repetition);
    for (uint16_t offset : {4, 8, 13, 17})
        put_le32(body + offset, get_be32(body + offset));
    forward_test_ctrl_msg(DRV_COMM);
}

// Every report shows the run alive, so the supervision starts again: a run
// that stalls after its first report is stopped all the same.
void msg_transfer_progress_rcvd()
{
    if (!body_holds(PROGRESS_LEN))
        return;
    start_run_supervision();
    if (msg_body(pTestCtrlMsg)[PROGRESS_PERCENT] == TRANSFER_COMPLETE_PERCENT)
        pTestCtrlData->family.up_download.transfer_complete = 1;
    forward_progress();
}

// A report after the end of the run or the stop is only passed on.
void msg_late_progress_rcvd()
{
    if (body_holds(PROGRESS_LEN))
        forward_progress();
}

// The transfer is over; the value and the program's exit are still to
// come, under the same supervision.
void msg_transfer_end_rcvd() { start_run_supervision(); }

void msg_transfer_value_rcvd()
{
    if (!body_holds(VALUE_LEN))
        return;
    stop_test_timer();
    pTestCtrlData->transfer_value = get_le16(msg_body(pTestCtrlMsg) + TRANSFER_VALUE);
    await_program_exit(program_of(pTestCtrlData));
}

void run_timed_out()
{
    pTestCtrlData->result_code = is_upload(pTestCtrlData) ? RESULT_UPLOAD_TIMEOUT : RESULT_DOWNLOAD_TIMEOUT;
    stop_up_download();
}

// A complete run is followed by the next one until all have run, unless the
// test is being stopped: then, as after a run that failed, the test ends.
// The program's pid is cleared before the next run, so that no stop signals
// a reaped program's pid.
void msg_up_download_exit_rcvd()
{
    test_ctrl_data* data = pTestCtrlData;
    bool stopping = data->state == UP_DOWNLOAD_KILLING;
    if (!program_exit_taken())
        return;
    stop_test_timer();
    tUpDownloadArea& area = data->family.up_download;
    if (data->exited_with_code && area.transfer_complete) {
        if (area.repetition >= area.repetitions) {
            data->ok = 1;
        } else if (!stopping) {
            ++area.repetition;
            start_up_download();
            return;
        }
    } else if (data->exited_with_code) {
        if (data->exit_code > PROGRAM_ERROR_BASE)
            data->exit_code = uint8_t(data->exit_code - PROGRAM_ERROR_BASE);
        else
            data->exited_with_code = 0;
    }
    finish_test(data->result_code);
}

} // namespace

// Types 4 and 8 run once. A repetition count of 0 asks for no repetition:
// one run, not the 65536 that counting up to it would give.
void start_up_download_test()
{
    test_ctrl_data* data = pTestCtrlData;
    const uint8_t* par = data->parameters;
    tUpDownloadArea& area = data->family.up_download;
    area = {};
    if (is_upload(data)) {
        area.size = get_le32(par + PAR_UPLOAD_SIZE);
        area.repetitions = get_le16(par + PAR_UPLOAD_REPETITIONS);
    } else {
        area.connections = par[PAR_DOWNLOAD_CONNECTIONS];
        area.repetitions = get_le16(par + PAR_DOWNLOAD_REPETITIONS);
    }
    if (data->test_type == TEST_DOWNLOAD_4 || data->test_type == TEST_DOWNLOAD_8 || area.repetitions == 0)
        area.repetitions = 1;
    if (!is_upload(data) && !download_login_carried(data)) {
        error_report(REPORT_SYSLOG | REPORT_STDERR, SEV_NOTE, TEST_CTRL_SRC " %s(): login that axel cannot carry refused",
                     __func__);
        finish_test(RESULT_WRONG_TEST);
        return;
    }
    area.repetition = 1;
    data->timeout = RUN_SUPERVISION_S;
    start_up_download();
}

void state_up_download_running()
{
    switch (msg_type(pTestCtrlMsg)) {
    case MSG_TRANSFER_PROGRESS:
        msg_transfer_progress_rcvd();
        break;
    case MSG_TRANSFER_END:
        msg_transfer_end_rcvd();
        break;
    case MSG_TRANSFER_VALUE:
        msg_transfer_value_rcvd();
        break;
    case MSG_TEST_PROGRAM_ENDED:
        msg_up_download_exit_rcvd();
        break;
    case MSG_TIMER_EXPIRED:
        if (is_test_timer_msg())
            run_timed_out();
        break;
    default:
        program_running_msg_rcvd(program_of(pTestCtrlData));
        break;
    }
}

// A stop that comes while the program exits after its run is taken as in
// the running state: otherwise the next repetition would start regardless.
// "TC-test-stop" is not taken in an ending state.
void state_up_download_ending()
{
    switch (msg_type(pTestCtrlMsg)) {
    case MSG_TRANSFER_PROGRESS:
        msg_late_progress_rcvd();
        break;
    case MSG_TEST_PROGRAM_ENDED:
        msg_up_download_exit_rcvd();
        break;
    case MSG_TEXT_COMMAND:
        break;
    default:
        program_running_msg_rcvd(program_of(pTestCtrlData));
        break;
    }
}

void state_up_download_killing()
{
    switch (msg_type(pTestCtrlMsg)) {
    case MSG_TRANSFER_PROGRESS:
        msg_late_progress_rcvd();
        break;
    case MSG_TEST_PROGRAM_ENDED:
        msg_up_download_exit_rcvd();
        break;
    default:
        program_killing_msg_rcvd(program_of(pTestCtrlData));
        break;
    }
}
