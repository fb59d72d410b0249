/*
 * Gives the environment tools their common start, a path check and the reading and writing of
 * image files. standin_start must come first, because the path check uses BOARD_ROOT without
 * testing it again. Images pass through memory as an ordered list of name and value pairs, so
 * variables keep their order when written back.
 */
#include "fwenv_store.h"

#include "board_path.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

void standin_start(const char* tool, int argc, char** argv)
{
    const char* root = std::getenv("BOARD_ROOT");
    if (root == nullptr || *root == '\0') {
        fprintf(stderr, "%s: stand-in refuses to run without BOARD_ROOT\n", tool);
        exit(1);
    }
    std::error_code ignored;
    std::filesystem::create_directories(board_path("/var/log"), ignored);
    // Logging comes before the forced exit so that forced failures are recorded too; a log that
    // cannot be opened does not stop the tool.
    if (FILE* log = fopen(board_path("/var/log/standins.log").c_str(), "a")) {
        fputs(tool, log);
        for (int i = 1; i < argc; ++i)
            fprintf(log, " %s", argv[i]);
        fputc('\n', log);
        fclose(log);
    }
    std::string variable = "KORVA_";
    for (const char* c = tool; *c != '\0'; ++c)
        variable += char(toupper(static_cast<unsigned char>(*c)));
    variable += "_EXIT";
    // Any set value ends the tool here, even "0", which reports success without doing the work.
    if (const char* code = std::getenv(variable.c_str()))
        exit(atoi(code));
}

void require_inside_board_root(const std::string& path)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::path root = fs::weakly_canonical(std::getenv("BOARD_ROOT"), ec);
    fs::path target = fs::weakly_canonical(path, ec);
    // Resolved paths are compared by component, so /tmp/ab does not pass for a root of /tmp/a; the
    // root itself is refused as well.
    auto [root_end, target_it] = std::mismatch(root.begin(), root.end(), target.begin(), target.end());
    if (ec || root_end != root.end() || target_it == target.end()) {
        fprintf(stderr, "%s: not below the board root\n", path.c_str());
        exit(1);
    }
}

bool read_env_image(const std::string& path, tEnvVars& vars)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::string image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The explicit length 2 keeps the zero byte in the search set, as a plain C string would end
    // at it.
    image = image.substr(0, image.find_first_of(std::string("\0\xff", 2)));
    size_t pos = 0;
    while (pos < image.size()) {
        size_t end = image.find('\n', pos);
        if (end == std::string::npos)
            end = image.size();
        std::string line = image.substr(pos, end - pos);
        size_t eq = line.find('=');
        // Only the first "=" splits, so "a=b=c" gives a and "b=c"; lines without a name are
        // dropped.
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
    // Closing first flushes the buffer, so a late write error still shows in the result.
    out.close();
    return bool(out);
}
