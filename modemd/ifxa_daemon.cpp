/*
 * Starts, watches and stops the vendor's DSL control daemon as a child process. A start goes from
 * the mode's table row through driver, modem script and relays to the child, then waits for its
 * pipes and polls until the firmware reports its boot. ifxa.daemon_pid links the functions: -1
 * means no daemon, the start sets it, and whichever function reaps the child resets it. A stop
 * asks the daemon to quit, kills it if it stays, and then unloads the driver and resets the
 * relays.
 */
#include "ifxa_daemon.h"

#include "board_path.h"
#include "error_report.h"
#include "ifxa_main.h"
#include "ifxa_pipe.h"
#include "ifxa_records.h"
#include "ifxa_state.h"
#include "processes.h"
#include "qvdbg.h"
#include "run_command.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

tIfxaDaemonWaits ifxa_daemon_waits;

namespace {

constexpr uint16_t REPORT_ALL = REPORT_SYSLOG | REPORT_ONLINE | REPORT_STDERR;
// The nStatus in the "asg" answer that ends the boot polling.
constexpr int BOOTED = 2;

constexpr int STOP_POINT_MS = 50;

// Every wait of the daemon's start and stop is a stop point (ifxa_main.h),
// once every 50 ms.
void sleep_ms(int ms)
{
    // A wait of 120 ms is slept as 50, 50 and 20, with a stop point before each slice.
    for (int slept = 0; slept < ms; slept += STOP_POINT_MS) {
        ifxa_stop_point();
        int slice = ms - slept < STOP_POINT_MS ? ms - slept : STOP_POINT_MS;
        timespec left{0, long(slice) * 1000000};
        // nanosleep stores the rest in left when a signal interrupts it, so the slice resumes and
        // is neither cut short nor begun anew.
        while (nanosleep(&left, &left) != 0 && errno == EINTR) {
        }
    }
}

// Gives nullptr for a mode without a row; the caller has to check before it uses the row.
const tIfxaModeRow* mode_row(uint32_t mode)
{
    for (const tIfxaModeRow& row : ifxa_mode_table)
        if (row.mode == mode)
            return &row;
    return nullptr;
}

bool exists(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

void run_driver_script(const std::string& script)
{
    const char* const argv[] = {script.c_str(), nullptr};
    run_command(argv);
}

// The daemon's answer to "quit" goes to standard output as it stands.
int print_answer(const char* answer)
{
    fputs(answer, stdout);
    fflush(stdout);
    return 0;
}

// Call it only with a daemon recorded: without one ifxa_check_daemon returns 0 and the whole time
// is waited out. The check after the loop catches an end during the last interval.
bool daemon_ended_within(int checks, int interval_ms)
{
    for (int i = 0; i < checks; ++i) {
        if (ifxa_check_daemon() != 0)
            return true;
        sleep_ms(interval_ms);
    }
    return ifxa_check_daemon() != 0;
}

// Needs a valid pid. SIGKILL cannot be caught or ignored, so the blocking wait comes to an end,
// and reaping the child leaves no zombie behind.
void kill_daemon()
{
    kill_process(ifxa.daemon_pid, SIGKILL);
    int status;
    while (waitpid(ifxa.daemon_pid, &status, 0) < 0 && errno == EINTR) {
    }
    ifxa.daemon_pid = -1;
}

} // namespace

// The child is forked as every child of the system is (fork_process), so the
// daemon does not outlive modemd.
pid_t _exec(const char* path, const char* const* argv)
{
    pid_t pid = fork_process();
    if (pid < 0) {
        TRACE(QV_ERR, "%s %s:can't create child process <%s>\n", "modemd", "_exec", strerror(errno));
        return -1;
    }
    if (pid == 0) {
        execv(path, const_cast<char* const*>(argv));
        // Reached only if execv fails. The child must end here and not run on in modemd's code;
        // the parent notices later, by the missing pipes or the ended child.
        end_process(127);
    }
    return pid;
}

int ifxa_wait_for_pipes()
{
    std::string cmd = board_path(IFXA_CMD_PIPE);
    std::string ack = board_path(IFXA_ACK_PIPE);
    for (int i = 0; i < ifxa_daemon_waits.pipe_checks; ++i) {
        if (exists(cmd) && exists(ack))
            return 0;
        sleep_ms(ifxa_daemon_waits.pipe_check_ms);
    }
    // The negated line number is negative in any case and tells which return was taken.
    return -__LINE__;
}

// Reports an ended daemon just once: the call that reaps it returns -1 and clears the pid, and
// later calls return 0, as they do for a running daemon.
int ifxa_check_daemon()
{
    if (ifxa.daemon_pid <= 0)
        return 0;
    int status;
    if (waitpid(ifxa.daemon_pid, &status, WNOHANG) == ifxa.daemon_pid && !WIFSTOPPED(status)) {
        TRACE(QV_ERR, "Child dsl_daemon (%d) exited\n", int(ifxa.daemon_pid));
        ifxa.daemon_pid = -1;
        return -1;
    }
    return 0;
}

int ifxa_setup_jumperd(char letter)
{
    std::string path = board_path("/usr/appl/jumperd");
    char option[3] = {'-', letter, '\0'};
    const char* const argv[] = {path.c_str(), option, nullptr};
    // A failure is printed but not passed on, so the relays do not decide whether a start
    // succeeds.
    if (run_command(argv) < 0)
        perror("Setup jumperd failed");
    return 0;
}

int ifxa_start_dsl_daemon(uint32_t adsl_mode)
{
    const tIfxaModeRow* row = mode_row(adsl_mode);
    // The fatal report ends the process, which is why row can be used below without a further
    // test.
    if (row == nullptr)
        error_report(REPORT_ALL, SEV_FATAL_ERRNO, "WARNING! required adsl mode is not supported [%d]!\n", int(adsl_mode));
    if (access(row->firmware, R_OK) != 0)
        error_report(REPORT_ALL, SEV_FATAL_ERRNO, "WARNING! required firmware file '%s' (for mode %d) not found!\n", row->firmware,
                     int(adsl_mode));

    // Mode and firmware are checked before this point, so a refused start has not touched the
    // driver.
    run_driver_script(std::string("./load_drv_") + row->suffix);

    const char* script = IFXA_MODEM_SCRIPT;
    if (exists(IFXA_DEBUG_SCRIPT)) {
        TRACE(QV_ERR, "WARNING! instead of the automatic created adsl script you are using: '%s'\n",
              IFXA_DEBUG_SCRIPT);
        script = IFXA_DEBUG_SCRIPT;
    } else if (ifxa_write_modem_script(board_path(IFXA_MODEM_SCRIPT).c_str()) != 0) {
        return -__LINE__;
    }

    char xtse[64];
    const uint8_t* x = row->xtse;
    // Hexadecimal without leading zeros: the octets 5, 1, 4, 0, 12, 1, 0, 0 become
    // -i5_1_4_0_C_1_0_0.
    snprintf(xtse, sizeof xtse, "-i%X_%X_%X_%X_%X_%X_%X_%X", x[0], x[1], x[2], x[3], x[4], x[5], x[6], x[7]);
    std::string program = std::string("./dsl_cpe_control_") + row->suffix;
    if (ifxa.daemon_pid != -1)
        ASSERT_HANDLER(__FILE__, __LINE__);
    TRACE(QV_ERR, "Setup (a-)dsl_control '%s' XTSE '%s' Filter '-%c',ADSL Script: %s\n", row->firmware, xtse,
          row->relays, script);
    ifxa_setup_jumperd(row->relays);

    const char* const argv[] = {program.c_str(), "-f", row->firmware, xtse, "-a", script, nullptr};
    // Recorded before the wait for the pipes, since kill_daemon finds the child by this pid.
    ifxa.daemon_pid = _exec(program.c_str(), argv);
    if (ifxa.daemon_pid < 0)
        return -__LINE__;

    TRACE(QV_PROGRESS, "Wait for driver initialization\n");
    if (ifxa_wait_for_pipes() != 0) {
        TRACE(QV_ERR, "The important pipes are not found\n");
        // Ended here, the daemon would run on beside the next modemd's.
        kill_daemon();
        error_report(REPORT_ALL, SEV_FATAL_ERRNO, "Can't open vinax pipe interface\n");
    }

    // At the default settings 40 queries, 250 ms apart, give the firmware about 10 s. The pause
    // also follows the successful query.
    for (int attempt = 0; attempt < ifxa_daemon_waits.boot_queries; ++attempt) {
        ifxa_dsl_cmd(scan_asg, "asg", nullptr);
        sleep_ms(ifxa_daemon_waits.boot_query_ms);
        if (ifxa_answers.boot.nReturn == 0 && ifxa_answers.boot.nStatus == BOOTED) {
            TRACE(QV_PROGRESS, "Driver started ... \n");
            return ifxa_check_daemon();
        }
        TRACE(QV_PROGRESS, "Try to start ...\n");
    }
    TRACE(QV_ERR, "Timeout by starting of the driver ... \n");
    // The daemon stays recorded after this failure, so ifxa_stop_dsl_daemon can still end it.
    return -__LINE__;
}

int ifxa_activate_line()
{
    TRACE(QV_PROGRESS, "Activate DSL line\n");
    // No command goes to the daemon here; the activation consists of this mark.
    ifxa.line_state_changed = 1;
    return ifxa_check_daemon();
}

void ifxa_deactivate_line()
{
    TRACE(QV_PROGRESS, "Deactivate DSL line\n");
    if (ifxa.state != IFXA_STATE_IDLE && ifxa_dsl_cmd(scan_acs, "acs", "0", nullptr) != 0)
        ASSERT_HANDLER(__FILE__, __LINE__);
}

void ifxa_stop_dsl_daemon()
{
    // The check comes first so that "quit" is not sent to a daemon that has already ended.
    if (ifxa.daemon_pid > 0 && ifxa_check_daemon() == 0) {
        ifxa_dsl_cmd(print_answer, "quit", nullptr);
        if (!daemon_ended_within(ifxa_daemon_waits.quit_checks, ifxa_daemon_waits.quit_check_ms)) {
            TRACE(QV_ERR, "The vdsl demon stay runs ... killing it yet\n");
            kill_daemon();
        }
    }
    // Done with or without a daemon, and only after its end has been waited for.
    run_driver_script("./unload_drv");
    ifxa_setup_jumperd('d');
}
