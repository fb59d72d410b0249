#include "system_run.h"

#include "board_kit.h"
#include "processes.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <unistd.h>

namespace kit {

namespace {

std::vector<std::string> still_there(const std::map<pid_t, std::string>& processes, uint32_t last_slot)
{
    std::vector<std::string> left;
    for (const auto& [pid, cmdline] : processes)
        if (kill(pid, 0) == 0)
            left.push_back("process " + std::to_string(pid) + " (" + cmdline + ")");
    for (uint32_t slot = 0; slot <= last_slot; ++slot) {
        std::string queue = std::string(std::getenv("BOARD_ROOT")) + "/home/fifo." + process_name(slot);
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

std::vector<std::string> left_of_system(const std::map<pid_t, std::string>& processes, uint32_t last_slot,
                                        int timeout_ms)
{
    std::vector<std::string> left;
    eventually([&] { return (left = still_there(processes, last_slot)).empty(); }, timeout_ms);
    return left;
}

} // namespace kit
