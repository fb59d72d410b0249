// linkknob's command line: the words after the program's name (the input
// split at zero bytes, as the kernel hands them over) through the whole
// program, against the device host's /dev/ephy: the program's requests on
// it are answered by the device's own handler, in place of the host.
// What is sound: the program returns 0, 1 (the usage) or 255 (a failed
// register access), and reaches no request that the PHY does not know.
#include "fuzz_kit.h"

#include "ephy_device.h"
#include "ephy_ioctl.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

int linkknob_main(int argc, char** argv);

namespace {

struct Phy {
    const kit::BoardRoot& root = fuzz::board_root();
    std::string path = root("/dev/ephy");
    EphyDevice device{root("/devhost/ephy")};
    DevFile file{&device, O_RDWR};
    struct stat st {};

    Phy()
    {
        std::filesystem::create_directories(root("/dev"));
        std::filesystem::create_directories(device.script_dir);
        FILE* f = fopen(path.c_str(), "w");
        if (f == nullptr || fclose(f) != 0 || stat(path.c_str(), &st) != 0)
            abort();
    }
    bool is_device(int fd) const
    {
        struct stat fd_st;
        return fstat(fd, &fd_st) == 0 && fd_st.st_dev == st.st_dev && fd_st.st_ino == st.st_ino;
    }
};

Phy* phy = nullptr;

} // namespace

// In place of the C library's: a request on /dev/ephy goes to the device.
extern "C" int ioctl(int fd, unsigned long request, ...)
{
    va_list args;
    va_start(args, request);
    auto* arg = va_arg(args, uint8_t*);
    va_end(args);
    if (phy == nullptr || !phy->is_device(fd))
        return int(syscall(SYS_ioctl, fd, request, arg));
    int answer = ephy_device_ops.ioctl(&phy->file, unsigned(request), arg, _IOC_SIZE(request));
    if (answer == -ENOTTY)
        abort();
    if (answer < 0) {
        errno = -answer;
        return -1;
    }
    return answer;
}

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    // The program's report would flood the run's output.
    if (freopen("/dev/null", "w", stdout) == nullptr)
        abort();
    return fuzz::default_flags(argc, argv, {fuzz::max_len(256)});
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Phy device;
    phy = &device;
    std::vector<std::string> words{"linkknob"};
    const char* text = reinterpret_cast<const char*>(data);
    for (size_t at = 0; at < size;) {
        size_t len = strnlen(text + at, size - at);
        words.emplace_back(text + at, len);
        at += len + 1;
    }
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    int status = linkknob_main(int(words.size()), argv.data());
    if (status != 0 && status != 1 && status != 255)
        abort();
    return 0;
}
