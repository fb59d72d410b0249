// The network programs of a line mode under a supervisor: their start with
// the step timer and state that await them, their stop, and the reading of
// their started and ended messages. Signals go to a program only while it
// is its supervisor's child, so a pid that has ended, and may belong to
// another process by now, is never signalled.
#include "lmc_config_files.h"
#include "lmc_programs.h"
#include "lmc_records.h"
#include "lmc_reports.h"
#include "lmc_states.h"
#include "lmc_timers.h"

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
constexpr uint32_t PPP_S = 40;
constexpr uint32_t DHCPD_S = 3;
constexpr uint32_t ATMARPD_S = 2;
constexpr uint32_t DNSPROXY_S = 3;
constexpr uint32_t IGMPPROXY_S = 3;
constexpr uint32_t IGMPPROXY_DELAY_S = 2;

// When the system stops, a program has this long after its SIGTERM.
constexpr uint32_t PROGRAM_STOP_GRACE_S = 2;

// A program family: its three function names (the failure texts name
// them) and the layout of its two reports.
struct tLineProgram {
    const char* ctrl_function;
    const char* supervisor_function;
    const char* program_function;
    uint16_t started_type;
    uint16_t ended_type;
    uint8_t started_lead; // u32 before the pid: the DHCP client index
    uint8_t ended_lead;   // u32 before the status: client index, phase or mode
    uint8_t pvc_tail;     // brctl2684: pid after the status, PVC index last
};

const tLineProgram br2684_program = {"start_br2684_ctrl_process", "br2684_ctrl_process", "start_br2684_process",
                                     MSG_BR2684_STARTED, MSG_BR2684_ENDED, 0, 0, 1};
const tLineProgram atmarpd_program = {"start_atmarpd_ctrl_process", "atmarpd_ctrl_process", "start_atmarpd_process",
                                      MSG_ATMARPD_STARTED, MSG_ATMARPD_ENDED, 0, 0, 0};
const tLineProgram init_if_program = {"init_interface_ok_start_ctrl_process", "init_interface_ok_ctrl_process",
                                      "init_interface_ok_ctrl_process", MSG_INIT_IF_STARTED, MSG_INIT_IF_ENDED, 0, 1, 0};
const tLineProgram ipmasq_program = {"init_ipmasq_ok_start_ctrl_process", "init_ipmasq_ok_ctrl_process",
                                     "init_ipmasq_ok_ctrl_process", MSG_IPMASQ_STARTED, MSG_IPMASQ_ENDED, 0, 1, 0};
const tLineProgram wan_ip_alias_program = {"wan_ip_alias_ok_start_ctrl_process", "wan_ip_alias_ok_ctrl_process",
                                           "wan_ip_alias_ok_ctrl_process", MSG_WAN_IP_ALIAS_STARTED,
                                           MSG_WAN_IP_ALIAS_ENDED, 0, 1, 0};
const tLineProgram renew_gw_program = {"renew_gw_dns_ok_start_ctrl_process", "renew_gw_dns_ok_ctrl_process",
                                       "renew_gw_dns_ok_ctrl_process", MSG_RENEW_GW_STARTED, MSG_RENEW_GW_ENDED, 0, 0, 0};
const tLineProgram dhcpc_program = {"start_dhcpc_ctrl_process", "dhcpc_ctrl_process", "start_dhcpc_process",
                                    MSG_DHCPC_STARTED, MSG_DHCPC_ENDED, 1, 1, 0};
const tLineProgram dhcpd_program = {"start_dhcpd_ctrl_process", "dhcpd_ctrl_process", "start_dhcpd_process",
                                    MSG_DHCPD_STARTED, MSG_DHCPD_ENDED, 0, 0, 0};
const tLineProgram pppd_program = {"start_pppd_ctrl_process", "pppd_ctrl_process", "start_pppd_process",
                                   MSG_PPPD_STARTED, MSG_PPPD_ENDED, 0, 0, 0};
const tLineProgram pptp_program = {"start_pptp_ctrl_process", "pptp_ctrl_process", "start_pptp_process",
                                   MSG_PPPD_STARTED, MSG_PPPD_ENDED, 0, 0, 0};
const tLineProgram clear_stat_program = {"start_clear_stat_ctrl_process", "clear_stat_ctrl_process",
                                         "clear_stat_ctrl_process", MSG_CLEAR_STAT_STARTED, MSG_CLEAR_STAT_ENDED, 0, 0, 0};
const tLineProgram dnsproxy_program = {"start_dnsproxy_ctrl_process", "dnsproxy_ctrl_process",
                                       "start_dnsproxy_process", MSG_DNSPROXY_STARTED, MSG_DNSPROXY_ENDED, 0, 0, 0};
const tLineProgram igmpproxy_program = {"start_igmpproxy_ctrl_process", "igmpproxy_ctrl_process",
                                        "start_igmpproxy_process", MSG_IGMPPROXY_STARTED, MSG_IGMPPROXY_ENDED, 0, 0, 0};

void lead_u32(tSupervisorReport* report, uint32_t value)
{
    report->lead_len = 4;
    put_be32(report->lead, value);
}

// Forks the program's supervisor; its reports carry the record's tCtrl as
// it is now, and the lead or PVC index that names the run.
void start_line_program(const tLineProgram& program, tProgramIds* ids, const std::vector<std::string>& argv,
                        uint32_t lead = 0)
{
    tSupervision supervision{};
    supervision.source = LMC_SRC;
    supervision.ctrl_function = program.ctrl_function;
    supervision.supervisor_function = program.supervisor_function;
    supervision.program_function = program.program_function;
    supervision.owner = LINE_MODE_CTRL;
    memcpy(supervision.ctrl, pLineMode->address, sizeof supervision.ctrl);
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

// A stop: the signal when the program's pid is known; the stop's timer in
// any case, so that a supervisor that never reports (its fork failed)
// cannot hold the record in its stopping state.
void stop_line_program(const tProgramIds& ids, int sig, uint32_t stopping_state)
{
    if (ids.program != 0)
        lmc_signal_program(ids, sig);
    lmc_start_timer(LMT_SCRIPT_OR_STOP, SCRIPT_OR_STOP_S);
    pLineMode->state = stopping_state;
}

} // namespace

bool exited_normally(uint32_t status) { return (status & 0x7f) == 0; }
uint8_t exit_code_of(uint32_t status) { return uint8_t(status >> 8); }

void lmc_signal_program(const tProgramIds& ids, int sig)
{
    if (ids.program != 0)
        signal_supervised_program(ids.supervisor, ids.program, sig);
}

bool lmc_program_runs(const tProgramIds& ids) { return ids.supervisor != 0; }

bool lmc_program_started(tProgramIds* ids, size_t pid_offset)
{
    if (!lmc_body_holds(pid_offset + 4))
        return false;
    pid_t pid = pid_t(get_be32(msg_body(pLmcMsg) + pid_offset));
    if (!is_started_program(ids->supervisor, pid)) {
        error_report(REPORT_SYSLOG | REPORT_STDERR, 0, LMC_SRC " %s(): pid %d of message %u is not the program's",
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
    error_report(REPORT_SYSLOG | REPORT_STDERR, 0, LMC_SRC " %s(): message %u is not the end of the record's program",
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
    start_line_program(br2684_program, &pLineMode->br2684[pvc], br2684_argv(pvc, vpi, vci, encaps), pvc);
    lmc_start_timer(LMT_BR2684, BR2684_S);
    pLineMode->state = LM_BR2684_STARTING;
}

void lmc_stop_br2684(uint8_t pvc) { stop_line_program(pLineMode->br2684[pvc], SIGTERM, LM_BR2684_STOPPING); }

void lmc_start_atmarpd()
{
    start_line_program(atmarpd_program, &pLineMode->atmarpd, {"atmarpd"});
    lmc_start_timer(LMT_ATMARPD, ATMARPD_S);
    pLineMode->state = LM_ATMARPD_STARTING;
}

void lmc_stop_atmarpd() { stop_line_program(pLineMode->atmarpd, SIGKILL, LM_ATMARPD_STOPPING); }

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
        error_report(REPORT_SYSLOG | REPORT_STDERR, 0, LMC_SRC " %s(): wrong forward mode", "init_ipmasq_ok_ctrl_process");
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
        error_report(REPORT_SYSLOG | REPORT_STDERR, 0, LMC_SRC " %s(): record %u: renew_gw runs already",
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
    start_line_program(dhcpd_program, &pLineMode->udhcpd, {"udhcpd"});
    lmc_start_timer(LMT_DHCPD, DHCPD_S);
    pLineMode->state = LM_DHCPD_STARTING;
}

void lmc_stop_dhcpd() { stop_line_program(pLineMode->udhcpd, SIGTERM, LM_DHCPD_STOPPING); }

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
    start_line_program(dnsproxy_program, &pLineMode->dnsproxy, {"dnsproxy", "-c", "/etc/dnsproxy.conf"});
    lmc_start_timer(LMT_DNSPROXY, DNSPROXY_S);
    pLineMode->state = LM_DNSPROXY_STARTING;
}

void lmc_stop_dnsproxy() { stop_line_program(pLineMode->dnsproxy, SIGTERM, LM_DNSPROXY_STOPPING); }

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
        stop_line_program(lm->igmpproxy, SIGTERM, LM_IGMPPROXY_STOPPING);
    else
        lmc_teardown_next();
}
