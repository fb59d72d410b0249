/*
 * Looks at running processes through /proc and at queue files below the board root, so that a test
 * can follow a system it did not build handles to. The process queries rest on proc_stat, which
 * turns a stat line into state, parent and name. children_of filters /proc by parent, and
 * queue_reader and wait_for_tasks build on it. still_there joins the processes of board_processes
 * with the queue files, and left_of_system polls it until it comes back empty. Nothing is cached,
 * so each answer is a snapshot that may be out of date when the caller reads it. BOARD_ROOT must
 * be set in the caller's environment, as board_root makes a string of it without a check.
 */
#include "system_run.h"

#include "board_kit.h"
#include "processes.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace kit {

namespace {

std::string board_root() { return std::getenv("BOARD_ROOT"); }

// The environment block holds the variable ("NAME=value") as one entry.
bool environment_holds(const std::string& block, const std::string& variable)
{
    // A hit counts only between entry borders (a NUL or the block's end), so BOARD_ROOT=/tmp/a is
    // not found in BOARD_ROOT=/tmp/ab or in OLD_BOARD_ROOT=/tmp/a; the search then goes on one
    // byte further.
    for (size_t at = block.find(variable); at != std::string::npos; at = block.find(variable, at + 1))
        if ((at == 0 || block[at - 1] == '\0') &&
            (at + variable.size() == block.size() || block[at + variable.size()] == '\0'))
            return true;
    return false;
}

struct tProcStat {
    char state = 0;
    pid_t parent = -1;
    std::string name;
};

// A process's state, parent and command name from its stat line ("pid
// (name) state ppid ...", the name may hold blanks and brackets); state 0
// once it has gone.
tProcStat proc_stat(const std::string& proc_dir)
{
    std::string stat = read_file(proc_dir + "/stat");
    size_t open = stat.find('(');
    // The last bracket ends the name: "7 (a) b) S 1" gives the name "a) b", state S and parent 1.
    size_t close = stat.rfind(')');
    tProcStat st;
    int ppid;
    if (open == std::string::npos || close == std::string::npos ||
        sscanf(stat.c_str() + close + 1, " %c %d", &st.state, &ppid) != 2)
        return {};
    st.parent = ppid;
    st.name = stat.substr(open + 1, close - open - 1);
    return st;
}

std::string proc_dir(pid_t pid) { return "/proc/" + std::to_string(pid); }

std::string queue_of(uint32_t slot) { return board_root() + "/home/fifo." + process_name(slot); }

bool opened_read_write(pid_t pid, const std::filesystem::path& fd)
{
    // fdinfo holds pairs such as "flags: 0100002", in octal; masked with O_ACCMODE that leaves 2,
    // which is O_RDWR.
    std::ifstream info(proc_dir(pid) + "/fdinfo/" + fd.filename().string());
    std::string key, flags;
    while (info >> key >> flags)
        if (key == "flags:")
            return (std::stoul(flags, nullptr, 8) & O_ACCMODE) == O_RDWR;
    return false;
}

std::vector<std::string> still_there(uint32_t last_slot, const std::vector<pid_t>& kept)
{
    std::vector<std::string> left = board_processes(kept);
    for (uint32_t slot = 0; slot <= last_slot; ++slot) {
        std::string queue = queue_of(slot);
        if (access(queue.c_str(), F_OK) == 0)
            left.push_back("queue " + queue);
    }
    return left;
}

} // namespace

pid_t parent_of(pid_t pid) { return proc_stat(proc_dir(pid)).parent; }

bool process_ended(pid_t pid)
{
    char state = proc_stat(proc_dir(pid)).state;
    return state == 0 || state == 'Z';
}

bool process_stopped(pid_t pid) { return proc_stat(proc_dir(pid)).state == 'T'; }

std::map<pid_t, std::string> children_of(pid_t parent)
{
    std::map<pid_t, std::string> children;
    std::error_code err;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", err)) {
        // Entries that are not processes, such as "self", give 0 here and are skipped.
        pid_t pid = atoi(entry.path().filename().c_str());
        if (pid <= 0)
            continue;
        tProcStat st = proc_stat(entry.path().string());
        if (st.parent == parent && st.state != 'Z')
            children[pid] = read_file(entry.path().string() + "/cmdline");
    }
    return children;
}

pid_t queue_reader(pid_t ctrlhost, uint32_t slot)
{
    for (const auto& [pid, cmdline] : children_of(ctrlhost)) {
        // With an error code, an fd directory that cannot be opened, as when the task has just
        // ended, counts as empty instead of throwing.
        std::error_code err;
        for (const auto& fd : std::filesystem::directory_iterator(proc_dir(pid) + "/fd", err))
            if (std::filesystem::read_symlink(fd.path(), err) == queue_of(slot) && opened_read_write(pid, fd.path()))
                return pid;
    }
    return -1;
}

std::vector<std::string> board_processes(const std::vector<pid_t>& kept)
{
    std::vector<std::string> found;
    std::string variable = "BOARD_ROOT=" + board_root();
    std::error_code err;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", err)) {
        pid_t pid = atoi(entry.path().filename().c_str());
        if (pid <= 0 || pid == getpid() || std::find(kept.begin(), kept.end(), pid) != kept.end())
            continue;
        tProcStat st = proc_stat(entry.path().string());
        // Only direct children of a kept process are passed over; a grandchild is still reported.
        if (st.state == 0 || std::find(kept.begin(), kept.end(), st.parent) != kept.end())
            continue;
        if (environment_holds(read_file(entry.path().string() + "/environ"), variable))
            found.push_back("process " + std::to_string(pid) + " (" + st.name + ")");
    }
    return found;
}

std::map<pid_t, std::string> wait_for_tasks(pid_t ctrlhost, size_t count, uint32_t last_slot, int timeout_ms)
{
    // The number of children must match exactly, so one task too many also keeps this waiting.
    bool ready = eventually(
        [&] {
            if (children_of(ctrlhost).size() != count)
                return false;
            for (uint32_t slot = 0; slot <= last_slot; ++slot)
                if (!queue_ready(slot))
                    return false;
            return true;
        },
        timeout_ms);
    return ready ? children_of(ctrlhost) : std::map<pid_t, std::string>{};
}

std::vector<std::string> left_of_system(uint32_t last_slot, int timeout_ms, const std::vector<pid_t>& kept)
{
    std::vector<std::string> left;
    // Each poll overwrites the list, so after a timeout it holds what the last look found.
    eventually([&] { return (left = still_there(last_slot, kept)).empty(); }, timeout_ms);
    return left;
}

} // namespace kit
