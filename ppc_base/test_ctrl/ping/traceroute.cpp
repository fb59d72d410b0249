// The traceroute test (type 3): traceroute runs as the supervised test
// program; its hops go on to the controller, and the test succeeds when a
// hop is the target.
#include "test_ctrl_programs.h"
#include "test_ctrl_records.h"
#include "test_ctrl_states.h"
#include "test_ctrl_timer.h"

#include "byte_order.h"
#include "msg_types.h"
#include "processes.h"
#include "result_codes.h"

#include <algorithm>
#include <csignal>
#include <cstring>

namespace {

// Parameter offsets (start message body offset - 1), little-endian.
enum : uint16_t {
    PAR_TRACEROUTE_MAX_HOPS = 51,
    PAR_TRACEROUTE_PROBES = 53,
    PAR_TRACEROUTE_WAIT = 55,
};

// Body offsets of the program's messages (big-endian).
enum : uint16_t {
    // Zero here means the hop has no address, and the four bytes at 57 are then not compared.
    HOP_HAS_ADDRESS = 6,
    HOP_ADDRESS = 57,
    TARGET_TEXT = 2,
};

// The last 16-bit field starts at 63, so a body needs 63 + 2 = 65 bytes before forward_hop may
// touch it.
constexpr uint32_t HOP_LEN = 65;
constexpr uint32_t TARGET_TEXT_MAX = 63;

const tTestProgram traceroute_program = {
    .ctrl_function = "start_traceroute_ctrl_process",
    .supervisor_function = "traceroute_ctrl_process",
    .program_function = "start_traceroute_process",
    .stop_signal = SIGTERM,
    .kill_watchdog_s = 10,
    .ending_state = TRACEROUTE_ENDING,
    .killing_state = TRACEROUTE_KILLING,
    .cant_kill_text = "Can't kill traceroute!",
    .keep_output = 0,
};

// The limits come from the record, so start_traceroute_test must fill them in first: 30, 3 and
// 5000 become "-m 30 -q 3 -w 5.000".
void start_traceroute_ctrl_process(const std::string& host)
{
    const test_ctrl_data* data = pTestCtrlData;
    const tTracerouteArea& trace = data->family.traceroute;
    start_test_program(traceroute_program,
                       {"traceroute", "-m", std::to_string(trace.max_hops), "-q", std::to_string(trace.probes), "-w",
                        seconds_argument(trace.wait_ms), "-I", host, "-a", std::to_string(line_mode_id_of(data)),
                        "-b", std::to_string(test_id_of(data))});
}

// The 16-bit fields are swapped in the message itself, so a hop may pass through here only once,
// after its length is checked. The address at 57 keeps its byte order.
void forward_hop()
{
    uint8_t* body = msg_body(pTestCtrlMsg);
    for (uint16_t offset : {2, 4, 61, 63})
        put_le16(body + offset, get_be16(body + offset));
    forward_test_ctrl_msg(DRV_COMM);
}

// The target of a host given as text is known once 51 has named it.
bool target_known(const test_ctrl_data* data)
{
    return data->parameters[PAR_HOST_FORM] == 0 || data->family.traceroute.target_resolved;
}

void msg_traceroute_hop_rcvd()
{
    // A short hop is dropped before the timer is touched, so it cannot prolong the supervision.
    if (!body_holds(HOP_LEN))
        return;
    test_ctrl_data* data = pTestCtrlData;
    tTracerouteArea& trace = data->family.traceroute;
    const uint8_t* body = msg_body(pTestCtrlMsg);
    stop_test_timer();
    trace.hop_seen = 1;
    // The flag is never cleared by a later hop, so one match anywhere in the run is enough.
    if (body[HOP_HAS_ADDRESS] != 0 && target_known(data) && memcmp(body + HOP_ADDRESS, trace.target, 4) == 0)
        trace.target_reached = 1;
    forward_hop();
    // The full timeout starts again here, so it limits the silence between reports and not the
    // whole run.
    start_test_timer(TIMER_KIND_TRACEROUTE, data->timeout);
}

// A hop after the end or the stop is only passed on.
void msg_late_hop_rcvd()
{
    if (body_holds(HOP_LEN))
        forward_hop();
}

void msg_traceroute_target_rcvd()
{
    test_ctrl_data* data = pTestCtrlData;
    stop_test_timer();
    data->family.traceroute.target_resolved = 1;
    if (data->parameters[PAR_HOST_FORM] != 0) {
        char text[TARGET_TEXT_MAX + 1] = {};
        // The length is unsigned: without the check, a body of one byte would give a huge count
        // instead of 0. The copy stops at 63 bytes, which leaves the last zero of text in place.
        size_t len = msg_body_len(pTestCtrlMsg) > TARGET_TEXT ? msg_body_len(pTestCtrlMsg) - TARGET_TEXT : 0;
        memcpy(text, msg_body(pTestCtrlMsg) + TARGET_TEXT, std::min<size_t>(len, TARGET_TEXT_MAX));
        ip_addr_str_to_numb(data->family.traceroute.target, text);
    }
    // From the first report on, the timer runs without the extra 60 s of the start.
    start_test_timer(TIMER_KIND_TRACEROUTE, data->timeout);
}

// Without any hop the preset stays, with ok 0: the program's exit code
// then says why it gave up.
void msg_traceroute_end_rcvd()
{
    test_ctrl_data* data = pTestCtrlData;
    stop_test_timer();
    if (data->family.traceroute.hop_seen) {
        // On success the result code keeps its preset; only ok changes.
        if (data->family.traceroute.target_reached)
            data->ok = 1;
        else
            data->result_code = RESULT_TRACEROUTE_UNREACH;
    }
    // The result is not sent yet: it waits for the program's exit, or for the stop that follows 3
    // s of grace.
    await_program_exit(traceroute_program);
}

} // namespace

void start_traceroute_test()
{
    test_ctrl_data* data = pTestCtrlData;
    const uint8_t* par = data->parameters;
    tTracerouteArea& trace = data->family.traceroute;
    trace.max_hops = get_le16(par + PAR_TRACEROUTE_MAX_HOPS);
    trace.probes = get_le16(par + PAR_TRACEROUTE_PROBES);
    trace.wait_ms = get_le16(par + PAR_TRACEROUTE_WAIT);
    // Whole seconds only: 5000 ms gives 20 s and 750 ms gives 15 s. The largest wait, 65535 ms,
    // gives 80, which still fits the byte.
    data->timeout = uint8_t(trace.wait_ms / 1000 + 15);
    data->result_code = RESULT_NO_TRACEROUTE_ERROR;
    trace.hop_seen = 0;
    trace.target_resolved = 0;
    trace.target_reached = 0;
    data->state = TRACEROUTE_RUNNING;
    std::string host;
    // A refused host ends the test here, before a timer or a program is started.
    if (!host_argument(&host)) {
        finish_test(RESULT_TRACEROUTE_UNKNOWN_HOST);
        return;
    }
    if (par[PAR_HOST_FORM] == 0)
        memcpy(trace.target, par + PAR_HOST, sizeof trace.target);
    start_program_supervision(TIMER_KIND_TRACEROUTE);
    start_traceroute_ctrl_process(host);
}

void state_traceroute_running()
{
    switch (msg_type(pTestCtrlMsg)) {
    case MSG_TRACEROUTE_HOP:
        msg_traceroute_hop_rcvd();
        break;
    case MSG_TRACEROUTE_TARGET:
        msg_traceroute_target_rcvd();
        break;
    case MSG_TRACEROUTE_END:
        msg_traceroute_end_rcvd();
        break;
    case MSG_TIMER_EXPIRED:
        if (is_test_timer_msg()) {
            // The code must be set before the stop, which finishes the test at once with it if the
            // supervisor has gone.
            pTestCtrlData->result_code = RESULT_TRACEROUTE_TIMEOUT;
            stop_test_program(traceroute_program);
        }
        break;
    default:
        program_running_msg_rcvd(traceroute_program);
        break;
    }
}

void state_traceroute_ending()
{
    if (msg_type(pTestCtrlMsg) == MSG_TRACEROUTE_HOP)
        msg_late_hop_rcvd();
    else
        program_ending_msg_rcvd(traceroute_program);
}

// The result was settled when the stop began, so hops that still arrive cannot change it.
void state_traceroute_killing()
{
    if (msg_type(pTestCtrlMsg) == MSG_TRACEROUTE_HOP)
        msg_late_hop_rcvd();
    else
        program_killing_msg_rcvd(traceroute_program);
}
