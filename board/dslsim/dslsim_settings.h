// What a test asks of the DSL daemon's stand-in, from its environment (read
// once at its start):
//
//   DSLSIM_LOG=file        one line per event: "pid N" and "argv A B ..." at
//                          the start, "cmd LINE" for every command line as it
//                          was read (its trailing blank included)
//   DSLSIM_PIPES=now       when the two pipes appear: now (default),
//                          "late:MS" after MS milliseconds, or "never"
//   DSLSIM_BOOT=n          "asg" answers nStatus 1 this often before the
//                          booted status 2 (default 1)
//   DSLSIM_LINE="300 801"  the line states (hex) that the following "lsg"
//                          queries read in turn; the last one stays
//                          (default "300 500 801"); "acs 0" stops the line
//                          (IDLE, 100)
//   DSLSIM_TERM=ignore     SIGTERM does not end it (only SIGKILL does)
//   DSLSIM_TRAINING=none   no training file (default: written at the start,
//                          in the g997lsg answer format)
//   DSLSIM_FAULTS="CMD:MODE[:ARG[:TIMES]],..."  a fault for the commands
//                          whose first word is CMD, for their first TIMES
//                          runs (0 or none: every run); MODE is
//                            none        read, never answer
//                            late:MS     answer MS milliseconds late
//                            size:N      an answer of exactly N bytes
//                            nreturn     "nReturn=-1"
//                            malformed   text that is no answer
//                            ignore      (quit) answer, but keep running
//                            die         end at once, without an answer,
//                                        leaving the pipes behind
//
// A file $BOARD_ROOT/dslsim/WORDS (the command's words joined by "_", as
// "g997lsg_0_1") holds the answer to that command in place of the scripted
// one; it is read at every command, so a test can change it while the
// daemon runs.
#pragma once

#include <string>
#include <vector>

struct tDslsimFault {
    std::string command;
    std::string mode;
    long arg = 0;
    long times = 0; // 0: every run
    long used = 0;
};

struct tDslsimSettings {
    std::string log_path;
    std::string pipes = "now";
    long pipes_delay_ms = 0;
    long boot_queries = 1;
    std::vector<unsigned> line_states{0x300, 0x500, 0x801};
    bool training_file = true;
    bool ignore_term = false;
    std::vector<tDslsimFault> faults;
};

// False with a text on standard error when a setting does not read.
bool read_dslsim_settings(tDslsimSettings* settings);

// The fault for this command's next run, or nullptr; counts the run.
const tDslsimFault* take_fault(tDslsimSettings* settings, const std::string& command);
