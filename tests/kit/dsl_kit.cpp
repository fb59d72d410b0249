#include "dsl_kit.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

namespace kit {

namespace fs = std::filesystem;

DslPackage::DslPackage(const BoardRoot& root) : root_(root.path()), log_path_(root("/dslsim.log"))
{
    fs::create_directories(dir());
    fs::create_directories(root_ + "/dslsim");
    for (const char* daemon : {"dsl_cpe_control_a", "dsl_cpe_control_b"})
        fs::create_symlink(std::string(KORVA_BIN_DIR) + "/dslsim", dir() + "/" + daemon);
    for (const char* script : {"load_drv_a", "load_drv_b", "unload_drv"})
        fs::create_symlink(std::string(KORVA_STANDIN_DIR) + "/standin", dir() + "/" + script);
    for (const char* firmware : {"ifxa_anx_a.bin", "ifxa_anx_b.bin"})
        std::ofstream(dir() + "/" + firmware) << "firmware\n";
    // The link's directory exists because dir(), made above, lies within it. create_symlink throws
    // when the name is taken, so a root takes one package only.
    fs::create_symlink(std::string(KORVA_BIN_DIR) + "/jumperd", root_ + "/usr/appl/jumperd");
    set("LOG", log_path_);
}

DslPackage::~DslPackage()
{
    // Undone from the last change back: a key set twice has saved the outside value first and its
    // own first value second, so the outside value must be put back last.
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
        if (it->second)
            setenv(it->first.c_str(), it->second->c_str(), 1);
        else
            unsetenv(it->first.c_str());
    }
}

void DslPackage::set(const std::string& key, const std::string& value)
{
    std::string name = "DSLSIM_" + key;
    const char* old = getenv(name.c_str());
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    setenv(name.c_str(), value.c_str(), 1);
}

void DslPackage::answer(const std::string& command, const std::string& text) const
{
    std::string name;
    std::istringstream words(command);
    std::string word;
    // "g997lsg 0 1" becomes the file name g997lsg_0_1.
    while (words >> word)
        name += (name.empty() ? "" : "_") + word;
    std::string path = root_ + "/dslsim/" + name;
    // The stream is closed at the end of its statement, before the rename puts the text in place,
    // so a reader finds the old answer or the new one, never half.
    std::ofstream(path + ".new") << text;
    fs::rename(path + ".new", path);
}

std::vector<std::string> DslPackage::log() const
{
    std::vector<std::string> lines;
    std::istringstream in(read_file(log_path_));
    std::string line;
    while (std::getline(in, line))
        lines.push_back(line);
    return lines;
}

std::vector<std::string> DslPackage::commands() const
{
    std::vector<std::string> cmds;
    for (const std::string& line : log())
        if (line.rfind("cmd ", 0) == 0)
            cmds.push_back(line.substr(4));
    return cmds;
}

std::vector<pid_t> DslPackage::daemon_pids() const
{
    std::vector<pid_t> pids;
    for (const std::string& line : log())
        if (line.rfind("pid ", 0) == 0)
            pids.push_back(pid_t(std::stol(line.substr(4))));
    return pids;
}

bool DslPackage::pipes_exist() const
{
    struct stat st;
    return stat((root_ + "/tmp/pipe/dsl_cpe0_cmd").c_str(), &st) == 0 &&
           stat((root_ + "/tmp/pipe/dsl_cpe0_ack").c_str(), &st) == 0;
}

} // namespace kit
