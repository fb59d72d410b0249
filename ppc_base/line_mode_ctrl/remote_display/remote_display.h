// The remote display: tolp (slot 12) serves the instrument's display to a
// remote VNC client, and dropbear gives the remote shell beside it. Its
// record is tVncServer, apart from the line-mode records; its messages carry
// routing class 8.
#pragma once

#include "records/lmc_records.h"

// Body of MSG_REMOTE_DISPLAY_CONFIG (120), from the controller.
enum : uint16_t {
    VNC_CFG_FIELD_A = 2,  // 16-bit, big-endian in the stored copy
    VNC_CFG_FIELD_B = 4,  // 16-bit, big-endian in the stored copy
    VNC_CFG_STARTED = 6,  // 1 once the server is started
    VNC_CFG_ADDRESS = 72, // display interface address, last octet first
    VNC_CFG_NETMASK = 76,
    VNC_CONFIG_LEN = 154,
};

// Display states.
enum tVncState : uint32_t {
    VNC_IDLE = 0,     // never started: every display message is ignored
    VNC_STARTING = 1, // tolp started, its ready report awaited
    VNC_RUNNING = 2,  // display messages relayed both ways
    VNC_STOPPING = 3, // tolp being stopped
};

// Kinds of the display timers.
enum : uint16_t {
    VNCT_STOP = 1,        // 10 s
    VNCT_READY = 19,      // 30 s
    VNCT_SSH_RESTART = 20, // the back-off before dropbear runs again
};

struct tVncServerData {
    uint8_t config[VNC_CONFIG_LEN];
    uint32_t state;
    tProgramIds tolp;
    tTimerId timer;
    uint8_t timer_running;
    uint8_t address[3]; // tCtrl {8, 0, 0}
    tProgramIds dropbear;
    uint8_t ssh_stop;
    // dropbear's restarts: when it ran, and the pause before the next run
    // when it ends soon after its start.
    tTimerId ssh_timer;
    uint8_t ssh_timer_running;
    int64_t ssh_started_ms;
    uint32_t ssh_backoff_s;
};

extern tVncServerData tVncServer;

void lmc_vnc_config();
void lmc_vnc_server_dispatch();
// True when the expiry is one of the display's timers (the message is then
// the display's, whatever line-mode byte its handle holds).
bool lmc_is_vnc_timer_msg();
void lmc_vnc_timer_expired();
void lmc_ssh_server_started();
void lmc_ssh_server_ended();
// An ended message of tolp or dropbear is taken as their end: false, at
// once, while the program is still its supervisor's child (the supervisor
// reaps it before it reports), so that a stray report never holds the task
// in the wait for a supervisor that goes on running.
bool lmc_display_program_ended(tProgramIds* ids);

// The servers under their supervisors (remote_display_programs.cpp).
void lmc_start_vnc_server();
void lmc_stop_vnc_server();
void lmc_start_ssh_server();
void lmc_stop_ssh_server();
void lmc_start_vnc_timer(uint16_t kind, uint32_t seconds);
void lmc_stop_vnc_timer();
