// The boot-loader environment tools as the board's /home holds them:
//   fw_printenv -n NAME           the bare value of a variable of /dev/mtd/2
//   fw_setenv_file FILE NAME VALUE  sets a variable in an image file
//   eraseall DEVICE               erases a partition as flash is erased (0xFF)
// They keep the environment in files below the board root and refuse to run
// without one or on a file outside it, so nothing reaches a flash device of
// the PC. An image is text, one "name=value" line per variable; a zero or an
// erased (0xFF) byte ends it.
#include "standin.h"

#include "board_path.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <utility>

namespace standin {

namespace {

using tEnvVars = std::vector<std::pair<std::string, std::string>>;

constexpr int TOOL_FAILED = 1;
constexpr int TOOL_USAGE = 2;

bool board_root_set()
{
    const char* root = getenv("BOARD_ROOT");
    if (root != nullptr && *root != '\0')
        return true;
    fprintf(stderr, "refused: no BOARD_ROOT, the environment tools work below a board root only\n");
    return false;
}

bool inside_board_root(const std::string& path)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::path root = fs::weakly_canonical(getenv("BOARD_ROOT"), ec);
    fs::path target = fs::weakly_canonical(path, ec);
    auto [root_end, target_it] = std::mismatch(root.begin(), root.end(), target.begin(), target.end());
    if (!ec && root_end == root.end() && target_it != target.end())
        return true;
    fprintf(stderr, "refused: %s is not below the board root\n", path.c_str());
    return false;
}

bool read_env_image(const std::string& path, tEnvVars& vars)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::string image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    image = image.substr(0, image.find_first_of(std::string("\0\xff", 2)));
    size_t pos = 0;
    while (pos < image.size()) {
        size_t end = image.find('\n', pos);
        if (end == std::string::npos)
            end = image.size();
        std::string line = image.substr(pos, end - pos);
        size_t eq = line.find('=');
        if (eq != std::string::npos && eq > 0)
            vars.emplace_back(line.substr(0, eq), line.substr(eq + 1));
        pos = end + 1;
    }
    return true;
}

bool write_env_image(const std::string& path, const tEnvVars& vars)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    for (const auto& [name, value] : vars)
        out << name << '=' << value << '\n';
    out.close();
    return bool(out);
}

} // namespace

int run_fw_printenv(const std::vector<std::string>& args)
{
    if (!board_root_set())
        return TOOL_FAILED;
    if (args.size() != 2 || args[0] != "-n") {
        fprintf(stderr, "usage: fw_printenv -n NAME\n");
        return TOOL_USAGE;
    }
    tEnvVars vars;
    if (!read_env_image(board_path("/dev/mtd/2"), vars)) {
        fprintf(stderr, "Cannot read the environment partition\n");
        return TOOL_FAILED;
    }
    for (const auto& [name, value] : vars) {
        if (name == args[1]) {
            printf("%s\n", value.c_str());
            return 0;
        }
    }
    fprintf(stderr, "## Error: \"%s\" not defined\n", args[1].c_str());
    return TOOL_FAILED;
}

int run_fw_setenv_file(const std::vector<std::string>& args)
{
    if (!board_root_set())
        return TOOL_FAILED;
    if (args.size() != 3) {
        fprintf(stderr, "usage: fw_setenv_file FILE NAME VALUE\n");
        return TOOL_USAGE;
    }
    tEnvVars vars;
    if (!inside_board_root(args[0]) || !read_env_image(args[0], vars))
        return TOOL_FAILED;
    auto it = std::find_if(vars.begin(), vars.end(), [&](const auto& var) { return var.first == args[1]; });
    if (it != vars.end())
        it->second = args[2];
    else
        vars.emplace_back(args[1], args[2]);
    return write_env_image(args[0], vars) ? 0 : TOOL_FAILED;
}

int run_eraseall(const std::vector<std::string>& args)
{
    if (!board_root_set())
        return TOOL_FAILED;
    if (args.size() != 1) {
        fprintf(stderr, "usage: eraseall DEVICE\n");
        return TOOL_USAGE;
    }
    if (!inside_board_root(args[0]))
        return TOOL_FAILED;
    std::error_code ec;
    auto size = std::filesystem::file_size(args[0], ec);
    if (ec) {
        fprintf(stderr, "%s: %s\n", args[0].c_str(), ec.message().c_str());
        return TOOL_FAILED;
    }
    std::ofstream out(args[0], std::ios::binary | std::ios::in);
    out << std::string(size, '\xff');
    out.close();
    return out ? 0 : TOOL_FAILED;
}

} // namespace standin
