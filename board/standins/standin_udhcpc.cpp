// The DHCP client udhcpc. The board's command line is
//   -f -s SCRIPT -i IFACE -x ID -V TEXT -W TEXT -X TEXT -Y NUMBER -Z TEXT
// and the board's build hands the line-mode id on to its script as
// $linemodeid. Two runs stand in for it (STANDIN_UDHCPC_RUN):
//
// lease: the client plays a lease through its script (SCRIPT below the
// board root) as busybox's udhcpc does, the script its own direct child (so
// the script's $PPID is the client's pid) with the event as its argument
// and the lease in its environment: "deconfig" at the start, then each event
// of STANDIN_UDHCPC_EVENTS (bound, renew, nak) after STANDIN_UDHCPC_DELAY_MS;
// SIGUSR2 releases the lease ("deconfig" again, and the client stays);
// SIGTERM ends it (exit 0). A signal that comes while the script runs is
// taken after the script has ended, as busybox does.
//
// busybox: Debian's busybox udhcpc takes the stand-in's place in the same
// process, so the pid that line_mode_ctrl's supervisor reports is the
// client's own: "udhcpc -f -s SCRIPT -i IFACE". The board build's DHCP
// options (-V to -Z) have no counterpart there and are not sent.
//
// Unset, the client does nothing and ends at once. Each decision is a line
// of STANDIN_LOG: what each run of the script is handed (the event and the
// lease), a script that cannot run or fails, a lease that never comes (no
// offer, a nak, no run at all), the release and the end.
#include "standin.h"

#include "board_path.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace standin {

namespace {

// The board's options that take a value.
const char* const valued_options[] = {"-s", "-i", "-x", "-V", "-W", "-X", "-Y", "-Z"};

struct tClientArgs {
    std::string script; // the board path of -s
    std::string iface;
    std::string line_mode_id;
};

bool takes_value(const std::string& option)
{
    for (const char* o : valued_options)
        if (option == o)
            return true;
    return false;
}

tClientArgs parse(const std::vector<std::string>& args)
{
    tClientArgs a;
    for (size_t i = 0; i + 1 < args.size(); ++i) {
        if (!takes_value(args[i]))
            continue;
        const std::string& value = args[i + 1];
        if (args[i] == "-s")
            a.script = value;
        else if (args[i] == "-i")
            a.iface = value;
        else if (args[i] == "-x")
            a.line_mode_id = value;
        ++i;
    }
    return a;
}

// A bound or renew has been handed to the script, and no deconfig or nak
// since; and whether one ever was.
bool leased = false;
bool ever_leased = false;

volatile sig_atomic_t release_requested = 0;
volatile sig_atomic_t end_requested = 0;

void on_release(int) { release_requested = 1; }
void on_end(int) { end_requested = 1; }

// What a script's run is told besides the environment it inherits.
std::vector<std::string> script_variables(const tClientArgs& a, const char* event)
{
    std::vector<std::string> vars = {"interface=" + a.iface};
    if (!a.line_mode_id.empty())
        vars.push_back("linemodeid=" + a.line_mode_id);
    if (strcmp(event, "bound") == 0 || strcmp(event, "renew") == 0) {
        std::string router = setting("ROUTER");
        vars.push_back("ip=" + setting("IP"));
        vars.push_back("subnet=" + setting("SUBNET"));
        vars.push_back("router=" + router);
        vars.push_back("serverid=" + router.substr(0, router.find(' ')));
        vars.push_back("dns=" + setting("DNS"));
        vars.push_back("lease=" + setting("LEASE"));
    }
    return vars;
}

std::string script_status_text(int status)
{
    if (WIFEXITED(status))
        return "exit code " + std::to_string(WEXITSTATUS(status));
    return "signal " + std::to_string(WTERMSIG(status));
}

// The script with the event, the lease in its environment; waits for it.
void run_script(const tClientArgs& a, const char* event)
{
    std::string path = board_path(a.script);
    std::vector<std::string> vars = script_variables(a, event);
    std::string handed;
    for (const std::string& v : vars)
        handed += " " + v;
    struct stat st;
    bool exists = stat(path.c_str(), &st) == 0;
    if (!exists || !S_ISREG(st.st_mode) || access(path.c_str(), X_OK) != 0) {
        note("cannot run the script " + a.script + " " + event + ": " + path +
             (exists ? " is no executable file" : " does not exist") + ", the line mode hears nothing of it");
        return;
    }
    note("runs the script " + a.script + " " + event + " with" + handed);
    leased = strcmp(event, "bound") == 0 || strcmp(event, "renew") == 0;
    ever_leased = ever_leased || leased;
    // The environment is made before the fork: the child only execs.
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e)
        if (strncmp(*e, "linemodeid=", 11) != 0 && strncmp(*e, "interface=", 10) != 0)
            env.push_back(*e);
    env.insert(env.end(), vars.begin(), vars.end());
    std::vector<char*> envp;
    for (std::string& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string event_text = event;
    char* argv[] = {path.data(), event_text.data(), nullptr};

    pid_t pid = fork();
    if (pid < 0) {
        fprintf(stderr, "udhcpc: cannot run %s: %s\n", path.c_str(), strerror(errno));
        note("cannot start the script " + a.script + " " + event + ": " + strerror(errno));
        return;
    }
    if (pid == 0) {
        signal(SIGUSR2, SIG_DFL);
        signal(SIGTERM, SIG_DFL);
        execve(path.c_str(), argv, envp.data());
        fprintf(stderr, "udhcpc: cannot run %s: %s\n", path.c_str(), strerror(errno));
        _exit(127);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        note("the script " + a.script + " " + event + " ended with " + script_status_text(status));
}

// Sleeps for the time or until a signal asks for something.
void wait_ms(long ms)
{
    timespec left{ms / 1000, (ms % 1000) * 1000000};
    while (!release_requested && !end_requested && nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

// True when the client is to end.
bool take_signals(const tClientArgs& a)
{
    if (release_requested) {
        release_requested = 0;
        note("SIGUSR2: releases the lease");
        run_script(a, "deconfig");
    }
    if (end_requested)
        note(std::string("SIGTERM: ends with exit code 0, ") +
             (leased ? "holding a lease" : ever_leased ? "no lease held any more" : "no lease handed to the script"));
    return end_requested != 0;
}

int play_lease(const std::vector<std::string>& args)
{
    tClientArgs a = parse(args);
    if (a.script.empty()) {
        fprintf(stderr, "udhcpc: no script (-s)\n");
        note("no script (-s) on the command line: no lease, exit code 1");
        return 1;
    }
    struct sigaction act {};
    sigemptyset(&act.sa_mask);
    if (!ignored(SIGUSR2)) {
        act.sa_handler = on_release;
        sigaction(SIGUSR2, &act, nullptr);
    }
    if (!ignored(SIGTERM)) {
        act.sa_handler = on_end;
        sigaction(SIGTERM, &act, nullptr);
    }
    run_script(a, "deconfig");
    long delay = setting_number("DELAY_MS");
    std::string list = setting("EVENTS");
    std::stringstream events(list);
    std::string event;
    // setting() has refused an event other than bound, renew and nak.
    while (std::getline(events, event, ',')) {
        wait_ms(delay);
        if (take_signals(a))
            return 0;
        if (event == "nak")
            note("the server refuses the lease (nak)");
        run_script(a, event.c_str());
    }
    if (!leased)
        note("no lease after the events (EVENTS=" + list + "): it waits for SIGUSR2 or SIGTERM");
    // The signals wait blocked between the look at the flags and the wait.
    sigset_t block, old;
    sigemptyset(&block);
    sigaddset(&block, SIGUSR2);
    sigaddset(&block, SIGTERM);
    for (;;) {
        sigprocmask(SIG_BLOCK, &block, &old);
        while (!release_requested && !end_requested)
            sigsuspend(&old);
        sigprocmask(SIG_SETMASK, &old, nullptr);
        if (take_signals(a))
            return 0;
    }
}

int hand_over_to_busybox(const std::vector<std::string>& args)
{
    tClientArgs a = parse(args);
    std::vector<std::string> words = {"udhcpc"};
    unsetenv("linemodeid");
    for (const std::string& arg : args)
        if (arg == "-f")
            words.push_back("-f");
    if (!a.script.empty())
        words.insert(words.end(), {"-s", board_path(a.script)});
    if (!a.iface.empty())
        words.insert(words.end(), {"-i", a.iface});
    if (!a.line_mode_id.empty())
        setenv("linemodeid", a.line_mode_id.c_str(), 1);
    std::vector<char*> argv;
    std::string command = "busybox";
    for (std::string& w : words) {
        argv.push_back(w.data());
        command += " " + w;
    }
    argv.push_back(nullptr);
    note("hands over to " + command + (a.line_mode_id.empty() ? "" : " (linemodeid=" + a.line_mode_id + ")") +
         ", which logs nothing here");
    execvp("busybox", argv.data());
    fprintf(stderr, "udhcpc: cannot run busybox: %s\n", strerror(errno));
    note(std::string("cannot run busybox: ") + strerror(errno) + ": no lease, exit code 127");
    return 127;
}

} // namespace

int run_udhcpc(const std::vector<std::string>& args)
{
    std::string run = setting("RUN");
    if (run == "lease")
        return play_lease(args);
    if (run == "busybox")
        return hand_over_to_busybox(args);
    note("RUN is unset: no lease, it ends at once with exit code 0 (RUN=lease plays one)");
    return 0;
}

} // namespace standin
