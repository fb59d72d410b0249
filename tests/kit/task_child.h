// One task of ctrlhost run in a forked child the way slot 0 starts it: its
// queue, its init function, the ready/start handshake with the test (which
// plays slot 0 through the queue it passes), then its main function. The
// child's standard output and error go to files below the board root.
//
// The task leads its own process group, and the test process becomes a
// child subreaper: supervisors and programs that the task leaves behind are
// reaped by the test, not by init, and end with the task when the object
// goes.
#pragma once

#include "board_kit.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <sys/types.h>

namespace kit {

class TaskChild {
public:
    TaskChild(uint32_t slot, const std::function<void()>& init, int (*main_function)(), SlotQueue& slot0);
    // Kills the task's whole process group and reaps it.
    ~TaskChild();
    TaskChild(const TaskChild&) = delete;
    TaskChild& operator=(const TaskChild&) = delete;

    // True when the task reported ready and was started.
    bool started() const { return started_; }
    pid_t pid() const { return pid_; }
    // Exit status (0-255) or -signal; nothing while it still runs after the time.
    std::optional<int> wait(int timeout_ms);
    // Signals the task alone.
    void signal(int sig);
    std::string out() const { return read_file(out_path_); }
    std::string err() const { return read_file(err_path_); }

private:
    bool group_runs();

    pid_t pid_ = -1;
    bool started_ = false;
    std::optional<int> status_;
    std::string out_path_;
    std::string err_path_;
};

} // namespace kit
