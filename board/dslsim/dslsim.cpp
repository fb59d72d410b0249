// dslsim: the vendor DSL CPE control daemon on a PC. modemd starts it as the
// daemon, "./dsl_cpe_control_a|b -f FIRMWARE -iXTSE -a SCRIPT", from the
// board root's /usr/appl/danube. It creates the pipes /tmp/pipe/dsl_cpe0_cmd
// and /tmp/pipe/dsl_cpe0_ack below the board root, keeps the command pipe
// open for reading for its whole life, and answers every command line it
// reads with one answer on the answer pipe (opened, written, closed), from
// a scripted line (dslsim_answers.h). It also writes the driver's training
// file /proc/driver/drv_dsl_cpe_api/kelmo_modem_training/00. Tests set its
// line and its faults through its environment (dslsim_settings.h).
//
// "quit" ends it after the answer, SIGTERM at once; both remove the pipes.
// A command line is one read of the command pipe. Without a board root it
// refuses to start (status 2), as the PC's other programs of the board do.
#include "board_path.h"
#include "dslsim_answers.h"
#include "dslsim_settings.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr size_t COMMAND_MAX = 4096;

std::string cmd_pipe;
std::string ack_pipe;
// Set once the pipes are there, for the signal handler.
char cmd_pipe_c[4096];
char ack_pipe_c[4096];

void remove_pipes()
{
    if (cmd_pipe_c[0] != '\0')
        unlink(cmd_pipe_c);
    if (ack_pipe_c[0] != '\0')
        unlink(ack_pipe_c);
}

void on_term(int)
{
    remove_pipes();
    _exit(0);
}

void log_line(const std::string& path, const std::string& text)
{
    if (path.empty())
        return;
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    std::string line = text + "\n";
    ssize_t ignored = write(fd, line.data(), line.size());
    (void)ignored;
    close(fd);
}

void sleep_ms(long ms)
{
    timespec left{ms / 1000, (ms % 1000) * 1000000};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

bool make_fifo(const std::string& path)
{
    unlink(path.c_str());
    if (mkfifo(path.c_str(), 0600) == 0)
        return true;
    fprintf(stderr, "dslsim: cannot make %s: %s\n", path.c_str(), strerror(errno));
    return false;
}

// The command pipe is open for reading before it appears under its name, so
// that a client that sees both pipes can send at once.
int create_pipes()
{
    std::error_code err;
    std::filesystem::create_directories(board_path("/tmp/pipe"), err);
    std::string cmd_new = cmd_pipe + ".new";
    if (!make_fifo(cmd_new) || !make_fifo(ack_pipe))
        return -1;
    snprintf(ack_pipe_c, sizeof ack_pipe_c, "%s", ack_pipe.c_str());
    // Read and write, so that the pipe always has a reader and a read waits
    // for the next command instead of seeing an end of file.
    int cmd_fd = open(cmd_new.c_str(), O_RDWR | O_CLOEXEC);
    if (cmd_fd < 0 || rename(cmd_new.c_str(), cmd_pipe.c_str()) != 0) {
        fprintf(stderr, "dslsim: cannot open %s: %s\n", cmd_pipe.c_str(), strerror(errno));
        unlink(cmd_new.c_str());
        return -1;
    }
    snprintf(cmd_pipe_c, sizeof cmd_pipe_c, "%s", cmd_pipe.c_str());
    return cmd_fd;
}

void write_training_file(bool wanted)
{
    std::string dir = board_path("/proc/driver/drv_dsl_cpe_api/kelmo_modem_training");
    std::string path = dir + "/00";
    if (!wanted) {
        unlink(path.c_str());
        return;
    }
    std::error_code err;
    std::filesystem::create_directories(dir, err);
    std::ofstream(path) << training_text();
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

// A test's answer for this command, when it has put one there.
bool answer_file(const std::vector<std::string>& words, std::string* answer)
{
    std::string name;
    for (const std::string& w : words) {
        if (w.find('/') != std::string::npos || w == "." || w == "..")
            return false;
        name += (name.empty() ? "" : "_") + w;
    }
    if (name.empty())
        return false;
    std::ifstream in(board_path("/dslsim/" + name));
    if (!in)
        return false;
    std::stringstream text;
    text << in.rdbuf();
    *answer = text.str();
    return true;
}

void send_answer(const std::string& answer)
{
    if (!write_answer(ack_pipe, answer))
        fprintf(stderr, "dslsim: cannot open %s: %s\n", ack_pipe.c_str(), strerror(errno));
}

std::string sized_answer(size_t size)
{
    std::string answer = "nReturn=0 ";
    answer.resize(size, 'x');
    return answer.substr(0, size);
}

// Serves one command line; false when the daemon is to end.
bool serve(const char* line, tDslsimSettings* settings, tDslsimLine* dsl)
{
    log_line(settings->log_path, std::string("cmd ") + line);
    std::vector<std::string> words = words_of(line);
    std::string cmd = words.empty() ? "" : words[0];
    const tDslsimFault* fault = take_fault(settings, cmd);
    std::string mode = fault ? fault->mode : "";
    if (mode == "die")
        _exit(1);
    if (mode == "none")
        return true;
    if (mode == "late")
        sleep_ms(fault->arg);

    std::string answer = scripted_answer(words, dsl);
    answer_file(words, &answer);
    if (mode == "size")
        answer = sized_answer(size_t(fault->arg));
    else if (mode == "nreturn")
        answer = "nReturn=-1";
    else if (mode == "malformed")
        answer = "%s%n%x garbage without fields";
    send_answer(answer);
    return cmd != "quit" || mode == "ignore";
}

} // namespace

int main(int argc, char** argv)
{
    // modemd passes the vendor daemon's own options; a lone --help is the
    // only command line that is not the daemon's.
    if (argc == 2 && (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0)) {
        puts("usage: BOARD_ROOT=FOLDER dslsim [the daemon's options, which it logs]\n"
             "The vendor DSL daemon's stand-in, started by modemd as /usr/appl/danube/dsl_cpe_control_a|b:\n"
             "it makes the pipes /tmp/pipe/dsl_cpe0_cmd and _ack below the board root and answers each\n"
             "command from a scripted line (DSLSIM_LINE, DSLSIM_BOOT, DSLSIM_FAULTS ..., see\n"
             "board/dslsim/dslsim_settings.h) until \"quit\" or SIGTERM; it runs until it is stopped.");
        return 0;
    }
    // Its pipes and training file lie below the board root; without one they
    // would land in the PC's own /tmp and /proc.
    require_board_root("dslsim");
    tDslsimSettings settings;
    if (!read_dslsim_settings(&settings))
        return 2;
    log_line(settings.log_path, "pid " + std::to_string(getpid()));
    std::string args = "argv";
    for (int i = 0; i < argc; ++i)
        args += std::string(" ") + argv[i];
    log_line(settings.log_path, args);

    signal(SIGPIPE, SIG_IGN);
    struct sigaction term {};
    term.sa_handler = on_term;
    sigemptyset(&term.sa_mask);
    if (settings.ignore_term)
        signal(SIGTERM, SIG_IGN);
    else
        sigaction(SIGTERM, &term, nullptr);

    cmd_pipe = board_path("/tmp/pipe/dsl_cpe0_cmd");
    ack_pipe = board_path("/tmp/pipe/dsl_cpe0_ack");
    write_training_file(settings.training_file);
    if (settings.pipes == "never") {
        for (;;)
            pause();
    }
    sleep_ms(settings.pipes_delay_ms);
    int cmd_fd = create_pipes();
    if (cmd_fd < 0) {
        remove_pipes();
        return 1;
    }

    tDslsimLine dsl{&settings, 0, 0, false, {}};
    char line[COMMAND_MAX + 1];
    for (;;) {
        ssize_t n = read(cmd_fd, line, COMMAND_MAX);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            fprintf(stderr, "dslsim: reading %s failed: %s\n", cmd_pipe.c_str(), strerror(errno));
            break;
        }
        line[n] = '\0';
        if (!serve(line, &settings, &dsl))
            break;
    }
    remove_pipes();
    return 0;
}
