#include "standin_kit.h"

#include "board_kit.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace kit {

namespace {

// Whether the signal is in one of the process's signal masks in
// /proc/PID/status ("SigCgt:", "SigIgn:").
bool in_signal_mask(pid_t pid, const std::string& mask, int sig)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(mask, 0) == 0)
            return (std::stoull(line.substr(mask.size()), nullptr, 16) >> (sig - 1) & 1) != 0;
    return false;
}

std::string env_name(const std::string& program, const std::string& key)
{
    std::string name = "STANDIN_";
    for (char c : program)
        name += isalnum(static_cast<unsigned char>(c)) ? char(toupper(static_cast<unsigned char>(c))) : '_';
    return name + "_" + key;
}

// One double-quoted argument with C escapes; false at the end of the line.
bool next_argument(const std::string& line, size_t& pos, std::string& arg)
{
    pos = line.find('"', pos);
    if (pos == std::string::npos)
        return false;
    arg.clear();
    for (++pos; pos < line.size() && line[pos] != '"'; ++pos) {
        if (line[pos] != '\\') {
            arg += line[pos];
        } else if (line[pos + 1] == 'x') {
            arg += char(strtoul(line.substr(pos + 2, 2).c_str(), nullptr, 16));
            pos += 3;
        } else {
            arg += line[++pos];
        }
    }
    ++pos;
    return true;
}

} // namespace

bool catches(pid_t pid, int sig) { return in_signal_mask(pid, "SigCgt:", sig); }

bool ignores(pid_t pid, int sig) { return in_signal_mask(pid, "SigIgn:", sig); }

std::string joined(const std::vector<std::string>& words)
{
    std::string text;
    for (const std::string& word : words)
        text += (text.empty() ? "" : " ") + word;
    return text;
}

Standins::Standins(const std::string& log_path) : log_path_(log_path)
{
    const char* path = getenv("PATH");
    set_env("PATH", std::string(KORVA_STANDIN_DIR) + ":" + (path ? path : "/usr/bin:/bin"));
    set_env("STANDIN_LOG", log_path);
}

Standins::~Standins()
{
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
        if (it->second)
            setenv(it->first.c_str(), it->second->c_str(), 1);
        else
            unsetenv(it->first.c_str());
    }
}

void Standins::set_env(const std::string& name, const std::string& value)
{
    const char* old = getenv(name.c_str());
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    setenv(name.c_str(), value.c_str(), 1);
}

void Standins::set(const std::string& program, const std::string& key, const std::string& value)
{
    set_env(env_name(program, key), value);
}

std::vector<StandinRun> Standins::runs() const
{
    std::vector<StandinRun> result;
    std::istringstream log(read_file(log_path_));
    std::string line;
    while (std::getline(log, line)) {
        // A stand-in's decision, "PID NAME: ...", is not a run.
        size_t blank = line.find(' ');
        if (blank == std::string::npos || line.compare(blank, 2, " \"") != 0)
            continue;
        StandinRun run;
        run.pid = pid_t(atoi(line.c_str()));
        size_t pos = 0;
        std::string arg;
        while (next_argument(line, pos, arg))
            run.argv.push_back(arg);
        result.push_back(run);
    }
    return result;
}

std::vector<std::string> Standins::decisions() const
{
    std::vector<std::string> result;
    std::istringstream log(read_file(log_path_));
    std::string line;
    while (std::getline(log, line)) {
        size_t blank = line.find(' ');
        if (blank != std::string::npos && line.compare(blank, 2, " \"") != 0)
            result.push_back(line.substr(blank + 1));
    }
    return result;
}

// Process ids are handed out in fork order but wrap at the kernel's
// pid_max, so a test's runs can begin near the top and go on near the
// bottom. Its ids lie close together on that circle: the widest gap
// between neighbours is where the wrap (or the test's beginning) lies.
std::vector<StandinRun> Standins::runs_in_start_order() const
{
    std::vector<StandinRun> result = runs();
    std::stable_sort(result.begin(), result.end(),
                     [](const StandinRun& a, const StandinRun& b) { return a.pid < b.pid; });
    if (result.size() < 2)
        return result;
    long pid_max = atol(read_file("/proc/sys/kernel/pid_max").c_str());
    if (pid_max <= long(result.back().pid))
        pid_max = long(result.back().pid) + 1;
    size_t first = 0;
    long widest = long(result.front().pid) + pid_max - long(result.back().pid);
    for (size_t i = 1; i < result.size(); ++i) {
        long gap = long(result[i].pid) - long(result[i - 1].pid);
        if (gap > widest) {
            widest = gap;
            first = i;
        }
    }
    std::rotate(result.begin(), result.begin() + long(first), result.end());
    return result;
}

std::optional<StandinRun> Standins::wait_for_run(const std::string& program, int timeout_ms) const
{
    return wait_for_run(program, StandinMark{}, timeout_ms);
}

// The id of a process started and ended at once: every process started
// before the mark has an earlier id, every one started after a later one.
StandinMark Standins::mark() const
{
    pid_t pid = fork();
    if (pid == 0)
        _exit(0);
    if (pid > 0)
        waitpid(pid, nullptr, 0);
    return StandinMark{pid > 0 ? pid : 0};
}

std::optional<StandinRun> Standins::wait_for_run(const std::string& program, const StandinMark& since,
                                                 int timeout_ms) const
{
    long pid_max = atol(read_file("/proc/sys/kernel/pid_max").c_str());
    // Ids go round at pid_max; a test's processes lie within half of it.
    auto started_after_mark = [&](pid_t pid) {
        if (since.last_pid <= 0 || pid_max <= 0)
            return true;
        long ahead = ((long(pid) - long(since.last_pid)) % pid_max + pid_max) % pid_max;
        return ahead > 0 && ahead < pid_max / 2;
    };
    std::optional<StandinRun> found;
    eventually(
        [&] {
            for (const StandinRun& run : runs())
                if (!run.argv.empty() && run.argv[0] == program && started_after_mark(run.pid))
                    return found = run, true;
            return false;
        },
        timeout_ms);
    return found;
}

} // namespace kit
