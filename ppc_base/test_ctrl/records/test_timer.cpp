// The one timer of a record. Its user id {u16 kind, line-mode id, test id}
// leads an expiry back to the record; the whole handle must match, so an
// expiry of an earlier timer or of a deleted record changes nothing.
#include "test_ctrl_records.h"
#include "test_ctrl_timer.h"

#include "msg_types.h"

void start_test_timer(uint16_t kind, uint32_t seconds)
{
    test_ctrl_data* data = pTestCtrlData;
    stop_test_timer();
    data->timer.user_id = uint32_t(kind) << 16 | uint32_t(line_mode_id_of(data)) << 8 | test_id_of(data);
    start_timer(&data->timer, seconds);
    data->timer_running = 1;
}

void stop_test_timer()
{
    if (!pTestCtrlData->timer_running)
        return;
    stop_timer(&pTestCtrlData->timer);
    pTestCtrlData->timer_running = 0;
}

bool is_test_timer_msg()
{
    test_ctrl_data* data = pTestCtrlData;
    if (msg_type(pTestCtrlMsg) != MSG_TIMER_EXPIRED || msg_body_len(pTestCtrlMsg) < TIMER_ID_LEN ||
        !data->timer_running || !same_timer_id(get_timer_id(msg_body(pTestCtrlMsg)), data->timer))
        return false;
    data->timer_running = 0;
    return true;
}
