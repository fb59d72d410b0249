/*
 * Keeps the table of capture contexts and packs one context's worker statistics, big-endian, into
 * a status message for the caller to send.
 */
#include "capture_context.h"

#include "byte_order.h"
#include "msg_types.h"

tCaptureContext tGlobal[NOF_CAPTURE_CONTEXTS][NOF_CAPTURE_LINE_MODES];
tCaptureContext* pGlobal = nullptr;

namespace {

constexpr uint8_t CAPTURE_ROUTING_CLASS = 1;

} // namespace

const uint8_t* capture_request_field(const tCaptureContext& ctx, size_t body_offset)
{
    // The copy starts at CAP_REQ_IFACE, so body byte 5 is index 0; offsets from CAP_REQ_MDI_ON on
    // lie outside it.
    return ctx.worker.request + (body_offset - CAP_REQ_IFACE);
}

tMsg* create_capture_status(const tCaptureContext& ctx, uint32_t kind)
{
    tMsg* msg = create_msg(MSG_CAPTURE_STATUS, CAP_STATUS_LEN);
    set_msg_tctrl(msg, CAPTURE_ROUTING_CLASS, ctx.line_mode_id, 0);
    uint8_t* body = msg_body(msg);
    const tCaptureStats& s = ctx.worker.stats;
    body[0] = ctx.context_index;
    put_be32(body + 1, kind);
    put_be32(body + 5, s.first_sec);
    put_be32(body + 9, s.first_usec);
    put_be32(body + 13, s.last_sec);
    put_be32(body + 17, s.last_usec);
    put_be32(body + 21, s.window_bytes);
    // The worker's -1 before its first reported packet goes out as 0xffffffff.
    put_be32(body + 25, uint32_t(s.window_packets));
    put_be32(body + 29, s.total_packets);
    return msg;
}
