// The supervised test programs: a family's program, how it is stopped, and
// the states its run goes through after the running one.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct tTestProgram {
    const char* ctrl_function;
    const char* supervisor_function;
    const char* program_function;
    int stop_signal;
    uint32_t kill_watchdog_s;
    uint32_t ending_state;  // the run is over, the program has to exit
    uint32_t killing_state; // the program has had its stop signal
    const char* cant_kill_text;
    uint8_t keep_output; // 1: the program writes to the task's standard output and error
};
void start_test_program(const tTestProgram& program, const std::vector<std::string>& argv);
// A time in ms as the programs take it: seconds with three decimals.
std::string seconds_argument(uint16_t ms);
bool msg_child_pid_rcvd();
void stop_test_program(const tTestProgram& program);
// True when the test's supervisor has gone and the test has been finished.
bool finish_test_of_gone_supervisor();
void kill_watchdog_expired(const tTestProgram& program);
// Takes an 82 that ends the test's program: the supervisor reaped, both
// pids cleared, program-ended and the exit information set (the exit code
// unconverted); false, with nothing changed, for any other 82.
bool program_exit_taken();
void msg_child_exit_rcvd();

// The states of a supervised run. A family's state handler takes the
// messages that are its own and passes every other one on here.
void start_program_supervision(uint16_t kind);
void await_program_exit(const tTestProgram& program);
void program_running_msg_rcvd(const tTestProgram& program);
void program_ending_msg_rcvd(const tTestProgram& program);
void program_killing_msg_rcvd(const tTestProgram& program);
