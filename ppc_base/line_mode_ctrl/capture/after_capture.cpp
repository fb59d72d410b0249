// Around the capture task: the activation step that follows the capture
// step, and test_ctrl's MDI requests while the line is up.
#include "records/line_groups.h"
#include "capture/lmc_capture.h"
#include "programs/lmc_programs.h"
#include "records/lmc_records.h"
#include "records/lmc_reports.h"
#include "records/lmc_timers.h"
#include "states/lmc_states.h"

namespace {

// The LAN side is captured after the WAN side when the line mode has one.
// Once the LAN capture itself has been asked for (it is then the current
// context), its answer, a start or a refusal, ends the capture step: a
// refused LAN capture is not asked for again and again.
bool lan_capture_due()
{
    return cfg_byte(CFG_CAPTURE) && !pLineMode->capture_running[CAPTURE_LAN] &&
           pLineMode->capture_context != CAPTURE_LAN;
}

void lan_capture()
{
    pLineMode->capture_if[CAPTURE_LAN] = IF_ETH0;
    pLineMode->capture_context = CAPTURE_LAN;
    lmc_start_capture();
}

// PPPoA holds its link first; PPPoE and PPTP start their program. False
// for any other protocol.
bool step_by_protocol()
{
    switch (cfg_byte(CFG_PROTOCOL)) {
    case PROT_PPPOA:
        lmc_start_timer(LMT_PPP_HOLD, cfg_byte(CFG_PPP_HOLD));
        pLineMode->state = LM_PPP_RUNNING;
        return true;
    case PROT_PPPOE:
        lmc_start_pppd();
        return true;
    case PROT_PPTP:
        lmc_start_pptp();
        return true;
    default:
        return false;
    }
}

} // namespace

void lmc_next_step_after_capture()
{
    line_mode_data* lm = pLineMode;
    uint8_t line_mode = cfg_byte(CFG_LINE_MODE);
    if (is_bridging(line_mode)) {
        if (lan_capture_due())
            lan_capture();
        else
            lmc_line_up();
    } else if (is_router(line_mode) && line_mode != LINE_MODE_VDSL_ROUTER) {
        if (lan_capture_due())
            lan_capture();
        else if (lm->pre_up_done)
            lmc_start_dhcpc();
        else if (!step_by_protocol())
            lmc_after_init_if();
    } else if (line_mode == LINE_MODE_VDSL_ROUTER) {
        if (lan_capture_due())
            lan_capture();
        else if (lm->pre_up_done)
            lmc_start_dhcpc();
        else if (cfg_byte(CFG_PROTOCOL) == PROT_PPPOE)
            lmc_start_pppd();
        else
            lmc_after_init_if();
    } else if (line_mode == LINE_MODE_ETH) {
        if (lm->pre_up_done)
            lmc_start_dhcpc();
        else if (cfg_byte(CFG_LAN_IP_MODE) == DHCP_SERVER)
            lmc_write_udhcpd_conf();
        else if (!step_by_protocol())
            lmc_after_init_if();
    } else if (line_mode == LINE_MODE_ETH_NO_PROTOCOL) {
        if (lm->pre_up_done)
            lmc_start_dhcpc();
        else
            lmc_after_init_if();
    } else if (lm->pre_up_done) {
        lmc_start_dhcpc();
    } else if (!step_by_protocol()) {
        if (lm->wan_alias && cfg_byte(CFG_WAN_IP_MODE) == STATIC_IP && is_adsl(line_mode))
            lmc_run_wan_ip_alias(MODE_START);
        else
            lmc_after_init_if();
    }
}

// A file capture that runs on the line gives way to the MDI analysis: it
// is stopped first, and its end brings the MDI start back.
void lmc_mdi_capture_start()
{
    line_mode_data* lm = pLineMode;
    lm->mdi_pending = 1;
    for (uint32_t context : {CAPTURE_LAN, CAPTURE_WAN}) {
        if (lm->capture_running[context]) {
            lm->capture_context = context;
            lm->mdi_start_waits = 1;
            lmc_send_capture_stop();
            return;
        }
    }
    lm->mdi_start_waits = 0;
    uint8_t line_mode = cfg_byte(CFG_LINE_MODE);
    uint32_t context = CAPTURE_WAN;
    if (line_mode == LINE_MODE_ETH || (is_bridging(line_mode) && ext_byte(EXT_PVC) != 0))
        context = CAPTURE_LAN;
    lm->capture_if[context] = lm->counter_if[0];
    lm->mdi_running[context] = 1;
    lm->capture_context = context;
    lmc_send_mdi_capture_start();
}

// A start that still waits for a file capture's end is called off: sent
// later, it would run under a test that has ended. A start already sent
// keeps its answer awaited, so that a refusal clears the MDI capture and
// not a file capture.
void lmc_mdi_capture_stop()
{
    line_mode_data* lm = pLineMode;
    if (lm->mdi_start_waits)
        lm->mdi_pending = lm->mdi_start_waits = 0;
    lm->capture_context = lm->mdi_running[CAPTURE_LAN] ? CAPTURE_LAN : CAPTURE_WAN;
    lmc_send_capture_stop();
}
