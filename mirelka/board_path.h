// Every absolute path of the board goes through board_path: on the board it
// is returned as it stands; when BOARD_ROOT is set (a PC running the board
// simulation or a test) it is taken below that directory, so nothing reaches
// the PC's own /home, /etc or /dev.
#pragma once

#include <string>

std::string board_path(const std::string& board_abs_path);

// The file that a path from outside (the controller's) names, with every
// ".", ".." and symbolic link resolved: its path on this machine and its
// name on the board (the two are the same without a board root). False when
// the file does not exist or, below a board root, lies outside the root.
bool resolve_board_path(const std::string& board_abs_path, std::string* path, std::string* board_name);
