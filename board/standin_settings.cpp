/*
 * Builds the names under which settings are found, a variable from program and key and a folder
 * from BOARD_ROOT, without touching any file.
 */
#include "standin_settings.h"

#include <cctype>
#include <cstdlib>

std::string standin_variable(const std::string& program, const std::string& key)
{
    std::string variable = "STANDIN_";
    for (unsigned char c : program)
        variable += isalnum(c) ? char(toupper(c)) : '_';
    return variable + "_" + key;
}

std::string standin_settings_dir()
{
    const char* root = getenv("BOARD_ROOT");
    if (root == nullptr || *root == '\0')
        return "";
    return std::string(root) + "/standins";
}
