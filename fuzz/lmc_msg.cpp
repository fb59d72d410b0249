// line_mode_ctrl's two records, the OAM-loopback bridge, the VoIP lines and
// the remote display: any sequence of the messages the task takes (the
// configurations 5 and 130, the deactivation 6, the programs' started and
// ended reports, pppd's log lines 52 and 53 and its other reports, the
// capture task's and xdsl_ctrl's answers, the VoIP line's 91, 92 and 128,
// the display's 120, timer expiries 232 of its kept requests, and any other
// type), with any tCtrl and any body, and the LC- text commands (41) with
// their words, taken through the task's own loop (serve_line_mode_ctrl). Every input starts with
// both records idle and no bridge.
//
// No process is started per input: the target plays the supervisor
// (start_supervisor_hook) and the short commands the steps wait for
// (run_command, ended with status 0). A start gets the target's own pid as
// its supervisor's, which is no child of the task, so every end report
// counts as the supervisor's own and a supervisor looked for is always gone.
// The program is one child of the target that ignores SIGTERM; a step may
// write its pid into the body, or into a text command's word, so that a
// started report or a DHCP client's command names the real program and the
// stop signals reach it. The target plays slot 0 too: it keeps the timer
// requests, and a step may send the expiry of one of them.
//
// What is sound: the programs started are the line modes', the VoIP line's
// and the display's, each by its name; the commands waited for are linkknob,
// atmarp, ip and vnc_if; every message to drv_comm fits a frame to the
// controller.
//
// Input: steps until the input ends, each
//   [0] selector: a type of TYPES, another type (u16 LE follows), a text
//       command, or the expiry of a kept timer request ([1] which, counted
//       from the newest)
//   a message: [1..3] tCtrl, [4..5] body length (LE, 0 to 398), [6] offset
//       of the program's pid in the body (none when past its end), the body
//   a text command: [1] command (LC_COMMANDS, or the last: a word of the
//       input), [2] line-mode id, [3] number of further words (0 to 8),
//       then each word: [0] kind (0: the program's pid, 1: an address from
//       the next 4 bytes, 2: the next byte in decimal, else that many bytes
//       of text less 3, at most 24)
#include "fuzz_kit.h"
#include "records/lmc_records.h"
#include "remote_display/remote_display.h"
#include "task_target.h"

#include "msg_types.h"
#include "processes.h"
#include "run_command.h"
#include "supervisor.h"
#include "text_command.h"

#include <algorithm>
#include <csignal>
#include <cstring>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr uint16_t TYPES[] = {
    MSG_LINE_CONFIG,         MSG_LINE_CONFIG_EXT,       MSG_LINE_DEACTIVATE,      MSG_TIMER_EXPIRED,
    MSG_BR2684_STARTED,      MSG_BR2684_ENDED,          MSG_ATMARPD_STARTED,      MSG_ATMARPD_ENDED,
    MSG_INIT_IF_STARTED,     MSG_INIT_IF_ENDED,         MSG_IPMASQ_STARTED,       MSG_IPMASQ_ENDED,
    MSG_WAN_IP_ALIAS_STARTED, MSG_WAN_IP_ALIAS_ENDED,   MSG_RENEW_GW_STARTED,     MSG_RENEW_GW_ENDED,
    MSG_DHCPC_STARTED,       MSG_DHCPC_ENDED,           MSG_DHCPD_STARTED,        MSG_DHCPD_ENDED,
    MSG_PPPD_STARTED,        MSG_PPPD_ENDED,            MSG_CLEAR_STAT_STARTED,   MSG_CLEAR_STAT_ENDED,
    MSG_DNSPROXY_STARTED,    MSG_DNSPROXY_ENDED,        MSG_IGMPPROXY_STARTED,    MSG_IGMPPROXY_ENDED,
    MSG_PPPD_LOG,            MSG_PPPOE_LOG,             MSG_PPPD_EVENT,           MSG_PPPD_INFO,
    MSG_PPPD_EXIT,           MSG_PPP_IP_UP,             MSG_PPP_IP_DOWN,          MSG_DHCP_LEASE,
    MSG_DHCP_CLIENT_GONE,    MSG_CAPTURE_STARTED,       MSG_CAPTURE_ENDED,        MSG_CAPTURE_STATUS,
    MSG_MDI_START,           MSG_MDI_STOP,              MSG_TEST_STOP,            MSG_XDSL_STATUS,
    MSG_XDSL_CTRL_READY,     MSG_XDSL_STAT_RESET,       MSG_XDSL_STAT_STOPPED,    MSG_ATM_LINK_STATUS,
    MSG_VOIP_LINE_CONFIG,    MSG_VOIP_LINE_ACTIVATE,    MSG_VOIP_LINE_DEACTIVATE, MSG_VOIP_DIAL,
    MSG_VOIP_CALL_RELAY,     MSG_VOIP_RELAY_A,          MSG_VOIP_RELAY_B,         MSG_VOIP_REGISTERED,
    MSG_VOIP_REGISTRATION,   MSG_VOIP_STATUS,           MSG_VOIP_EVENT,           MSG_STUN_RESULT,
    MSG_VOIP_DIALPLAN_UPDATED, MSG_INS_VINETIC_STARTED, MSG_INS_VINETIC_ENDED,    MSG_RM_VINETIC_STARTED,
    MSG_RM_VINETIC_ENDED,    MSG_STUN_CLIENT_STARTED,   MSG_STUN_CLIENT_ENDED,    MSG_VOIP_LINE_STARTED,
    MSG_VOIP_LINE_ENDED,     MSG_REMOTE_DISPLAY_CONFIG, MSG_REMOTE_DISPLAY_STARTED, MSG_REMOTE_DISPLAY_READY,
    MSG_REMOTE_DISPLAY_ENDED, MSG_REMOTE_DISPLAY_STOP,  MSG_SSH_SERVER_STARTED,   MSG_SSH_SERVER_ENDED,
    MSG_DISPLAY_RELAY_A,     MSG_DISPLAY_RELAY_B,       MSG_DISPLAY_SERVER_REPORT, MSG_DISPLAY_BITMAP_START,
    MSG_DISPLAY_BITMAP_SEGMENT, MSG_DATE_TIME,
};
constexpr uint8_t NOF_TYPES = sizeof TYPES / sizeof TYPES[0];
constexpr uint8_t SELECT_OTHER_TYPE = NOF_TYPES;
constexpr uint8_t SELECT_TEXT = NOF_TYPES + 1;
constexpr uint8_t SELECT_EXPIRY = NOF_TYPES + 2;
constexpr uint8_t NOF_SELECTORS = NOF_TYPES + 3;

const char* const LC_COMMANDS[] = {
    "LC-line-activate", "LC-line-deactivate", "LC-voip-line-activate", "LC-voip-line-deactivate",
    "LC-pppd-ip-up",    "LC-pppd-ip-down",    "LC-dhcp-bound",         "LC-dhcp-renew",
    "LC-dhcp-nak",      "LC-dhcp-deconfig",
};
constexpr uint8_t NOF_LC_COMMANDS = sizeof LC_COMMANDS / sizeof LC_COMMANDS[0];
constexpr uint8_t MAX_FURTHER_WORDS = TEXT_CMD_MAX_WORDS - 2;

enum : uint8_t {
    WORD_PID = 0,
    WORD_ADDRESS = 1,
    WORD_NUMBER = 2,
    WORD_TEXT = 3, // and above: that many bytes of text less 3
};

const char* const PROGRAMS[] = {
    "brctl2684", "atmarpd", "init_if", "ipmasq",   "wan_ip_alias", "renew_gw", "udhcpc",
    "udhcpd",    "pppd",    "pptp",    "clear_dev_stat", "dnsproxy", "igmpproxy", "dropbear",
    "tolp",      "ins.voip", "rm.voip", "natprobe", "asterisk",
};
const char* const COMMANDS[] = {"linkknob", "atmarp", "ip", "vnc_if"};

template <size_t N> bool named_in(const char* const (&names)[N], const char* name)
{
    return std::any_of(names, names + N, [name](const char* known) { return strcmp(known, name) == 0; });
}

pid_t play_supervisor(const tSupervision& supervision, const std::vector<std::string>& argv)
{
    if (supervision.owner != LINE_MODE_CTRL || argv.empty() || !named_in(PROGRAMS, argv[0].c_str()))
        fuzz::fail("a program is started that is not one of the line modes' programs");
    return getpid();
}

struct Task : fuzz::PlayedTask {
    Task() : PlayedTask(LINE_MODE_CTRL, play_supervisor, {SIGTERM}) {}

    // Both records idle, no bridge, no display, no timer: line_mode_ctrl as
    // it starts.
    void reset()
    {
        release_msg(&pLmcMsg);
        lmc_init();
        tVncServer = tVncServerData{};
        clean_up();
    }

    void serve()
    {
        while (serve_line_mode_ctrl(0)) {
        }
    }
};

std::string text_word(const Task& task, fuzz::InputReader& in)
{
    uint8_t kind = in.byte();
    switch (kind) {
    case WORD_PID:
        return std::to_string(task.program);
    case WORD_ADDRESS: {
        uint8_t a = in.byte(), b = in.byte(), c = in.byte(), d = in.byte();
        return std::to_string(a) + "." + std::to_string(b) + "." + std::to_string(c) + "." + std::to_string(d);
    }
    case WORD_NUMBER:
        return std::to_string(in.byte());
    default: {
        kit::Bytes text = in.bytes(std::min<size_t>(kind - WORD_TEXT, TEXT_CMD_WORD_MAX));
        return std::string(text.begin(), text.end());
    }
    }
}

// A text command 41 as msginject writes it: the word count, then the words
// in their zero-padded slots.
kit::Bytes text_command(const Task& task, fuzz::InputReader& in)
{
    std::vector<std::string> words;
    uint8_t command = uint8_t(in.byte() % (NOF_LC_COMMANDS + 1));
    uint8_t line_mode_id = in.byte();
    size_t further = in.byte() % (MAX_FURTHER_WORDS + 1);
    words.push_back(command < NOF_LC_COMMANDS ? LC_COMMANDS[command] : text_word(task, in));
    words.push_back(std::to_string(line_mode_id));
    for (size_t i = 0; i < further; ++i)
        words.push_back(text_word(task, in));
    kit::Bytes body(TEXT_CMD_BODY_LEN, 0);
    body[0] = uint8_t(words.size());
    for (size_t i = 0; i < words.size(); ++i)
        std::copy_n(words[i].begin(), std::min<size_t>(words[i].size(), TEXT_CMD_WORD_MAX),
                    body.begin() + 1 + long(i) * TEXT_CMD_WORD_SLOT);
    return body;
}

// One message into line_mode_ctrl's queue, as a sender writes it; false
// when the step has none (an expiry while no timer request is kept).
bool write_step(Task& task, fuzz::InputReader& in)
{
    uint8_t selector = uint8_t(in.byte() % NOF_SELECTORS);
    if (selector == SELECT_EXPIRY)
        return task.timers.send_expiry(in.byte());
    if (selector == SELECT_TEXT) {
        kit::write_to_slot(LINE_MODE_CTRL, kit::encode(MSG_TEXT_COMMAND, text_command(task, in), 0, 0, 0));
        return true;
    }
    uint16_t type = selector == SELECT_OTHER_TYPE ? in.le16() : TYPES[selector];
    fuzz::write_message_step(LINE_MODE_CTRL, type, in, task.program);
    return true;
}

} // namespace

// In place of the system's: the short commands of the steps are not run.
int run_command(const char* const* argv, const char*)
{
    if (argv[0] == nullptr || !named_in(COMMANDS, argv[0]))
        fuzz::fail("a command is run that is not one of the line modes' commands");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Task task;
    return fuzz::play_input(task, data, size, write_step);
}
