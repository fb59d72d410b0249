// xdsl_ctrl's control record and the operations its files share. One
// message is handled at a time; a handler that passes the message on sets
// the caller's pointer to nullptr, else the main loop frees it.
#pragma once

#include "messages.h"
#include "timer.h"

#include <array>
#include <cstdint>
#include <sys/types.h>

#define XDSL_CTRL_SRC "../ppc_base/source/xdsl_ctrl"

// States of the control record: the index into a1fnXdslState.
enum tXdslCtrlState : uint32_t {
    XDSL_IDLE = 0,          // modemd does not run
    XDSL_START_AWAITING = 1, // modemd started, its ready message awaited
    XDSL_RUNNING = 2,       // modemd ready: its messages are relayed
    XDSL_STOP_AWAITING = 3, // modemd asked to stop, its end awaited
    NOF_XDSL_STATES = 4,
};

// Timer kinds: the high half of the timer's user id.
enum : uint16_t {
    XDSL_TIMER_START = 1,   // 20 s for modemd's ready message
    XDSL_TIMER_STOP = 2,    // 10 s for modemd's end after SIGTERM
    XDSL_TIMER_COMMAND = 3, // 5 s for modemd's answer to a text-file command
    XDSL_TIMER_KILL = 4,    // modemd outlived its stop: SIGKILL when it expires
};

constexpr uint32_t XDSL_START_TIMEOUT_S = 20;
constexpr uint32_t XDSL_STOP_TIMEOUT_S = 10;
constexpr uint32_t XDSL_COMMAND_TIMEOUT_S = 5;
// modemd's own stop (the DSL daemon's quit, the driver unload, the relays)
// may take longer than the stop timer: it has this long again before
// SIGKILL.
constexpr uint32_t XDSL_KILL_DELAY_S = 20;

struct tXdslCtrlData {
    uint8_t tCtrl[3]; // [0] 3, [1] line-mode id of the last 247, [2] 8
    uint32_t state;
    uint32_t program_slot;
    const char* program_name;
    uint8_t ended;           // 1 while the program does not run
    uint8_t exited_normally; // its last end was a normal exit
    uint8_t exit_code;       // at its last normal exit
    pid_t program_pid;       // from 253, trusted only as the watcher's child
    pid_t watcher_pid;
    uint8_t timer_running;
    tTimerId timer;
    uint32_t stat_requester;        // body[0] of the last 258
    uint32_t atm_stat_outstanding;  // a request to oam_task awaits its 264
    uint32_t modem_stat_passed;     // a 258 or 262 has gone to modemd
    tMsg* held_request;             // the text-file request 12 whose command runs
    uint8_t no_cmd_pending;         // 0 while a request 12 is held
};

extern tXdslCtrlData tXdslCtrl;

// The record as xdsl_ctrl starts: idle, modemd ended, no request held.
void init_xdsl_ctrl_data();

// State table and handlers.
extern const std::array<void (*)(tMsg**), NOF_XDSL_STATES> a1fnXdslState;
void state_idle(tMsg** msg);
void state_start_awaiting(tMsg** msg);
void state_running(tMsg** msg);
void state_stop_awaiting(tMsg** msg);

// The record's one timer: starting it stops the running one first.
void start_xdsl_timer(uint16_t kind, uint32_t seconds);
void stop_xdsl_timer();
// True for the expiry of the record's running timer, which then no longer
// runs.
bool is_xdsl_timer_msg(const tMsg* msg);
uint16_t xdsl_timer_kind();
// True when the body holds len bytes; else the message is reported.
bool xdsl_body_holds(const tMsg* msg, size_t len, const char* func);

// modemd and its watcher.
void start_ctrl_process();
void xdsl_stop_driver_ctrl();
bool msg_ctrl_pid_rcvd(const tMsg* msg);
void xdsl_driver_ctrl_ended(const tMsg* msg);
void xdsl_driver_ctrl_stopped();
void xdsl_stop_timer_expired();
void xdsl_kill_timer_expired();
// The watcher has ended without its end report.
void xdsl_watcher_gone();

// Relays.
void send_to_modemd(tMsg** msg);
void pass_ctrl_ready(tMsg** msg);
void pass_xdsl_ind(tMsg** msg);
void pass_stat_start(tMsg** msg);
void pass_stat_stop_or_reset(tMsg** msg);
void pass_stat_req(tMsg** msg);
void atm_statistics_rcvd(const tMsg* msg);
void text_file_req_rcvd(tMsg** msg);
void info_cnf_rcvd(const tMsg* msg);
void xdsl_reply_pending_cmd(bool failed);
