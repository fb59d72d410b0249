// The xDSL/ATM part of a line mode in xdsl_ctrl, and the default
// OAM-loopback bridge while no line mode uses the line.
#pragma once

#include "records/lmc_records.h"

#include <cstdint>

// The ATM part of a line mode, asked of xdsl_ctrl (xdsl_requests.cpp).
void lmc_start_xdsl();
void lmc_stop_xdsl();
void lmc_stop_xdsl_poll();
bool lmc_is_xdsl_poll_timer_msg();
void lmc_request_xdsl_status();
void lmc_forward_xdsl_status();
void lmc_xdsl_status_rcvd();
void lmc_reset_xdsl_statistics();

// The default OAM-loopback bridge (oam_bridge.cpp). Once modemd has been
// ready, every final report waits for the bridge to come back.
extern uint8_t boOamLoopback;
void lmc_init_oam_bridge();
bool lmc_oam_bridge_idle();
void lmc_cancel_activation_after_bridge();
bool lmc_is_oam_timer_msg();
void lmc_oam_loopback_dispatch();
void msg_xdsl_ctrl_ready_rcvd();
// Stops the bridge for the current record's activation, which runs again
// when the bridge has ended.
void lmc_stop_oam_bridge();
// True when the report is now the bridge's to send (it restarts for it),
// with common_ctrl's copy when it ends a count.
bool lmc_hold_line_status(tMsg** msg, bool ends_count);
