// pppd and pptp. The board's command lines are
//   pppd file OPTIONS
//   pptp SERVER --linemodeid ID file OPTIONS
// and both builds write their log to the file that the options file's
// "logfile" line names (board paths). STANDIN_<NAME>_LOGFILE is one line
// appended there at the start, so that a test can give the line mode the
// log that pppd would leave. Without RUN=session that is all, and the
// program ends at once with exit code 0, which STANDIN_LOG notes.
//
// RUN=session plays a session as the board's builds do. After UP_MS the
// negotiation's log lines go to line_mode_ctrl (slot 5, tCtrl {1, ID, 8}) as
// the builds send them, each also into the log file: the PPPoE discovery
// as 53 (only with the PPPoE plugin in the options), LCP, PAP and IPCP as
// 52; each body is the program's own pid in 16 bits, big-endian, then the
// text and its NUL. Then IPCP is up and the program runs the board's
// /etc/ppp/ip-up (below the board root, when it exists) as pppd runs its
// scripts, without waiting for it:
//   ip-up IFNAME DEVICE SPEED LOCAL REMOTE IPPARAM
// with ppp0, the device of the options file (the PPPoE interface, or
// PPPoA's VPI.VCI; none for pptp), speed 0, the link's addresses, and as
// IPPARAM the line-mode id: the options' "linemodeid" (pptp: --linemodeid),
// which the board's build passes on as its ipparam. The script's
// environment holds only what pppd sets (DEVICE, IFNAME, IPLOCAL,
// IPREMOTE, SPEED, ORIG_UID, PPPLOGNAME, PPPD_PID; DNS1 and DNS2 when the
// peer names them; USEPEERDNS=1 with usepeerdns) and the PATH and
// BOARD_ROOT that the adapter of Debian's pppd (board/debian_pppd) sets with
// "set" lines; standard input, output and error are /dev/null. The link
// then holds until SIGTERM, on which the program runs /etc/ppp/ip-down the
// same way (after ip-up has ended, and with CONNECT_TIME, BYTES_SENT and
// BYTES_RCVD), waits for it and ends with exit code 5, as Debian's pppd
// does. A SIGTERM before ip-up ends it with 5 at once.
//
// FAIL plays one of the failures that line_mode_ctrl reads from pppd's
// end: auth, the peer refuses the login ("rcvd [PAP AuthNak ...]", an
// "Authnak" line in the log file, exit code 16); pads, no PPPoE session
// ("Timeout waiting for PADS packets" as 53, exit code 1); end, pppd ends
// after its first LCP request (exit code 1); drop, the link drops DROP_MS
// after ip-up (ip-down, then exit code 16, the code of a hang-up). Each
// failure is one line of STANDIN_LOG. The program never sends the started
// and ended messages of pppd (55, 42): line_mode_ctrl's supervisor does.
#include "standin.h"

#include "board_path.h"
#include "byte_order.h"
#include "msg_types.h"
#include "processes.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <pwd.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace standin {

namespace {

// pppd's exit codes that the session gives.
constexpr int EXIT_FATAL = 1;        // also the PPPoE plugin's time-outs
constexpr int EXIT_USER_REQUEST = 5; // ended by SIGTERM
constexpr int EXIT_HANGUP = 16;      // the peer ended the session

constexpr const char* IFNAME = "ppp0";
constexpr const char* SPEED = "0";
constexpr size_t MAX_TEXT = 300; // of a log line: it fits a message body

// The options that the board's options file holds as a word alone; any
// other word alone names the device, as pppd reads it.
const char* const word_options[] = {"ipcp-accept-remote", "ipcp-accept-local", "usepeerdns", "noipdefault",
                                    "defaultroute", "nopersist", "hide-password", "noauth", "debug", "nodetach",
                                    "nodeflate", "nobsdcomp", "vc-encaps", "llc-encaps"};

struct tSession {
    std::string line_mode_id;
    std::string log_file; // board path
    std::string user;
    std::string device;
    bool pppoe = false;
    bool peer_dns = false;
    pid_t ip_up = 0;
    time_t start = 0;
};

bool is_word_option(const std::string& word)
{
    for (const char* option : word_options)
        if (word == option)
            return true;
    return false;
}

std::string options_path(const std::vector<std::string>& args)
{
    for (size_t i = 0; i + 1 < args.size(); ++i)
        if (args[i] == "file")
            return args[i + 1];
    return "";
}

void read_options(const std::string& options, tSession* s)
{
    std::ifstream in(board_path(options));
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string word, value;
        words >> word;
        std::getline(words >> std::ws, value);
        if (word == "linemodeid")
            s->line_mode_id = value;
        else if (word == "logfile")
            s->log_file = value;
        else if (word == "user" && value.size() >= 2 && value.front() == '"' && value.back() == '"')
            s->user = value.substr(1, value.size() - 2);
        else if (word == "plugin")
            s->pppoe = value.size() >= 11 && value.compare(value.size() - 11, 11, "rp-pppoe.so") == 0;
        else if (word == "usepeerdns")
            s->peer_dns = true;
        else if (value.empty() && !word.empty() && s->device.empty() && !is_word_option(word))
            s->device = word;
    }
}

tSession read_session(const std::vector<std::string>& args)
{
    tSession s;
    read_options(options_path(args), &s);
    if (program() == "pptp") {
        s.device.clear();
        s.line_mode_id.clear();
        for (size_t i = 0; i + 1 < args.size(); ++i)
            if (args[i] == "--linemodeid")
                s.line_mode_id = args[i + 1];
    }
    return s;
}

void append_line(const std::string& board_file, const std::string& line)
{
    if (!board_file.empty())
        std::ofstream(board_path(board_file), std::ios::app) << line << "\n";
}

// One log line: into the log file and to line_mode_ctrl as the board's
// build sends it; false when a SIGTERM has come meanwhile.
bool say(const tSession& s, uint16_t type, const std::string& text)
{
    append_line(s.log_file, text);
    std::string cut = text.substr(0, MAX_TEXT);
    std::vector<uint8_t> body(2 + cut.size() + 1, 0);
    put_be16(body.data(), uint16_t(getpid()));
    memcpy(body.data() + 2, cut.data(), cut.size());
    const uint8_t ctrl[3] = {MSG_TYPE_ID_LINE_MODE, uint8_t(atoi(s.line_mode_id.c_str())), 8};
    send(LINE_MODE_CTRL, type, ctrl, body);
    return !stop_requested;
}

bool say_all(const tSession& s, uint16_t type, const std::vector<std::string>& lines)
{
    for (const std::string& line : lines)
        if (!say(s, type, line))
            return false;
    return true;
}

std::string login_name()
{
    const passwd* pw = getpwuid(getuid());
    return pw != nullptr ? pw->pw_name : std::to_string(getuid());
}

// Runs a script of /etc/ppp as pppd does; its pid, or 0 when it does not
// exist.
pid_t run_script(const tSession& s, const char* board_script, const std::vector<std::string>& more_env)
{
    std::string path = board_path(board_script);
    if (access(path.c_str(), X_OK) != 0) {
        note(std::string("no ") + board_script + " below the board root: not run");
        return 0;
    }
    std::string local = setting("LOCAL"), remote = setting("REMOTE"), dns1 = setting("DNS1"), dns2 = setting("DNS2");
    std::vector<std::string> args = {board_script, IFNAME, s.device, SPEED, local, remote, s.line_mode_id};
    std::vector<std::string> env = {"DEVICE=" + s.device,
                                    std::string("IFNAME=") + IFNAME,
                                    "IPLOCAL=" + local,
                                    "IPREMOTE=" + remote,
                                    std::string("SPEED=") + SPEED,
                                    "ORIG_UID=" + std::to_string(getuid()),
                                    "PPPLOGNAME=" + login_name(),
                                    "PPPD_PID=" + std::to_string(getpid())};
    if (!dns1.empty())
        env.push_back("DNS1=" + dns1);
    if (!dns2.empty())
        env.push_back("DNS2=" + dns2);
    if (s.peer_dns)
        env.push_back("USEPEERDNS=1");
    const char* root = getenv("BOARD_ROOT");
    if (root != nullptr && *root != '\0')
        env.push_back(std::string("BOARD_ROOT=") + root);
    const char* search = getenv("PATH");
    env.push_back(std::string("PATH=") + (search != nullptr ? search : ""));
    env.insert(env.end(), more_env.begin(), more_env.end());
    // Made before the fork: the child only execs.
    std::vector<char*> argv, envp;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    for (std::string& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        signal(SIGTERM, SIG_DFL);
        int null = open("/dev/null", O_RDWR);
        for (int fd = 0; fd < 3; ++fd)
            dup2(null, fd);
        execve(path.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    return pid > 0 ? pid : 0;
}

void reap(pid_t pid)
{
    int status;
    while (pid > 0 && waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

// The link goes down: ip-down once ip-up has ended, and pppd waits for it.
void link_down(tSession& s)
{
    reap(s.ip_up);
    std::string seconds = std::to_string(time(nullptr) - s.start);
    reap(run_script(s, "/etc/ppp/ip-down", {"CONNECT_TIME=" + seconds, "BYTES_SENT=0", "BYTES_RCVD=0"}));
}

// Waits for SIGTERM without missing one that comes before the wait.
void wait_for_term()
{
    sigset_t term, old;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    sigprocmask(SIG_BLOCK, &term, &old);
    while (!stop_requested)
        sigsuspend(&old);
    sigprocmask(SIG_SETMASK, &old, nullptr);
}

int terminated(const tSession& s)
{
    append_line(s.log_file, "Terminating on signal 15");
    return EXIT_USER_REQUEST;
}

int refused_login(const tSession& s)
{
    note("the peer refuses the login of \"" + s.user + "\" (FAIL=auth): an Authnak line in the log file, exit code " +
         std::to_string(EXIT_HANGUP));
    if (!say(s, MSG_PPPD_LOG, "rcvd [PAP AuthNak id=0x1 \"\"]"))
        return terminated(s);
    append_line(s.log_file, "PAP Authnak: authentication failed");
    return EXIT_HANGUP;
}

int negotiation(tSession& s, const std::string& fail)
{
    std::string local = setting("LOCAL"), remote = setting("REMOTE"), dns1 = setting("DNS1"), dns2 = setting("DNS2");
    if (s.pppoe) {
        if (!say_all(s, MSG_PPPOE_LOG, {"pppoe: Sent PADI", "pppoe: PADO rcvd", "pppoe: Sent PADR"}))
            return terminated(s);
        if (fail == "pads") {
            note("no PADS comes (FAIL=pads): exit code " + std::to_string(EXIT_FATAL));
            say(s, MSG_PPPOE_LOG, "Timeout waiting for PADS packets");
            return EXIT_FATAL;
        }
        if (!say(s, MSG_PPPOE_LOG, "pppoe: PADS rcvd"))
            return terminated(s);
    }
    if (!say(s, MSG_PPPD_LOG, "sent [LCP ConfReq id=0x1 <magic 0x5a17e301>]"))
        return terminated(s);
    if (fail == "end") {
        note("ends before ip-up (FAIL=end): exit code " + std::to_string(EXIT_FATAL));
        append_line(s.log_file, "LCP: timeout sending Config-Requests");
        return EXIT_FATAL;
    }
    if (!say_all(s, MSG_PPPD_LOG,
                 {"rcvd [LCP ConfReq id=0x1 <auth pap> <magic 0x2c91b044>]",
                  "sent [LCP ConfAck id=0x1 <auth pap> <magic 0x2c91b044>]",
                  "rcvd [LCP ConfAck id=0x1 <magic 0x5a17e301>]",
                  "sent [PAP AuthReq id=0x1 user=\"" + s.user + "\" password=<hidden>]"}))
        return terminated(s);
    if (fail == "auth")
        return refused_login(s);
    if (!say_all(s, MSG_PPPD_LOG,
                 {"rcvd [PAP AuthAck id=0x1 \"\"]", "sent [IPCP ConfReq id=0x1 <addr 0.0.0.0>]",
                  "rcvd [IPCP ConfNak id=0x1 <addr " + local + ">]",
                  "sent [IPCP ConfReq id=0x2 <addr " + local + ">]",
                  "rcvd [IPCP ConfAck id=0x2 <addr " + local + ">]", "local  IP address " + local,
                  "remote IP address " + remote}))
        return terminated(s);
    if (!dns1.empty())
        say(s, MSG_PPPD_LOG, "primary   DNS address " + dns1);
    if (!dns2.empty())
        say(s, MSG_PPPD_LOG, "secondary DNS address " + dns2);
    return 0;
}

void on_term(int) { stop_requested = 1; }

int play_session(const std::vector<std::string>& args)
{
    tSession s = read_session(args);
    if (!ignored(SIGTERM)) {
        struct sigaction act {};
        act.sa_handler = on_term;
        sigemptyset(&act.sa_mask);
        sigaction(SIGTERM, &act, nullptr);
    }
    // setting() has refused a value other than auth, pads, end and drop.
    std::string fail = setting("FAIL");
    if (fail == "pads" && !s.pppoe) {
        note("FAIL=pads without the PPPoE plugin in the options: the session holds");
        fail.clear();
    }
    s.start = time(nullptr);
    if (!pause_ms(setting_number("UP_MS")))
        return terminated(s);
    if (int code = negotiation(s, fail); code != 0)
        return code;
    s.ip_up = run_script(s, "/etc/ppp/ip-up", {});
    if (fail == "drop") {
        long hold = setting_number("DROP_MS");
        if (pause_ms(hold)) {
            note("the link drops " + std::to_string(hold) + " ms after ip-up (FAIL=drop): ip-down, exit code " +
                 std::to_string(EXIT_HANGUP));
            append_line(s.log_file, "Modem hangup");
            link_down(s);
            return EXIT_HANGUP;
        }
    }
    wait_for_term();
    int code = terminated(s);
    link_down(s);
    return code;
}

} // namespace

int run_pppd(const std::vector<std::string>& args)
{
    std::string text = setting("LOGFILE");
    if (!text.empty()) {
        tSession s;
        read_options(options_path(args), &s);
        append_line(s.log_file, text);
    }
    if (setting("RUN") == "session")
        return play_session(args);
    // A PPP line mode whose scenario leaves RUN out goes down at once with
    // cause 5; the log says why (and, before it, why a RUN of the
    // environment that is no run was refused).
    note("RUN is unset: no session, it ends at once with exit code 0 (RUN=session plays one)");
    return 0;
}

} // namespace standin
