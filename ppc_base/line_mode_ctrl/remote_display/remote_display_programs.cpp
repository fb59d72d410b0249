// tolp and dropbear under their supervisors, and the display's timers.
// tolp's reports carry the display record's tCtrl; dropbear's carry the
// line-mode record current at its start, and the dispatcher takes them by
// type alone.
//
// dropbear is started as "dropbear -F" and so listens on every address of
// the instrument, the display interface that vnc_if brings up included; a
// remote client reaches it on the display address without the command line
// naming it.
#include "programs/lmc_programs.h"
#include "records/lmc_records.h"
#include "remote_display/remote_display.h"

#include "error_report.h"
#include "msg_types.h"
#include "processes.h"
#include "supervisor.h"

#include <algorithm>
#include <csignal>
#include <cstring>
#include <ctime>

namespace {

constexpr uint32_t READY_S = 30;
constexpr uint32_t STOP_S = 10;
constexpr uint32_t PROGRAM_STOP_GRACE_S = 2;
// A dropbear that ran this long ended for a reason of its own and is
// started again at once; one that ended sooner waits, twice as long each
// time up to the last step, so that a dropbear that cannot run makes no
// fork loop.
constexpr int64_t SSH_STEADY_MS = 10000;
constexpr uint32_t SSH_FIRST_BACKOFF_S = 1;
constexpr uint32_t SSH_LAST_BACKOFF_S = 64;

int64_t now_ms()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void start_display_timer(tTimerId* timer, uint8_t* running, uint16_t kind, uint32_t seconds)
{
    if (*running)
        stop_timer(timer);
    timer->user_id = uint32_t(kind) << 16;
    start_timer_ms(timer, seconds * 1000);
    *running = 1;
}

void stop_display_timer(tTimerId* timer, uint8_t* running)
{
    if (!*running)
        return;
    stop_timer(timer);
    *running = 0;
}

tSupervision display_supervision(const char* family_ctrl, const char* family, const char* program_function,
                                 const uint8_t ctrl[3], uint16_t started, uint16_t ended)
{
    tSupervision supervision{};
    supervision.source = LMC_SRC;
    supervision.ctrl_function = family_ctrl;
    supervision.supervisor_function = family;
    supervision.program_function = program_function;
    supervision.owner = LINE_MODE_CTRL;
    memcpy(supervision.ctrl, ctrl, sizeof supervision.ctrl);
    supervision.started.type = started;
    supervision.ended.type = ended;
    supervision.stop_grace_s = PROGRAM_STOP_GRACE_S;
    return supervision;
}

void start_ssh_now()
{
    tVncServerData& vnc = tVncServer;
    tSupervision supervision = display_supervision("start_ssh_server_ctrl_process", "ssh_server_ctrl_process",
                                                   "start_ssh_server_process", pLineMode->address,
                                                   MSG_SSH_SERVER_STARTED, MSG_SSH_SERVER_ENDED);
    vnc.dropbear.program = 0;
    vnc.dropbear.supervisor = start_supervised_program(supervision, {"dropbear", "-F"});
    vnc.ssh_started_ms = now_ms();
}

} // namespace

void lmc_start_vnc_timer(uint16_t kind, uint32_t seconds)
{
    start_display_timer(&tVncServer.timer, &tVncServer.timer_running, kind, seconds);
}

void lmc_stop_vnc_timer() { stop_display_timer(&tVncServer.timer, &tVncServer.timer_running); }

bool lmc_is_vnc_timer_msg()
{
    tVncServerData& vnc = tVncServer;
    if (msg_type(pLmcMsg) != MSG_TIMER_EXPIRED || msg_body_len(pLmcMsg) < TIMER_ID_LEN)
        return false;
    tTimerId expired = get_timer_id(msg_body(pLmcMsg));
    return (vnc.timer_running && same_timer_id(expired, vnc.timer)) ||
           (vnc.ssh_timer_running && same_timer_id(expired, vnc.ssh_timer));
}

// The stop ends the wait for a restart as well: nothing runs dropbear
// again after it.
void lmc_vnc_timer_expired()
{
    tVncServerData& vnc = tVncServer;
    tTimerId expired = get_timer_id(msg_body(pLmcMsg));
    if (vnc.ssh_timer_running && same_timer_id(expired, vnc.ssh_timer)) {
        vnc.ssh_timer_running = 0;
        if (!vnc.ssh_stop && !lmc_program_runs(vnc.dropbear))
            start_ssh_now();
        return;
    }
    vnc.timer_running = 0;
    lmc_vnc_server_dispatch();
}

void lmc_start_vnc_server()
{
    tVncServerData& vnc = tVncServer;
    const uint8_t address[3] = {MSG_TYPE_ID_REMOTE_DISPLAY, 0, 0};
    memcpy(vnc.address, address, sizeof vnc.address);
    vnc.ssh_stop = 0;
    vnc.config[VNC_CFG_STARTED] = 1;
    lmc_start_vnc_timer(VNCT_READY, READY_S);
    tSupervision supervision =
        display_supervision("start_vnc_server_ctrl_process", "vnc_server_ctrl_process", "start_vnc_server_process",
                            vnc.address, MSG_REMOTE_DISPLAY_STARTED, MSG_REMOTE_DISPLAY_ENDED);
    supervision.ended.with_pid = 1;
    vnc.tolp.program = 0;
    vnc.tolp.supervisor = start_supervised_program(
        supervision, {"tolp", "-linemodeid", std::to_string(vnc.address[1]), "-testid", std::to_string(vnc.address[2])});
    vnc.state = VNC_STARTING;
}

void lmc_stop_vnc_server()
{
    tVncServerData& vnc = tVncServer;
    if (vnc.tolp.program != 0) {
        lmc_signal_program(vnc.tolp, SIGQUIT);
        lmc_start_vnc_timer(VNCT_STOP, STOP_S);
    }
    vnc.state = VNC_STOPPING;
}

void lmc_start_ssh_server()
{
    tVncServerData& vnc = tVncServer;
    if (lmc_program_runs(vnc.dropbear) || vnc.ssh_timer_running)
        return;
    vnc.ssh_backoff_s = 0;
    start_ssh_now();
}

void lmc_stop_ssh_server()
{
    tVncServerData& vnc = tVncServer;
    vnc.ssh_stop = 1;
    stop_display_timer(&vnc.ssh_timer, &vnc.ssh_timer_running);
    lmc_signal_program(vnc.dropbear, SIGQUIT);
}

bool lmc_display_program_ended(tProgramIds* ids)
{
    if (ids->program != 0 && is_supervised_program(ids->supervisor, ids->program)) {
        error_report(REPORT_SYSLOG | REPORT_STDERR, SEV_NOTE, LMC_SRC " %s(): message %u while pid %d still runs, dropped",
                     __func__, msg_type(pLmcMsg), int(ids->program));
        return false;
    }
    return lmc_program_ended(ids);
}

// A stop that came before dropbear's id is carried out now; otherwise
// dropbear would outlive the display.
void lmc_ssh_server_started()
{
    tVncServerData& vnc = tVncServer;
    if (lmc_program_started(&vnc.dropbear, 0) && vnc.ssh_stop)
        lmc_signal_program(vnc.dropbear, SIGQUIT);
}

void lmc_ssh_server_ended()
{
    tVncServerData& vnc = tVncServer;
    if (!lmc_display_program_ended(&vnc.dropbear) || vnc.ssh_stop)
        return;
    if (now_ms() - vnc.ssh_started_ms >= SSH_STEADY_MS) {
        vnc.ssh_backoff_s = 0;
        start_ssh_now();
        return;
    }
    vnc.ssh_backoff_s = vnc.ssh_backoff_s == 0 ? SSH_FIRST_BACKOFF_S
                                               : std::min(vnc.ssh_backoff_s * 2, SSH_LAST_BACKOFF_S);
    start_display_timer(&vnc.ssh_timer, &vnc.ssh_timer_running, VNCT_SSH_RESTART, vnc.ssh_backoff_s);
}
