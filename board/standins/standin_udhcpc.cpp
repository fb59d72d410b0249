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
#include "standin.h"

#include "board_path.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sstream>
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

volatile sig_atomic_t release_requested = 0;
volatile sig_atomic_t end_requested = 0;

void on_release(int) { release_requested = 1; }
void on_end(int) { end_requested = 1; }

// The script with the event, the lease in its environment; waits for it.
void run_script(const tClientArgs& a, const char* event)
{
    std::string path = board_path(a.script);
    bool leased = strcmp(event, "bound") == 0 || strcmp(event, "renew") == 0;
    // The environment is made before the fork: the child only execs.
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e)
        if (strncmp(*e, "linemodeid=", 11) != 0 && strncmp(*e, "interface=", 10) != 0)
            env.push_back(*e);
    env.push_back("interface=" + a.iface);
    if (!a.line_mode_id.empty())
        env.push_back("linemodeid=" + a.line_mode_id);
    if (leased) {
        std::string router = setting("ROUTER");
        env.push_back("ip=" + setting("IP"));
        env.push_back("subnet=" + setting("SUBNET"));
        env.push_back("router=" + router);
        env.push_back("serverid=" + router.substr(0, router.find(' ')));
        env.push_back("dns=" + setting("DNS"));
        env.push_back("lease=" + setting("LEASE"));
    }
    std::vector<char*> envp;
    for (std::string& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string event_text = event;
    char* argv[] = {path.data(), event_text.data(), nullptr};

    pid_t pid = fork();
    if (pid < 0) {
        fprintf(stderr, "udhcpc: cannot run %s: %s\n", path.c_str(), strerror(errno));
        return;
    }
    if (pid == 0) {
        signal(SIGUSR2, SIG_DFL);
        signal(SIGTERM, SIG_DFL);
        execve(path.c_str(), argv, envp.data());
        fprintf(stderr, "udhcpc: cannot run %s: %s\n", path.c_str(), strerror(errno));
        _exit(127);
    }
    int status;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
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
        run_script(a, "deconfig");
    }
    return end_requested != 0;
}

int play_lease(const std::vector<std::string>& args)
{
    tClientArgs a = parse(args);
    if (a.script.empty()) {
        fprintf(stderr, "udhcpc: no script (-s)\n");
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
    std::stringstream events(setting("EVENTS"));
    std::string event;
    while (std::getline(events, event, ',')) {
        wait_ms(delay);
        if (take_signals(a))
            return 0;
        if (event == "bound" || event == "renew" || event == "nak")
            run_script(a, event.c_str());
        else
            fprintf(stderr, "udhcpc: no event %s (bound, renew, nak)\n", event.c_str());
    }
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
    for (std::string& w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    execvp("busybox", argv.data());
    fprintf(stderr, "udhcpc: cannot run busybox: %s\n", strerror(errno));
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
    return 0;
}

} // namespace standin
