// modemd's start-up, its message handling and its stop on SIGTERM or
// SIGQUIT.
#pragma once

#include "messages.h"

constexpr const char* IFXA_WORK_DIR = "/usr/appl/danube";

// The message just received.
extern tMsg* pIfxaMsg;

// Start-up up to the ready message (248); a chdir failure is fatal.
void ifxa_init();
void main_msg_handler();
// The check after every received message: a daemon that has ended closes
// the line.
void ifxa_daemon_check();
// Receives and handles messages without end.
[[noreturn]] void ifxa_main_loop();
// One turn of the loop: the next message of modemd's queue within the time
// (-1: no limit), handled; false when none came (or a stop request woke the
// receive).
bool serve_modemd(int timeout_ms);

// A stop point: SIGTERM and SIGQUIT only ask for the stop, which runs at the
// next stop point; the message loop, every pipe transaction and every wait
// of the pipe client and of the daemon's start are one. The stop stops the
// poll timer, deactivates the line and stops the daemon (it then takes its
// own time) and ends modemd. Inside the stop, nothing happens here.
void ifxa_stop_point();
// True while the stop runs.
bool ifxa_stopping();
