// The default OAM-loopback bridge: brctl2684 on PVC 1/32 while no line mode
// uses the line, so that the far end's loopback cells are answered. It comes
// up when modemd reports ready (248, answered to the controller once the
// bridge runs), goes down for every activation, and comes back at the end
// of every line mode, whose final report it holds until it runs again.
#include "programs/lmc_programs.h"
#include "records/lmc_records.h"
#include "records/lmc_reports.h"
#include "records/lmc_timers.h"
#include "states/lmc_states.h"
#include "xdsl/lmc_xdsl.h"

#include "byte_order.h"
#include "error_report.h"
#include "msg_types.h"
#include "processes.h"
#include "supervisor.h"

#include <csignal>
#include <cstring>

namespace {

// Bridge states.
enum : uint32_t {
    OAM_IDLE = 0,     // no bridge
    OAM_STARTING = 1, // brctl2684 started, awaiting its start report
    OAM_STOPPING = 2, // brctl2684 being stopped for an activation
    OAM_ACTIVE = 3,   // the bridge runs
};

constexpr uint8_t OAM_VPI = 1;
constexpr uint16_t OAM_VCI = 32;
constexpr uint8_t OAM_ENCAPS = 0;
constexpr uint32_t OAM_START_S = 4;
constexpr uint32_t OAM_STOP_S = 10;
constexpr uint16_t XDSL_CTRL_READY_LEN = 4;
constexpr uint32_t PROGRAM_STOP_GRACE_S = 2;
// MSG_BR2684_STARTED {pid, PVC index}; MSG_BR2684_ENDED {status, pid, PVC index}.
constexpr size_t STARTED_PID = 0;

struct tOamLoopbackData {
    uint32_t state;
    uint8_t ctrl[3];    // tCtrl of the last 248: its answer goes out with it
    tProgramIds br2684; // the bridge's brctl2684 and its supervisor
    tTimerId timer;
    uint8_t timer_running;
    uint8_t held;       // a final report waits for the bridge
    tMsg* held_report;
    uint8_t held_ends_count; // the held report ends a count of common_ctrl's
    // Records whose activation waits for the bridge's end; each runs when
    // the bridge has ended, so that none of them is lost.
    uint8_t activation_pending[NOF_LINE_MODES];
};

tOamLoopbackData tOamLoopback{};

void lmc_start_oam_timer(uint16_t kind, uint32_t seconds)
{
    if (tOamLoopback.timer_running)
        stop_timer(&tOamLoopback.timer);
    tOamLoopback.timer.user_id = uint32_t(kind) << 16;
    start_timer(&tOamLoopback.timer, seconds);
    tOamLoopback.timer_running = 1;
}

void lmc_stop_oam_timer()
{
    if (!tOamLoopback.timer_running)
        return;
    stop_timer(&tOamLoopback.timer);
    tOamLoopback.timer_running = 0;
}

void answer_ctrl_ready()
{
    tMsg* msg = create_msg(MSG_XDSL_CTRL_READY, XDSL_CTRL_READY_LEN);
    set_msg_tctrl(msg, tOamLoopback.ctrl);
    memset(msg_body(msg), 0, XDSL_CTRL_READY_LEN);
    snd_msg_np(DRV_COMM, &msg, 1);
}

void send_held_report()
{
    if (!tOamLoopback.held)
        return;
    tOamLoopback.held = 0;
    tMsg* msg = tOamLoopback.held_report;
    tOamLoopback.held_report = nullptr;
    lmc_send_line_status(&msg, tOamLoopback.held_ends_count);
}

void lmc_start_oam_bridge()
{
    tSupervision supervision{};
    supervision.source = LMC_SRC;
    supervision.ctrl_function = "start_br2684_default_oam_loopback_ctrl_process";
    supervision.supervisor_function = "br2684_default_oam_loopback_ctrl_process";
    supervision.program_function = "start_br2684_default_oam_loopback_process";
    supervision.owner = LINE_MODE_CTRL;
    supervision.ctrl[0] = 6;
    supervision.started.type = MSG_BR2684_STARTED;
    supervision.ended.type = MSG_BR2684_ENDED;
    supervision.started.tail_len = supervision.ended.tail_len = 1;
    supervision.ended.with_pid = 1;
    supervision.stop_grace_s = PROGRAM_STOP_GRACE_S;
    tOamLoopback.br2684.program = 0;
    tOamLoopback.br2684.supervisor = start_supervised_program(supervision, br2684_argv(0, OAM_VPI, OAM_VCI, OAM_ENCAPS));
    lmc_start_oam_timer(LMT_BR2684, OAM_START_S);
    tOamLoopback.state = OAM_STARTING;
}

bool bridge_started()
{
    if (!lmc_body_holds(STARTED_PID + 4))
        return false;
    pid_t pid = pid_t(get_be32(msg_body(pLmcMsg) + STARTED_PID));
    if (!is_started_program(tOamLoopback.br2684.supervisor, pid)) {
        error_report(REPORT_SYSLOG | REPORT_STDERR, SEV_NOTE, LMC_SRC " %s(): pid %d is not the bridge's", __func__, int(pid));
        return false;
    }
    tOamLoopback.br2684.program = pid;
    lmc_stop_oam_timer();
    return true;
}

void lmc_oam_bridge_start_awaiting()
{
    switch (msg_type(pLmcMsg)) {
    case MSG_BR2684_STARTED:
        if (!bridge_started())
            return;
        tOamLoopback.state = OAM_ACTIVE;
        if (tOamLoopback.held)
            send_held_report();
        else
            answer_ctrl_ready();
        break;
    case MSG_TIMER_EXPIRED:
        error_report(REPORT_SYSLOG | REPORT_ONLINE | REPORT_STDERR, SEV_FATAL_ERRNO,
                     LMC_SRC " %s(): LMC brctl2684 (oam loop) start timer Expiry", __func__);
        break;
    default:
        break;
    }
}

// A report held for the bridge goes out when the bridge has come up, even
// when an activation stops it again at once, and at the latest at its end:
// the controller and common_ctrl's count of line modes wait for it. Then the
// activations that wait for the bridge's end run, one record after the
// other, so that none of them is lost.
void bridge_ended()
{
    tOamLoopback.br2684 = tProgramIds{};
    lmc_stop_oam_timer();
    tOamLoopback.state = OAM_IDLE;
    send_held_report();
    for (uint8_t id = 0; id < NOF_LINE_MODES; ++id) {
        if (!tOamLoopback.activation_pending[id])
            continue;
        tOamLoopback.activation_pending[id] = 0;
        pLineMode = &tLineMode[id];
        lmc_activate_line_mode();
    }
}

void lmc_oam_bridge_kill()
{
    switch (msg_type(pLmcMsg)) {
    case MSG_BR2684_STARTED:
        if (!bridge_started())
            return;
        lmc_signal_program(tOamLoopback.br2684, SIGTERM);
        lmc_start_oam_timer(LMT_SCRIPT_OR_STOP, OAM_STOP_S);
        send_held_report();
        break;
    case MSG_BR2684_ENDED:
        if (lmc_program_ended(&tOamLoopback.br2684))
            bridge_ended();
        break;
    case MSG_TIMER_EXPIRED:
        error_report(REPORT_SYSLOG | REPORT_ONLINE | REPORT_STDERR, SEV_FATAL_ERRNO,
                     LMC_SRC " %s(): LMC brctl2684 (oam loop) stop timer Expiry", __func__);
        break;
    default:
        break;
    }
}

// brctl2684 of the bridge ending on its own while it is up: nothing, as
// the line is not the bridge's to restore; its ids go with it.
void lmc_oam_bridge_active()
{
    if (msg_type(pLmcMsg) == MSG_BR2684_ENDED && tOamLoopback.br2684.supervisor != 0 &&
        lmc_program_ended(&tOamLoopback.br2684))
        tOamLoopback.state = OAM_IDLE;
}

} // namespace

uint8_t boOamLoopback = 0;

void lmc_init_oam_bridge()
{
    lmc_stop_oam_timer();
    release_msg(&tOamLoopback.held_report);
    tOamLoopback = tOamLoopbackData{};
    boOamLoopback = 0;
}

bool lmc_oam_bridge_idle() { return tOamLoopback.state == OAM_IDLE; }

bool lmc_is_oam_timer_msg()
{
    if (msg_type(pLmcMsg) != MSG_TIMER_EXPIRED || msg_body_len(pLmcMsg) < TIMER_ID_LEN ||
        !tOamLoopback.timer_running || !same_timer_id(get_timer_id(msg_body(pLmcMsg)), tOamLoopback.timer))
        return false;
    tOamLoopback.timer_running = 0;
    return true;
}

void lmc_oam_loopback_dispatch()
{
    switch (tOamLoopback.state) {
    case OAM_STARTING:
        lmc_oam_bridge_start_awaiting();
        break;
    case OAM_STOPPING:
        lmc_oam_bridge_kill();
        break;
    case OAM_ACTIVE:
        lmc_oam_bridge_active();
        break;
    default:
        break;
    }
}

void msg_xdsl_ctrl_ready_rcvd()
{
    if (tOamLoopback.state != OAM_IDLE) {
        answer_ctrl_ready();
        return;
    }
    boOamLoopback = 1;
    memcpy(tOamLoopback.ctrl, msg_tctrl(pLmcMsg), sizeof tOamLoopback.ctrl);
    lmc_start_oam_bridge();
}

// A deactivation calls off an activation that waits for the bridge's end.
void lmc_cancel_activation_after_bridge()
{
    tOamLoopback.activation_pending[line_mode_id_of(pLineMode)] = 0;
}

void lmc_stop_oam_bridge()
{
    tOamLoopback.activation_pending[line_mode_id_of(pLineMode)] = 1;
    if (tOamLoopback.state == OAM_STOPPING)
        return;
    if (tOamLoopback.br2684.program != 0) {
        lmc_signal_program(tOamLoopback.br2684, SIGTERM);
        lmc_start_oam_timer(LMT_SCRIPT_OR_STOP, OAM_STOP_S);
    }
    tOamLoopback.state = OAM_STOPPING;
}

bool lmc_hold_line_status(tMsg** msg, bool ends_count)
{
    if (!boOamLoopback || tOamLoopback.state != OAM_IDLE)
        return false;
    tOamLoopback.held_ends_count = ends_count;
    tOamLoopback.held_report = *msg;
    *msg = nullptr;
    tOamLoopback.held = 1;
    lmc_start_oam_bridge();
    return true;
}
