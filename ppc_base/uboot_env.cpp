#include "uboot_env.h"

#include "board_path.h"
#include "run_command.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

constexpr const char* UBOOT_ENV_PARTITION = "/dev/mtd/2";
constexpr const char* UBOOT_ENV_COPY = "/home/env.bin";
constexpr const char* UBOOT_ENV_READOUT = "/home/env_var.txt";
constexpr const char* FW_PRINTENV = "/home/fw_printenv";
constexpr const char* FW_SETENV_FILE = "/home/fw_setenv_file";
constexpr const char* ERASEALL = "/home/eraseall";

constexpr const char* BLANKS = " \t\r\n";

bool write_all(int fd, const char* data, size_t len)
{
    while (len > 0) {
        ssize_t n = write(fd, data, len);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        len -= size_t(n);
    }
    return true;
}

// The changed copy goes back into the partition as it is. The partition
// is the resolved file, so a link put in its place since is not followed.
bool write_partition(const std::string& copy, const std::string& partition)
{
    int in = open(copy.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return false;
    int out = open(partition.c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC);
    bool written = out >= 0;
    char buf[4096];
    while (written) {
        ssize_t n = read(in, buf, sizeof buf);
        if (n == 0)
            break;
        if (n < 0 && errno == EINTR)
            continue;
        written = n > 0 && write_all(out, buf, size_t(n));
    }
    if (out >= 0)
        close(out);
    close(in);
    return written;
}

} // namespace

int get_uboot_env(const char* name, char* value, size_t value_size)
{
    std::string tool = board_path(FW_PRINTENV);
    std::string readout = board_path(UBOOT_ENV_READOUT);
    const char* const argv[] = {tool.c_str(), "-n", name, nullptr};
    if (run_command(argv, readout.c_str()) != 0)
        return 0;
    FILE* file = fopen(readout.c_str(), "re");
    if (file == nullptr)
        return 0;
    char line[UBOOT_ENV_VALUE_MAX];
    bool got = fgets(line, sizeof line, file) != nullptr;
    fclose(file);
    if (!got)
        return 0;
    const char* word = line + strspn(line, BLANKS);
    size_t len = strcspn(word, BLANKS);
    if (len == 0 || len >= value_size)
        return 0;
    memcpy(value, word, len);
    value[len] = '\0';
    return 1;
}

int set_uboot_env(const char* name, const char* value)
{
    // Below a board root the partition may not lead out of it (a symbolic
    // link there): everything is done on the file it resolves to.
    std::string partition;
    std::string board_name;
    if (!resolve_board_path(UBOOT_ENV_PARTITION, &partition, &board_name))
        return 0;
    std::string copy = board_path(UBOOT_ENV_COPY);
    // Without a whole copy the partition must not be erased: the rest of
    // the environment would be lost.
    const char* const copy_out[] = {"cat", partition.c_str(), nullptr};
    if (run_command(copy_out, copy.c_str()) != 0)
        return 0;
    std::string setenv_tool = board_path(FW_SETENV_FILE);
    const char* const set[] = {setenv_tool.c_str(), copy.c_str(), name, value, nullptr};
    if (run_command(set) != 0)
        return 0;
    std::string erase_tool = board_path(ERASEALL);
    const char* const erase[] = {erase_tool.c_str(), partition.c_str(), nullptr};
    run_command(erase);
    return write_partition(copy, partition) ? 1 : 0;
}
