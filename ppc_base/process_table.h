// ctrlhost's process table (process_table.cpp), which its main hands to
// start_processes.
#pragma once

#include "processes.h"

extern const tProcessTable a1ProcessTable;
