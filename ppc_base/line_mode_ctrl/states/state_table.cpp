// The main line-mode machine: one handler per state, the end of a stop
// that timed out, and what every state does with a message it does not
// list.
#include "capture/lmc_capture.h"
#include "programs/lmc_programs.h"
#include "records/lmc_records.h"
#include "records/lmc_reports.h"
#include "records/lmc_timers.h"
#include "states/lmc_states.h"

#include "byte_order.h"
#include "error_report.h"
#include "msg_types.h"
#include "result_codes.h"
#include "state_table.h"
#include "supervisor.h"

namespace {

// The state that no step enters.
void state_nothing() {}

// Idle: only a program's late end is taken, so that its supervisor is
// reaped.
void state_idle() { lmc_unlisted_msg_rcvd(); }

// The ended message of a program whose end the current state does not
// await, and the ids that it names.
tProgramIds* unawaited_program()
{
    line_mode_data* lm = pLineMode;
    const uint8_t* body = msg_body(pLmcMsg);
    switch (msg_type(pLmcMsg)) {
    case MSG_BR2684_ENDED:
        return lmc_body_holds(9) && body[8] < NOF_PVCS ? &lm->br2684[body[8]] : nullptr;
    case MSG_DHCPC_ENDED:
        return lmc_body_holds(8) && get_be32(body) < NOF_DHCP_CLIENTS ? &lm->dhcpc[get_be32(body)] : nullptr;
    case MSG_ATMARPD_ENDED:
        return &lm->atmarpd;
    case MSG_DHCPD_ENDED:
        return &lm->udhcpd;
    case MSG_DNSPROXY_ENDED:
        return &lm->dnsproxy;
    case MSG_PPPD_ENDED:
        return &lm->pppd;
    case MSG_RENEW_GW_ENDED:
        return &lm->renew_gw;
    case MSG_IPMASQ_ENDED:
        return &lm->ipmasq;
    case MSG_INIT_IF_ENDED:
        return &lm->init_if;
    case MSG_WAN_IP_ALIAS_ENDED:
        return &lm->wan_ip_alias;
    case MSG_CLEAR_STAT_ENDED:
        return &lm->clear_stat;
    default:
        return nullptr;
    }
}

} // namespace

constexpr tStateRow<tLineModeState, void (*)()> line_mode_states[] = {
    {LM_IDLE, state_idle},
    {LM_BR2684_STARTING, state_br2684_starting},
    {LM_BR2684_STOPPING, state_br2684_stopping},
    {LM_XDSL_STARTING, state_xdsl_starting},
    {LM_STATE_4, state_nothing},
    {LM_XDSL_STOPPING, state_xdsl_stopping},
    {LM_PPP_RUNNING, state_ppp_running},
    {LM_PPPD_STOPPING, state_pppd_stopping},
    {LM_ATMARPD_STARTING, state_atmarpd_starting},
    {LM_ATMARPD_STOPPING, state_atmarpd_stopping},
    {LM_DHCPC_RUNNING, state_dhcpc_running},
    {LM_DHCPC_RELEASING, state_dhcpc_releasing},
    {LM_DHCPC_STOPPING, state_dhcpc_stopping},
    {LM_CAPTURE_STARTING, state_capture_starting},
    {LM_CAPTURE_STOPPING, state_capture_stopping},
    {LM_DHCPD_STARTING, state_dhcpd_starting},
    {LM_DHCPD_STOPPING, state_dhcpd_stopping},
    {LM_INIT_IF_RUNNING, state_init_if_running},
    {LM_INIT_IF_AWAITING_END, state_init_if_awaiting_end},
    {LM_IPMASQ_RUNNING, state_ipmasq_running},
    {LM_WAN_IP_ALIAS_RUNNING, state_wan_ip_alias_running},
    {LM_WAN_IP_ALIAS_AWAITING_END, state_wan_ip_alias_awaiting_end},
    {LM_RENEW_GW_AWAITING_END, state_renew_gw_awaiting_end},
    {LM_CLEAR_STAT_RUNNING, state_clear_stat_running},
    {LM_DNSPROXY_STARTING, state_dnsproxy_starting},
    {LM_DNSPROXY_STOPPING, state_dnsproxy_stopping},
    {LM_IGMPPROXY_DELAY, state_igmpproxy_delay},
    {LM_IGMPPROXY_STARTING, state_igmpproxy_starting},
    {LM_IGMPPROXY_STOPPING, state_igmpproxy_stopping},
    {LM_LINE_UP, state_line_up},
};

constexpr std::array<void (*)(), NOF_LINE_MODE_STATES> a1fnLineModeState = state_table<NOF_LINE_MODE_STATES>(line_mode_states);

void lmc_line_mode_dispatch()
{
    if (pLineMode->state < NOF_LINE_MODE_STATES)
        a1fnLineModeState[pLineMode->state]();
}

// The line mode ends where it stands: what the teardown had not reached is
// not stopped any more, and the report says so.
void kill_timer_expiry_rcvd()
{
    line_mode_data* lm = pLineMode;
    error_report(REPORT_SYSLOG | REPORT_ONLINE | REPORT_STDERR, SEV_NOTE, LMC_SRC " %s(): LMC Kill Timer Expiry", __func__);
    lm->status[ST_STOP_TIMEOUT] = 1;
    lm->state = LM_IDLE;
    lm->activating = 0;
    lmc_report_line_status(lm->status[ST_CAUSE]);
}

// The program that the state waited for is ended before the report: the
// record's next line must not meet it.
void lmc_stop_timeout(tProgramIds* awaited, uint8_t cause, const char* text)
{
    lmc_set_cause(cause);
    error_log("%s", text);
    lmc_end_program(awaited);
    kill_timer_expiry_rcvd();
}

void lmc_stop_expired(tProgramIds* ids, uint8_t cause, const char* text, void (*go_on)())
{
    if (supervisor_gone(ids->supervisor)) {
        *ids = tProgramIds{};
        go_on();
        return;
    }
    lmc_stop_timeout(ids, cause, text);
}

uint16_t lmc_expired_kind() { return uint16_t(pLineMode->timer.user_id >> 16); }

// A program that ends where no state awaits it (it failed to exec, or died
// soon after its start was counted) leaves no ids behind, so nothing later
// signals its pid or waits for it; during the activation, the line mode
// fails with cause 4 rather than come up without it. While the line is up
// its end changes nothing else.
void lmc_unlisted_msg_rcvd()
{
    tProgramIds* ids = unawaited_program();
    if (ids == nullptr || !lmc_program_ended(ids))
        return;
    line_mode_data* lm = pLineMode;
    if (ids == &lm->pppd)
        lmc_pppd_end(lmc_ended_status(0));
    if (ids == &lm->renew_gw)
        lmc_stop_renew_gw_timer();
    if (ids == &lm->ipmasq && lm->state == LM_IDLE && lmc_body_holds(8) && lmc_ended_status(0) == MODE_START &&
        lmc_ended_status(4) == 0)
        lmc_take_back_late_ipmasq_start();
    lmc_program_lost();
}

void lmc_program_lost()
{
    line_mode_data* lm = pLineMode;
    error_report(REPORT_SYSLOG | REPORT_STDERR, SEV_NOTE, LMC_SRC " %s(): record %u: program ended (message %u) in state %u",
                 __func__, line_mode_id_of(lm), msg_type(pLmcMsg), lm->state);
    if (lm->activating) {
        lmc_stop_timer();
        lmc_set_cause(RESULT_PROGRAM_NOT_STARTED);
        lmc_teardown_next();
    }
}
