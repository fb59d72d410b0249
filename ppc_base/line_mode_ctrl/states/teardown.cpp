// The end of a line mode: the deactivation, and the sequencer that stops
// what still runs, one part a call, in the reverse order of the activation
// with the ATM connection last and the statistics clear after it. The
// record's done flags and program ids are its state: each stop clears what
// it stopped, so every call finds the next part.
#include "capture/lmc_capture.h"
#include "programs/lmc_programs.h"
#include "records/lmc_records.h"
#include "records/lmc_reports.h"
#include "records/lmc_timers.h"
#include "states/lmc_states.h"
#include "xdsl/lmc_xdsl.h"

#include "result_codes.h"
#include "voip/voip_line.h"

namespace {

// A script that the teardown waits for before its stop form has this long.
constexpr uint32_t SCRIPT_END_S = 10;

// The bridges from the highest PVC down to PVC 0: the first one whose
// program runs is stopped; false when none runs.
bool teardown_bridges()
{
    line_mode_data* lm = pLineMode;
    for (;;) {
        if (lmc_program_runs(lm->br2684[lm->pvc_index])) {
            lmc_stop_br2684(lm->pvc_index);
            return true;
        }
        if (lm->pvc_index == 0)
            return false;
        --lm->pvc_index;
    }
}

} // namespace

void lmc_deactivate_line_mode()
{
    line_mode_data* lm = pLineMode;
    lmc_cancel_activation_after_bridge();
    if (lm->state != LM_LINE_UP) {
        lm->status[ST_OK] = 0;
        lm->status[ST_CAUSE] = RESULT_KORVA_STOP;
    }
    lmc_stop_counter_timer();
    lmc_send_if_statistics();
    lmc_teardown_next();
}

// Its first acts in every call: the activation, if any, is over, and no
// step timer of it runs on (renew_gw's own timer runs on: the teardown may
// wait for it). The VoIP line goes first, and the teardown goes on when it
// is down. Whatever step of the activation failed or was cut short, every
// program that it started is stopped: an ipmasq run is waited for, and the
// router's proxies go whether or not ipmasq's STOP ran.
void lmc_teardown_next()
{
    line_mode_data* lm = pLineMode;
    lm->activating = 0;
    lmc_stop_timer();
    lmc_stop_counter_timer();
    if (lmc_voip_teardown_step()) {
        return;
    } else if (lmc_program_runs(lm->ipmasq)) {
        lmc_start_timer(LMT_SCRIPT_OR_STOP, SCRIPT_END_S);
        lm->state = LM_IPMASQ_RUNNING;
    } else if (lm->ipmasq_done) {
        lmc_run_ipmasq(MODE_STOP);
    } else if (lmc_program_runs(lm->dnsproxy)) {
        lmc_stop_dnsproxy();
    } else if (lmc_program_runs(lm->igmpproxy)) {
        lmc_stop_igmpproxy();
    } else if (lm->wan_alias_done || lmc_program_runs(lm->wan_ip_alias)) {
        if (lmc_program_runs(lm->wan_ip_alias)) {
            lmc_start_timer(LMT_SCRIPT_OR_STOP, SCRIPT_END_S);
            lm->state = LM_WAN_IP_ALIAS_AWAITING_END;
        } else {
            lmc_run_wan_ip_alias(MODE_STOP);
        }
    } else if (lmc_program_runs(lm->pppd)) {
        lmc_stop_pppd();
    } else if (lmc_program_runs(lm->dhcpc[DHCP_LAN_CLIENT])) {
        lm->dhcp_client = DHCP_LAN_CLIENT;
        lm->dhcp_if[DHCP_LAN_CLIENT] = IF_ETH0;
        lmc_stop_dhcpc();
    } else if (lmc_program_runs(lm->dhcpc[DHCP_WAN_CLIENT])) {
        lm->dhcp_if[DHCP_WAN_CLIENT] = IF_NAS0;
        lm->dhcp_client = DHCP_WAN_CLIENT;
        lmc_stop_dhcpc();
    } else if (lmc_program_runs(lm->udhcpd)) {
        lmc_stop_dhcpd();
    } else if (lm->capture_running[CAPTURE_LAN]) {
        lm->capture_context = CAPTURE_LAN;
        lmc_stop_capture();
    } else if (lm->capture_running[CAPTURE_WAN]) {
        lm->capture_context = CAPTURE_WAN;
        lmc_stop_capture();
    } else if (lm->mdi_running[CAPTURE_LAN] || lm->mdi_running[CAPTURE_WAN]) {
        lm->capture_context = lm->mdi_running[CAPTURE_LAN] ? CAPTURE_LAN : CAPTURE_WAN;
        lmc_stop_capture();
    } else if (lmc_program_runs(lm->renew_gw)) {
        lm->state = LM_RENEW_GW_AWAITING_END;
        if (!lm->renew_gw_timer_running)
            lmc_start_renew_gw_timer();
    } else if (lm->init_if_up_done || lmc_program_runs(lm->init_if)) {
        if (lmc_program_runs(lm->init_if)) {
            lmc_start_timer(LMT_SCRIPT_OR_STOP, SCRIPT_END_S);
            lm->state = LM_INIT_IF_AWAITING_END;
        } else {
            lmc_run_init_if(PHASE_DOWN);
        }
    } else if (lmc_program_runs(lm->atmarpd)) {
        lmc_stop_atmarpd();
    } else if (!teardown_bridges()) {
        if (lm->atm_started)
            lmc_stop_xdsl();
        else if (!lm->clear_done)
            lmc_start_clear_stat();
        else
            lmc_report_line_status(lm->status[ST_CAUSE]);
    }
}
