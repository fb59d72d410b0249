/*
 * Builds the command line that starts a board program, and a folder of symbolic links that stands
 * first in PATH, both from environment variables read anew on each call. Whether the launcher
 * variable holds any word decides what counts as emulation, and with it the links' targets and the
 * answer about live capture.
 */
#include "board_build.h"

#include <algorithm>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <stdexcept>

namespace kit {

namespace {

// A program of the board joins here once it is built (fec_tool, jumperd).
const char* const board_programs[] = {"ctrlhost", "msginject", "linkknob", "natprobe", "modemd", "korva_ethmon"};

std::string env_text(const char* name)
{
    const char* value = std::getenv(name);
    // Unset and empty look the same to callers; a null pointer must not reach std::string.
    return value ? value : "";
}

std::vector<std::string> launcher_words()
{
    std::istringstream text(env_text("BOARD_LAUNCHER"));
    std::vector<std::string> words;
    std::string word;
    // Splits at whitespace and knows no quoting, so "qemu -L /a b" gives four words; blanks alone
    // give none, which means no launcher.
    while (text >> word)
        words.push_back(word);
    return words;
}

std::string program_path(const std::string& program)
{
    std::string folder = env_text("BOARD_PROGRAMS");
    return (folder.empty() ? std::string(KORVA_BIN_DIR) : folder) + "/" + program;
}

} // namespace

bool is_board_program(const std::string& name)
{
    for (const char* program : board_programs)
        if (name == program)
            return true;
    return false;
}

std::vector<std::string> board_command(const std::string& program)
{
    if (!is_board_program(program))
        throw std::invalid_argument(program + " is not one of the board's programs");
    std::vector<std::string> words = launcher_words();
    words.push_back(program_path(program));
    return words;
}

bool board_emulated() { return !launcher_words().empty(); }

bool address_sanitized()
{
#if defined(__SANITIZE_ADDRESS__)
    return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    return true;
#endif
#endif
    return false;
}

const char* live_capture_unavailable()
{
    return board_emulated() ? "qemu-user does not translate libpcap's requests for live capture "
                              "(SIOCETHTOOL, the packet ring's socket options)"
                            : nullptr;
}

BoardProgramsInPath::BoardProgramsInPath(const std::vector<std::string>& played)
    : folder_(env_text("BOARD_ROOT") + "/board-programs"), previous_path_(env_text("PATH"))
{
    std::filesystem::create_directories(folder_);
    for (const char* program : board_programs) {
        if (std::find(played.begin(), played.end(), program) != played.end())
            continue;
        std::string target = board_emulated() ? std::string(KORVA_BIN_DIR) + "/board_wrapper" : program_path(program);
        // Throws if the name already exists, so two of these objects cannot share one BOARD_ROOT
        // at a time.
        std::filesystem::create_symlink(target, folder_ + "/" + program);
    }
    // Comes last, so a failure above leaves PATH as it was.
    setenv("PATH", (folder_ + ":" + previous_path_).c_str(), 1);
}

BoardProgramsInPath::~BoardProgramsInPath()
{
    setenv("PATH", previous_path_.c_str(), 1);
    std::error_code ignored;
    // Removes the links, not their targets; the error code keeps a filesystem failure from
    // throwing out of the destructor.
    std::filesystem::remove_all(folder_, ignored);
}

} // namespace kit
