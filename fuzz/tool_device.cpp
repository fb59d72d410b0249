/*
 * Runs a tool's main inside the fuzzing process and answers the system calls it makes: the ioctl
 * and nanosleep defined here replace the C library's. An ioctl on the file that the ToolDevice
 * constructor made goes through device_request to the device's handler, and other requests go on
 * to the kernel. The device must therefore be constructed before run_tool and outlive the tool's
 * requests.
 */
#include "tool_device.h"

#include "fuzz_kit.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

namespace fuzz {

namespace {

ToolDevice* device = nullptr; // the target's device, once made
bool tool_running = false;

} // namespace

ToolDevice::ToolDevice(const std::string& board_path, void* dev, const DevOps& ops)
    : file_{dev, O_RDWR}, ops_(ops)
{
    std::string path = board_root()(board_path);
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    FILE* f = fopen(path.c_str(), "w");
    if (f == nullptr || fclose(f) != 0 || stat(path.c_str(), &st_) != 0)
        abort();
    device = this;
}

int run_tool(int (*tool_main)(int, char**), const char* name, const uint8_t* data, size_t size)
{
    std::vector<std::string> words = fuzz::command_words(data, size);
    words.insert(words.begin(), name);
    std::vector<char*> argv;
    // The pointers aim into the strings held by words, so words must be complete before this loop:
    // a later insertion could move them.
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    tool_running = true;
    int status = tool_main(int(words.size()), argv.data());
    tool_running = false;
    return status;
}

// True when the request was the device's; its answer then in *answer.
bool device_request(int fd, unsigned long request, void* arg, int* answer)
{
    struct stat st;
    // Device and inode numbers identify the file, not its path, so a duplicated or reopened
    // descriptor is recognised too.
    if (device == nullptr || fstat(fd, &st) != 0 || st.st_dev != device->st_.st_dev ||
        st.st_ino != device->st_.st_ino)
        return false;
    int got = device->ops_.ioctl(&device->file_, unsigned(request), static_cast<uint8_t*>(arg),
                                  _IOC_SIZE(request));
    if (got == -ENOTTY) {
        fprintf(stderr, "fuzz target: the tool made request %#lx, which its device does not know\n", request);
        abort();
    }
    if (got < 0) {
        // The handler returns errors negated, as a kernel driver does: -EINVAL becomes errno
        // EINVAL and a result of -1.
        errno = -got;
        got = -1;
    }
    *answer = got;
    return true;
}

} // namespace fuzz

// In place of the C library's: see tool_device.h.
extern "C" int ioctl(int fd, unsigned long request, ...)
{
    va_list args;
    va_start(args, request);
    void* arg = va_arg(args, void*);
    va_end(args);
    int answer;
    if (fuzz::device_request(fd, request, arg, &answer))
        return answer;
    return int(syscall(SYS_ioctl, fd, request, arg));
}

extern "C" int nanosleep(const timespec* request, timespec* remaining)
{
    if (fuzz::tool_running)
        return 0;
    return int(syscall(SYS_nanosleep, request, remaining));
}
