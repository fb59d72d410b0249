// Every absolute path of the board goes through board_path: on the board it
// is returned as it stands; when BOARD_ROOT is set (a PC running the board
// simulation or a test) it is taken below that directory, so nothing reaches
// the PC's own /home, /etc or /dev.
#pragma once

#include <string>

std::string board_path(const std::string& board_abs_path);
