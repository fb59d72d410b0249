// What the kit's forked children share: their standard output and error in
// files, and a wait for their end that gives up after a time.
#pragma once

#include <optional>
#include <string>
#include <sys/types.h>

namespace kit {

// In the child: standard output and error into these files (created anew).
void output_to_files(const std::string& out_path, const std::string& err_path);

// The child's exit status (0-255) or -signal once it has ended, kept in
// *status so that it is reaped only once; nothing while it still runs after
// the time.
std::optional<int> wait_child(pid_t pid, std::optional<int>* status, int timeout_ms);

} // namespace kit
