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

// A board path as an error names it: the path itself on the board; below a
// board root also the file it stands for and, for a path below /dev,
// whether the device host serves the root's /dev ("/dev/spi0
// (/tmp/r/dev/spi0; the device host does not serve /tmp/r/dev)").
std::string board_path_text(const std::string& board_abs_path);

// The PC build's programs that stand for the board's own run only below a
// board root: without BOARD_ROOT, or with one that is not an existing
// folder, such a program ends at once (status 2) with a message that names
// the variable, so that it never writes to the PC's own /home, /dev or clock
// nor makes a root by a typing slip. The board's build runs without one.
void require_board_root(const char* program);
