// The board's traceroute build: it names the resolved target, reports each
// hop to test_ctrl (slot 6), tCtrl {2, -a, -b}, and reports its end.
//   51 target:  [0] line-mode id, [1] test id, [2] address text, 16 bytes
//   22 hop:     [0], [1], [2] u16 hop number, [4] u16 probes answered,
//               [6] 1 when the hop has an address, [7] host name, 50 bytes,
//               [57] IPv4 address, last octet first, [61] u16 round-trip
//               time in 0.1 ms, [63] u16 probes lost
//   46 end:     [0], [1]
// Its settings (TARGET, HOPS, PACE_MS) are in standin_table.cpp.
#include "standin.h"

#include "byte_order.h"
#include "helpers.h"
#include "msg_types.h"
#include "processes.h"

#include <arpa/inet.h>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace standin {

namespace {

struct tTracerouteArgs {
    uint8_t line_mode_id = 0;
    uint8_t test_id = 0;
    uint16_t probes = 3;
    std::string host;
};

tTracerouteArgs parse(const std::vector<std::string>& args)
{
    tTracerouteArgs parsed;
    for (size_t i = 0; i + 1 < args.size(); ++i) {
        if (args[i] == "-a")
            parsed.line_mode_id = uint8_t(atoi(args[i + 1].c_str()));
        else if (args[i] == "-b")
            parsed.test_id = uint8_t(atoi(args[i + 1].c_str()));
        else if (args[i] == "-q")
            parsed.probes = uint16_t(atoi(args[i + 1].c_str()));
        else if (args[i] == "-I")
            parsed.host = args[i + 1];
    }
    return parsed;
}

bool is_address(const std::string& text)
{
    in_addr ignored;
    return inet_pton(AF_INET, text.c_str(), &ignored) == 1;
}

} // namespace

void run_traceroute(const std::vector<std::string>& args)
{
    tTracerouteArgs a = parse(args);
    uint8_t ctrl[3] = {2, a.line_mode_id, a.test_id};
    std::string target = setting("TARGET", is_address(a.host) ? a.host : "192.0.2.1");
    std::vector<uint8_t> named(18);
    named[0] = a.line_mode_id;
    named[1] = a.test_id;
    memcpy(named.data() + 2, target.c_str(), target.size() < 15 ? target.size() : 15);
    send(TEST_CTRL, MSG_TRACEROUTE_TARGET, ctrl, named);

    long pace = setting_number("PACE_MS");
    std::stringstream hops(setting("HOPS", target));
    std::string hop;
    for (uint16_t number = 1; std::getline(hops, hop, ','); ++number) {
        if (number > 1 && !pause_ms(pace))
            return;
        std::vector<uint8_t> body(65);
        body[0] = a.line_mode_id;
        body[1] = a.test_id;
        put_be16(body.data() + 2, number);
        bool answered = hop != "*";
        put_be16(body.data() + 4, answered ? a.probes : 0);
        body[6] = answered;
        if (answered) {
            memcpy(body.data() + 7, hop.c_str(), hop.size() < 49 ? hop.size() : 49);
            ip_addr_str_to_numb(body.data() + 57, hop.c_str());
            put_be16(body.data() + 61, 15);
        }
        put_be16(body.data() + 63, answered ? 0 : a.probes);
        send(TEST_CTRL, MSG_TRACEROUTE_HOP, ctrl, body);
    }
    std::vector<uint8_t> end(2);
    end[0] = a.line_mode_id;
    end[1] = a.test_id;
    send(TEST_CTRL, MSG_TRACEROUTE_END, ctrl, end);
}

} // namespace standin
