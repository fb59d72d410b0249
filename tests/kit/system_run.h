// ctrlhost, the system as a whole, seen from outside: its tasks (the
// children it forked, found in /proc) and their queues, and what is left of
// it once it has stopped. Queues and processes count as the system's when
// they belong to the board root of the caller's environment.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <sys/types.h>
#include <vector>

namespace kit {

// The parent of a process, or -1 once it has gone.
pid_t parent_of(pid_t pid);

// True when the process has gone, or is a zombie that nobody reaps (the
// PC's init may not).
bool process_ended(pid_t pid);

// True while the process stands stopped (SIGSTOP: state T).
bool process_stopped(pid_t pid);

// The children of a process that have not ended, with their command lines.
std::map<pid_t, std::string> children_of(pid_t parent);

// The task of ctrlhost that reads the slot's queue: the one that holds it
// open for reading and writing (its senders hold it for writing only); -1
// when none does. Found so where the tasks' titles cannot be seen, under
// qemu-user.
pid_t queue_reader(pid_t ctrlhost, uint32_t slot);

// The processes that run with the board root in their environment, other
// than the caller and the kept ones and their children, as "process <pid>
// (<name>)".
std::vector<std::string> board_processes(const std::vector<pid_t>& kept = {});

// Waits until ctrlhost runs `count` tasks and slots 0 to last_slot read their
// queues: its tasks, or nothing when that did not come within the time.
std::map<pid_t, std::string> wait_for_tasks(pid_t ctrlhost, size_t count, uint32_t last_slot, int timeout_ms);

// What is left of a system that has stopped, once the time is up: each
// process that runs with the board root in its environment, other than the
// caller and the kept ones and their children (a device host that serves
// on), and each queue of slots 0 to last_slot that is still in place. Empty
// when all have gone.
std::vector<std::string> left_of_system(uint32_t last_slot, int timeout_ms, const std::vector<pid_t>& kept = {});

} // namespace kit
