// The ping test (type 2): ping runs as the supervised test program and
// reports its progress, which goes on to the controller.
#include "test_ctrl_programs.h"
#include "test_ctrl_records.h"
#include "test_ctrl_states.h"
#include "test_ctrl_timer.h"

#include "byte_order.h"
#include "msg_types.h"
#include "processes.h"
#include "result_codes.h"

#include <csignal>

namespace {

// Parameter offsets (start message body offset - 1), little-endian.
enum : uint16_t {
    PAR_PING_COUNT = 51,
    PAR_PING_INTERVAL = 55,
    PAR_PING_SIZE = 57,
    PAR_PING_PMTU = 59,
};

// Body offsets of the program's messages (big-endian).
enum : uint16_t {
    PING_REPORT_FIELD = 2,      // first u32 of 19, 20 and 21
    PING_REPLY_SECOND = 7,      // second u32 of 20
    PING_END_REPLIES = 6,
    PING_END_ERROR_INDEX = 34,
};

// Each length is the end of the last field read from that message: 2 + 4 = 6 here, 7 + 4 = 11 for
// a reply and 34 + 1 = 35 for the end report.
constexpr uint32_t PING_TIMEOUT_LEN = 6;
constexpr uint32_t PING_REPLY_LEN = 11;
constexpr uint32_t PING_END_LEN = 35;

const tIdText a1tPingPmtuMode[] = {{0, "dont"}, {1, "do"}, {2, "want"}, {0, nullptr}};
// Indexed by the error index of the end report. Index 0 means no error and is not looked up; an
// index past the table gives RESULT_PING_UNKNOWN_ERROR.
const uint8_t a1cPingErrorCode[] = {RESULT_NONE, RESULT_PING_MSG_TOO_LONG, RESULT_PING_UNKNOWN_LOCAL_ERROR,
                                    RESULT_PING_UNKNOWN_NET_ERROR, RESULT_PING_ICMP_FRAG_NEEDED};

const tTestProgram ping_program = {
    .ctrl_function = "start_ping_ctrl_process",
    .supervisor_function = "ping_ctrl_process",
    .program_function = "start_ping_process",
    .stop_signal = SIGINT,
    .kill_watchdog_s = 30,
    .ending_state = PING_ENDING,
    .killing_state = PING_KILLING,
    .cant_kill_text = "Can't kill PING!",
    .keep_output = 0,
};

void start_ping_ctrl_process(const std::string& host)
{
    const test_ctrl_data* data = pTestCtrlData;
    const tPingArea& ping = data->family.ping;
    // A mode without a name goes out as the first one, "dont".
    const char* mode = str_of_id(a1tPingPmtuMode, ping.pmtu_mode);
    // The configured size is 28 more than the -s argument: 64 gives 36 and 29 gives 1. Smaller
    // sizes are held at 0, as the subtraction would go negative. The interval goes out in seconds,
    // so 250 ms becomes 0.250.
    std::vector<std::string> argv = {"ping", host, "-n", "-i", seconds_argument(ping.interval_ms), "-M",
                                     mode ? mode : "dont", "-x", std::to_string(line_mode_id_of(data)), "-y",
                                     std::to_string(test_id_of(data)), "-s",
                                     std::to_string(ping.size < 29 ? 0 : ping.size - 28)};
    // A count of 0 means an endless run, which ping does when it gets no -c.
    if (ping.count != 0) {
        argv.push_back("-c");
        argv.push_back(std::to_string(ping.count));
    }
    start_test_program(ping_program, argv);
}

// Turns the named u32 fields in place before passing the message on. The callers check the body
// length first, and must read any big-endian value they need before calling this.
void forward_to_controller_32(std::initializer_list<uint16_t> offsets)
{
    uint8_t* body = msg_body(pTestCtrlMsg);
    for (uint16_t offset : offsets)
        put_le32(body + offset, get_be32(body + offset));
    forward_test_ctrl_msg(DRV_COMM);
}

void msg_ping_timeout_rcvd()
{
    if (!body_holds(PING_TIMEOUT_LEN))
        return;
    // This code stays if later requests are answered, so a run with replies and one time-out can
    // end with ok 1 and still report the time-out.
    pTestCtrlData->result_code = RESULT_PING_TIMEOUT;
    start_test_timer(TIMER_KIND_PING, pTestCtrlData->timeout);
    forward_to_controller_32({PING_REPORT_FIELD});
}

// A reply shows the run alive just as a timed-out request does: a long
// healthy run must not be stopped by the supervision.
void msg_ping_reply_rcvd()
{
    if (!body_holds(PING_REPLY_LEN))
        return;
    start_test_timer(TIMER_KIND_PING, pTestCtrlData->timeout);
    forward_to_controller_32({PING_REPORT_FIELD, PING_REPLY_SECOND});
}

void msg_ping_end_rcvd()
{
    test_ctrl_data* data = pTestCtrlData;
    const uint8_t* body = msg_body(pTestCtrlMsg);
    uint32_t sent = get_be32(body + PING_REPORT_FIELD);
    uint32_t replies = get_be32(body + PING_END_REPLIES);
    uint8_t error_index = body[PING_END_ERROR_INDEX];
    // A stop keeps its own result, and an endless run has no count to be measured against, so
    // neither is judged by the numbers sent and answered.
    if (data->result_code != RESULT_KORVA_STOP && data->family.ping.count != 0) {
        // Fewer requests than asked for means the run was cut short, whatever was answered. With a
        // count of 4, 3 sent gives a time-out and 4 sent with no reply gives
        // RESULT_NO_PING_ANSWER.
        if (sent < data->family.ping.count) {
            data->ok = 0;
            data->result_code = RESULT_PING_TIMEOUT;
        } else if (replies != 0) {
            data->ok = 1;
        } else {
            data->ok = 0;
            data->result_code = RESULT_NO_PING_ANSWER;
        }
    }
    // Checked last so that an error reported by ping replaces the result chosen above, a stop
    // included.
    if (error_index != 0) {
        data->ok = 0;
        data->result_code = RESULT_PING_UNKNOWN_ERROR;
        if (error_index < sizeof a1cPingErrorCode)
            data->result_code = a1cPingErrorCode[error_index];
    }
    forward_to_controller_32({2, 6, 10, 14, 18, 22, 26, 30});
}

// 21 in the running and the killing state.
void ping_end_to_ending()
{
    if (!body_holds(PING_END_LEN))
        return;
    // The run is over, so its supervision must not expire while the program is still exiting.
    stop_test_timer();
    msg_ping_end_rcvd();
    await_program_exit(ping_program);
}

// An abort carries no figures, so nothing is forwarded and the result code is set outright,
// replacing a time-out noted earlier.
void msg_ping_aborted_rcvd()
{
    stop_test_timer();
    pTestCtrlData->result_code = RESULT_UNEXPECTED_PING_END;
    await_program_exit(ping_program);
}

} // namespace

void start_ping_test()
{
    test_ctrl_data* data = pTestCtrlData;
    const uint8_t* par = data->parameters;
    tPingArea& ping = data->family.ping;
    ping.count = get_le32(par + PAR_PING_COUNT);
    ping.interval_ms = get_le16(par + PAR_PING_INTERVAL);
    ping.size = get_le16(par + PAR_PING_SIZE);
    ping.pmtu_mode = par[PAR_PING_PMTU];
    // Whole seconds of the interval plus 5: 2500 ms gives 7. The 16-bit interval limits this to 65
    // + 5 = 70, so the cast loses nothing.
    data->timeout = uint8_t(ping.interval_ms / 1000 + 5);
    // The result if nothing changes it: an end report with enough requests sent and at least one
    // reply leaves it as it is.
    data->result_code = RESULT_NO_PING_ERROR;
    data->state = PING_RUNNING;
    std::string host;
    if (!host_argument(&host)) {
        finish_test(RESULT_PING_UNKNOWN_HOST);
        return;
    }
    // The first supervision period is 60 seconds longer than the timeout that the reports restart,
    // for example 66 seconds for an interval of 1000 ms.
    start_program_supervision(TIMER_KIND_PING);
    start_ping_ctrl_process(host);
}

void state_ping_running()
{
    switch (msg_type(pTestCtrlMsg)) {
    case MSG_PING_TIMEOUT:
        msg_ping_timeout_rcvd();
        break;
    case MSG_PING_REPLY:
        msg_ping_reply_rcvd();
        break;
    case MSG_PING_END:
        ping_end_to_ending();
        break;
    case MSG_PING_ABORTED:
        msg_ping_aborted_rcvd();
        break;
    default:
        // Stops, text commands and timer expiries get the handling shared by the test programs.
        program_running_msg_rcvd(ping_program);
        break;
    }
}

void state_ping_ending() { program_ending_msg_rcvd(ping_program); }

void state_ping_killing()
{
    // ping answers the stop signal with its end report, so the figures of a stopped run still
    // reach the controller. Other messages in this state get the shared handling.
    if (msg_type(pTestCtrlMsg) == MSG_PING_END)
        ping_end_to_ending();
    else
        program_killing_msg_rcvd(ping_program);
}
