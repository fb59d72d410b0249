// Test side of the stand-ins for outside programs (board/standins): puts
// build/standins first in PATH, sets what each stand-in is to do, and reads
// back the command lines they logged. The settings are environment
// variables, so they reach a program only through a process started after
// they were set.
#pragma once

#include <optional>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace kit {

struct StandinRun {
    pid_t pid = 0;
    std::vector<std::string> argv; // argument 0 included
};

// Words joined by single blanks, for comparing command lines.
std::string joined(const std::vector<std::string>& words);

// The process has its handler for the signal in place: a stand-in that
// waits is then ready for the SIGUSR1 that ends its wait.
bool catches(pid_t pid, int sig);
// The process ignores the signal (a stand-in told to ignore SIGTERM).
bool ignores(pid_t pid, int sig);

// A moment of a test: the runs of programs started after it are told apart
// from those of earlier parts of the test, which may log themselves late.
struct StandinMark {
    pid_t last_pid = 0; // the newest process id handed out at the mark
};

class Standins {
public:
    explicit Standins(const std::string& log_path);
    ~Standins();
    Standins(const Standins&) = delete;
    Standins& operator=(const Standins&) = delete;

    // STANDIN_<PROGRAM>_<KEY>=value (see board/standins/standin.h).
    void set(const std::string& program, const std::string& key, const std::string& value);
    std::vector<StandinRun> runs() const;
    // The decisions that the stand-ins logged, "NAME: DECISION" each, in
    // the order they were logged.
    std::vector<std::string> decisions() const;
    // The runs in the order their processes were started (by pid, across
    // the ids' wrap at pid_max): two programs started one right after the
    // other may log themselves in either order.
    std::vector<StandinRun> runs_in_start_order() const;
    // The first run of the program, once it has logged itself.
    std::optional<StandinRun> wait_for_run(const std::string& program, int timeout_ms = 5000) const;
    // The moment from which wait_for_run(program, mark) looks.
    StandinMark mark() const;
    // The first run of the program whose process was started after the
    // mark, once it has logged itself; runs of the program that started
    // before it are passed over, however late they logged themselves.
    std::optional<StandinRun> wait_for_run(const std::string& program, const StandinMark& since,
                                           int timeout_ms = 5000) const;

private:
    void set_env(const std::string& name, const std::string& value);
    std::string log_path_;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

} // namespace kit
