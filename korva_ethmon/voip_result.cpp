// MSG_JBE_INTERVAL (198) to test_ctrl, once per interval.
#include "byte_order.h"
#include "messages.h"
#include "msg_types.h"
#include "processes.h"
#include "voip_data.h"

namespace {

constexpr uint16_t JBE_INTERVAL_BODY_LEN = 34;

// Mean jitter-buffer level times the packet interval, in ms; the nominal
// playout delay while the emulation has no level yet.
uint16_t mean_buffer_delay(int stream)
{
    double delay = double(voip_jbe_mean_buffer_level(stream)) * double(a1VoipStats[stream].dwPktInterval) * 0.001;
    uint16_t ms = uint16_t(uint32_t(delay));
    return ms != 0 ? ms : uint16_t(voip_module.params->iNomPlayoutDelay);
}

} // namespace

void voip_send_result(int stream)
{
    const tVoipStats& s = a1VoipStats[stream];
    // An interval without a stream was cleared at its start: every figure
    // but the mean buffer delay is 0.
    tMsg* msg = create_msg(MSG_JBE_INTERVAL, JBE_INTERVAL_BODY_LEN);
    set_msg_tctrl(msg, 2, uint8_t(voip_module.params->iLineModeId), uint8_t(voip_module.params->iTestId));
    uint8_t* body = msg_body(msg);
    put_be32(body + 0, s.dwLate);
    put_be32(body + 4, s.dwEarly);
    put_be32(body + 8, s.dwDiscarded);
    put_be32(body + 12, s.dwLost);
    put_be32(body + 16, s.dwOAll);
    put_be32(body + 20, s.dwLossPercent);
    put_be16(body + 24, s.wAcceptedPkts);
    put_be32(body + 26, s.dwJitter);
    put_be16(body + 30, s.wLastSeqNum);
    put_be16(body + 32, mean_buffer_delay(stream));
    snd_msg_np(TEST_CTRL, &msg, 1);
}
