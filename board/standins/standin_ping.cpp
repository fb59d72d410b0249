// The board's ping build: one report per request to test_ctrl (slot 6),
// tCtrl {2, -x, -y}, and the summary at the end of the run or on SIGINT.
//   20 reply:    [0] line-mode id, [1] test id, [2] u32 sequence, [6] TTL,
//                [7] u32 round-trip time in microseconds
//   19 timeout:  [0], [1], [2] u32 sequence
//   21 end:      [0], [1], u32 at [2] sent, [6] replies, [10] duplicates,
//                [14] errors, [18] min, [22] average, [26] max round-trip
//                time in microseconds, [30] run time in ms; [34] error index
//   47 aborted:  [0], [1]
// Its settings (ANSWERS, ERROR, ABORT, PACE_MS) are in standin_table.cpp.
#include "standin.h"

#include "byte_order.h"
#include "msg_types.h"
#include "processes.h"

#include <cstdlib>

namespace standin {

namespace {

constexpr uint32_t RTT_US = 1500;

struct tPingArgs {
    uint8_t line_mode_id = 0;
    uint8_t test_id = 0;
    long count = 0;
};

tPingArgs parse(const std::vector<std::string>& args)
{
    tPingArgs parsed;
    for (size_t i = 0; i + 1 < args.size(); ++i) {
        if (args[i] == "-x")
            parsed.line_mode_id = uint8_t(atoi(args[i + 1].c_str()));
        else if (args[i] == "-y")
            parsed.test_id = uint8_t(atoi(args[i + 1].c_str()));
        else if (args[i] == "-c")
            parsed.count = atol(args[i + 1].c_str());
    }
    return parsed;
}

std::vector<uint8_t> head(const tPingArgs& a, size_t len)
{
    std::vector<uint8_t> body(len);
    body[0] = a.line_mode_id;
    body[1] = a.test_id;
    return body;
}

} // namespace

void run_ping(const std::vector<std::string>& args)
{
    tPingArgs a = parse(args);
    uint8_t ctrl[3] = {2, a.line_mode_id, a.test_id};
    std::string answers = setting("ANSWERS");
    if (answers.empty())
        answers = "r";
    long pace = setting_number("PACE_MS");
    uint32_t sent = 0, replies = 0;
    for (long seq = 1; a.count == 0 || seq <= a.count; ++seq) {
        if (seq > 1 && !pause_ms(pace))
            break;
        char answer = answers[size_t(seq - 1) < answers.size() ? size_t(seq - 1) : answers.size() - 1];
        ++sent;
        if (answer == 't') {
            std::vector<uint8_t> body = head(a, 6);
            put_be32(body.data() + 2, uint32_t(seq));
            send(TEST_CTRL, MSG_PING_TIMEOUT, ctrl, body);
            continue;
        }
        ++replies;
        std::vector<uint8_t> body = head(a, 11);
        put_be32(body.data() + 2, uint32_t(seq));
        body[6] = 64;
        put_be32(body.data() + 7, RTT_US);
        send(TEST_CTRL, MSG_PING_REPLY, ctrl, body);
    }
    if (setting("ABORT") == "1") {
        send(TEST_CTRL, MSG_PING_ABORTED, ctrl, head(a, 2));
        return;
    }
    std::vector<uint8_t> body = head(a, 35);
    uint32_t rtt = replies ? RTT_US : 0;
    const uint32_t fields[8] = {sent, replies, 0, 0, rtt, rtt, rtt, uint32_t(sent * pace)};
    for (int i = 0; i < 8; ++i)
        put_be32(body.data() + 2 + 4 * i, fields[i]);
    body[34] = uint8_t(setting_number("ERROR"));
    send(TEST_CTRL, MSG_PING_END, ctrl, body);
}

} // namespace standin
