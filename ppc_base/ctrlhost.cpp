#include "processes.h"
#include "version.h"

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    printf("%s (%s)\n", KORVA_VERSION, KORVA_MODEL);
    start_processes(argc, argv);
    exit(0);
}
