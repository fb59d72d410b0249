// The media player vlc with the board's message module: it owns slot 10
// (ext_ip_tv_process) and talks with test_ctrl (slot 6), every message with
// tCtrl {2, L, T} from its "--linemodeid L --testid T".
//
// It reports ready (162) at once, then:
//   163 play          IP-TV test (a stream address on the command line): the
//                     messages of STANDIN_VLC_PLAY to test_ctrl, in order; a
//                     final 111 among them ends the run after it is sent;
//                     channel scan: the zap time of the first channel
//   165 next channel  the zap time of the next channel
//   166 channel       taken into the channel list
//   164 stop          the run ends (STANDIN_VLC_EXIT, default 0)
// Its settings (READY, PLAY, ZAP, RECEIVED) are in standin_table.cpp.
// SIGQUIT ends it (its default action) unless STANDIN_VLC_IGNORE names it.
#include "standin.h"

#include "byte_order.h"
#include "hex_text.h"
#include "msg_types.h"
#include "processes.h"

#include <cstdlib>
#include <sstream>

namespace standin {

namespace {

constexpr uint8_t TEST_ROUTING_CLASS = 2;
constexpr size_t SCAN_ARGS = 5;
constexpr size_t READY_LEN = 2;

struct tPlayer {
    uint8_t ctrl[3] = {TEST_ROUTING_CLASS, 0, 0};
    bool scan = false;
    size_t channels = 0;
    size_t channel = 0; // 1-based, the channel being played
};

tPlayer player_of(const std::vector<std::string>& args)
{
    tPlayer player;
    for (size_t i = 0; i + 1 < args.size(); ++i) {
        if (args[i] == "--linemodeid")
            player.ctrl[1] = uint8_t(strtol(args[i + 1].c_str(), nullptr, 10));
        else if (args[i] == "--testid")
            player.ctrl[2] = uint8_t(strtol(args[i + 1].c_str(), nullptr, 10));
    }
    player.scan = args.size() == SCAN_ARGS;
    return player;
}

// True when the played stream ended the run (its final counters were sent).
bool play_stream(const tPlayer& player)
{
    bool ended = false;
    std::stringstream script(setting("PLAY"));
    std::string item;
    while (std::getline(script, item, ';')) {
        std::istringstream in(item);
        unsigned type = 0;
        std::vector<uint8_t> body;
        std::string token;
        if (!(in >> type))
            continue;
        bool ok = true;
        while (ok && in >> token)
            ok = append_hex_bytes(token, &body);
        if (!ok)
            continue;
        send(TEST_CTRL, uint16_t(type), player.ctrl, body);
        ended = ended || type == MSG_IPTV_FINAL_STATS;
    }
    return ended;
}

// The zap time of the channel being played, as STANDIN_VLC_ZAP lists it.
void report_zap_time(const tPlayer& player)
{
    std::stringstream list(setting("ZAP"));
    std::string item;
    for (size_t i = 1; std::getline(list, item, ','); ++i) {
        if (i != player.channel)
            continue;
        if (item == "-" || player.channel > player.channels)
            return;
        std::vector<uint8_t> body(5, 0);
        put_be16(body.data() + 2, uint16_t(strtoul(item.c_str(), nullptr, 10)));
        body[4] = 1;
        send(TEST_CTRL, MSG_IPTV_ZAP_TIME, player.ctrl, body);
        return;
    }
}

} // namespace

int run_vlc(const std::vector<std::string>& args)
{
    OwnProcessId = EXT_IP_TV_PROCESS;
    tPlayer player = player_of(args);
    create_rcv_msg_queue_np(EXT_IP_TV_PROCESS);
    if (setting("READY") == "never")
        note("sends no ready message (READY=never)");
    else
        send(TEST_CTRL, MSG_IPTV_READY, player.ctrl, std::vector<uint8_t>(READY_LEN, 0));
    for (bool done = false; !done;) {
        tMsg* msg = rcv_msg_np(EXT_IP_TV_PROCESS, 0);
        log_received(msg);
        switch (msg_type(msg)) {
        case MSG_IPTV_CHANNEL:
            player.channels += 1;
            break;
        case MSG_IPTV_PLAY:
            player.channel = 1;
            if (player.scan)
                report_zap_time(player);
            else
                done = play_stream(player);
            break;
        case MSG_IPTV_NEXT_CHANNEL:
            player.channel += 1;
            report_zap_time(player);
            break;
        case MSG_IPTV_STOP:
            done = true;
            break;
        default:
            break;
        }
        release_msg(&msg);
    }
    remove_rcv_msg_queue_np(EXT_IP_TV_PROCESS);
    return 0;
}

} // namespace standin
