// What a device of the device host offers, in the shape of a character
// driver's file operations: every call returns 0 or a count, or a negative
// errno. The FUSE side (fuse_host) turns each request on a device file into
// one of these calls; a missing operation gets the kernel's answer for a
// driver without it.
#pragma once

#include <fuse_lowlevel.h>

#include <cstddef>
#include <cstdint>
#include <fcntl.h>
#include <sys/types.h>

// One open handle of a device file.
struct DevFile {
    void* dev;      // the device object of the file
    int open_flags; // flags of the open call
    void* priv = nullptr; // the device's own state of this handle

    bool reads() const { return (open_flags & O_ACCMODE) != O_WRONLY; }
    bool writes() const { return (open_flags & O_ACCMODE) != O_RDONLY; }
};

// One read or write request: the file's flags at the time of the call (so a
// later fcntl O_NONBLOCK counts) and whether its caller is still there.
struct DevCall {
    int flags;
    fuse_req_t req;

    bool nonblock() const { return flags & O_NONBLOCK; }
    // The caller was interrupted by a signal or the host is stopping: a
    // blocked call must end now.
    bool gone() const { return fuse_req_interrupted(req) || fuse_session_exited(session); }

    static fuse_session* session;
};

struct DevOps {
    int (*open)(DevFile* file);
    void (*release)(DevFile* file);
    ssize_t (*read)(DevFile* file, const DevCall& call, uint8_t* buf, size_t count);
    ssize_t (*write)(DevFile* file, const DevCall& call, const uint8_t* buf, size_t count);
    // Readiness now (POLL* bits); ph, when given, is kept and notified when
    // the readiness may have changed.
    unsigned (*poll)(DevFile* file, fuse_pollhandle* ph);
    // arg is the flat block of the command's size (_IOC_SIZE), filled from
    // the caller for _IOC_WRITE and handed back for _IOC_READ.
    int (*ioctl)(DevFile* file, unsigned cmd, uint8_t* arg, size_t len);
};

// A file of the mount.
struct DevNode {
    const char* name;
    const DevOps* ops;
    void* dev;
};
