// modemd's messages: any sequence of the messages it takes (xdsl_ctrl's
// requests 251, the statistics start 258, reset 261 and request 262, the
// expiry 232 of its poll timer, and any other type), with any tCtrl and any
// body, taken through its own loop (serve_modemd), and the DSL daemon's
// answers to every command that an open, the poll cycle and a close send.
// Every input starts with modemd idle and no daemon running.
//
// The daemon is played by the target. modemd starts it as it does on the
// board, a child forked by modemd itself, but the target's execv makes that
// child the daemon in place of a program: as the PC's stand-in dslsim, it
// creates the command and answer pipes and answers each command line with
// the stand-in's scripted answer (dslsim_answers.h), or as the input's next
// answer says: a text of its own, no answer at all, an answer longer than
// the pipe client takes, or the daemon's end without an answer, its pipes
// left behind. The answers live in memory shared with the child, so that a
// step may add one while a daemon runs. The driver scripts and jumperd are
// not run (the target's run_command). The waits of the daemon's start and
// stop and the answer time are shortened, as modemd's tests shorten them.
//
// modemd works in its own directory (it changes to /usr/appl/danube below
// the board root): the paths that libFuzzer is given are made absolute
// before it reads them, and a finding goes to the directory the run started
// in unless the command line says where.
//
// What is sound: every message to xdsl_ctrl is an indication (252) of a
// known sub-id that fits a frame to the controller; the daemon is started
// as one of the two daemon programs with its firmware, XTSE octets and
// script; an idle modemd has no daemon left, running or unreaped.
//
// Input: steps until the input ends, each
//   [0] selector: a type of TYPES, another type (u16 LE follows), the
//       expiry of the kept poll timer request ([1] which, counted from the
//       newest), an answer for the daemon ([1] kind of ANSWER_KINDS, [2..3]
//       length LE, up to 1024, then the text), or the debug script's
//       presence flipped
//   [1..3] tCtrl, [4..5] body length (LE, 0 to 398), the body
#include "fuzz_kit.h"
#include "task_target.h"

#include "board_path.h"
#include "dslsim_answers.h"
#include "ifxa_daemon.h"
#include "ifxa_main.h"
#include "ifxa_pipe.h"
#include "ifxa_query.h"
#include "ifxa_records.h"
#include "ifxa_report.h"
#include "ifxa_state.h"
#include "ifxa_tables.h"
#include "msg_types.h"
#include "processes.h"
#include "qvdbg.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <new>
#include <sstream>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr uint16_t TYPES[] = {
    MSG_XDSL_REQ, MSG_XDSL_STAT_START, MSG_XDSL_STAT_RESET, MSG_XDSL_STAT_REQ, MSG_TIMER_EXPIRED,
};
constexpr uint8_t NOF_TYPES = sizeof TYPES / sizeof TYPES[0];
constexpr uint8_t SELECT_OTHER_TYPE = NOF_TYPES;
constexpr uint8_t SELECT_EXPIRY = NOF_TYPES + 1;
constexpr uint8_t SELECT_ANSWER = NOF_TYPES + 2;
constexpr uint8_t SELECT_DEBUG_SCRIPT = NOF_TYPES + 3;
constexpr uint8_t NOF_SELECTORS = NOF_TYPES + 4;

// How the daemon answers a command line.
enum tAnswerKind : uint8_t {
    ANSWER_SCRIPTED, // the stand-in's answer
    ANSWER_TEXT,     // the step's text
    ANSWER_NONE,     // the line is read, never answered
    ANSWER_TOO_LONG, // "nReturn=0 " filled up to the answer buffer and the step's length beyond
    ANSWER_DIE,      // the daemon ends at once, its pipes left behind
    ANSWER_KINDS,
};

constexpr size_t ANSWER_TEXT_MAX = 1024;
constexpr size_t COMMAND_MAX = 4096;

const uint8_t SUB_IDS[] = {
    XDSL_IND_LINE_STATE,     XDSL_IND_LINE_INFO,      XDSL_IND_STATISTICS, XDSL_IND_BIT_ALLOCATION,
    XDSL_IND_LINE_INFO_END,  XDSL_IND_LINE_INFO_COPY, XDSL_IND_LINE_CLOSED, XDSL_IND_SNR,
    XDSL_IND_HLOG,           XDSL_IND_INVENTORY,      XDSL_IND_QLN,
};

// What the target shares with the daemons it plays, in memory shared with
// them. The input's answers: the target adds them, the daemon takes them in
// order, one per command line, and answers as the stand-in once they are
// used up. Without an answer that takes long (none, or a late one), an
// input's time stays within libFuzzer's limit.
struct DaemonSide {
    static constexpr uint32_t MAX = 64;
    struct Entry {
        uint8_t kind;
        uint32_t at;
        uint32_t len;
    };
    static constexpr uint32_t MAX_STARTS = 64;
    std::atomic<uint32_t> count;
    std::atomic<uint32_t> next;
    // Set by a daemon started with a command line modemd does not build.
    std::atomic<bool> odd_start;
    // The daemons started in this input, each noted by itself. The target's
    // own children (libFuzzer's symbolizer) are none of them.
    std::atomic<uint32_t> starts;
    std::atomic<pid_t> started[MAX_STARTS];
    uint32_t text_used;
    Entry list[MAX];
    char text[MAX * ANSWER_TEXT_MAX];

    void clear()
    {
        count = 0;
        next = 0;
        odd_start = false;
        starts = 0;
        text_used = 0;
    }
    void note_start(pid_t pid)
    {
        uint32_t at = starts++;
        if (at < MAX_STARTS)
            started[at] = pid;
    }
    // The daemons started in this input that had not been waited for: still
    // running, or ended and waited for only now.
    size_t unreaped()
    {
        size_t n = 0;
        for (uint32_t i = 0; i < std::min(starts.load(), MAX_STARTS); ++i)
            if (waitpid(started[i], nullptr, WNOHANG) >= 0)
                ++n;
        return n;
    }
    // Ends every daemon started in this input that is still a child here,
    // and waits for it; a pid already waited for may be another process's
    // by now and is left alone.
    void end_all()
    {
        for (uint32_t i = 0; i < std::min(starts.load(), MAX_STARTS); ++i) {
            if (waitpid(started[i], nullptr, WNOHANG) != 0)
                continue;
            kill(started[i], SIGKILL);
            // libFuzzer's timer interrupts the wait.
            while (waitpid(started[i], nullptr, 0) < 0 && errno == EINTR) {
            }
        }
    }
    void add(uint8_t kind, const kit::Bytes& bytes)
    {
        if (count >= MAX)
            return;
        list[count] = {kind, text_used, uint32_t(bytes.size())};
        if (!bytes.empty())
            memcpy(text + text_used, bytes.data(), bytes.size());
        text_used += uint32_t(bytes.size());
        ++count;
    }
    // The next answer for the daemon, or the stand-in's when none is left.
    Entry take()
    {
        uint32_t at = next;
        if (at >= count)
            return {ANSWER_SCRIPTED, 0, 0};
        next = at + 1;
        return list[at];
    }
};

DaemonSide* side = nullptr;
pid_t target_pid = 0;

std::string cmd_pipe() { return board_path(IFXA_CMD_PIPE); }
std::string ack_pipe() { return board_path(IFXA_ACK_PIPE); }

void remove_pipes()
{
    unlink(cmd_pipe().c_str());
    unlink(ack_pipe().c_str());
}

// The daemon's command line as modemd builds it: "./dsl_cpe_control_a" or
// "_b", "-f" and the firmware of that annex, "-iXTSE" (8 octets), "-a" and
// the script.
bool sound_start(const char* path, char* const argv[])
{
    std::vector<std::string> words;
    for (size_t i = 0; argv[i] != nullptr && i < 8; ++i)
        words.emplace_back(argv[i]);
    std::string program = path;
    for (char annex : {'a', 'b'}) {
        std::string suffix(1, annex);
        if (program == "./dsl_cpe_control_" + suffix && words.size() == 6 && words[0] == program &&
            words[1] == "-f" && words[2] == "ifxa_anx_" + suffix + ".bin" && words[3].rfind("-i", 0) == 0 &&
            std::count(words[3].begin(), words[3].end(), '_') == 7 && words[4] == "-a" &&
            (words[5] == IFXA_MODEM_SCRIPT || words[5] == IFXA_DEBUG_SCRIPT))
            return true;
    }
    return false;
}

std::vector<std::string> words_of(const char* line)
{
    std::istringstream in(line);
    std::vector<std::string> words;
    std::string w;
    while (in >> w)
        words.push_back(w);
    return words;
}

// The daemon, in the child that modemd forked: the pipes as dslsim makes
// them (the command pipe open for reading before it appears under its
// name), then one answer per command line read.
[[noreturn]] void play_daemon()
{
    std::string cmd_new = cmd_pipe() + ".new";
    unlink(cmd_new.c_str());
    unlink(ack_pipe().c_str());
    if (mkfifo(cmd_new.c_str(), 0600) != 0 || mkfifo(ack_pipe().c_str(), 0600) != 0)
        _exit(1);
    int cmd_fd = open(cmd_new.c_str(), O_RDWR | O_CLOEXEC);
    if (cmd_fd < 0 || rename(cmd_new.c_str(), cmd_pipe().c_str()) != 0)
        _exit(1);

    tDslsimSettings settings;
    tDslsimLine line{&settings, 0, 0, false, {}};
    char text[COMMAND_MAX + 1];
    for (;;) {
        ssize_t n = read(cmd_fd, text, COMMAND_MAX);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            _exit(1);
        text[n] = '\0';
        std::vector<std::string> words = words_of(text);
        std::string answer = scripted_answer(words, &line);
        DaemonSide::Entry entry = side->take();
        switch (entry.kind) {
        case ANSWER_TEXT:
            answer.assign(side->text + entry.at, entry.len);
            break;
        case ANSWER_NONE:
            continue;
        case ANSWER_TOO_LONG:
            answer = "nReturn=0 ";
            answer.resize(IFXA_ANSWER_SIZE + entry.len, 'x');
            break;
        case ANSWER_DIE:
            _exit(1);
        default:
            break;
        }
        write_answer(ack_pipe(), answer);
        if (!words.empty() && words[0] == "quit") {
            remove_pipes();
            _exit(0);
        }
    }
}

struct Task {
    const kit::BoardRoot& root = fuzz::board_root();
    fuzz::Peers peers{MODEMD};
    int reader = -1; // empties what an ended run left in modemd's queue
    fuzz::KeptTimers timers{MODEMD};

    Task()
    {
        namespace fs = std::filesystem;
        std::string dir = board_path(IFXA_WORK_DIR);
        fs::create_directories(dir);
        fs::create_directories(board_path("/home"));
        fs::create_directories(board_path("/tmp/pipe"));
        for (const char* firmware : {"ifxa_anx_a.bin", "ifxa_anx_b.bin"})
            std::ofstream(dir + "/" + firmware) << "firmware\n";
        fs::path training = board_path(IFXA_TRAINING_FILE);
        fs::create_directories(training.parent_path());
        std::ofstream(training) << training_text();

        void* shared = mmap(nullptr, sizeof(DaemonSide), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        if (shared == MAP_FAILED)
            abort();
        side = new (shared) DaemonSide;
        side->clear();
        target_pid = getpid();

        ifxa_daemon_waits = tIfxaDaemonWaits{5, 50, 1, 40, 5, 32};
        ifxa_answer_timeout_ms = 30;
        ifxa_init();
        reader = open(msg_queue_path(MODEMD).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (reader < 0)
            abort();
        peers.empty([](uint32_t, const kit::RawMsg&) {});
    }

    // modemd idle with its start-up state, no daemon, no answer waiting.
    void reset()
    {
        side->end_all();
        remove_pipes();
        unlink(board_path(std::string(IFXA_WORK_DIR) + "/" + IFXA_DEBUG_SCRIPT).c_str());
        ifxa = tIfxaProgram{};
        ifxa.line_state = IFXA_LINE_STATE_NONE;
        ifxa_invalidate_answers();
        ifxa_clear_tables();
        ifxa_clear_saved_stats();
        ifxa_clear_stat_baselines();
        boIfxaTrainingValues = 0;
        // A command while no daemon runs: an answer still awaited from the
        // last input's daemon is given up.
        ifxa_dsl_cmd([](const char*) { return 0; }, "lsg", nullptr);
        side->clear();
        timers.clear();
        fuzz::discard_own_queue(reader);
        empty();
    }

    void empty()
    {
        peers.empty([this](uint32_t slot, const kit::RawMsg& msg) {
            timers.take(slot, msg);
            if (slot != XDSL_CTRL)
                return;
            if (msg.type != MSG_XDSL_IND || msg.body.empty() ||
                std::find(std::begin(SUB_IDS), std::end(SUB_IDS), msg.body[0]) == std::end(SUB_IDS))
                fuzz::fail("modemd sent xdsl_ctrl a message that is no indication of a known sub-id");
            if (MSG_HEAD_LEN + msg.body.size() > MAX_LINUX_2_TRAVEN_MSG_LENGTH)
                fuzz::fail("modemd sent xdsl_ctrl an indication longer than a frame to the controller");
        });
    }

    static void check_start()
    {
        if (side->odd_start)
            fuzz::fail("the daemon was started with a command line modemd does not build");
    }
    void after_input() { check_start(); }

    void serve()
    {
        while (serve_modemd(0)) {
        }
        check_start();
        if (ifxa.state == IFXA_STATE_IDLE && (ifxa.daemon_pid != -1 || side->unreaped() > 0))
            fuzz::fail("an idle modemd left a daemon running or unreaped");
    }
};

// One step: a message into modemd's queue, or the daemon's or the
// directory's change; false when the step has nothing for modemd to serve.
bool write_step(Task& task, fuzz::InputReader& in)
{
    uint8_t selector = uint8_t(in.byte() % NOF_SELECTORS);
    if (selector == SELECT_EXPIRY)
        return task.timers.send_expiry(in.byte());
    if (selector == SELECT_ANSWER) {
        uint8_t kind = uint8_t(in.byte() % ANSWER_KINDS);
        side->add(kind, in.bytes(in.le16() % (ANSWER_TEXT_MAX + 1)));
        return false;
    }
    if (selector == SELECT_DEBUG_SCRIPT) {
        std::string path = board_path(std::string(IFXA_WORK_DIR) + "/" + IFXA_DEBUG_SCRIPT);
        if (unlink(path.c_str()) != 0)
            std::ofstream(path) << "# debug script\n";
        return false;
    }
    uint16_t type = selector == SELECT_OTHER_TYPE ? in.le16() : TYPES[selector];
    uint8_t ctrl[3] = {in.byte(), in.byte(), in.byte()};
    uint16_t len = uint16_t(in.le16() % (MAX_RCV_BODY_LEN + 1));
    kit::Bytes body = in.bytes(len);
    kit::write_to_slot(MODEMD, kit::encode(type, body, ctrl[0], ctrl[1], ctrl[2]));
    return true;
}

// A path that libFuzzer is given, absolute.
std::string absolute(const std::string& path, const std::string& cwd)
{
    return path.empty() || path[0] == '/' ? path : cwd + "/" + path;
}

} // namespace

// In place of the system's: the driver scripts and jumperd are not run.
int run_command(const char* const*, const char*) { return 0; }

// In place of the C library's: the only program modemd starts itself is
// the daemon, whose child becomes the daemon here.
extern "C" int execv(const char* path, char* const argv[])
{
    if (getpid() == target_pid)
        fuzz::fail("modemd runs a program in its own process");
    side->note_start(getpid());
    if (!sound_start(path, argv)) {
        side->odd_start = true;
        _exit(1);
    }
    play_daemon();
}

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    // The traces and the daemon's answer to "quit" would flood the run's
    // output.
    qvdebug_level = 0;
    if (freopen("/dev/null", "w", stdout) == nullptr)
        abort();
    static std::vector<std::string> args;
    static std::vector<char*> pointers;
    std::string cwd = std::filesystem::current_path();
    args.assign(*argv, *argv + *argc);
    for (size_t i = 1; i < args.size(); ++i) {
        std::string& arg = args[i];
        if (arg[0] != '-') {
            arg = absolute(arg, cwd);
            continue;
        }
        for (const char* flag : {"-artifact_prefix=", "-exact_artifact_path=", "-dict=", "-merge_control_file="})
            if (arg.rfind(flag, 0) == 0)
                arg = flag + absolute(arg.substr(strlen(flag)), cwd);
    }
    for (std::string& arg : args)
        pointers.push_back(arg.data());
    *argc = int(args.size());
    pointers.push_back(nullptr);
    *argv = pointers.data();
    return fuzz::default_flags(argc, argv, {fuzz::max_len(4096), "-artifact_prefix=" + cwd + "/"});
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Task task;
    return fuzz::play_input(task, data, size, write_step);
}
