#include "standin.h"

#include "hex_text.h"
#include "messages.h"
#include "standin_settings.h"
#include "standin_table.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <unistd.h>

namespace standin {

volatile sig_atomic_t stop_requested = 0;

namespace {

std::string program_name;

// Decisions taken before the command line is in the log (a refused value
// of IGNORE) wait for it, so that each run's decisions follow its line.
bool command_line_logged = false;
std::vector<std::string> early_notes;

// The keys whose value was refused, each noted once however often it is
// read.
std::set<std::string> refused_keys;

struct tSignalName {
    const char* name;
    int sig;
};
const tSignalName signal_names[] = {{"TERM", SIGTERM}, {"INT", SIGINT},   {"QUIT", SIGQUIT},
                                    {"HUP", SIGHUP},   {"USR1", SIGUSR1}, {"USR2", SIGUSR2}};

// The text with C escapes for the bytes that are not printable ASCII and
// for the characters of quoting_too ("\"\\" in an argument).
std::string escaped(const std::string& text, const char* quoting_too)
{
    std::string out;
    for (unsigned char c : text) {
        if (c != '\0' && strchr(quoting_too, c) != nullptr) {
            out += '\\';
            out += char(c);
        } else if (c < 0x20 || c >= 0x7f) {
            char hex[5];
            snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        } else {
            out += char(c);
        }
    }
    return out;
}

std::string quoted(const std::string& arg) { return "\"" + escaped(arg, "\"\\") + "\""; }

// One whole line into STANDIN_LOG with one write, so that the lines of
// programs that run at the same time do not mix.
void append_to_log(const std::string& line)
{
    const char* path = getenv("STANDIN_LOG");
    if (path == nullptr)
        return;
    int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    ssize_t ignored_result = write(fd, line.data(), line.size());
    (void)ignored_result;
    close(fd);
}

void log_command_line(int argc, char** argv)
{
    std::string line = std::to_string(getpid());
    for (int i = 0; i < argc; ++i)
        line += " " + quoted(argv[i]);
    append_to_log(line + "\n");
    command_line_logged = true;
    for (const std::string& decision : early_notes)
        note(decision);
    early_notes.clear();
}

// The signals' names, for the log's line of this decision. The setting's
// value is a list of the names exactly (setting() refuses any other).
std::string apply_ignore_list()
{
    std::stringstream list(setting("IGNORE"));
    std::string item, names;
    while (std::getline(list, item, ',')) {
        for (const tSignalName& s : signal_names) {
            if (item == s.name) {
                signal(s.sig, SIG_IGN);
                names += std::string(names.empty() ? "SIG" : ", SIG") + s.name;
            }
        }
    }
    return names;
}

bool hex_bytes(std::istream& in, std::vector<uint8_t>* bytes)
{
    std::string token;
    while (in >> token)
        if (!append_hex_bytes(token, bytes))
            return false;
    return true;
}

void send_scripted_messages()
{
    std::stringstream script(setting("SEND"));
    std::string item;
    while (std::getline(script, item, ';')) {
        std::istringstream in(item);
        unsigned slot, type, c0, c1, c2;
        long delay;
        char dot1, dot2;
        std::vector<uint8_t> body;
        if (!(in >> slot >> type >> c0 >> dot1 >> c1 >> dot2 >> c2 >> delay) || !hex_bytes(in, &body))
            continue;
        uint8_t ctrl[3] = {uint8_t(c0), uint8_t(c1), uint8_t(c2)};
        pause_ms(delay);
        send(slot, uint16_t(type), ctrl, body);
    }
}

void on_stop_signal(int) { stop_requested = 1; }

const char usage_text[] =
    "usage: standin --list | --help\n"
    "The stand-in of the outside programs that the system starts by name: build/standins/<name>\n"
    "is a link to it, and under such a name it takes that program's command line, logs it and does\n"
    "what its settings ask. --list prints every setting of every stand-in, what it does and its\n"
    "default, and ends at once; it starts nothing.\n";

// Every word is looked at before anything is printed: a wrong one is named
// and nothing else is done.
int own_command_line(int argc, char** argv)
{
    const char* action = nullptr;
    for (int i = 1; i < argc; ++i) {
        const char* word = argv[i];
        bool known = strcmp(word, "--list") == 0 || strcmp(word, "--help") == 0 || strcmp(word, "-h") == 0;
        const char* wrong = !known && word[0] == '-' ? "unknown option"
                            : !known                 ? "unexpected argument"
                            : action != nullptr      ? "one option at a time:"
                                                     : nullptr;
        if (wrong != nullptr) {
            fprintf(stderr, "standin: %s %s\n%s", wrong, word, usage_text);
            return 2;
        }
        action = word;
    }
    if (action == nullptr) {
        fprintf(stderr, "standin: no option\n%s", usage_text);
        return 2;
    }
    if (strcmp(action, "--list") == 0)
        fputs(standin_table_text().c_str(), stdout);
    else
        fputs(usage_text, stdout);
    return 0;
}

} // namespace

std::string setting(const char* key, const std::string& computed)
{
    const tStandinSetting* row = find_standin_setting(program_name, key);
    if (row == nullptr) {
        fprintf(stderr, "standin: %s: the setting %s is not in the table of settings (standin_table.cpp)\n",
                program_name.c_str(), key);
        abort();
    }
    std::string fallback = row->fallback != nullptr ? row->fallback : computed;
    std::string variable = standin_variable(program_name, key);
    std::optional<std::string> value;
    std::string dir = standin_settings_dir();
    if (!dir.empty()) {
        std::ifstream file(dir + "/" + variable);
        std::string line;
        if (file && std::getline(file, line))
            value = line;
    }
    if (!value && getenv(variable.c_str()) != nullptr)
        value = getenv(variable.c_str());
    if (!value)
        return fallback;
    // The values that ctrlsim takes in a scenario's "standin" step; the
    // environment is checked by nothing before the program runs, so a
    // value set there that the setting does not take is refused here, and
    // the setting keeps its default.
    std::string fault = standin_value_fault(program_name, key, *value);
    if (fault.empty())
        return *value;
    if (refused_keys.insert(key).second)
        note(variable + ": " + fault + "; it keeps its default (" + (fallback.empty() ? "unset" : fallback) + ")");
    return fallback;
}

long setting_number(const char* key, long computed)
{
    std::string value = setting(key, std::to_string(computed));
    return value.empty() ? computed : strtol(value.c_str(), nullptr, 10);
}

const std::string& program() { return program_name; }

void note(const std::string& decision)
{
    if (!command_line_logged) {
        early_notes.push_back(decision);
        return;
    }
    append_to_log(std::to_string(getpid()) + " " + program_name + ": " + escaped(decision, "") + "\n");
}

bool ignored(int sig)
{
    struct sigaction current {};
    sigaction(sig, nullptr, &current);
    return current.sa_handler == SIG_IGN;
}

bool pause_ms(long ms)
{
    timespec left{ms / 1000, (ms % 1000) * 1000000};
    while (!stop_requested && nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
    return !stop_requested;
}

void log_received(const tMsg* msg)
{
    std::string path = setting("RECEIVED");
    if (path.empty())
        return;
    const uint8_t* ctrl = msg_tctrl(msg);
    char head[32];
    snprintf(head, sizeof head, "%u %u.%u.%u ", msg_type(msg), ctrl[0], ctrl[1], ctrl[2]);
    std::string line = head;
    for (size_t i = 0; i < msg_body_len(msg); ++i) {
        char hex[3];
        snprintf(hex, sizeof hex, "%02x", msg_body(msg)[i]);
        line += hex;
    }
    line += "\n";
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    ssize_t ignored_result = write(fd, line.data(), line.size());
    (void)ignored_result;
    close(fd);
}

void send(uint32_t slot, uint16_t type, const uint8_t ctrl[3], const std::vector<uint8_t>& body)
{
    tMsg* msg = create_msg(type, uint16_t(body.size()));
    set_msg_tctrl(msg, ctrl);
    if (!body.empty())
        memcpy(msg_body(msg), body.data(), body.size());
    snd_msg_np(slot, &msg, 1);
}

} // namespace standin

int main(int argc, char** argv)
{
    using namespace standin;
    const char* slash = strrchr(argv[0], '/');
    program_name = slash ? slash + 1 : argv[0];
    const std::string& name = program_name;
    // Under its own name the program describes itself; under an outside
    // program's name every argument is that program's.
    if (name == "standin")
        return own_command_line(argc, argv);

    // The signals to ignore are set before the command line is logged: a
    // test that sees the line may send its stop at once.
    std::string ignoring = apply_ignore_list();
    log_command_line(argc, argv);
    if (!ignoring.empty())
        note("ignores " + ignoring + " (IGNORE)");
    init_messages_np();
    // A signal that the program catches (ping's SIGINT) or that ends a wait.
    struct sigaction stop {};
    stop.sa_handler = on_stop_signal;
    sigemptyset(&stop.sa_mask);
    if (name == "ping" && !ignored(SIGINT))
        sigaction(SIGINT, &stop, nullptr);

    send_scripted_messages();
    std::vector<std::string> args(argv + 1, argv + argc);
    int status = 0;
    if (setting("RUN") == "none") {
        note("skips its own run (RUN=none)");
    } else {
        if (name == "ping")
            run_ping(args);
        else if (name == "traceroute")
            run_traceroute(args);
        else if (name == "axel")
            status = run_axel(args);
        else if (name == "cmdftp")
            status = run_cmdftp(args);
        else if (name == "betaftpd")
            run_betaftpd();
        else if (name == "fw_printenv")
            status = run_fw_printenv(args);
        else if (name == "fw_setenv_file")
            status = run_fw_setenv_file(args);
        else if (name == "eraseall")
            status = run_eraseall(args);
        else if (name == "pppd" || name == "pptp")
            status = run_pppd(args);
        else if (name == "udhcpc")
            status = run_udhcpc(args);
        else if (name == "modemd")
            run_modemd();
        else if (name == "asterisk")
            status = run_asterisk(args);
        else if (name == "vlc")
            status = run_vlc(args);
        else if (name == "tolp")
            run_tolp(args);
    }
    if (setting("WAIT") == "signal") {
        // SIGUSR1 ends the wait as a signal that the program catches: it
        // then ends with its exit code.
        if (!ignored(SIGUSR1))
            sigaction(SIGUSR1, &stop, nullptr);
        stop_requested = 0;
        while (!stop_requested)
            pause();
    }
    if (setting("EXIT").empty())
        return status;
    int code = int(setting_number("EXIT"));
    note("ends with exit code " + std::to_string(code) + " (EXIT; the run's own: " + std::to_string(status) + ")");
    return code;
}
