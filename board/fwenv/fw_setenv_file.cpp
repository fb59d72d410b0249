// fw_setenv_file FILE NAME VALUE: sets one variable in an environment image
// file (the working copy of the partition), keeping every other variable.
#include "fwenv_store.h"

#include <cstdio>

int main(int argc, char** argv)
{
    standin_start("fw_setenv_file", argc, argv);
    if (argc != 4) {
        fprintf(stderr, "usage: fw_setenv_file FILE NAME VALUE\n");
        return 2;
    }
    require_inside_board_root(argv[1]);
    tEnvVars vars;
    if (!read_env_image(argv[1], vars)) {
        fprintf(stderr, "Cannot read %s\n", argv[1]);
        return 1;
    }
    bool found = false;
    for (auto& [name, value] : vars) {
        if (name == argv[2]) {
            value = argv[3];
            found = true;
        }
    }
    if (!found)
        vars.emplace_back(argv[2], argv[3]);
    if (!write_env_image(argv[1], vars)) {
        fprintf(stderr, "Cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
