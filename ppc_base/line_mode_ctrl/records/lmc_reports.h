// The reports of a line mode to the controller and common_ctrl, and the
// interface counters of a running line mode.
#pragma once

#include "records/lmc_records.h"

#include <cstdint>

// Reports.
void lmc_report_line_status(uint8_t cause);
// A final report goes out: to the controller, then to common_ctrl when it
// ends a count there (freed by the send).
void lmc_send_line_status(tMsg** msg, bool ends_count);
// The configuration goes on to common_ctrl, which counts the record as
// active, unless it does so already.
void lmc_pass_line_config();
// The same for the stored configuration, before its activation.
void lmc_pass_stored_line_config();
void lmc_refuse_line_config(uint8_t line_mode_id, uint8_t cause);
// Keeps the configuration aside when the record's line runs.
bool lmc_line_config_kept_while_running(const uint8_t* body);
void lmc_send_to_controller(uint16_t type, const uint8_t* body, uint16_t len);
void lmc_line_up();
void lmc_set_cause(uint8_t cause);

// Interface counters (if_statistics.cpp).
void lmc_start_counters();
void lmc_start_counter_timer(uint32_t ms);
void lmc_stop_counter_timer();
bool lmc_is_counter_timer_msg();
void lmc_statistics_tick();
void lmc_send_if_statistics();
