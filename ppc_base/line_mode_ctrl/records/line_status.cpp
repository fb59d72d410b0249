// The reports of a line mode to the controller: line up, and the final
// line status (8), which also goes to common_ctrl, whose count of active
// line modes it ends.
#include "records/lmc_records.h"
#include "records/lmc_reports.h"
#include "states/lmc_states.h"
#include "xdsl/lmc_xdsl.h"

#include "error_report.h"
#include "msg_types.h"
#include "processes.h"
#include "result_codes.h"

#include <cstring>
#include <unistd.h>

namespace {

constexpr uint16_t LINE_UP_LEN = 4;

// The record is done with its line when the report is built, also when
// the report waits for the OAM bridge to come back: a deactivation is
// over, a configuration kept aside while the line ran becomes the stored
// one, and common_ctrl's count of the line goes with the report. A
// configuration and an activation request that come while the report
// waits are the next line's, counted anew and not called off. True when
// the report ends a count.
bool close_line(line_mode_data* lm)
{
    lm->deactivation = 0;
    if (lm->next_config_kept) {
        lm->next_config_kept = 0;
        lmc_store_line_config(lm, lm->next_config);
    }
    bool counted = lm->counted;
    lm->counted = 0;
    return counted;
}

} // namespace

void lmc_set_cause(uint8_t cause) { pLineMode->status[ST_CAUSE] = cause; }

void lmc_send_to_controller(uint16_t type, const uint8_t* body, uint16_t len)
{
    tMsg* msg = create_msg(type, len);
    set_msg_tctrl(msg, pLineMode->address);
    if (len != 0)
        memcpy(msg_body(msg), body, len);
    snd_msg_np(DRV_COMM, &msg, 1);
}

// The counters of a line reported ended are not sent any more, also when
// the end was a stop that timed out and left the rest where it stood.
void lmc_report_line_status(uint8_t cause)
{
    line_mode_data* lm = pLineMode;
    lmc_stop_counter_timer();
    if (lm->sdrv2_fd >= 0) {
        close(lm->sdrv2_fd);
        lm->sdrv2_fd = -1;
    }
    tMsg* msg = create_msg(MSG_LINE_STATUS, LINE_STATUS_LEN);
    set_msg_tctrl(msg, lm->address);
    uint8_t* body = msg_body(msg);
    memcpy(body, lm->status, LINE_STATUS_LEN);
    if (lm->ip_down_seen) {
        body[ST_OK] = 0;
        body[ST_CAUSE] = RESULT_UNEXPECTED_IP_DOWN;
    } else if (cause != 0) {
        body[ST_OK] = 0;
        body[ST_CAUSE] = cause;
    }
    if (lm->status[ST_STOP_TIMEOUT] != 1)
        lm->state = LM_IDLE;
    bool ends_count = close_line(lm);
    if (!lmc_hold_line_status(&msg, ends_count))
        lmc_send_line_status(&msg, ends_count);
}

// The controller's queue has the report before common_ctrl has its copy:
// a shutdown that waits for this line is acknowledged by a 105 that
// follows the report there. common_ctrl hears only of the end of a line
// that it counts: a record that ends twice, or that it never counted (a
// deactivation of a record never configured), would take its count below
// the line modes that run.
void lmc_send_line_status(tMsg** msg, bool ends_count)
{
    snd_msg_np(DRV_COMM, msg, 0);
    if (ends_count)
        snd_msg_np(COMMON_CTRL, msg, 0);
    release_msg(msg);
}

// A configuration that comes again for a record already counted (a second
// 5 before its end) is not counted twice.
void lmc_pass_line_config()
{
    if (pLineMode->counted)
        return;
    pLineMode->counted = 1;
    tMsg* copy = create_msg(MSG_LINE_CONFIG, uint16_t(msg_body_len(pLmcMsg)));
    memcpy(copy + 4, pLmcMsg + 4, MSG_CTRL_LEN + msg_body_len(pLmcMsg));
    snd_msg_np(COMMON_CTRL, &copy, 1);
}

// A stored configuration whose 5 common_ctrl never counted (one kept aside
// while the line ran) is counted before its activation, so that the 8 that
// ends it ends a count.
void lmc_pass_stored_line_config()
{
    if (pLineMode->counted)
        return;
    pLineMode->counted = 1;
    tMsg* copy = create_msg(MSG_LINE_CONFIG, LINE_CONFIG_LEN);
    set_msg_tctrl(copy, pLineMode->address);
    memcpy(msg_body(copy), pLineMode->config, LINE_CONFIG_LEN);
    snd_msg_np(COMMON_CTRL, &copy, 1);
}

// A running line keeps the configuration it came up with until its
// teardown ends: its teardown takes down its own interfaces, addresses and
// name servers. A configuration that comes meanwhile is no refusal (an 8
// would tell the controller that the line ended): it waits for the end.
bool lmc_line_config_kept_while_running(const uint8_t* body)
{
    line_mode_data* lm = pLineMode;
    if (lm->state == LM_IDLE)
        return false;
    memcpy(lm->next_config, body, LINE_CONFIG_LEN);
    lm->next_config_kept = 1;
    error_report(REPORT_SYSLOG | REPORT_STDERR, SEV_NOTE,
                 LMC_SRC " %s(): record %u runs (state %u): configuration kept for after its end", __func__,
                 line_mode_id_of(lm), lm->state);
    return true;
}

// A refusal touches no record: it answers the refused message alone, and
// common_ctrl, which never counted it, gets nothing.
void lmc_refuse_line_config(uint8_t line_mode_id, uint8_t cause)
{
    tMsg* msg = create_msg(MSG_LINE_STATUS, LINE_STATUS_LEN);
    set_msg_tctrl(msg, 1, line_mode_id, LINE_MODE_TEST_ID);
    memset(msg_body(msg), 0, LINE_STATUS_LEN);
    msg_body(msg)[ST_CAUSE] = cause;
    snd_msg_np(DRV_COMM, &msg, 1);
}

void lmc_line_up()
{
    const uint8_t body[LINE_UP_LEN] = {};
    lmc_send_to_controller(MSG_LINE_UP, body, LINE_UP_LEN);
    pLineMode->state = LM_LINE_UP;
    pLineMode->activating = 0;
}
