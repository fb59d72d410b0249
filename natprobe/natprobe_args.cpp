/*
 * Turns the command line into a tProbeArgs and decides whether the run goes on. The struct first
 * goes back to its defaults, then getopt takes the options, and what it leaves from optind on is
 * the hostname and an optional port.
 */
#include "natprobe_args.h"

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace {

int stun_usage(const char* program)
{
    fprintf(stderr, "Usage: %s [-h] [-i] [-p] [-u username] <hostname>\n", program);
    return NATPROBE_USAGE;
}

// %i takes the base from the prefix: 10 gives 10, 0x10 gives 16 and 010 gives 8.
bool id_option(const char* text, int* value)
{
    return sscanf(text, "%i", value) == 1;
}

} // namespace

int natprobe_parse_args(int argc, char** argv, tProbeArgs* args)
{
    *args = tProbeArgs{};
    int option;
    while ((option = getopt(argc, argv, "hipu:X:Y:")) != -1) {
        switch (option) {
        case 'i':
            args->change_ip = 1;
            break;
        case 'p':
            args->change_port = 1;
            break;
        case 'u':
            args->username = optarg;
            break;
        case 'X':
            if (!id_option(optarg, &args->line_mode_id))
                return NATPROBE_NO_ANSWER;
            break;
        case 'Y':
            if (!id_option(optarg, &args->test_id))
                return NATPROBE_NO_ANSWER;
            break;
        default:
            return stun_usage(argv[0]);
        }
    }
    if (optind >= argc)
        return stun_usage(argv[0]);
    args->hostname = argv[optind];
    if (optind + 1 < argc)
        args->port = uint16_t(atoi(argv[optind + 1]));
    return NATPROBE_OK;
}
