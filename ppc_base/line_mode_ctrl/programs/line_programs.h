// The supervised programs of a line mode as data: how each is started and
// reports, and, for the long-running programs of the activation, the two
// states that await its start and its end.
#pragma once

#include "records/lmc_records.h"

#include <string>
#include <vector>

// A supervised program: its supervisor's three function names (the failure
// texts name them) and the layout of its two reports.
struct tLineProgram {
    const char* ctrl_function;
    const char* supervisor_function;
    const char* program_function;
    uint16_t started_type;
    uint16_t ended_type;
    uint8_t routing;      // first tCtrl byte of its reports; 0: the record's own
    uint8_t started_lead; // u32 before the pid: the DHCP client index
    uint8_t ended_lead;   // u32 before the status: client index, phase or mode
    uint8_t pvc_tail;     // brctl2684: pid after the status, PVC index last
};

// Forks the program's supervisor; its reports carry the record's tCtrl as
// it is now (with the program's routing class), and the lead or PVC index
// that names the run.
void start_line_program(const tLineProgram& program, tProgramIds* ids, const std::vector<std::string>& argv,
                        uint32_t lead = 0);

// A program as the machine that awaits it sees it: the state and timer of
// its start, how it is stopped, and what its reports lead to. The long-
// running programs of the activation (brctl2684, atmarpd, udhcpd, dnsproxy,
// igmpproxy) run on the record's main state and timer: each counts as up
// when its started message comes within its timer. The VoIP line's
// programs (natprobe, asterisk, ins.voip, rm.voip) run on the VoIP line's.
struct tProgramStep {
    const tLineProgram* program = nullptr;
    tProgramIds* (*ids)(uint8_t pvc) = nullptr; // the record's ids of the run (brctl2684: of that PVC)
    uint8_t voip = 0;                           // runs on the VoIP line's state and timer
    // Its start.
    uint32_t starting_state = 0;
    uint16_t timer_kind = 0;
    uint32_t timer_s = 0;
    // Its stop, and a start reported while it stops.
    uint32_t stopping_state = 0;
    int stop_signal = 0;
    uint16_t stop_timer_kind = 0;
    uint32_t stop_timer_s = 0;
    // What its reports lead to.
    void (*started)() = nullptr;                // the next step once its start is reported (main machine)
    void (*late_start)() = nullptr;             // what a start reported while it stops does first
    void (*gone)() = nullptr;                   // what its end does besides the reap
    uint8_t end_elsewhere = 0;                  // its end is taken by the dispatcher in every state
    uint8_t fail_cause = 0;                     // a run that did not end with exit code 0 (a driver script)
    uint8_t loads_driver = 0;                   // the driver-loaded flag after a run that ended with exit code 0
    // The timer of a state that awaits it ran out (main machine: of its
    // stopping state).
    uint8_t timeout_cause = 0;
    const char* timeout_text = nullptr;
};

extern const tProgramStep br2684_step;
extern const tProgramStep atmarpd_step;
extern const tProgramStep udhcpd_step;
extern const tProgramStep dnsproxy_step;
extern const tProgramStep igmpproxy_step;

extern const tProgramStep ins_vinetic_step;
extern const tProgramStep rm_vinetic_step;
extern const tProgramStep stun_client_step;
extern const tProgramStep voip_line_step;

// The start: its supervisor, its timer and its starting state.
void lmc_start_program_step(const tProgramStep& step, const std::vector<std::string>& argv, uint8_t pvc = 0);
// The stop of the record's run (brctl2684: of that PVC): the signal when
// the program's pid is known; the stop's timer in any case, so that a
// supervisor that never reports (its fork failed) cannot hold the record
// in its stopping state.
void lmc_stop_program_step(const tProgramStep& step, uint8_t pvc = 0);
// A start reported while the program stops: the stop is carried out now.
void lmc_step_started_while_stopping(const tProgramStep& step, tProgramIds* ids, size_t pid_offset = 0);

// The handlers of the main machine's two states of a program.
void lmc_program_starting(const tProgramStep& step);
void lmc_program_stopping(const tProgramStep& step);
