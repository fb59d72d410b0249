// fw_printenv -n NAME: prints the bare value of one variable of the
// environment partition /dev/mtd/2 (a file below the board root).
#include "board_path.h"
#include "fwenv_store.h"

#include <cstdio>
#include <cstring>

int main(int argc, char** argv)
{
    standin_start("fw_printenv", argc, argv);
    if (argc != 3 || strcmp(argv[1], "-n") != 0) {
        fprintf(stderr, "usage: fw_printenv -n NAME\n");
        return 2;
    }
    tEnvVars vars;
    if (!read_env_image(board_path("/dev/mtd/2"), vars)) {
        fprintf(stderr, "Cannot read the environment partition\n");
        return 1;
    }
    for (const auto& [name, value] : vars) {
        if (name == argv[2]) {
            printf("%s\n", value.c_str());
            return 0;
        }
    }
    fprintf(stderr, "## Error: \"%s\" not defined\n", argv[2]);
    return 1;
}
