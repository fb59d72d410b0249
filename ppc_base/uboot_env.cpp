#include "uboot_env.h"

#include "board_path.h"
#include "run_command.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr const char* UBOOT_ENV_PARTITION = "/dev/mtd/2";
constexpr const char* UBOOT_ENV_COPY = "/home/env.bin";
constexpr const char* UBOOT_ENV_READOUT = "/home/env_var.txt";
constexpr const char* FW_PRINTENV = "/home/fw_printenv";
constexpr const char* FW_SETENV_FILE = "/home/fw_setenv_file";
constexpr const char* ERASEALL = "/home/eraseall";

constexpr const char* BLANKS = " \t\r\n";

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
    std::string partition = board_path(UBOOT_ENV_PARTITION);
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
    const char* const write_back[] = {"cat", copy.c_str(), nullptr};
    run_command(write_back, partition.c_str());
    return 1;
}
