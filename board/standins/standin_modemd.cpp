// The xDSL modem controller modemd, as xdsl_ctrl sees it: it owns slot 11,
// asks slot 0 to drop its write descriptor to an earlier modemd's queue
// (message 3 {11}), reports ready (248 {pid}) to xdsl_ctrl (slot 8) and
// answers the requests that xdsl_ctrl relays, with tCtrl {3, 2, 8}:
//   251 open (body[0] 0)   252 sub-id 1, a line info record in showtime
//   251 close (body[0] 1)  252 sub-id 0 {u32 0}, then sub-id 6 {0}
//   261                    252 sub-id 2, a statistics record of zeros
// SIGTERM ends it at once with the exit code, as modemd's own handler does
// (with STANDIN_MODEMD_IGNORE=TERM it ignores SIGTERM). Its settings (READY,
// RECEIVED, END_ON, INFO_CNF) are in standin_table.cpp.
// STANDIN_MODEMD_RUN=none skips all this; STANDIN_MODEMD_EXIT is the exit code.
#include "standin.h"

#include "byte_order.h"
#include "messages.h"
#include "msg_types.h"
#include "processes.h"

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace standin {

namespace {

constexpr uint8_t MODEMD_CTRL[3] = {3, 2, 8};
constexpr uint8_t XDSL_REQ_OPEN = 0;
constexpr uint8_t XDSL_REQ_CLOSE = 1;
constexpr uint32_t LINE_STATE_SHOWTIME = 0x801;
constexpr size_t LINE_INFO_LEN = 18;
constexpr size_t STATISTICS_LEN = 194;

volatile sig_atomic_t term_exit_code = 0;

void on_sigterm(int) { _exit(term_exit_code); }

void send_ind(uint8_t sub_id, std::vector<uint8_t> data)
{
    data.insert(data.begin(), sub_id);
    send(XDSL_CTRL, MSG_XDSL_IND, MODEMD_CTRL, data);
}

void xdsl_req_rcvd(const tMsg* msg)
{
    if (msg_body_len(msg) < 1)
        return;
    if (msg_body(msg)[0] == XDSL_REQ_OPEN) {
        std::vector<uint8_t> info(LINE_INFO_LEN, 0);
        put_le32(info.data(), LINE_STATE_SHOWTIME);
        send_ind(1, info);
    } else if (msg_body(msg)[0] == XDSL_REQ_CLOSE) {
        send_ind(0, std::vector<uint8_t>(4, 0));
        send_ind(6, {0});
    }
}

void info_req_rcvd()
{
    std::string result = setting("INFO_CNF");
    if (!result.empty())
        send(XDSL_CTRL, MSG_XDSL_INFO_CNF, MODEMD_CTRL, {uint8_t(setting_number("INFO_CNF"))});
}

} // namespace

void run_modemd()
{
    term_exit_code = int(setting_number("EXIT", 0));
    if (!ignored(SIGTERM))
        signal(SIGTERM, on_sigterm);
    OwnProcessId = MODEMD;
    create_rcv_msg_queue_np(MODEMD);
    snd_msg_close_msg_queue(TIMER_TASK, MODEMD);
    if (setting("READY") == "never") {
        note("sends no ready message (READY=never)");
    } else {
        std::vector<uint8_t> pid(4);
        put_be32(pid.data(), uint32_t(getpid()));
        send(XDSL_CTRL, MSG_XDSL_CTRL_READY, MODEMD_CTRL, pid);
    }
    long end_on = setting_number("END_ON");
    for (;;) {
        tMsg* msg = rcv_msg_np(MODEMD, 0);
        log_received(msg);
        uint16_t type = msg_type(msg);
        if (type == MSG_XDSL_REQ)
            xdsl_req_rcvd(msg);
        else if (type == MSG_XDSL_STAT_RESET)
            send_ind(2, std::vector<uint8_t>(STATISTICS_LEN, 0));
        else if (type == MSG_XDSL_INFO_REQ)
            info_req_rcvd();
        release_msg(&msg);
        if (type == end_on)
            return;
    }
}

} // namespace standin
