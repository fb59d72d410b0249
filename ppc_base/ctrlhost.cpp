#include "board_path.h"
#include "processes.h"
#include "version.h"

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    require_board_root("ctrlhost");
    printf("%s (%s)\n", KORVA_VERSION, KORVA_MODEL);
    start_processes(argc, argv);
    exit(0);
}
