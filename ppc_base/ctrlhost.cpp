/*
 * Requires a board root, prints version and model, then starts the process table.
 */
#include "board_path.h"
#include "process_table.h"
#include "version.h"

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    require_board_root("ctrlhost");
    printf("%s (%s)\n", KORVA_VERSION, KORVA_MODEL);
    start_processes(a1ProcessTable, argc, argv);
    exit(0);
}
