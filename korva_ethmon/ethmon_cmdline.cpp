// The command line of korva_ethmon.
#include "ethmon.h"
#include "ethmon_print.h"

#include <arpa/inet.h>
#include <cstdio>
#include <cstring>
#include <getopt.h>

namespace {

// A colon marks a letter that takes an argument. The string does not start with a colon, so
// getopt_long reports a missing argument as '?', just like an unknown option.
const char* const short_options = "a:p:i:j:f:g:x:m:s:e:t:l:Vh";

// Each long name maps to its short letter, so both forms reach the same case in
// ethmon_cmdline_eval_parameters. The zero entry ends the table.
const option long_options[] = {
    {"address", required_argument, nullptr, 'a'},
    {"port", required_argument, nullptr, 'p'},
    {"interface", required_argument, nullptr, 'i'},
    {"nom-pod", required_argument, nullptr, 'j'},
    {"min-pod", required_argument, nullptr, 'f'},
    {"max-pod", required_argument, nullptr, 'g'},
    {"jitter-adaption", required_argument, nullptr, 'x'},
    {"Module", required_argument, nullptr, 'm'},
    {"samplingrate", required_argument, nullptr, 's'},
    {"rtp_event_pl_type", required_argument, nullptr, 'e'},
    {"TestID", required_argument, nullptr, 't'},
    {"LineModeID", required_argument, nullptr, 'l'},
    {"version", no_argument, nullptr, 'V'},
    {"help", no_argument, nullptr, 'h'},
    {nullptr, 0, nullptr, 0},
};

// The integer setting an option letter fills.
int32_t* integer_field(int option)
{
    tEthmonParams& p = ethmon.params;
    switch (option) {
    case 'p': return &p.iPort;
    case 'j': return &p.iNomPlayoutDelay;
    case 'f': return &p.iMinPlayoutDelay;
    case 'g': return &p.iMaxPlayoutDelay;
    case 'x': return &p.iJitterAdaption;
    case 'm': return &p.iModule;
    case 's': return &p.iSamplingRate;
    case 'e': return &p.iRtpEventPlType;
    case 't': return &p.iTestId;
    case 'l': return &p.iLineModeId;
    // A letter without an integer field gives nullptr, which take_option turns into a refusal.
    default: return nullptr;
    }
}

// The address goes into the capture filter, so it must be a plain IPv4
// address and nothing else.
int take_address(const char* text)
{
    in_addr addr;
    // inet_pton takes dotted-decimal text only, not host names or short forms. Text that passes
    // has at most 15 characters and fits acAddrText with its terminator.
    if (inet_pton(AF_INET, text, &addr) != 1)
        return -1;
    memcpy(ethmon.params.a1bDstAddr, &addr, 4);
    snprintf(ethmon.acAddrText, sizeof(ethmon.acAddrText), "%s", text);
    return 0;
}

// Stores the argument of one option in the global settings and returns -1 when it does not parse.
// The address and the interface name are text with their own handling; the other letters go
// through integer_field.
int take_option(int option, const char* arg)
{
    if (option == 'a')
        return take_address(arg);
    // The width of 31 leaves room for the terminator in the 32 bytes of acIfName. An empty
    // argument matches nothing and is refused.
    if (option == 'i')
        return sscanf(arg, "%31s", ethmon.acIfName) == 1 ? 0 : -1;
    int32_t* field = integer_field(option);
    // The field pointer is tested first, so sscanf never writes through nullptr. %i takes the base
    // from the prefix: 60, 0x3c and 074 all store sixty.
    return field != nullptr && sscanf(arg, "%i", field) == 1 ? 0 : -1;
}

// Pads the option to 32 columns so that the descriptions line up.
void usage_entry(const char* option, const char* text)
{
    printf("  %-32s " ETHMON_COLOR_GREY "%s" ETHMON_RESET "\n", option, text);
}

} // namespace

void ethmon_cmdline_print_usage()
{
    printf(ETHMON_BOLD ETHMON_COLOR_YELLOW
           "\n  ##########################################################################################\n"
           "  # Usage of korva_ethmon for MOS, the options -a -p -j -s -e -t -l -m are mandatory!       #\n"
           "  ##########################################################################################\n" ETHMON_RESET);
    printf("Usage:\n  korva_ethmon [OPTION]... \n\n");
    printf("  Example for an ADAP-FIXED jitter-buffer emulation:\n"
           "    korva_ethmon -a192.168.1.10 -p1000 -j60 -s8000 -t0 -l0 -m0\n");
    printf("  Example for an ADAP-ADAP jitter-buffer emulation:\n"
           "    korva_ethmon -a192.168.1.10 -p1000 -x1 -j60 -f40 -g120 -s8000 -t0 -l0 -m0\n\n");
    usage_entry("-a, --adress=IPv4", "destination address of the stream to analyse");
    usage_entry("-p, --port=PORT", "destination UDP port of the stream");
    usage_entry("-x, --jitter-adaption=1|0", "1 adaptive playout delay and buffer size, else fixed");
    usage_entry("-j, --nom-pod=MS", "nominal playout delay (fixed, or the initial adaptive one)");
    usage_entry("-f, --min-pod=MS", "minimum playout delay, only with -x1, below -g");
    usage_entry("-g, --max-pod=MS", "maximum playout delay, only with -x1, above -f");
    usage_entry("-s, --Samplingrate=HZ", "sampling rate of the codec");
    usage_entry("-e, --RtpEventPayloadType=PT", "payload type of RTP event packets");
    usage_entry("-t, --TestID=ID", "test id");
    usage_entry("-l, --LineModeID=ID", "line-mode id");
    usage_entry("-m, --Module=0", "submodule: 0 the VoIP module");
    usage_entry("-i, --interface=NAME", "capture interface (default: the one holding the -a address)");
    usage_entry("-v, --version", "prints the version");
    usage_entry("-h, --help", "prints this text");
}

int ethmon_cmdline_eval_parameters(int argc, char** argv)
{
    // Turns off getopt's own messages on standard error.
    opterr = 0;
    int taken = 0;
    for (;;) {
        int option = getopt_long(argc, argv, short_options, long_options, nullptr);
        if (option != -1)
            printf("%s - now processing option = -%c " ETHMON_COLOR_CYAN "%s" ETHMON_RESET "\n", __func__, option,
                   optarg != nullptr ? optarg : "");
        // True only for letters whose argument take_option has to store. It is false at the end of
        // the options (-1), for V and h, and for getopt's error results.
        bool with_argument = option != -1 && option != 'V' && option != 'h' && option != '?' && option != ':';
        // The first option must carry an argument.
        if (taken == 0 && !with_argument) {
            ethmon_cmdline_print_usage();
            return -1;
        }
        // Only the difference between zero and non-zero matters: it limits the check above to the
        // first pass.
        ++taken;
        switch (option) {
        case 'V':
            printf("Welcome to korva_ethmon!\n");
            return -1;
        case 'h':
            ethmon_cmdline_print_usage();
            return -1;
        case -1:
        case '?':
        case ':':
            // Parsing stops here; the options taken so far stand.
            return 0;
        default:
            // An argument that does not parse refuses the whole command line, whereas an unknown
            // option after the first only ends the parsing.
            if (take_option(option, optarg) != 0) {
                ethmon_cmdline_print_usage();
                return -1;
            }
            break;
        }
    }
}
