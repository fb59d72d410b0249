// The voice program asterisk. It owns slot 9 (ext_voip_process) and speaks
// the messages of the board's build.
//
// Started by line_mode_ctrl for a VoIP line ("-c -X L -Y T -p"), it first
// reads its files under /etc/asterisk (oss.conf, extensions.conf, sip.conf;
// one missing ends it with exit code 1 before it reports anything), then
// reports to line_mode_ctrl with tCtrl {4, L, T}:
//   94 ready; with an account (a register line in sip.conf) also
//   173 {4, 0, three addresses} registered, in the order that
//   STANDIN_ASTERISK_REGISTRATION says: after (default: 94, then 173),
//   before (173, then 94), refused (94, then 173 {0, ...}), never (94 only)
//   95 line stop      while registered: 173 {1, 5, ...} unregistered, and
//                     it waits for the next 95; otherwise it ends (exit 0)
//
// In a VoIP call test it answers test_ctrl (slot 6), each message with the
// tCtrl of the message it answers (the test's):
//   98 dial now       99 {1} call progress, 199 the emulator's target,
//                     100 call active, one 197
//   103 accepted      100 call active, 199, one 197
//   101 hangup        102 {16} normal call end, 136 the call summary
// Its settings (REGISTRATION, RTP, INCOMING) are in standin_table.cpp.
// SIGTERM ends it. STANDIN_ASTERISK_RUN=none skips all this.
#include "standin.h"

#include "board_path.h"
#include "byte_order.h"
#include "messages.h"
#include "msg_types.h"
#include "processes.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

namespace standin {

namespace {

constexpr uint8_t EVENT_PAYLOAD_TYPE = 101;
constexpr uint8_t NORMAL_CALL_END = 16;
constexpr uint8_t CODEC_G711 = 0;

void send_jbe_config(const uint8_t ctrl[3])
{
    std::string target = setting("RTP");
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

constexpr uint8_t REGISTRATION_FAILED = 0;
constexpr uint8_t REGISTRATION_LOST = 1;
constexpr uint8_t REGISTRATION_OK = 4;
constexpr uint8_t UNREGISTERED = 5;
constexpr uint8_t VOIP_LINE_ROUTING_CLASS = 4;
constexpr size_t REGISTRATION_LEN = 14; // code, detail, three IPv4 addresses
constexpr size_t READY_LEN = 8;
constexpr int CONFIG_MISSING = 1;

const char* const config_files[] = {"/etc/asterisk/oss.conf", "/etc/asterisk/extensions.conf",
                                    "/etc/asterisk/sip.conf"};

// The VoIP line that line_mode_ctrl started this run for.
struct tLine {
    bool started_by_line_mode_ctrl = false;
    uint8_t ctrl[3] = {VOIP_LINE_ROUTING_CLASS, 0, 0};
    bool account = false;
    bool registered = false;
};

tLine line_of(const std::vector<std::string>& args)
{
    tLine line;
    for (size_t i = 0; i + 1 < args.size(); ++i) {
        if (args[i] == "-X") {
            line.started_by_line_mode_ctrl = true;
            line.ctrl[1] = uint8_t(strtol(args[i + 1].c_str(), nullptr, 0));
        } else if (args[i] == "-Y") {
            line.ctrl[2] = uint8_t(strtol(args[i + 1].c_str(), nullptr, 0));
        }
    }
    return line;
}

// False when a file is missing; an account is a register line in sip.conf.
bool read_config(tLine* line)
{
    for (const char* name : config_files) {
        std::ifstream file(board_path(name));
        if (!file)
            return false;
        std::string text;
        while (std::getline(file, text))
            if (text.rfind("register => ", 0) == 0)
                line->account = true;
    }
    return true;
}

void send_registration(const tLine& line, uint8_t code, uint8_t detail)
{
    std::vector<uint8_t> body(REGISTRATION_LEN, 0);
    body[0] = code;
    body[1] = detail;
    send(LINE_MODE_CTRL, MSG_VOIP_REGISTRATION, line.ctrl, body);
}

void report_ready(tLine* line)
{
    std::string order = setting("REGISTRATION");
    bool registers = line->account && (order == "after" || order == "before");
    if (registers && order == "before")
        send_registration(*line, REGISTRATION_OK, 0);
    send(LINE_MODE_CTRL, MSG_VOIP_REGISTERED, line->ctrl, std::vector<uint8_t>(READY_LEN, 0));
    if (registers && order == "after")
        send_registration(*line, REGISTRATION_OK, 0);
    if (line->account && order == "refused") {
        note("the registrar refuses the account (REGISTRATION=refused)");
        send_registration(*line, REGISTRATION_FAILED, 0);
    }
    if (line->account && order == "never")
        note("the account never registers (REGISTRATION=never)");
    line->registered = registers;
}

// True when the run is to end.
bool line_stop_rcvd(tLine* line)
{
    if (!line->registered)
        return true;
    line->registered = false;
    send_registration(*line, REGISTRATION_LOST, UNREGISTERED);
    return false;
}

} // namespace

int run_asterisk(const std::vector<std::string>& args)
{
    OwnProcessId = EXT_VOIP_PROCESS;
    tLine line = line_of(args);
    if (line.started_by_line_mode_ctrl && !read_config(&line))
        return CONFIG_MISSING;
    create_rcv_msg_queue_np(EXT_VOIP_PROCESS);
    if (line.started_by_line_mode_ctrl)
        report_ready(&line);
    announce_incoming_call();
    for (bool done = false; !done;) {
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
        case MSG_VOIP_LINE_STOP:
            done = line_stop_rcvd(&line);
            break;
        default:
            break;
        }
        release_msg(&msg);
    }
    remove_rcv_msg_queue_np(EXT_VOIP_PROCESS);
    return 0;
}

} // namespace standin
