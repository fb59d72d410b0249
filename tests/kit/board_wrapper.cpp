// Stands under the name of one of the board's programs in the folder of
// kit::BoardProgramsInPath while the board's build runs under qemu-user: a
// program of that build that starts another one by name gets here (the PC's
// kernel cannot run it), and this runs the board's build of the program of
// its own name through the launcher, with the same arguments, in the same
// process.
#include "board_build.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

int main(int argc, char** argv)
{
    const char* slash = strrchr(argv[0], '/');
    std::string name = slash ? slash + 1 : argv[0];
    if (!kit::is_board_program(name)) {
        fprintf(stderr, "board_wrapper: %s is not one of the board's programs\n", name.c_str());
        return 127;
    }
    std::vector<std::string> words = kit::board_command(name);
    words.insert(words.end(), argv + 1, argv + argc);
    std::vector<char*> args;
    for (std::string& word : words)
        args.push_back(word.data());
    args.push_back(nullptr);
    execv(args[0], args.data());
    fprintf(stderr, "board_wrapper: cannot run %s: %s\n", args[0], strerror(errno));
    return 127;
}
