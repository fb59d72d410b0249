#include "board_path.h"

#include <cstdlib>

std::string board_path(const std::string& board_abs_path)
{
    const char* root = std::getenv("BOARD_ROOT");
    if (root == nullptr || *root == '\0')
        return board_abs_path;
    std::string path(root);
    while (!path.empty() && path.back() == '/')
        path.pop_back();
    if (board_abs_path.empty() || board_abs_path.front() != '/')
        path += '/';
    return path + board_abs_path;
}
