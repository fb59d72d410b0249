// A character device of a board module (drivers/), served through the
// module's own file operations in the kernel layer (board/kernel): each
// request on the file becomes the driver call the board's kernel would
// make, with the caller's buffer as its user space.
//
// The kernel passes a close to the device host only some time after it
// returned; an open that a driver refuses because the handle just closed
// still holds it (with the driver's own answer for a direction taken:
// busrelay ENODEV, cellgate EPERM) waits a short while for that release and
// is tried again.
#pragma once

#include "dev_file.h"

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <string>

struct KernelDevice {
    KernelDevice(const char* name, unsigned minor_number, int taken_errno = -ENODEV)
        : chrdev(name), minor(minor_number), taken(taken_errno)
    {
    }

    std::string chrdev; // the name the module registered
    unsigned minor;
    int taken; // the driver's answer to an open of a direction another handle holds

    std::mutex lock;
    std::condition_variable released;
    int open_files = 0;
    unsigned long releases = 0;
};

extern const DevOps kernel_device_ops;

// The layer's poll handles are FUSE poll handles.
void kernel_device_poll_hooks();
