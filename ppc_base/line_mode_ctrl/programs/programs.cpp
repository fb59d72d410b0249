// The network programs of a line mode under a supervisor, one row each:
// their start with the step timer and state that await them, their stop,
// and the reading of their started and ended messages. Signals go to a
// program only while it is its supervisor's child, so a pid that has
// ended, and may belong to another process by now, is never signalled.
#include "programs/line_programs.h"
#include "config_files/lmc_config_files.h"
#include "programs/lmc_programs.h"
#include "records/lmc_records.h"
#include "records/lmc_reports.h"
#include "records/lmc_timers.h"
#include "states/lmc_states.h"

#include "byte_order.h"
#include "error_report.h"
#include "msg_types.h"
#include "processes.h"
#include "result_codes.h"
#include "supervisor.h"

#include <csignal>
#include <cstring>

namespace {

constexpr uint32_t SCRIPT_OR_STOP_S = 10;
constexpr uint32_t BR2684_S = 4;
constexpr uint32_t ATMARPD_S = 2;
constexpr uint32_t DHCPD_S = 3;
constexpr uint32_t DNSPROXY_S = 3;
constexpr uint32_t PPP_S = 40;
constexpr uint32_t IGMPPROXY_S = 3;
constexpr uint32_t IGMPPROXY_DELAY_S = 2;

// When the system stops, a program has this long after its SIGTERM.
constexpr uint32_t PROGRAM_STOP_GRACE_S = 2;

const tLineProgram init_if_program = {"init_interface_ok_start_ctrl_process", "init_interface_ok_ctrl_process",
                                      "init_interface_ok_ctrl_process", MSG_INIT_IF_STARTED, MSG_INIT_IF_ENDED, 0, 0, 1, 0};
const tLineProgram ipmasq_program = {"init_ipmasq_ok_start_ctrl_process", "init_ipmasq_ok_ctrl_process",
                                     "init_ipmasq_ok_ctrl_process", MSG_IPMASQ_STARTED, MSG_IPMASQ_ENDED, 0, 0, 1, 0};
const tLineProgram wan_ip_alias_program = {"wan_ip_alias_ok_start_ctrl_process", "wan_ip_alias_ok_ctrl_process",
                                           "wan_ip_alias_ok_ctrl_process", MSG_WAN_IP_ALIAS_STARTED,
                                           MSG_WAN_IP_ALIAS_ENDED, 0, 0, 1, 0};
const tLineProgram renew_gw_program = {"renew_gw_dns_ok_start_ctrl_process", "renew_gw_dns_ok_ctrl_process",
                                       "renew_gw_dns_ok_ctrl_process", MSG_RENEW_GW_STARTED, MSG_RENEW_GW_ENDED,
                                       0, 0, 0, 0};
const tLineProgram dhcpc_program = {"start_dhcpc_ctrl_process", "dhcpc_ctrl_process", "start_dhcpc_process",
                                    MSG_DHCPC_STARTED, MSG_DHCPC_ENDED, 0, 1, 1, 0};
const tLineProgram pppd_program = {"start_pppd_ctrl_process", "pppd_ctrl_process", "start_pppd_process",
                                   MSG_PPPD_STARTED, MSG_PPPD_ENDED, 0, 0, 0, 0};
const tLineProgram pptp_program = {"start_pptp_ctrl_process", "pptp_ctrl_process", "start_pptp_process",
                                   MSG_PPPD_STARTED, MSG_PPPD_ENDED, 0, 0, 0, 0};
const tLineProgram clear_stat_program = {"start_clear_stat_ctrl_process", "clear_stat_ctrl_process",
                                         "clear_stat_ctrl_process", MSG_CLEAR_STAT_STARTED, MSG_CLEAR_STAT_ENDED,
                                         0, 0, 0, 0};
const tLineProgram br2684_program = {"start_br2684_ctrl_process", "br2684_ctrl_process", "start_br2684_process",
                                     MSG_BR2684_STARTED, MSG_BR2684_ENDED, 0, 0, 0, 1};
const tLineProgram atmarpd_program = {"start_atmarpd_ctrl_process", "atmarpd_ctrl_process", "start_atmarpd_process",
                                      MSG_ATMARPD_STARTED, MSG_ATMARPD_ENDED, 0, 0, 0, 0};
const tLineProgram dhcpd_program = {"start_dhcpd_ctrl_process", "dhcpd_ctrl_process", "start_dhcpd_process",
                                    MSG_DHCPD_STARTED, MSG_DHCPD_ENDED, 0, 0, 0, 0};
const tLineProgram dnsproxy_program = {"start_dnsproxy_ctrl_process", "dnsproxy_ctrl_process",
                                       "start_dnsproxy_process", MSG_DNSPROXY_STARTED, MSG_DNSPROXY_ENDED, 0, 0, 0, 0};
const tLineProgram igmpproxy_program = {"start_igmpproxy_ctrl_process", "igmpproxy_ctrl_process",
                                        "start_igmpproxy_process", MSG_IGMPPROXY_STARTED, MSG_IGMPPROXY_ENDED, 0, 0, 0, 0};

// A start of udhcpd, however late, ends the wait for the DHCP_AUTO
// fall-back.
void fall_back_done() { pLineMode->fall_back_pending = 0; }

void udhcpd_started()
{
    fall_back_done();
    lmc_next_after_udhcpd();
}

void dnsproxy_started() { lmc_run_ipmasq(MODE_START); }

void lead_u32(tSupervisorReport* report, uint32_t value)
{
    report->lead_len = 4;
    put_be32(report->lead, value);
}

// A step runs on the main machine's timer and state, or on the VoIP line's.
void start_step_timer(const tProgramStep& step, uint16_t kind, uint32_t seconds)
{
    if (step.voip)
        lmc_start_voip_timer(kind, seconds);
    else
        lmc_start_timer(kind, seconds);
}

void set_step_state(const tProgramStep& step, uint32_t state)
{
    if (step.voip)
        pLineMode->voip.state = state;
    else
        pLineMode->state = state;
}

// A stop: the signal when the program's pid is known; the stop's timer in
// any case (see lmc_stop_program_step).
void stop_line_program(const tProgramIds& ids, int sig, uint32_t stopping_state)
{
    if (ids.program != 0)
        lmc_signal_program(ids, sig);
    lmc_start_timer(LMT_SCRIPT_OR_STOP, SCRIPT_OR_STOP_S);
    pLineMode->state = stopping_state;
}

} // namespace

void start_line_program(const tLineProgram& program, tProgramIds* ids, const std::vector<std::string>& argv,
                        uint32_t lead)
{
    tSupervision supervision{};
    supervision.source = LMC_SRC;
    supervision.ctrl_function = program.ctrl_function;
    supervision.supervisor_function = program.supervisor_function;
    supervision.program_function = program.program_function;
    supervision.owner = LINE_MODE_CTRL;
    memcpy(supervision.ctrl, pLineMode->address, sizeof supervision.ctrl);
    if (program.routing != 0)
        supervision.ctrl[0] = program.routing;
    supervision.started.type = program.started_type;
    supervision.ended.type = program.ended_type;
    if (program.started_lead)
        lead_u32(&supervision.started, lead);
    if (program.ended_lead)
        lead_u32(&supervision.ended, lead);
    if (program.pvc_tail) {
        supervision.started.tail_len = supervision.ended.tail_len = 1;
        supervision.started.tail[0] = supervision.ended.tail[0] = uint8_t(lead);
        supervision.ended.with_pid = 1;
    }
    supervision.stop_grace_s = PROGRAM_STOP_GRACE_S;
    ids->program = 0;
    ids->supervisor = start_supervised_program(supervision, argv);
}

const tProgramStep br2684_step = {
    .program = &br2684_program,
    .ids = [](uint8_t pvc) { return &pLineMode->br2684[pvc]; },
    .starting_state = LM_BR2684_STARTING,
    .timer_kind = LMT_BR2684,
    .timer_s = BR2684_S,
    .stopping_state = LM_BR2684_STOPPING,
    .stop_signal = SIGTERM,
    .stop_timer_kind = LMT_SCRIPT_OR_STOP,
    .stop_timer_s = SCRIPT_OR_STOP_S,
    .started = lmc_next_after_br2684,
    .timeout_cause = RESULT_BR2684_STOP_ERROR,
    .timeout_text = "Can't stop br2684!",
};

const tProgramStep atmarpd_step = {
    .program = &atmarpd_program,
    .ids = [](uint8_t) { return &pLineMode->atmarpd; },
    .starting_state = LM_ATMARPD_STARTING,
    .timer_kind = LMT_ATMARPD,
    .timer_s = ATMARPD_S,
    .stopping_state = LM_ATMARPD_STOPPING,
    .stop_signal = SIGKILL,
    .stop_timer_kind = LMT_SCRIPT_OR_STOP,
    .stop_timer_s = SCRIPT_OR_STOP_S,
    .started = lmc_next_after_atmarpd,
    .timeout_cause = RESULT_ATMARPD_STOP_ERROR,
    .timeout_text = "Can't stop atmarpd!",
};

const tProgramStep udhcpd_step = {
    .program = &dhcpd_program,
    .ids = [](uint8_t) { return &pLineMode->udhcpd; },
    .starting_state = LM_DHCPD_STARTING,
    .timer_kind = LMT_DHCPD,
    .timer_s = DHCPD_S,
    .stopping_state = LM_DHCPD_STOPPING,
    .stop_signal = SIGTERM,
    .stop_timer_kind = LMT_SCRIPT_OR_STOP,
    .stop_timer_s = SCRIPT_OR_STOP_S,
    .started = udhcpd_started,
    .late_start = fall_back_done,
    .timeout_cause = RESULT_DHCPD_STOP_ERROR,
    .timeout_text = "Can't stop dhcpd!",
};

// dnsproxy is stopped after ipmasq's STOP; igmpproxy follows it.
const tProgramStep dnsproxy_step = {
    .program = &dnsproxy_program,
    .ids = [](uint8_t) { return &pLineMode->dnsproxy; },
    .starting_state = LM_DNSPROXY_STARTING,
    .timer_kind = LMT_DNSPROXY,
    .timer_s = DNSPROXY_S,
    .stopping_state = LM_DNSPROXY_STOPPING,
    .stop_signal = SIGTERM,
    .stop_timer_kind = LMT_SCRIPT_OR_STOP,
    .stop_timer_s = SCRIPT_OR_STOP_S,
    .started = dnsproxy_started,
    .timeout_cause = RESULT_DNSPROXY_STOP_ERROR,
    .timeout_text = "Can't stop dnsproxy!",
};

// igmpproxy's start follows a pause of its own (state_igmpproxy_delay),
// and its end is taken by the dispatcher in every state.
const tProgramStep igmpproxy_step = {
    .program = &igmpproxy_program,
    .ids = [](uint8_t) { return &pLineMode->igmpproxy; },
    .starting_state = LM_IGMPPROXY_STARTING,
    .timer_kind = LMT_IGMPPROXY,
    .timer_s = IGMPPROXY_S,
    .stopping_state = LM_IGMPPROXY_STOPPING,
    .stop_signal = SIGTERM,
    .stop_timer_kind = LMT_SCRIPT_OR_STOP,
    .stop_timer_s = SCRIPT_OR_STOP_S,
    .started = lmc_write_dnsproxy_conf,
    .end_elsewhere = 1,
    .timeout_cause = RESULT_IGMPPROXY_STOP_ERROR,
    .timeout_text = "Can't stop igmpproxy!",
};

void lmc_start_program_step(const tProgramStep& step, const std::vector<std::string>& argv, uint8_t pvc)
{
    start_line_program(*step.program, step.ids(pvc), argv, pvc);
    start_step_timer(step, step.timer_kind, step.timer_s);
    set_step_state(step, step.starting_state);
}

void lmc_stop_program_step(const tProgramStep& step, uint8_t pvc)
{
    const tProgramIds& ids = *step.ids(pvc);
    if (ids.program != 0)
        lmc_signal_program(ids, step.stop_signal);
    start_step_timer(step, step.stop_timer_kind, step.stop_timer_s);
    set_step_state(step, step.stopping_state);
}

void lmc_step_started_while_stopping(const tProgramStep& step, tProgramIds* ids, size_t pid_offset)
{
    if (!lmc_program_started(ids, pid_offset))
        return;
    if (step.voip)
        lmc_stop_voip_timer();
    else
        lmc_stop_timer();
    lmc_signal_program(*ids, step.stop_signal);
    start_step_timer(step, step.stop_timer_kind, step.stop_timer_s);
}

bool exited_normally(uint32_t status) { return (status & 0x7f) == 0; }
uint8_t exit_code_of(uint32_t status) { return uint8_t(status >> 8); }

void lmc_signal_program(const tProgramIds& ids, int sig)
{
    if (ids.program != 0)
        signal_supervised_program(ids.supervisor, ids.program, sig);
}

void lmc_end_program(tProgramIds* ids)
{
    if (ids == nullptr || ids->supervisor == 0)
        return;
    end_supervised_program(ids->supervisor, ids->program);
    *ids = tProgramIds{};
}

bool lmc_program_runs(const tProgramIds& ids) { return ids.supervisor != 0; }

bool lmc_program_started(tProgramIds* ids, size_t pid_offset)
{
    if (!lmc_body_holds(pid_offset + 4))
        return false;
    pid_t pid = pid_t(get_be32(msg_body(pLmcMsg) + pid_offset));
    if (!is_started_program(ids->supervisor, pid)) {
        error_report(REPORT_SYSLOG | REPORT_STDERR, SEV_NOTE, LMC_SRC " %s(): pid %d of message %u is not the program's",
                     __func__, int(pid), msg_type(pLmcMsg));
        return false;
    }
    ids->program = pid;
    return true;
}

// The end of a program is its supervisor's last report: a supervisor that
// does not end with it did not send it (a stale or forged message), and
// the program is taken as running on.
bool lmc_program_ended(tProgramIds* ids)
{
    if (ids->supervisor != 0 && reap_supervisor(ids->supervisor)) {
        *ids = tProgramIds{};
        return true;
    }
    error_report(REPORT_SYSLOG | REPORT_STDERR, SEV_NOTE, LMC_SRC " %s(): message %u is not the end of the record's program",
                 __func__, msg_type(pLmcMsg));
    return false;
}

// A stop that came before the program's pid is carried out now.
void lmc_started_while_stopping(tProgramIds* ids, size_t pid_offset, int sig)
{
    if (!lmc_program_started(ids, pid_offset))
        return;
    lmc_stop_timer();
    lmc_signal_program(*ids, sig);
    lmc_start_timer(LMT_SCRIPT_OR_STOP, SCRIPT_OR_STOP_S);
}

uint32_t lmc_ended_status(size_t offset) { return get_be32(msg_body(pLmcMsg) + offset); }

void lmc_start_br2684(uint8_t pvc, uint8_t vpi, uint16_t vci, uint8_t encaps)
{
    lmc_start_program_step(br2684_step, br2684_argv(pvc, vpi, vci, encaps), pvc);
}

void lmc_stop_br2684(uint8_t pvc) { lmc_stop_program_step(br2684_step, pvc); }

void lmc_start_atmarpd() { lmc_start_program_step(atmarpd_step, {"atmarpd"}); }

void lmc_stop_atmarpd() { lmc_stop_program_step(atmarpd_step); }

void lmc_run_init_if(uint32_t phase)
{
    pLineMode->init_if_phase = phase;
    start_line_program(init_if_program, &pLineMode->init_if, init_if_argv(phase), phase);
    lmc_start_timer(LMT_SCRIPT_OR_STOP, SCRIPT_OR_STOP_S);
    pLineMode->state = LM_INIT_IF_RUNNING;
}

void lmc_run_ipmasq(uint32_t mode)
{
    lmc_start_timer(LMT_SCRIPT_OR_STOP, SCRIPT_OR_STOP_S);
    pLineMode->state = LM_IPMASQ_RUNNING;
    if (cfg_byte(CFG_NAT_MODE) > 1) {
        // The forward mode has no name ipmasq knows: the run fails as a
        // script that ended with exit code 1, and nothing is executed.
        error_report(REPORT_SYSLOG | REPORT_STDERR, SEV_NOTE, LMC_SRC " %s(): wrong forward mode", "init_ipmasq_ok_ctrl_process");
        lmc_ipmasq_result(mode, 1 << 8);
        return;
    }
    start_line_program(ipmasq_program, &pLineMode->ipmasq, ipmasq_argv(mode), mode);
}

// The rules of an ipmasq START that succeeded only after its line had ended
// are taken away again; nothing waits for the STOP, whose end is reaped
// when it comes.
void lmc_take_back_late_ipmasq_start()
{
    if (cfg_byte(CFG_NAT_MODE) > 1)
        return;
    start_line_program(ipmasq_program, &pLineMode->ipmasq, ipmasq_argv(MODE_STOP), MODE_STOP);
}

void lmc_run_wan_ip_alias(uint32_t mode)
{
    start_line_program(wan_ip_alias_program, &pLineMode->wan_ip_alias, wan_ip_alias_argv(mode), mode);
    lmc_start_timer(LMT_SCRIPT_OR_STOP, SCRIPT_OR_STOP_S);
    pLineMode->state = LM_WAN_IP_ALIAS_RUNNING;
}

// One run at a time: a renewal while renew_gw runs would lose the running
// one's ids, and with them its supervisor.
void lmc_run_renew_gw()
{
    if (lmc_program_runs(pLineMode->renew_gw)) {
        error_report(REPORT_SYSLOG | REPORT_STDERR, SEV_NOTE, LMC_SRC " %s(): record %u: renew_gw runs already",
                     __func__, line_mode_id_of(pLineMode));
        return;
    }
    start_line_program(renew_gw_program, &pLineMode->renew_gw, renew_gw_argv());
    lmc_start_renew_gw_timer();
}

void lmc_start_dhcpc()
{
    line_mode_data* lm = pLineMode;
    uint32_t client = lm->dhcp_client;
    start_line_program(dhcpc_program, &lm->dhcpc[client], udhcpc_argv(), client);
    bool wan = client == DHCP_WAN_CLIENT;
    lmc_set_cause(wan ? RESULT_DHCPC_TIMEOUT_WAN : RESULT_DHCPC_TIMEOUT_LAN);
    lmc_start_timer(LMT_LEASE_WAIT, cfg_u16(wan ? CFG_WAN_LEASE_WAIT : CFG_LAN_LEASE_WAIT));
    lm->state = LM_DHCPC_RUNNING;
}

// A bound client releases its lease first (SIGUSR2) and is stopped once
// the release is done; an unbound one is stopped at once.
void lmc_stop_dhcpc()
{
    line_mode_data* lm = pLineMode;
    const tProgramIds& ids = lm->dhcpc[lm->dhcp_client];
    if (lm->bound[lm->dhcp_client]) {
        stop_line_program(ids, SIGUSR2, LM_DHCPC_RELEASING);
        return;
    }
    lmc_signal_program(ids, SIGUSR2);
    stop_line_program(ids, SIGTERM, LM_DHCPC_STOPPING);
}

void lmc_write_udhcpd_conf()
{
    lmc_write_udhcpd_file();
    lmc_start_program_step(udhcpd_step, {"udhcpd"});
}

void lmc_stop_dhcpd() { lmc_stop_program_step(udhcpd_step); }

void lmc_start_pppd()
{
    line_mode_data* lm = pLineMode;
    lm->padi_without_pado = lm->pado_timeout = lm->pads_timeout = 0;
    lm->ppp_link_up = lm->ppp_link_was_up = 0;
    lmc_write_ppp_options();
    lmc_set_cause(RESULT_NO_PPPD_ERROR);
    start_line_program(pppd_program, &lm->pppd, pppd_argv());
    lmc_start_timer(LMT_PPP, PPP_S);
    lm->state = LM_PPP_RUNNING;
}

void lmc_start_pptp()
{
    line_mode_data* lm = pLineMode;
    lm->ppp_link_up = lm->ppp_link_was_up = 0;
    lmc_write_ppp_options();
    lmc_set_cause(RESULT_NO_PPPD_ERROR);
    start_line_program(pptp_program, &lm->pppd, pptp_argv());
    lmc_start_timer(LMT_PPP, PPP_S);
    lm->state = LM_PPP_RUNNING;
}

// pppd gets no signal once its link has gone down by itself, SIGKILL
// while a PPPoE discovery is unanswered, SIGTERM otherwise.
void lmc_stop_pppd()
{
    line_mode_data* lm = pLineMode;
    if (lm->ip_down_seen) {
        lmc_start_timer(LMT_SCRIPT_OR_STOP, SCRIPT_OR_STOP_S);
        lm->state = LM_PPPD_STOPPING;
        return;
    }
    stop_line_program(lm->pppd, lm->padi_without_pado ? SIGKILL : SIGTERM, LM_PPPD_STOPPING);
}

void lmc_start_clear_stat()
{
    start_line_program(clear_stat_program, &pLineMode->clear_stat, {"clear_dev_stat"});
    lmc_start_timer(LMT_SCRIPT_OR_STOP, SCRIPT_OR_STOP_S);
    pLineMode->state = LM_CLEAR_STAT_RUNNING;
}

void lmc_write_dnsproxy_conf()
{
    lmc_write_dnsproxy_file();
    lmc_start_program_step(dnsproxy_step, {"dnsproxy", "-c", "/etc/dnsproxy.conf"});
}

void lmc_stop_dnsproxy() { lmc_stop_program_step(dnsproxy_step); }

void lmc_igmpproxy_delay()
{
    lmc_start_timer(LMT_IGMPPROXY_DELAY, IGMPPROXY_DELAY_S);
    pLineMode->state = LM_IGMPPROXY_DELAY;
}

void start_igmpproxy_ctrl_process()
{
    start_line_program(igmpproxy_program, &pLineMode->igmpproxy, {"igmpproxy", "/etc/igmpproxy.conf"});
}

void lmc_stop_igmpproxy()
{
    line_mode_data* lm = pLineMode;
    if (lmc_program_runs(lm->igmpproxy))
        lmc_stop_program_step(igmpproxy_step);
    else
        lmc_teardown_next();
}
