// xdsl_ctrl's main function, its record and its timer.
#include "xdsl_ctrl.h"
#include "xdsl_ctrl_data.h"

#include "byte_order.h"
#include "error_report.h"
#include "msg_types.h"
#include "processes.h"

#include <cstring>

tXdslCtrlData tXdslCtrl;

namespace {

constexpr uint8_t XDSL_ROUTING_CLASS = 3;
constexpr uint8_t NO_LINE_MODE_ID = 2;
constexpr uint8_t XDSL_TEST_ID = 8;

void init_xdsl_ctrl_data()
{
    tXdslCtrl = {};
    tXdslCtrl.tCtrl[0] = XDSL_ROUTING_CLASS;
    tXdslCtrl.tCtrl[1] = NO_LINE_MODE_ID;
    tXdslCtrl.tCtrl[2] = XDSL_TEST_ID;
    tXdslCtrl.state = XDSL_IDLE;
    tXdslCtrl.ended = 1;
    tXdslCtrl.no_cmd_pending = 1;
}

} // namespace

int xdsl_ctrl()
{
    init_xdsl_ctrl_data();
    for (;;) {
        tMsg* msg = rcv_msg_np(XDSL_CTRL, 0);
        a1fnXdslState[tXdslCtrl.state](&msg);
        release_msg(&msg);
    }
}

void start_xdsl_timer(uint16_t kind, uint32_t seconds)
{
    stop_xdsl_timer();
    tXdslCtrl.timer.user_id = uint32_t(kind) << 16;
    start_timer(&tXdslCtrl.timer, seconds);
    tXdslCtrl.timer_running = 1;
}

void stop_xdsl_timer()
{
    if (!tXdslCtrl.timer_running)
        return;
    stop_timer(&tXdslCtrl.timer);
    tXdslCtrl.timer_running = 0;
}

bool is_xdsl_timer_msg(const tMsg* msg)
{
    if (msg_type(msg) != MSG_TIMER_EXPIRED || msg_body_len(msg) < TIMER_ID_LEN || !tXdslCtrl.timer_running ||
        !same_timer_id(get_timer_id(msg_body(msg)), tXdslCtrl.timer))
        return false;
    tXdslCtrl.timer_running = 0;
    tXdslCtrl.timer.sequence = 0;
    return true;
}

uint16_t xdsl_timer_kind() { return uint16_t(tXdslCtrl.timer.user_id >> 16); }

bool xdsl_body_holds(const tMsg* msg, size_t len, const char* func)
{
    if (msg_body_len(msg) >= len)
        return true;
    error_report(REPORT_SYSLOG | REPORT_STDERR, 0, XDSL_CTRL_SRC " %s(): message %u of %zu bytes is too short, dropped",
                 func, msg_type(msg), msg_body_len(msg));
    return false;
}
