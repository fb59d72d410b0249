// Line queries: the line state, the statistics record (sub-id 2), the line
// info record (sub-ids 1, 4, 5), the inventory (sub-id 11) and the training
// values, built from the daemon's stored answers.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int IFXA_STAT_VALUES = 47;
constexpr size_t IFXA_STAT_RECORD_LEN = 194;
constexpr size_t IFXA_LINE_INFO_LEN = 18;
constexpr size_t IFXA_INVENTORY_LEN = 9;
constexpr uint8_t IFXA_OPEN_MODE_NONE = 18;

#define IFXA_TRAINING_FILE "/proc/driver/drv_dsl_cpe_api/kelmo_modem_training/00"

// Set at showtime entry; cleared when the far end is not a modem whose
// training values hold.
extern uint8_t boIfxaTrainingValues;

// "lsg": 0, or negative after an assertion trace.
int ifxa_query_line_state();

// Saved values (cleared at showtime entry) and since-reset baselines
// (cleared at showtime entry and by MSG_XDSL_STAT_RESET).
void ifxa_clear_saved_stats();
void ifxa_clear_stat_baselines();
// Builds and sends the statistics record; with query 0 from the stored
// answers alone, without a command.
void ifxa_send_show_time_stats(uint8_t query);

void ifxa_collect_line_info(uint8_t* record);

// Not used by the poll cycle: "esmcs" for the events 7 to 16 (the result of
// the last), "g997lisg" and "g997lfsg DIRECTION", traced when they change.
int ifxa_set_event_masks(uint8_t on);
int ifxa_query_line_init_status();
int ifxa_query_line_failures(uint8_t direction);
void ifxa_send_inventory();
void ifxa_read_training_values();
