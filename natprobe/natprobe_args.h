// natprobe's command line: [-h] [-i] [-p] [-u username] [-X n] [-Y n]
// hostname [port].
#pragma once

#include <cstdint>

enum : int {
    NATPROBE_OK = 0,
    NATPROBE_USAGE = 1,
    NATPROBE_NO_ANSWER = 255,
};

constexpr uint16_t STUN_SERVER_PORT = 3478;

struct tProbeArgs {
    uint8_t change_ip = 0;
    uint8_t change_port = 0;
    const char* username = nullptr;
    int line_mode_id = 0;
    int test_id = 0;
    const char* hostname = nullptr;
    uint16_t port = STUN_SERVER_PORT;
};

// Reads the command line (getopt, from optind on) into `args`, whose texts
// then point into argv. NATPROBE_OK, or the exit status of a line that is
// refused: NATPROBE_USAGE after the usage text on standard error (-h, an
// unknown option, no hostname), NATPROBE_NO_ANSWER when -X or -Y is no
// number. The port is cut to 16 bits.
int natprobe_parse_args(int argc, char** argv, tProbeArgs* args);
