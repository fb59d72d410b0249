/*
 * Clears a dead mount away so that a new one can be made at the same place. The path is brought
 * into the form the kernel lists, looked up in mountinfo and probed with stat: an answer means a
 * live file system, which is left alone, and a failure counts as a dead one, which fusermount3
 * detaches lazily. Whether that worked is judged by a second look into mountinfo, not by the
 * helper's exit status.
 */
#include "stale_mount.h"

#include "processes.h"

#include <cerrno>
#include <cstdio>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// mountinfo writes blanks, tabs, newlines and backslashes as \ooo.
std::string unescape(const std::string& field)
{
    std::string out;
    for (size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size()) {
            // Three octal digits make one byte: 040 gives 0 * 64 + 4 * 8 + 0 = 32, a blank.
            out += char((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0'));
            i += 3;
        } else {
            out += field[i];
        }
    }
    return out;
}

bool is_mount_point(const std::string& path)
{
    std::ifstream mounts("/proc/self/mountinfo");
    std::string line;
    while (std::getline(mounts, line)) {
        std::istringstream fields(line);
        std::string id, parent, dev, root, point;
        // The line is split before the field is unescaped, so a blank within a path is not taken
        // for a separator.
        if (fields >> id >> parent >> dev >> root >> point && unescape(point) == path)
            return true;
    }
    return false;
}

// The mount point as the kernel names it; the mount point itself cannot be
// resolved while its file system is dead, so only its folder is.
std::string canonical_mountpoint(const std::string& mountpoint)
{
    size_t slash = mountpoint.find_last_of('/');
    std::string folder = slash == 0 ? "/" : mountpoint.substr(0, slash);
    char resolved[PATH_MAX];
    if (realpath(folder.c_str(), resolved) == nullptr)
        return mountpoint;
    std::string canonical(resolved);
    // A folder of "/" becomes empty here, so that "/mnt" stays "/mnt" and does not turn into
    // "//mnt", which would not match.
    return (canonical == "/" ? "" : canonical) + mountpoint.substr(slash);
}

int lazy_unmount(const std::string& path)
{
    pid_t pid = fork_process();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        execlp("fusermount3", "fusermount3", "-u", "-z", "--", path.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return 0;
}

} // namespace

int clear_stale_mount(const std::string& mountpoint)
{
    std::string path = canonical_mountpoint(mountpoint);
    if (!is_mount_point(path))
        return 0;
    struct stat st;
    if (stat(path.c_str(), &st) == 0) {
        fprintf(stderr, "devhost: %s is mounted already and answers (does another devhost serve it?)\n",
                path.c_str());
        return -1;
    }
    fprintf(stderr, "devhost: removing the dead mount at %s (%s)\n", path.c_str(), strerror(errno));
    lazy_unmount(path);
    if (is_mount_point(path)) {
        fprintf(stderr, "devhost: the dead mount at %s cannot be removed\n", path.c_str());
        return -1;
    }
    return 0;
}
