// The voice program asterisk, as test_ctrl sees it in a VoIP call test: it
// owns slot 9 (ext_voip_process) and answers test_ctrl (slot 6) with the
// messages of the board's build, each with the tCtrl of the message it
// answers (the test's):
//   98 dial now       99 {1} call progress, 199 the emulator's target,
//                     100 call active, one 197
//   103 accepted      100 call active, 199, one 197
//   101 hangup        102 {16} normal call end, 136 the call summary
// Settings:
//   STANDIN_ASTERISK_RTP=ADDRESS:PORT  the emulator's target in 199
//                                      (default 127.0.0.1:40000)
//   STANDIN_ASTERISK_INCOMING=L.T      an incoming call at the start: 103
//                                      to test_ctrl with tCtrl {2, L, T}
// SIGTERM ends it. STANDIN_ASTERISK_RUN=none skips all this.
#include "standin.h"

#include "byte_order.h"
#include "messages.h"
#include "msg_types.h"
#include "processes.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace standin {

namespace {

constexpr uint8_t EVENT_PAYLOAD_TYPE = 101;
constexpr uint8_t NORMAL_CALL_END = 16;
constexpr uint8_t CODEC_G711 = 0;

void send_jbe_config(const uint8_t ctrl[3])
{
    std::string target = setting("RTP", "127.0.0.1:40000");
    size_t colon = target.rfind(':');
    std::string address = target.substr(0, colon);
    long port = colon == std::string::npos ? 0 : strtol(target.c_str() + colon + 1, nullptr, 10);
    std::vector<uint8_t> body(105, 0);
    memcpy(body.data() + 52, address.data(), std::min<size_t>(address.size(), 49));
    put_be16(body.data() + 102, uint16_t(port));
    body[104] = EVENT_PAYLOAD_TYPE;
    send(TEST_CTRL, MSG_JBE_CONFIG, ctrl, body);
}

// Statistic X 10, statistic Y 20, round trip 30 ms.
void send_rtp_statistics(const uint8_t ctrl[3])
{
    std::vector<uint8_t> body(28, 0);
    put_be16(body.data(), 10);
    put_be16(body.data() + 2, 20);
    put_be16(body.data() + 4, 30);
    send(TEST_CTRL, MSG_VOIP_RTP_STATS, ctrl, body);
}

void call_up(const uint8_t ctrl[3])
{
    send(TEST_CTRL, MSG_VOIP_CALL_ACTIVE, ctrl, {0, 0, 0, 0});
    send_jbe_config(ctrl);
    send_rtp_statistics(ctrl);
}

void hangup(const uint8_t ctrl[3])
{
    std::vector<uint8_t> summary(41, 0);
    summary[2] = CODEC_G711;
    put_be32(summary.data() + 9, 500);
    send(TEST_CTRL, MSG_VOIP_CALL_END, ctrl, {NORMAL_CALL_END});
    send(TEST_CTRL, MSG_VOIP_CALL_SUMMARY, ctrl, summary);
}

void announce_incoming_call()
{
    unsigned line_mode_id = 0;
    unsigned test_id = 0;
    std::string incoming = setting("INCOMING");
    if (incoming.empty() || sscanf(incoming.c_str(), "%u.%u", &line_mode_id, &test_id) != 2)
        return;
    const uint8_t ctrl[3] = {2, uint8_t(line_mode_id), uint8_t(test_id)};
    send(TEST_CTRL, MSG_VOIP_CALL_ACCEPT, ctrl, {0, 0, 0, 0});
}

} // namespace

void run_asterisk()
{
    OwnProcessId = EXT_VOIP_PROCESS;
    create_rcv_msg_queue_np(EXT_VOIP_PROCESS);
    announce_incoming_call();
    for (;;) {
        tMsg* msg = rcv_msg_np(EXT_VOIP_PROCESS, 0);
        const uint8_t* ctrl = msg_tctrl(msg);
        switch (msg_type(msg)) {
        case MSG_VOIP_DIAL:
            send(TEST_CTRL, MSG_VOIP_CALL_INFO, ctrl, {1});
            call_up(ctrl);
            break;
        case MSG_VOIP_CALL_ACCEPT:
            call_up(ctrl);
            break;
        case MSG_VOIP_HANGUP:
            hangup(ctrl);
            break;
        default:
            break;
        }
        release_msg(&msg);
    }
}

} // namespace standin
