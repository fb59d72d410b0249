// Shared part of the boot-loader environment stand-ins (fw_printenv,
// fw_setenv_file, eraseall). They keep the environment in plain files under
// the board root and never run without one, so nothing reaches a flash
// device of the PC. Every call is logged, one line each, to
// $BOARD_ROOT/var/log/standins.log; a test makes a tool fail without acting
// by setting KORVA_<TOOL>_EXIT (for instance KORVA_FW_SETENV_FILE_EXIT=1).
//
// An environment image is text, one "name=value" line per variable; a zero
// or an erased (0xFF) byte ends it.
#pragma once

#include <string>
#include <utility>
#include <vector>

using tEnvVars = std::vector<std::pair<std::string, std::string>>;

// Logs the call and applies a forced exit code; returns only when the tool
// is to do its work. Ends the program when no board root is set.
void standin_start(const char* tool, int argc, char** argv);
// Ends the program with status 1 unless path lies below the board root.
void require_inside_board_root(const std::string& path);

bool read_env_image(const std::string& path, tEnvVars& vars);
bool write_env_image(const std::string& path, const tEnvVars& vars);
