// The IP-TV channel scan (type 17): the player gets the channel list, then
// zaps through it; each channel's zap time, or its dwell running out, goes
// to the controller, and at the end the zap times' minimum, maximum and mean.
#include "test_ctrl_programs.h"
#include "test_ctrl_records.h"
#include "test_ctrl_states.h"
#include "test_ctrl_text.h"
#include "test_ctrl_timer.h"

#include "byte_order.h"
#include "msg_types.h"
#include "processes.h"
#include "result_codes.h"
#include "supervisor.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>

namespace {

// Parameter offsets (start message body offset - 1).
enum : uint16_t {
    // The count comes from the start message, so it must pass check_ip_tv_scan_config() before
    // channel() is used with it.
    PAR_CHANNEL_COUNT = 0,
    PAR_IGMP_VERSION = 1,
    PAR_DWELL_S = 2,
    PAR_CHANNELS = 3,
};
// A channel: its number, group address (last octet first), port (little-endian).
constexpr uint16_t CHANNEL_LEN = 7;
constexpr uint16_t CHANNEL_ADDRESS = 1;
constexpr uint16_t CHANNEL_PORT = 5;
// As many channels as the parameter area holds.
constexpr uint8_t MAX_CHANNELS = (TEST_PARAMETERS_LEN - PAR_CHANNELS) / CHANNEL_LEN;

constexpr uint32_t PLAYER_START_S = 30;
// The first channel has its own time instead of the dwell, which is why a list of one may have a
// dwell of 0.
constexpr uint32_t FIRST_CHANNEL_S = 5;
constexpr uint32_t GRACE_S = 3;
constexpr uint16_t CHANNEL_MSG_LEN = 80;
constexpr uint16_t ZAP_TIME = 2;
// Covers the two bytes at offset 2 only; the scan reads no valid byte, a time of 0 being its sign
// for no answer.
constexpr size_t ZAP_TIME_LEN = 4;

const tTestProgram ip_tv_scan_program = {
    .ctrl_function = "start_ip_tv_scan_ctrl_process",
    .supervisor_function = "ip_tv_scan_ctrl_process",
    .program_function = "start_ip_tv_scan_process",
    .stop_signal = SIGKILL,
    .kill_watchdog_s = 10,
    .ending_state = IP_TV_SCAN_ENDING,
    .killing_state = IP_TV_SCAN_KILLING,
    .cant_kill_text = "Can't kill IP-TV SCAN!",
    .keep_output = 0,
};

tIpTvScanArea& scan() { return pTestCtrlData->family.ip_tv_scan; }
const uint8_t* par() { return pTestCtrlData->parameters; }
uint8_t channel_count() { return par()[PAR_CHANNEL_COUNT]; }
// Channel 2 starts at 3 + 7 * 2 = 17. The index is counted from 0 and is not checked here.
const uint8_t* channel(uint8_t i) { return par() + PAR_CHANNELS + CHANNEL_LEN * i; }

// A list longer than the parameter area would be read past its end, and a
// dwell of 0 s is no time the timer service runs: both are refused.
bool check_ip_tv_scan_config()
{
    uint8_t count = channel_count();
    // The dwell matters only from the second channel on, so it may be 0 for a list of one.
    bool ok = count != 0 && count <= MAX_CHANNELS && (count == 1 || par()[PAR_DWELL_S] != 0);
    // The loop runs only if the count has passed, so it stays inside the parameters, and it stops
    // at the first channel lacking an address or port.
    for (uint8_t i = 0; ok && i < count; ++i)
        ok = memcmp(channel(i) + CHANNEL_ADDRESS, tNoIpAddrNumb, 4) != 0 && get_le16(channel(i) + CHANNEL_PORT) != 0;
    if (!ok)
        pTestCtrlData->result_code = RESULT_IPTV_SCAN_CONFIG_ERROR;
    return ok;
}

// No stream address is passed; the channels follow as messages once the player reports ready.
void start_ip_tv_scan_ctrl_process()
{
    const test_ctrl_data* data = pTestCtrlData;
    start_test_program(ip_tv_scan_program, {"vlc", "--rc-fake-tty", "--linemodeid",
                                            std::to_string(line_mode_id_of(data)), "--testid",
                                            std::to_string(test_id_of(data))});
}

// The channel timer is separate from the test timer, which guards the player's start and end. Its
// id holds the kind above bit 16, the line mode id from bit 8 and the test id below: line mode 2
// and test 6 give 0x0206 in the lower half.
void start_channel_timer(uint32_t seconds)
{
    tIpTvScanArea& s = scan();
    s.channel_timer.user_id = uint32_t(TIMER_KIND_IP_TV_CHANNEL) << 16 |
                              uint32_t(line_mode_id_of(pTestCtrlData)) << 8 | test_id_of(pTestCtrlData);
    start_timer(&s.channel_timer, seconds);
    s.channel_timer_running = 1;
}

void stop_channel_timer()
{
    if (!scan().channel_timer_running)
        return;
    stop_timer(&scan().channel_timer);
    scan().channel_timer_running = 0;
}

// A match also clears the running flag, so ask once per message. An expiry still queued when the
// timer was stopped finds the flag at 0 and is refused.
bool is_channel_timer_msg()
{
    tIpTvScanArea& s = scan();
    if (!s.channel_timer_running || msg_body_len(pTestCtrlMsg) < TIMER_ID_LEN ||
        !same_timer_id(get_timer_id(msg_body(pTestCtrlMsg)), s.channel_timer))
        return false;
    s.channel_timer_running = 0;
    return true;
}

// The timers run whether or not the pid is known yet, so that a player
// whose pid never comes still ends the test.
void stop_ip_tv_scan()
{
    test_ctrl_data* data = pTestCtrlData;
    // A pid of 0 means the player has not been reported yet, and there is nothing to signal. If it
    // outlasts the grace time, the ending state goes on to kill it.
    if (data->program_pid != 0)
        signal_supervised_program(data->supervisor_pid, data->program_pid, SIGQUIT);
    start_test_timer(TIMER_KIND_GRACE, GRACE_S);
    data->state = IP_TV_SCAN_ENDING;
}

void kill_ip_tv_scan() { stop_test_program(ip_tv_scan_program); }

tMsg* controller_msg(uint16_t type, uint16_t len)
{
    tMsg* msg = create_msg(type, len);
    set_msg_tctrl(msg, pTestCtrlData->address);
    return msg;
}

void send_msg_channel(uint8_t i)
{
    // The whole zeroed buffer is sent, so the bytes after the text are 0.
    uint8_t body[CHANNEL_MSG_LEN] = {};
    char address[16];
    ip_addr_numb_to_str(address, channel(i) + CHANNEL_ADDRESS);
    snprintf(reinterpret_cast<char*>(body), sizeof body, "udp:@%s:%d", address,
             get_le16(channel(i) + CHANNEL_PORT));
    send_msg_to_player(MSG_IPTV_CHANNEL, body, sizeof body);
}

// The start timer ends here and the channel timer takes over. The full list must reach the player
// before the play message, since later steps only say "next" and name no channel.
void msg_ip_tv_scan_ready_rcvd()
{
    stop_test_timer();
    tMsg* started = controller_msg(MSG_IPTV_SCAN_STARTED, 1);
    snd_msg_np(DRV_COMM, &started, 1);
    for (uint8_t i = 0; i < channel_count(); ++i)
        send_msg_channel(i);
    send_msg_to_player(MSG_IPTV_PLAY, nullptr, 0);
    tIpTvScanArea& s = scan();
    // Counted from 1, so that 0 can mean the player is not ready.
    s.channel_index = 1;
    // Starts at the top so that the first zap time becomes the minimum.
    s.minimum_zap_time = 0xFFFF;
    s.maximum_zap_time = 0;
    s.mean_zap_time = 0;
    s.zap_count = 0;
    start_channel_timer(FIRST_CHANNEL_S);
}

void send_msg_channel_zap_result(uint16_t zap_time)
{
    tIpTvScanArea& s = scan();
    tMsg* msg = controller_msg(MSG_IPTV_ZAP_RESULT, 4);
    uint8_t* b = msg_body(msg);
    // The controller gets the channel's own number from the list, not its position.
    b[0] = channel(uint8_t(s.channel_index - 1))[0];
    b[1] = zap_time != 0;
    put_le16(b + 2, zap_time);
    snd_msg_np(DRV_COMM, &msg, 1);
    // A channel that did not answer is reported but kept out of the figures, or it would pull the
    // minimum and mean towards 0.
    if (zap_time == 0)
        return;
    s.zap_count += 1;
    // The count already includes this time: a mean of 300 over one channel and a new 600 give (300
    // * 1 + 600) / 2 = 450.
    s.mean_zap_time = uint16_t((uint32_t(s.mean_zap_time) * (s.zap_count - 1) + zap_time) / s.zap_count);
    s.maximum_zap_time = std::max(s.maximum_zap_time, zap_time);
    s.minimum_zap_time = std::min(s.minimum_zap_time, zap_time);
}

void send_msg_next_channel()
{
    // Each further channel gets a fresh dwell, so a slow one does not shorten the next.
    start_channel_timer(par()[PAR_DWELL_S]);
    send_msg_to_player(MSG_IPTV_NEXT_CHANNEL, nullptr, 0);
}

// Fields after the valid byte stay 0 when no channel answered.
void send_msg_ip_tv_scan_result()
{
    const tIpTvScanArea& s = scan();
    tMsg* msg = controller_msg(MSG_IPTV_SCAN_RESULT, 7);
    uint8_t* b = msg_body(msg);
    b[0] = s.zap_count != 0;
    if (s.zap_count != 0) {
        put_le16(b + 1, s.minimum_zap_time);
        put_le16(b + 3, s.maximum_zap_time);
        put_le16(b + 5, s.mean_zap_time);
    }
    snd_msg_np(DRV_COMM, &msg, 1);
}

// Until the player is ready there is no current channel: a zap time or a
// channel timer then is not taken.
void channel_step(uint16_t zap_time)
{
    // Closes the current channel and moves on. With three channels the index goes 1, 2, 3, and the
    // third step ends the scan instead of asking for another.
    test_ctrl_data* data = pTestCtrlData;
    tIpTvScanArea& s = scan();
    if (s.channel_index == 0)
        return;
    send_msg_channel_zap_result(zap_time);
    if (s.channel_index < channel_count()) {
        s.channel_index += 1;
        send_msg_next_channel();
        return;
    }
    // The scan counts as a success once the list is through, even if no channel answered. The test
    // itself finishes only when the player has exited, with the grace timer set in case it does
    // not.
    start_test_timer(TIMER_KIND_GRACE, GRACE_S);
    data->ok = 1;
    data->state = IP_TV_SCAN_ENDING;
    data->result_code = RESULT_NONE;
    send_msg_ip_tv_stop();
}

void zap_time_rcvd()
{
    if (scan().channel_index == 0 || !body_holds(ZAP_TIME_LEN))
        return;
    // Stopped before the step, which may start it again for the next channel; stopping it
    // afterwards would leave that channel without a limit.
    stop_channel_timer();
    channel_step(get_be16(msg_body(pTestCtrlMsg) + ZAP_TIME));
}

void player_exit_rcvd(bool with_result)
{
    // An end message that is not taken must change nothing, so this comes before the timers are
    // touched.
    if (!program_exit_taken())
        return;
    stop_test_timer();
    stop_channel_timer();
    // Sent before finish_test(), while the scan's figures and the test's address are still in the
    // record.
    if (with_result)
        send_msg_ip_tv_scan_result();
    close_snd_msg_queue_np(EXT_IP_TV_PROCESS);
    finish_test(pTestCtrlData->result_code);
}

// Asks the player to stop by message, where the text command goes through stop_ip_tv_scan() and
// its signal. Both lead to the ending state under the grace timer.
void stop_rcvd()
{
    pTestCtrlData->result_code = RESULT_KORVA_STOP;
    stop_test_timer();
    stop_channel_timer();
    start_test_timer(TIMER_KIND_GRACE, GRACE_S);
    pTestCtrlData->state = IP_TV_SCAN_ENDING;
    send_msg_ip_tv_stop();
}

} // namespace

void start_ip_tv_scan_test()
{
    test_ctrl_data* data = pTestCtrlData;
    // Clears the channel index and the timer flag, so no step or expiry is taken before the player
    // is ready.
    data->family.ip_tv_scan = {};
    if (!check_ip_tv_scan_config()) {
        data->ok = 0;
        // Nothing has been started yet, so the test can finish at once without an exit to wait
        // for.
        finish_test(data->result_code);
        return;
    }
    force_igmp_version(par()[PAR_IGMP_VERSION]);
    data->result_code = RESULT_NO_IPTV_ERROR;
    data->state = IP_TV_SCAN_RUNNING;
    start_test_timer(TIMER_KIND_IP_TV_START, PLAYER_START_S);
    start_ip_tv_scan_ctrl_process();
}

void state_ip_tv_scan_running()
{
    switch (msg_type(pTestCtrlMsg)) {
    case MSG_TEST_PROGRAM_STARTED:
        msg_child_pid_rcvd();
        break;
    case MSG_TEST_PROGRAM_ENDED:
        player_exit_rcvd(true);
        break;
    case MSG_IPTV_READY:
        msg_ip_tv_scan_ready_rcvd();
        break;
    case MSG_IPTV_ZAP_TIME:
        zap_time_rcvd();
        break;
    case MSG_TIMER_EXPIRED:
        // The channel timer is asked first: its expiry is a step with no zap time. The test timer
        // running in this state is the start timer, so its expiry means the player never became
        // ready.
        if (is_channel_timer_msg())
            channel_step(0);
        else if (is_test_timer_msg())
            stop_ip_tv_scan();
        break;
    case MSG_TEST_STOP:
        stop_rcvd();
        break;
    case MSG_TEXT_COMMAND:
        if (is_text_command("TC-test-stop")) {
            pTestCtrlData->result_code = RESULT_KORVA_STOP;
            stop_test_timer();
            stop_channel_timer();
            stop_ip_tv_scan();
        }
        break;
    default:
        break;
    }
}

// Waits for the player's exit. Zap times, a late ready and further stops are ignored, so the
// result code already set is kept.
void state_ip_tv_scan_ending()
{
    switch (msg_type(pTestCtrlMsg)) {
    case MSG_TEST_PROGRAM_STARTED:
        msg_child_pid_rcvd();
        break;
    case MSG_TEST_PROGRAM_ENDED:
        player_exit_rcvd(true);
        break;
    case MSG_TIMER_EXPIRED:
        if (is_test_timer_msg())
            kill_ip_tv_scan();
        break;
    default:
        break;
    }
}

void state_ip_tv_scan_killing()
{
    switch (msg_type(pTestCtrlMsg)) {
    case MSG_TEST_PROGRAM_STARTED:
        // A pid that arrives this late lets the player be signalled after all: the test goes back
        // to the ending state with a new grace time, and is killed again if that runs out.
        if (msg_child_pid_rcvd())
            stop_ip_tv_scan();
        break;
    case MSG_TEST_PROGRAM_ENDED:
        // After a kill the test finishes without the scan's figures.
        player_exit_rcvd(false);
        break;
    case MSG_TIMER_EXPIRED:
        if (is_test_timer_msg())
            kill_watchdog_expired(ip_tv_scan_program);
        break;
    default:
        break;
    }
}
