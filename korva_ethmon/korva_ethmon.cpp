// korva_ethmon: the jitter-buffer emulator that test control runs for a VoIP
// call test (see ethmon.h).
#include "ethmon.h"
#include "ethmon_print.h"
#include "messages.h"

#include <cstdio>
#include <unistd.h>

namespace {

// The exit status tells the caller how far the run got: 255 when the command line or the interface
// was refused before any state ran, 1 when a state failed, 0 when a signal ended the run.
constexpr int EXIT_REFUSED = 255;
constexpr int EXIT_STATE_FAILED = 1;

void print_banner()
{
    printf("\n>>--------------------------------------------------------------------------------\n");
    printf(ETHMON_BOLD "korva_ethmon" ETHMON_RESET " |\n--------------\n");
    printf("PID = " ETHMON_COLOR_CYAN "%d" ETHMON_RESET "\n", int(getpid()));
}

} // namespace

int main(int argc, char** argv)
{
    print_banner();
    printf(ETHMON_BOLD "Getting Configuration:" ETHMON_RESET "\n");
    if (ethmon_cmdline_eval_parameters(argc, argv) == -1)
        return EXIT_REFUSED;
    printf(ETHMON_BOLD "Evaluate Configuration:" ETHMON_RESET "\n");
    // A name given with -i is taken as it is; the lookup by destination address runs only without
    // one.
    if (ethmon.acIfName[0] == '\0' &&
        ethmon_get_if_by_ip(ethmon.acAddrText, ethmon.acIfName, sizeof(ethmon.acIfName)) != 0)
        return EXIT_REFUSED;
    init_messages_np();
    int result = ethmon_run_states();
    // Runs whatever the result, so a start that failed halfway is also taken down.
    ethmon_terminate();
    return result == 0 ? 0 : EXIT_STATE_FAILED;
}
