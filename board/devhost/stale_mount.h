// A device host that ended without unmounting (killed before its
// auto-unmount helper acted) leaves a dead mount behind, on which every
// access fails with ENOTCONN. The next host clears it before mounting.
#pragma once

#include <string>

// 0 when nothing is mounted at the path (any more); -1, with a report on
// standard error, when a live file system is mounted there or a dead one
// cannot be removed.
int clear_stale_mount(const std::string& mountpoint);
