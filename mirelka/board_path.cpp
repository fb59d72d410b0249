/*
 * Maps board paths to paths on this machine, reading BOARD_ROOT afresh on each call, with an empty
 * value counting as unset. board_path only joins text, so ".." and links can still lead out of the
 * root. resolve_board_path resolves both the file and the root before it compares them.
 */
#include "board_path.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>

namespace {

const char* board_root()
{
    const char* root = std::getenv("BOARD_ROOT");
    return root == nullptr || *root == '\0' ? nullptr : root;
}

bool real_path(const std::string& path, std::string* resolved)
{
    char buf[PATH_MAX];
    if (realpath(path.c_str(), buf) == nullptr)
        return false;
    *resolved = buf;
    return true;
}

} // namespace

std::string board_path(const std::string& board_abs_path)
{
    const char* root = board_root();
    if (root == nullptr)
        return board_abs_path;
    std::string path(root);
    // Avoids a double slash at the join; a root of "/" becomes empty and leaves an absolute path
    // unchanged.
    while (!path.empty() && path.back() == '/')
        path.pop_back();
    if (board_abs_path.empty() || board_abs_path.front() != '/')
        path += '/';
    return path + board_abs_path;
}

bool resolve_board_path(const std::string& board_abs_path, std::string* path, std::string* board_name)
{
    std::string file;
    if (!real_path(board_path(board_abs_path), &file))
        return false;
    std::string root;
    if (board_root() != nullptr && !real_path(board_root(), &root))
        return false;
    // Resolved names begin with "/", so an empty prefix fits them all, as it does without a board
    // root.
    if (root == "/")
        root.clear();
    // The character after the prefix must be a slash: with root /tmp/r, the file /tmp/root2/x
    // matches the prefix but is refused.
    bool inside = file.compare(0, root.size(), root) == 0 && (file.size() == root.size() || file[root.size()] == '/');
    if (!inside)
        return false;
    *path = file;
    *board_name = file.size() == root.size() ? "/" : file.substr(root.size());
    return true;
}

std::string board_path_text(const std::string& board_abs_path)
{
    const char* root = board_root();
    if (root == nullptr)
        return board_abs_path;
    std::string text = board_abs_path + " (" + board_path(board_abs_path);
    if (board_abs_path.compare(0, 5, "/dev/") == 0) {
        // The device host mounts its file system on the root's /dev.
        std::string dev = board_path("/dev");
        struct stat dev_st, root_st;
        // A mounted file system has its own device number, so /dev differs from the root only
        // while something is mounted there.
        bool served = stat(dev.c_str(), &dev_st) == 0 && stat(root, &root_st) == 0 && dev_st.st_dev != root_st.st_dev;
        text += served ? "; the device host serves " : "; the device host does not serve ";
        text += dev;
    }
    return text + ")";
}

void require_board_root(const char* program)
{
#if KORVA_PC_BUILD
    const char* root = board_root();
    struct stat st {};
    if (root != nullptr && stat(root, &st) == 0 && S_ISDIR(st.st_mode))
        return;
    if (root != nullptr) {
        fprintf(stderr, "%s: BOARD_ROOT %s is not a folder: make it first (BOARD_ROOT=$(mktemp -d))\n", program,
                root);
        exit(2);
    }
    fprintf(stderr,
            "%s: BOARD_ROOT is not set: this PC build takes the board's /home, /etc, /dev and clock below a board "
            "root (BOARD_ROOT=$(mktemp -d); scripts/run-scenario lays one out)\n",
            program);
    exit(2);
#else
    (void)program;
#endif
}
