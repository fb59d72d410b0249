// udhcpc with STANDIN_UDHCPC_RUN=busybox: Debian's busybox udhcpc takes the
// stand-in's place in the same process, so the pid that line_mode_ctrl's
// supervisor reports is the client's own. The board's command line
//   -f -s SCRIPT -i IFACE -x ID -V TEXT -W TEXT -X TEXT -Y NUMBER -Z TEXT
// becomes "udhcpc -f -s SCRIPT -i IFACE", the script's board path taken
// below the board root; the line-mode id reaches the script as $linemodeid,
// as the board's build hands it on. The board build's DHCP options (-V to
// -Z) have no counterpart in busybox's udhcpc and are not sent.
#include "standin.h"

#include "board_path.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace standin {

namespace {

// The board's options that take a value.
const char* const valued_options[] = {"-s", "-i", "-x", "-V", "-W", "-X", "-Y", "-Z"};

bool takes_value(const std::string& option)
{
    for (const char* o : valued_options)
        if (option == o)
            return true;
    return false;
}

} // namespace

int run_udhcpc(const std::vector<std::string>& args)
{
    if (setting("RUN") != "busybox")
        return 0;
    std::vector<std::string> words = {"udhcpc"};
    unsetenv("linemodeid");
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "-f") {
            words.push_back("-f");
        } else if (takes_value(args[i]) && i + 1 < args.size()) {
            const std::string& value = args[++i];
            if (args[i - 1] == "-s")
                words.insert(words.end(), {"-s", board_path(value)});
            else if (args[i - 1] == "-i")
                words.insert(words.end(), {"-i", value});
            else if (args[i - 1] == "-x")
                setenv("linemodeid", value.c_str(), 1);
        }
    }
    std::vector<char*> argv;
    for (std::string& w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    execvp("busybox", argv.data());
    fprintf(stderr, "udhcpc: cannot run busybox: %s\n", strerror(errno));
    return 127;
}

} // namespace standin
