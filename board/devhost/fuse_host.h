// The mount at $BOARD_ROOT/dev: a FUSE file system whose files are devices.
// Every open file is direct I/O and not seekable, so each read and write
// reaches the device as one call, and poll, O_NONBLOCK and ioctl pass through.
#pragma once

#include "dev_file.h"

#include <string>

// Mounts the devices (auto_unmount, so a killed host leaves no mount);
// nullptr, with a report on standard error, when that fails.
fuse_session* fuse_host_mount(const std::string& mountpoint, const DevNode* nodes, size_t count);

// Serves requests on several threads until SIGTERM, SIGINT or SIGHUP, or
// until the file system is unmounted from outside. Returns the signal that
// ended it, 0 for the unmount, or a negative errno.
int fuse_host_serve(fuse_session* se);

void fuse_host_unmount(fuse_session* se);
