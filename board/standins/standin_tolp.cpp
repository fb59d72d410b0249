// The remote display server tolp. It owns slot 12 and speaks the messages
// of the board's build to line_mode_ctrl, with tCtrl {8, L, T} from its
// command line ("-linemodeid L -testid T"):
//   121 ready, at the start (STANDIN_TOLP_READY=never: none)
// and, with STANDIN_TOLP_ECHO=on, it answers every message it gets with one
// 125 whose body shows what
// came: the type (u16), the tCtrl (3 bytes) and the body, so that a test
// reads the relayed bytes on the controller's side; the body is cut so that
// the report still fits a controller frame, as the board's reports do.
// SIGQUIT ends it.
#include "standin.h"

#include "byte_order.h"
#include "messages.h"
#include "msg_types.h"
#include "processes.h"

#include <algorithm>
#include <cstring>

namespace standin {

namespace {

constexpr uint8_t REMOTE_DISPLAY_ROUTING_CLASS = 8;
constexpr size_t READY_LEN = 4;
constexpr size_t REPORT_BODY_ROOM = 256;

void echo(const tMsg* msg, const uint8_t ctrl[3])
{
    size_t shown = std::min<size_t>(msg_body_len(msg), REPORT_BODY_ROOM - 5);
    std::vector<uint8_t> body(5 + shown);
    put_be16(body.data(), msg_type(msg));
    memcpy(body.data() + 2, msg_tctrl(msg), 3);
    memcpy(body.data() + 5, msg_body(msg), shown);
    send(LINE_MODE_CTRL, MSG_DISPLAY_SERVER_REPORT, ctrl, body);
}

} // namespace

void run_tolp(const std::vector<std::string>& args)
{
    OwnProcessId = TOLP;
    uint8_t ctrl[3] = {REMOTE_DISPLAY_ROUTING_CLASS, 0, 0};
    for (size_t i = 0; i + 1 < args.size(); ++i) {
        if (args[i] == "-linemodeid")
            ctrl[1] = uint8_t(strtol(args[i + 1].c_str(), nullptr, 10));
        else if (args[i] == "-testid")
            ctrl[2] = uint8_t(strtol(args[i + 1].c_str(), nullptr, 10));
    }
    create_rcv_msg_queue_np(TOLP);
    if (setting("READY") == "never")
        note("sends no ready message (READY=never)");
    else
        send(LINE_MODE_CTRL, MSG_REMOTE_DISPLAY_READY, ctrl, std::vector<uint8_t>(READY_LEN, 0));
    for (;;) {
        tMsg* msg = rcv_msg_np(TOLP, 0);
        if (setting("ECHO") == "on")
            echo(msg, ctrl);
        release_msg(&msg);
    }
}

} // namespace standin
