// What every fuzz target shares: one private board root for the process,
// and the run of one input, in which the system's own end of a process
// (end_process, error_report severity 2 and 3) ends that input only.
//
// A target is one file here, `<name>.cpp` with LLVMFuzzerTestOneInput, one
// line `korva_fuzz_target(<name> <libraries>)` in CMakeLists.txt, and its
// seed corpus in corpus/<name>/. scripts/fuzz builds and runs it.
#pragma once

#include "board_kit.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

namespace fuzz {

// The board root of this process (mktemp -d, BOARD_ROOT set), made on first
// use and removed at exit.
const kit::BoardRoot& board_root();

// Runs one input's work. True when it ended through end_process: that end
// is the system's answer, not a crash. What the ended run still held is
// left out of the leak check, as the end of the process would free it.
bool run_input(const std::function<void()>& work);

// The words of a command line written as an input: texts separated by NUL
// bytes, the last one without its NUL.
std::vector<std::string> command_words(const uint8_t* data, size_t size);

// For LLVMFuzzerInitialize: adds libFuzzer flags ("-max_len=2073") that the
// command line does not set itself.
int default_flags(int* argc, char*** argv, std::initializer_list<std::string> flags);
std::string max_len(size_t len);

// The flag for targets whose inputs may end the process: what an ended run
// held is never freed, so libFuzzer would scan the whole heap for a leak after
// each such input; leaks are then looked for once, when the run ends.
constexpr const char* LEAKS_AT_EXIT = "-detect_leaks=0";

// Reads every message waiting in a queue that the target owns; a message cut
// short there fails the run (kit::SlotQueue::read throws).
size_t drain(kit::SlotQueue& queue);

// The target takes a slot's place: this process reads the slot's own queue
// through the message layer. The returned descriptor reads the same queue,
// so that discard can empty what a run that ended left in it.
int become_slot(uint32_t slot);

// Throws away every byte waiting on a non-blocking descriptor.
void discard(int fd);

// Throws away what the own queue holds: the bytes waiting in it (through the
// descriptor from become_slot) and those the message layer has read ahead.
void discard_own_queue(int reader);

} // namespace fuzz
