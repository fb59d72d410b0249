// The vendor DSL daemon's lifecycle: driver load, modem script, line relays,
// the daemon's start with the firmware and XTSE octets of the ADSL mode, its
// boot, the line's deactivation and the daemon's stop. Paths without a
// leading "/" are relative to the working directory /usr/appl/danube.
#pragma once

#include <cstdint>
#include <sys/types.h>

constexpr int IFXA_MODES = 22;
constexpr int IFXA_INTEROP_IDS = 28;

#define IFXA_MODEM_SCRIPT "/home/adsl_scr"
#define IFXA_DEBUG_SCRIPT "debug_scr"

struct tIfxaModeRow {
    uint32_t mode;
    const char* firmware;
    uint8_t xtse[8];
    char relays;        // jumperd option letter
    const char* suffix; // of the driver scripts and the daemon program
};

struct tIfxaInteropRow {
    uint32_t id;
    const char* name;
    uint32_t bit;
    const char* cmv; // 11 characters
    uint32_t mask;
    uint32_t set; // 1 sets the mask bits, 0 clears them
};

extern const tIfxaModeRow ifxa_mode_table[IFXA_MODES];
extern const tIfxaInteropRow ifxa_interop_table[IFXA_INTEROP_IDS];

// The polling of the daemon's start and stop; tests shorten the intervals.
struct tIfxaDaemonWaits {
    int pipe_check_ms = 100;
    int pipe_checks = 50;
    int boot_query_ms = 250;
    int boot_queries = 40;
    int quit_check_ms = 250;
    int quit_checks = 32;
};
extern tIfxaDaemonWaits ifxa_daemon_waits;

// Writes the modem script for the interop ids of the request copy; 0 or
// negative after an assertion trace.
int ifxa_write_modem_script(const char* path);

int ifxa_start_dsl_daemon(uint32_t adsl_mode);
int ifxa_activate_line();
void ifxa_deactivate_line();
void ifxa_stop_dsl_daemon();
int ifxa_check_daemon();
int ifxa_setup_jumperd(char letter);
pid_t _exec(const char* path, const char* const* argv);
int ifxa_wait_for_pipes();
