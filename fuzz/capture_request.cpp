// The capture task's intake of a capture request (227) and its stop (228):
// any body of any length, with any line-mode id in its tCtrl, every context
// idle. What the intake takes must be a whole request from line_mode_ctrl
// for one of its four contexts with a worker path that exists (MDI byte 0
// or 1); what it refuses with an answer must be answered to line_mode_ctrl
// by 229 {0, context index}, and nothing else may go out. A stop for one of
// the four contexts is answered to line_mode_ctrl by 231 {context index};
// any other goes unanswered.
//
// Input: [0] bit 7: a stop rather than a request, bits 0..6: line-mode id,
// then the body (up to 400 bytes).
#include "fuzz_kit.h"

#include "byte_order.h"
#include "capture_context.h"
#include "messages.h"
#include "msg_types.h"
#include "processes.h"
#include "tcpdump_task.h"

#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

constexpr size_t MAX_BODY = 400;

struct Peers {
    const kit::BoardRoot& root = fuzz::board_root();
    kit::SlotQueue line_mode_ctrl{LINE_MODE_CTRL};

    Peers()
    {
        init_messages_np();
        OwnProcessId = TCPDUMP;
        init_capture_contexts();
    }
};

constexpr uint8_t STOP_FLAG = 0x80;

// The answer to a stop, when there is one, is the end of an idle context.
void check_stop(const uint8_t* body, size_t len, uint8_t line_mode_id, kit::SlotQueue& line_mode_ctrl)
{
    std::optional<kit::RawMsg> answer = line_mode_ctrl.read(0);
    bool addressed = len >= CAP_STOP_LEN && body[0] < NOF_CAPTURE_CONTEXTS && line_mode_id < NOF_CAPTURE_LINE_MODES;
    if (addressed != answer.has_value())
        abort();
    if (answer && (answer->type != MSG_CAPTURE_ENDED || answer->body != kit::Bytes{body[0]} ||
                   answer->ctrl[1] != line_mode_id))
        abort();
    if (line_mode_ctrl.read(0))
        abort();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    return fuzz::default_flags(argc, argv, {fuzz::max_len(1 + MAX_BODY)});
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Peers peers;
    if (size < 1 || size > 1 + MAX_BODY)
        return 0;
    size_t len = size - 1;
    uint8_t line_mode_id = data[0] & ~STOP_FLAG;
    bool stop = data[0] & STOP_FLAG;
    tMsg* msg = create_msg(stop ? MSG_CAPTURE_STOP : MSG_CAPTURE_START, uint16_t(len));
    set_msg_tctrl(msg, 1, line_mode_id, 8);
    memcpy(msg_body(msg), data + 1, len);
    if (stop) {
        capture_stop_rcvd(&msg);
        release_msg(&msg);
        check_stop(data + 1, len, line_mode_id, peers.line_mode_ctrl);
        return 0;
    }
    tCaptureContext* ctx = capture_request_intake(msg);
    release_msg(&msg);
    std::optional<kit::RawMsg> answer = peers.line_mode_ctrl.read(0);
    if (ctx != nullptr) {
        const uint8_t* body = data + 1;
        if (answer || len < CAP_REQ_LEN || get_be32(body + CAP_REQ_REQUESTER) != LINE_MODE_CTRL ||
            body[CAP_REQ_MDI_ON] > 1 || ctx != &tGlobal[body[CAP_REQ_CONTEXT]][line_mode_id])
            abort();
        return 0;
    }
    if (answer && (answer->type != MSG_CAPTURE_STARTED || answer->body.size() != CAP_STARTED_LEN ||
                   answer->body[0] != 0 || len < CAP_REQ_LEN || get_be32(data + 1 + CAP_REQ_REQUESTER) != LINE_MODE_CTRL))
        abort();
    if (peers.line_mode_ctrl.read(0))
        abort();
    return 0;
}
