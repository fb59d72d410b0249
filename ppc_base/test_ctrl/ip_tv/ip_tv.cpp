// The IP-TV test (type 16): the player vlc runs as the supervised test
// program, owns slot 10 and reports the stream's statistics, which go on to
// the controller with a rating and the good and bad times.
#include "test_ctrl_programs.h"
#include "test_ctrl_records.h"
#include "test_ctrl_states.h"
#include "test_ctrl_text.h"
#include "test_ctrl_timer.h"

#include "board_path.h"
#include "byte_order.h"
#include "msg_types.h"
#include "processes.h"
#include "result_codes.h"
#include "supervisor.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Parameter offsets (start message body offset - 1), little-endian.
enum : uint16_t {
    PAR_PROTOCOL = 0,
    PAR_SOURCE = 1, // 80 bytes
    PAR_ADDRESS = 81,
    PAR_PORT = 85,
    PAR_PATH = 87, // 60 bytes
    PAR_IGMP_VERSION = 153,
    PAR_RTSP_TRANSPORT = 154,
    PAR_KASENNA = 155,
    PAR_CACHING = 156,
};
constexpr size_t SOURCE_LEN = 80;
constexpr size_t PATH_LEN = 60;

enum : uint8_t {
    PROTOCOL_UDP = 0,
    PROTOCOL_UDP_GROUP = 1,
    PROTOCOL_UDP_SOURCE_GROUP = 2,
    PROTOCOL_RTSP = 3,
    PROTOCOL_MMS = 6,
};

// Body offsets of the player's messages whose words go on little-endian.
constexpr uint16_t INFO_WORD = 53;
constexpr uint16_t STREAM_INFO_WORDS[] = {32, 64, 96, 128};
constexpr size_t STATISTICS_MIN_LEN = 178; // up to the label
constexpr size_t ZAP_TIME_LEN = 5;

constexpr uint32_t PLAYER_START_S = 30;
constexpr uint32_t GRACE_S = 3;
constexpr uint16_t PLAYER_MSG_LEN = 2;

const tIdText a1tIpTvPrefix[] = {{0, "udp:"},    {1, "udp:"},   {2, "udp:"},   {3, "rtsp://"},
                                 {4, "http://"}, {5, "ftp://"}, {6, "mms://"}, {0, nullptr}};
const tIdText a1tIpTvCaching[] = {{0, "--udp-caching"},  {1, "--udp-caching"},  {2, "--udp-caching"},
                                  {3, "--rtsp-caching"}, {4, "--http-caching"}, {5, "--ftp-caching"},
                                  {6, "--mms-caching"},  {0, nullptr}};

const tTestProgram ip_tv_program = {
    .ctrl_function = "start_ip_tv_ctrl_process",
    .supervisor_function = "ip_tv_ctrl_process",
    .program_function = "start_ip_tv_process",
    .stop_signal = SIGKILL,
    .kill_watchdog_s = 10,
    .ending_state = IP_TV_ENDING,
    .killing_state = IP_TV_KILLING,
    .cant_kill_text = "Can't kill IP-TV!",
    .keep_output = 0,
};

tIpTvArea& ip_tv() { return pTestCtrlData->family.ip_tv; }
const uint8_t* par() { return pTestCtrlData->parameters; }
uint16_t par16(uint16_t offset) { return get_le16(par() + offset); }

// A text field of the parameters, cut at its width when it is not terminated.
std::string par_text(uint16_t offset, size_t width)
{
    const char* text = reinterpret_cast<const char*>(par() + offset);
    return std::string(text, strnlen(text, width));
}

bool address_set() { return memcmp(par() + PAR_ADDRESS, tNoIpAddrNumb, 4) != 0; }

// A protocol without a stream address of its own is refused like a
// configuration that lacks its address.
bool check_ip_tv_config()
{
    uint8_t protocol = par()[PAR_PROTOCOL];
    bool port = par16(PAR_PORT) != 0;
    bool ok = true;
    if (protocol == PROTOCOL_UDP_SOURCE_GROUP)
        ok = memcmp(par() + PAR_SOURCE, "\0\0\0\0", 4) != 0 && address_set() && port;
    else if (protocol == PROTOCOL_UDP_GROUP)
        ok = address_set() && port;
    else if (protocol == PROTOCOL_UDP)
        ok = port;
    else if (protocol > PROTOCOL_MMS)
        ok = false;
    if (!ok)
        pTestCtrlData->result_code = RESULT_IPTV_SCAN_CONFIG_ERROR;
    return ok;
}

std::string stream_address()
{
    uint8_t protocol = par()[PAR_PROTOCOL];
    std::string prefix = str_of_id(a1tIpTvPrefix, protocol);
    char address[16];
    ip_addr_numb_to_str(address, par() + PAR_ADDRESS);
    uint16_t port = par16(PAR_PORT);
    std::string port_part = port != 0 ? ":" + std::to_string(port) : "";
    switch (protocol) {
    case PROTOCOL_UDP:
        return port != 0 ? prefix + "@" + port_part : prefix;
    case PROTOCOL_UDP_GROUP:
        return prefix + "@" + address + port_part;
    case PROTOCOL_UDP_SOURCE_GROUP:
        return prefix + par_text(PAR_SOURCE, SOURCE_LEN) + "@" + address + port_part;
    default:
        return prefix + par_text(PAR_SOURCE, SOURCE_LEN) + port_part + "/" + par_text(PAR_PATH, PATH_LEN);
    }
}

// Always 12 arguments after the name, in this order; an absent option is
// an empty argument.
void start_ip_tv_ctrl_process()
{
    const test_ctrl_data* data = pTestCtrlData;
    uint8_t protocol = par()[PAR_PROTOCOL];
    std::string transport;
    if (protocol == PROTOCOL_RTSP && par()[PAR_RTSP_TRANSPORT] == 0)
        transport = "--rtsp-tcp";
    else if (protocol == PROTOCOL_RTSP && par()[PAR_RTSP_TRANSPORT] == 1)
        transport = "--no-rtsp-tcp";
    std::vector<std::string> argv = {"vlc",
                                     transport,
                                     str_of_id(a1tIpTvCaching, protocol),
                                     std::to_string(par16(PAR_CACHING)),
                                     "--rc-fake-tty",
                                     boEthIfaceUp ? "--iface-addr" : "",
                                     boEthIfaceUp ? "eth0" : "",
                                     par()[PAR_KASENNA] == 1 ? "--rtsp-kasenna" : "",
                                     "--linemodeid",
                                     std::to_string(line_mode_id_of(data)),
                                     "--testid",
                                     std::to_string(test_id_of(data)),
                                     stream_address()};
    start_test_program(ip_tv_program, argv);
}

// The timer runs whether or not the pid is known yet: a player whose pid
// never comes must not keep the test for ever.
void stop_ip_tv()
{
    test_ctrl_data* data = pTestCtrlData;
    if (data->program_pid != 0)
        signal_supervised_program(data->supervisor_pid, data->program_pid, SIGQUIT);
    start_test_timer(TIMER_KIND_GRACE, GRACE_S);
    data->state = IP_TV_ENDING;
}

void kill_ip_tv() { stop_test_program(ip_tv_program); }

void await_player_end()
{
    start_test_timer(TIMER_KIND_GRACE, GRACE_S);
    pTestCtrlData->state = IP_TV_ENDING;
}

// Once ready the player has no start timer any more; while it is being
// stopped the grace timer takes over, or nothing would end the test should
// no report follow.
void msg_ip_tv_ready_rcvd()
{
    stop_test_timer();
    ip_tv().player_ready = 1;
    send_msg_to_player(MSG_IPTV_PLAY, nullptr, 0);
    if (pTestCtrlData->state == IP_TV_ENDING)
        start_test_timer(TIMER_KIND_GRACE, GRACE_S);
}

void forward_to_controller_le(const uint16_t* offsets, size_t count, size_t word_len)
{
    size_t last = offsets[count - 1] + word_len;
    if (!body_holds(last))
        return;
    uint8_t* body = msg_body(pTestCtrlMsg);
    for (size_t i = 0; i < count; ++i) {
        if (word_len == 4)
            put_le32(body + offsets[i], get_be32(body + offsets[i]));
        else
            put_le16(body + offsets[i], get_be16(body + offsets[i]));
    }
    forward_test_ctrl_msg(DRV_COMM);
}

void forward_ip_tv_info() { forward_to_controller_le(&INFO_WORD, 1, 4); }

void forward_ip_tv_stream_info() { forward_to_controller_le(STREAM_INFO_WORDS, 4, 2); }

void player_exit_rcvd()
{
    if (!program_exit_taken())
        return;
    stop_test_timer();
    close_snd_msg_queue_np(EXT_IP_TV_PROCESS);
    finish_test(pTestCtrlData->result_code);
}

void zap_time_rcvd()
{
    if (body_holds(ZAP_TIME_LEN))
        msg_ip_tv_zap_time_rcvd();
}

void statistics_taken()
{
    msg_ip_tv_statistics_rcvd();
    send_ip_tv_report_msgs();
}

void final_stats_rcvd()
{
    start_test_timer(TIMER_KIND_GRACE, GRACE_S);
    pTestCtrlData->state = IP_TV_ENDING;
    send_ip_tv_final_msgs();
}

// Before the first report the player is not told to stop: the stop takes
// effect through the ending state, at the next report or by the timer.
void test_stop_rcvd()
{
    pTestCtrlData->result_code = RESULT_KORVA_STOP;
    if (ip_tv().statistics_received) {
        stop_test_timer();
        await_player_end();
        send_msg_ip_tv_stop();
        return;
    }
    pTestCtrlData->state = IP_TV_ENDING;
    if (!pTestCtrlData->timer_running)
        start_test_timer(TIMER_KIND_GRACE, GRACE_S);
}

// The messages that every state takes alike.
bool common_msg_rcvd()
{
    switch (msg_type(pTestCtrlMsg)) {
    case MSG_TEST_PROGRAM_STARTED:
        msg_child_pid_rcvd();
        return true;
    case MSG_TEST_PROGRAM_ENDED:
        player_exit_rcvd();
        return true;
    case MSG_IPTV_ZAP_TIME:
        zap_time_rcvd();
        return true;
    default:
        return false;
    }
}

} // namespace

void force_igmp_version(uint8_t version)
{
    // Written straight into the file; the result is not looked at.
    std::string path = board_path("/proc/sys/net/ipv4/conf/all/force_igmp_version");
    int fd = open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0)
        return;
    char text[8];
    int len = snprintf(text, sizeof text, "%d\n", version);
    ssize_t written = write(fd, text, size_t(len));
    (void)written;
    close(fd);
}

// The player may have ended: the message is then dropped, never a reason
// for test_ctrl to block or end.
void send_msg_to_player(uint16_t type, const uint8_t* body, uint16_t len)
{
    tMsg* msg = create_msg(type, len < PLAYER_MSG_LEN ? PLAYER_MSG_LEN : len);
    set_msg_tctrl(msg, pTestCtrlData->address);
    if (body != nullptr)
        memcpy(msg_body(msg), body, len);
    send_to_outside_program(EXT_IP_TV_PROCESS, &msg);
}

void send_msg_ip_tv_stop() { send_msg_to_player(MSG_IPTV_STOP, nullptr, 0); }

void start_ip_tv_test()
{
    test_ctrl_data* data = pTestCtrlData;
    data->family.ip_tv = {};
    ip_tv().minimum_rated_value = 0xFFFF;
    if (!check_ip_tv_config()) {
        data->ok = 0;
        finish_test(data->result_code);
        return;
    }
    force_igmp_version(par()[PAR_IGMP_VERSION]);
    data->result_code = RESULT_NO_IPTV_ERROR;
    data->state = IP_TV_RUNNING;
    start_test_timer(TIMER_KIND_IP_TV_START, PLAYER_START_S);
    start_ip_tv_ctrl_process();
}

void state_ip_tv_running()
{
    if (common_msg_rcvd())
        return;
    switch (msg_type(pTestCtrlMsg)) {
    case MSG_IPTV_INFO:
        forward_ip_tv_info();
        break;
    case MSG_IPTV_STREAM_INFO:
        forward_ip_tv_stream_info();
        break;
    case MSG_IPTV_FINAL_STATS:
        stop_test_timer();
        final_stats_rcvd();
        break;
    case MSG_IPTV_STATISTICS:
        if (!body_holds(STATISTICS_MIN_LEN))
            break;
        ip_tv().statistics_received = 1;
        statistics_taken();
        break;
    case MSG_IPTV_READY:
        msg_ip_tv_ready_rcvd();
        break;
    case MSG_TEST_STOP:
        test_stop_rcvd();
        break;
    case MSG_TEXT_COMMAND:
        if (is_text_command("TC-test-stop")) {
            pTestCtrlData->result_code = RESULT_KORVA_STOP;
            stop_test_timer();
            stop_ip_tv();
        }
        break;
    case MSG_TIMER_EXPIRED:
        if (is_test_timer_msg())
            stop_ip_tv();
        break;
    default:
        break;
    }
}

// A report after the final counters is not stored; one before them is the
// player still running, so it is told to stop.
void state_ip_tv_ending()
{
    if (common_msg_rcvd())
        return;
    switch (msg_type(pTestCtrlMsg)) {
    case MSG_IPTV_FINAL_STATS:
        ip_tv().final_flag = 1;
        final_stats_rcvd();
        break;
    case MSG_IPTV_STATISTICS:
        if (ip_tv().final_flag || !body_holds(STATISTICS_MIN_LEN))
            break;
        ip_tv().statistics_received = 1;
        stop_test_timer();
        start_test_timer(TIMER_KIND_GRACE, GRACE_S);
        send_msg_ip_tv_stop();
        statistics_taken();
        break;
    case MSG_IPTV_READY:
        msg_ip_tv_ready_rcvd();
        break;
    case MSG_TIMER_EXPIRED:
        if (is_test_timer_msg())
            kill_ip_tv();
        break;
    default:
        break;
    }
}

void state_ip_tv_killing()
{
    switch (msg_type(pTestCtrlMsg)) {
    case MSG_TEST_PROGRAM_STARTED:
        if (msg_child_pid_rcvd())
            stop_ip_tv();
        break;
    case MSG_IPTV_FINAL_STATS:
        final_stats_rcvd();
        break;
    case MSG_IPTV_STATISTICS:
        if (body_holds(STATISTICS_MIN_LEN))
            statistics_taken();
        break;
    case MSG_TIMER_EXPIRED:
        if (is_test_timer_msg())
            kill_watchdog_expired(ip_tv_program);
        break;
    default:
        common_msg_rcvd();
        break;
    }
}
