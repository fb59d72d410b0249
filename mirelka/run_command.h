// Runs an outside command and waits for it: the program is started with an
// argument vector (execvp, so a bare name is looked up in PATH), never
// through a shell, so no text from outside can change the command.
#pragma once

// The wait status of the command (0 = it ended with exit status 0); -1 when
// it could not be started. With stdout_path, the command's standard output
// goes to that file (created or truncated), as "> file" would send it.
int run_command(const char* const* argv, const char* stdout_path = nullptr);
