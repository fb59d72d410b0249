// The progress log of korva_ethmon and its libraries: coloured lines on
// standard output naming the source line and the function. Nothing reads
// them; they are for whoever watches the program run.
#pragma once

#include <cstdio>

#define ETHMON_COLOR_RED "\033[31m"
#define ETHMON_COLOR_GREEN "\033[32m"
#define ETHMON_COLOR_YELLOW "\033[33m"
#define ETHMON_COLOR_CYAN "\033[36m"
#define ETHMON_COLOR_GREY "\033[90m"
#define ETHMON_BOLD "\033[1m"
#define ETHMON_UNDERLINE "\033[4m"
#define ETHMON_RESET "\033[0m"

#define ETHMON_ERROR(format, ...)                                                                                   \
    printf(ETHMON_COLOR_RED "ERROR[%u|%s]:" ETHMON_RESET "\t" format "\n", unsigned(__LINE__),                     \
           __func__ __VA_OPT__(, ) __VA_ARGS__)
#define ETHMON_WARNING(format, ...)                                                                                 \
    printf(ETHMON_COLOR_YELLOW "WARNING[%u|%s]:" ETHMON_RESET "\t" format "\n", unsigned(__LINE__),                \
           __func__ __VA_OPT__(, ) __VA_ARGS__)
