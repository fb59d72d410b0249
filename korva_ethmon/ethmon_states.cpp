// The start-up state machine of korva_ethmon and its ending.
#include "ethmon.h"
#include "ethmon_print.h"
#include "messages.h"
#include "state_table.h"
#include "voip_module.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/time.h>
#include <unistd.h>

// The one program object, shared by the main flow, the capture thread and the signal handler.
// Static storage starts the members without an initialiser at zero, which the code relies on: an
// empty interface name, no thread, no handle and no signal yet.
tEthmonProgram ethmon;

namespace {

// With 10 ms per poll the capture thread gets about 2.5 seconds to become ready.
constexpr int CAPTURE_READY_POLLS = 251;
constexpr int CAPTURE_READY_POLL_MS = 10;
constexpr int RUNNING_WAIT_MS = 5000;

constexpr tStateRow<eEthmonState, const char*> state_name_rows[] = {
    {ETHMON_INITIALIZE, "ETHMON_INITIALIZE"},
    {ETHMON_RECV_MSG_FROM_ABOVE_INIT, "ETHMON_RECV_MSG_FROM_ABOVE_INIT"},
    {ETHMON_RECV_PACKET_INIT, "ETHMON_RECV_PACKET_INIT"},
    {ETHMON_MODULE_INIT, "ETHMON_MODULE_INIT"},
    {ETHMON_RUNNING, "ETHMON_RUNNING"},
};
constexpr auto state_names = state_table<NOF_ETHMON_STATES>(state_name_rows);

// The range check comes before the table access, so the log can name a state value that is not
// valid.
const char* state_name(int state)
{
    return state >= 0 && state < NOF_ETHMON_STATES ? state_names[state] : "eEthmonCurrentState:Unknown!";
}

// The pipe is made before the handlers are installed, so a signal they catch can already wake a
// poll. O_NONBLOCK keeps the handler's write from blocking on a full pipe.
int install_exit_handler()
{
    if (pipe2(ethmon.wake_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        ETHMON_ERROR("pipe() %s", strerror(errno));
        return -1;
    }
    struct sigaction action{};
    action.sa_handler = ethmon_handler_exit;
    sigemptyset(&action.sa_mask);
    for (int sig : {SIGQUIT, SIGINT, SIGTERM})
        sigaction(sig, &action, nullptr);
    // A test_ctrl that has gone is a failed send, reported, not a silent end.
    signal(SIGPIPE, SIG_IGN);
    return 0;
}

int state_initialize()
{
    ethmon.pid = getpid();
    ethmon_stop_receive();
    if (install_exit_handler() != 0)
        return -1;
    if (ethmon_get_hw_address(ethmon.acIfName, ethmon.a1bMac) != 0)
        return -1;
    ethmon.eEthmonCurrentState = ETHMON_RECV_MSG_FROM_ABOVE_INIT;
    return 0;
}

// Goes on to ETHMON_MODULE_INIT and not to the next number: the states run in the order 0, 1, 3,
// 2, 4.
int state_recv_msg_from_above_init()
{
    ethmon.eEthmonCurrentState = ETHMON_MODULE_INIT;
    return 0;
}

// Runs before the capture thread exists, so the module is set up when the first frame reaches it.
// With another iModule nothing is set up, and ethmon_dispatch_packet drops the frames.
int state_module_init()
{
    if (ethmon.params.iModule == 0 && voip_init_module(&ethmon.params) != 0)
        return -1;
    ethmon.eEthmonCurrentState = ETHMON_RECV_PACKET_INIT;
    return 0;
}

int state_recv_packet_init()
{
    int result = pthread_create(&ethmon.capture_thread, nullptr, ethmon_thread_receive, nullptr);
    if (result != 0) {
        ETHMON_ERROR("pthread_create() %s", strerror(result));
        // pthread_create leaves the thread value undefined on failure; 0 keeps ethmon_stop_receive
        // from joining it.
        ethmon.capture_thread = 0;
        return -1;
    }
    // Waits until the thread has its filter installed and its handle published. capture_ended cuts
    // the wait short when the set-up failed.
    for (int polls = 0; !ethmon.capture_ready; ++polls) {
        if (polls == CAPTURE_READY_POLLS || ethmon.capture_ended) {
            ETHMON_ERROR("ethmon_thread_receive not ready in time");
            return -1;
        }
        // A signal during the wait is no failure. The state stays as it is, and the loop in
        // ethmon_run_states sees exit_signal and ends with 0.
        if (ethmon_wait_for_exit(CAPTURE_READY_POLL_MS))
            return 0;
    }
    ethmon.eEthmonCurrentState = ETHMON_RUNNING;
    return 0;
}

int state_running()
{
    ethmon.start_time = ethmon_gettime_dbl();
    // Output to a file or pipe is block buffered; without the flush the start-up lines could stay
    // unseen for the whole run.
    fflush(stdout);
    while (!ethmon_wait_for_exit(RUNNING_WAIT_MS)) {
    }
    return 0;
}

constexpr tStateRow<eEthmonState, int (*)()> state_handler_rows[] = {
    {ETHMON_INITIALIZE, state_initialize},
    {ETHMON_RECV_MSG_FROM_ABOVE_INIT, state_recv_msg_from_above_init},
    {ETHMON_RECV_PACKET_INIT, state_recv_packet_init},
    {ETHMON_MODULE_INIT, state_module_init},
    {ETHMON_RUNNING, state_running},
};
constexpr auto state_handlers = state_table<NOF_ETHMON_STATES>(state_handler_rows);

} // namespace

// Does only what is allowed in a signal handler: it stores the number and writes one byte. The
// number is stored first, so a poll woken by the byte finds it set. errno is restored because the
// interrupted code may be about to read it.
void ethmon_handler_exit(int sig)
{
    int kept_errno = errno;
    ethmon.exit_signal = sig;
    if (ethmon.wake_pipe[1] >= 0) {
        char byte = 1;
        [[maybe_unused]] ssize_t n = write(ethmon.wake_pipe[1], &byte, 1);
    }
    errno = kept_errno;
}

bool ethmon_wait_for_exit(int timeout_ms)
{
    if (ethmon.exit_signal)
        return true;
    // A signal between the check above and the poll is not lost, because its byte is already in
    // the pipe and poll returns at once. Without a pipe the call is a plain sleep. The answer
    // comes from exit_signal and not from poll, so a timeout and an interrupted poll need no
    // handling.
    pollfd wake{ethmon.wake_pipe[0], POLLIN, 0};
    poll(&wake, ethmon.wake_pipe[0] >= 0 ? 1 : 0, timeout_ms);
    return ethmon.exit_signal != 0;
}

// Wall-clock time in seconds: 5 s and 250000 µs give 5.25. It jumps when the system clock is set.
double ethmon_gettime_dbl()
{
    timeval now;
    gettimeofday(&now, nullptr);
    return double(now.tv_sec) + double(now.tv_usec) * 1e-6;
}

int ethmon_run_states()
{
    ethmon.eEthmonCurrentState = ETHMON_INITIALIZE;
    printf(ETHMON_BOLD "Starting State-Machine:" ETHMON_RESET "\n");
    while (!ethmon.exit_signal) {
        int state = ethmon.eEthmonCurrentState;
        printf("GO to State: " ETHMON_COLOR_CYAN "%s" ETHMON_RESET "\n", state_name(state));
        // The range is checked before the handler is looked up. Each handler sets the next state
        // itself, so one that returns 0 without doing so is run again unless a signal has come.
        if (state < 0 || state >= NOF_ETHMON_STATES || state_handlers[state]() != 0) {
            ETHMON_WARNING("state %s returned != 0, will terminate!", state_name(state));
            return -1;
        }
        printf("OK\n");
    }
    return 0;
}

// main calls this after a failed state as well as after a signal, so the capture may never have
// been started.
void ethmon_terminate()
{
    printf("\n" ETHMON_UNDERLINE ETHMON_BOLD "Exit:" ETHMON_RESET "\n");
    printf("%s - Terminating...\n", __func__);
    // The capture first: it stores into the module's buffers.
    ethmon_stop_receive();
    if (ethmon.params.iModule == 0)
        voip_stop_module();
    printf("%s - Terminated gracefully - bye\n", __func__);
    printf("<<--------------------------------------------------------------------------------\n");
    fflush(stdout);
}
