// test_ctrl's intake and the states of its records: any sequence of the
// messages it takes (starts 9 and 129 with any parameter area, stops 10,
// text commands 41, test id requests 107, the programs' reports 19, 20, 21,
// 47, 22, 46 and 51, the supervision's started 81 and ended 82, timer
// expiries 232, its own 64, 68, 91, 183 and 184, the MDI results 171 and
// resets 174, and any other type), with any tCtrl and any body, taken
// through the task's own loop (serve_test_ctrl). Every input starts with no
// record.
//
// No process is started per input: the target plays the supervisor
// (start_supervisor_hook). A start gets the target's own pid as its
// supervisor's, which is no child of the task, so the task never waits for
// it and finds it gone when the kill watchdog expires. The program is one
// child of the target that ignores the stop signals; a step may write its pid
// into the body, so that 81 names the test's real program and the stop
// signals reach it. The target plays slot 0 too: it keeps the timer requests,
// and a step may send the expiry of one of them.
//
// What is sound: every message to drv_comm fits a frame to the controller;
// the program started is ping or traceroute with its host as an operand,
// never as an option, axel with its URL first, cmdftp with its seven
// arguments, betaftpd without any, korva_ethmon with its eleven, the
// address inside its -a argument, or vlc with its twelve (the stream
// address last, never an option) or, for a channel scan, its five. The
// transfer programs' reports (29, 48, 49) come as other types.
//
// Input: steps until the input ends, each
//   [0] selector: a type of TYPES, another type (u16 LE follows), or the
//       expiry of a kept timer request ([1] which, counted from the newest)
//   [1..3] tCtrl, [4..5] body length (LE, 0 to 398), [6] offset of the
//       program's pid in the body (none when past its end), the body
#include "fuzz_kit.h"
#include "task_target.h"
#include "test_ctrl.h"
#include "test_ctrl_records.h"
#include "test_ctrl_text.h"

#include "board_path.h"
#include "byte_order.h"
#include "msg_types.h"
#include "processes.h"
#include "supervisor.h"

#include <csignal>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr uint16_t TYPES[] = {
    MSG_TEST_START,         MSG_TEST_START_EXT,       MSG_TEST_STOP,     MSG_TEXT_COMMAND,  MSG_TEST_ID_REQ,
    MSG_PING_TIMEOUT,       MSG_PING_REPLY,           MSG_PING_END,      MSG_PING_ABORTED,  MSG_TRACEROUTE_HOP,
    MSG_TRACEROUTE_END,     MSG_TRACEROUTE_TARGET,    MSG_TEST_PROGRAM_STARTED, MSG_TEST_PROGRAM_ENDED,
    MSG_TIMER_EXPIRED,      MSG_VOIP_LINE_CONFIG,     MSG_ETH_IF_UP,     MSG_ETH_IF_DOWN,   MSG_VOIP_RELAY_A,
    MSG_VOIP_RELAY_B,       MSG_MDI_RESULT,           MSG_MDI_RESET,
};

bool sound_transfer_argv(const std::vector<std::string>& argv)
{
    // axel URL -x N -y N -nN -b32768; cmdftp LINE TEST SERVER FILE SIZE USER PASSWORD; betaftpd;
    // the DMT sweep ROOT/usr/appl/vinax/tonescan 7 7
    if (argv[0] == "axel")
        return argv.size() == 8 && (argv[1].rfind("http://", 0) == 0 || argv[1].rfind("ftp://", 0) == 0);
    if (argv[0] == "cmdftp")
        return argv.size() == 8;
    if (argv[0] == "korva_ethmon")
        return argv.size() == 12 && argv[3].rfind("-a", 0) == 0;
    if (argv[0] == "vlc")
        return (argv.size() == 13 && !argv[12].empty() && argv[12][0] != '-') ||
               (argv.size() == 6 && argv[1] == "--rc-fake-tty");
    if (argv[0] == board_path("/usr/appl/vinax/tonescan"))
        return argv.size() == 3 && argv[1] == "7" && argv[2] == "7";
    return argv[0] == "betaftpd" && argv.size() == 1;
}

bool sound_argv(const std::vector<std::string>& argv)
{
    // ping HOST ...; traceroute -m N -q N -w T -I HOST ...
    size_t host = argv.empty() ? 0 : argv[0] == "ping" ? 1 : argv[0] == "traceroute" ? 8 : 0;
    if (host == 0)
        return !argv.empty() && sound_transfer_argv(argv);
    return argv.size() > host && !argv[host].empty() && argv[host][0] != '-';
}

pid_t play_supervisor(const tSupervision& supervision, const std::vector<std::string>& argv)
{
    if (supervision.owner != TEST_CTRL || !sound_argv(argv))
        fuzz::fail("a test program is started that is not one of the tests' programs with its arguments in place");
    return getpid();
}

struct Task : fuzz::PlayedTask {
    Task() : PlayedTask(TEST_CTRL, play_supervisor, {SIGINT, SIGTERM, SIGQUIT}) {}

    // No record, no message, no timer: test_ctrl as it starts.
    void reset()
    {
        for (tTestLine& line : a1tTestLine)
            for (test_ctrl_data*& data : line.a1pTest) {
                free(data);
                data = nullptr;
            }
        release_msg(&pTestCtrlMsg);
        pTestCtrlData = nullptr;
        init_test_ctrl();
        clean_up();
    }

    void serve()
    {
        while (serve_test_ctrl(0)) {
        }
    }
};

// One message into test_ctrl's queue, as a sender writes it.
bool write_step(Task& task, fuzz::InputReader& in) { return task.write_message(in, TYPES); }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Task task;
    return fuzz::play_input(task, data, size, write_step);
}
