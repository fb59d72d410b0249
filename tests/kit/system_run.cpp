#include "system_run.h"

#include "board_kit.h"
#include "processes.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <unistd.h>

namespace kit {

namespace {

std::string board_root() { return std::getenv("BOARD_ROOT"); }

// The environment block holds the variable ("NAME=value") as one entry.
bool environment_holds(const std::string& block, const std::string& variable)
{
    for (size_t at = block.find(variable); at != std::string::npos; at = block.find(variable, at + 1))
        if ((at == 0 || block[at - 1] == '\0') &&
            (at + variable.size() == block.size() || block[at + variable.size()] == '\0'))
            return true;
    return false;
}

// The parent and the command name of a process from its stat line; false
// once it has gone.
bool parent_and_name(const std::string& proc_dir, pid_t* parent, std::string* name)
{
    std::string stat = read_file(proc_dir + "/stat");
    size_t open = stat.find('(');
    size_t close = stat.rfind(')');
    char state;
    int ppid;
    if (open == std::string::npos || close == std::string::npos ||
        sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) != 2)
        return false;
    *parent = ppid;
    *name = stat.substr(open + 1, close - open - 1);
    return true;
}

std::vector<std::string> still_there(uint32_t last_slot, const std::vector<pid_t>& kept)
{
    std::vector<std::string> left;
    std::string variable = "BOARD_ROOT=" + board_root();
    std::error_code err;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", err)) {
        pid_t pid = atoi(entry.path().filename().c_str());
        pid_t parent;
        std::string name;
        if (pid <= 0 || pid == getpid() || !parent_and_name(entry.path().string(), &parent, &name) ||
            std::find(kept.begin(), kept.end(), pid) != kept.end() ||
            std::find(kept.begin(), kept.end(), parent) != kept.end())
            continue;
        if (environment_holds(read_file(entry.path().string() + "/environ"), variable))
            left.push_back("process " + std::to_string(pid) + " (" + name + ")");
    }
    for (uint32_t slot = 0; slot <= last_slot; ++slot) {
        std::string queue = board_root() + "/home/fifo." + process_name(slot);
        if (access(queue.c_str(), F_OK) == 0)
            left.push_back("queue " + queue);
    }
    return left;
}

} // namespace

std::map<pid_t, std::string> children_of(pid_t parent)
{
    std::map<pid_t, std::string> children;
    std::error_code err;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", err)) {
        pid_t pid = atoi(entry.path().filename().c_str());
        if (pid <= 0)
            continue;
        std::string stat = read_file(entry.path().string() + "/stat");
        size_t close = stat.rfind(')');
        char state;
        int ppid;
        if (close != std::string::npos && sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) == 2 &&
            ppid == parent && state != 'Z')
            children[pid] = read_file(entry.path().string() + "/cmdline");
    }
    return children;
}

std::map<pid_t, std::string> wait_for_tasks(pid_t ctrlhost, size_t count, uint32_t last_slot, int timeout_ms)
{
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
    eventually([&] { return (left = still_there(last_slot, kept)).empty(); }, timeout_ms);
    return left;
}

} // namespace kit
