// eraseall DEVICE: erases a flash partition (a file below the board root)
// as flash is erased: every byte becomes 0xFF, the size stays.
#include "fwenv_store.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

int main(int argc, char** argv)
{
    standin_start("eraseall", argc, argv);
    if (argc != 2) {
        fprintf(stderr, "usage: eraseall DEVICE\n");
        return 2;
    }
    require_inside_board_root(argv[1]);
    std::error_code ec;
    auto size = std::filesystem::file_size(argv[1], ec);
    if (ec) {
        fprintf(stderr, "%s: %s\n", argv[1], ec.message().c_str());
        return 1;
    }
    std::ofstream out(argv[1], std::ios::binary | std::ios::in);
    out << std::string(size, '\xff');
    out.close();
    return out ? 0 : 1;
}
