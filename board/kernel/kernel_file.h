// One open file of a module's character device as the kernel holds it, for
// tests and fuzz targets that call a module in-process: each call is the
// driver's own file operation, made with the CPU held and with the
// caller's buffer (or its first `window` bytes) as user space.
#pragma once

#include "kernel_host.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

class KernelFile {
public:
    using Bytes = std::vector<uint8_t>;

    // Opens the minor of the device the module registered under the name,
    // with the flags' access mode and O_NONBLOCK; result() is the open's
    // answer (-ENODEV when there is no such device).
    KernelFile(const std::string& chrdev, unsigned minor, int flags);
    ~KernelFile() { close(); }
    KernelFile(const KernelFile&) = delete;
    KernelFile& operator=(const KernelFile&) = delete;

    int result() const { return result_; }
    // Released once, if the open succeeded.
    void close();

    // What was read (the count, or the negative errno, and the bytes).
    std::pair<ssize_t, Bytes> read(size_t count, size_t window = SIZE_MAX);
    ssize_t write(const Bytes& bytes, size_t window = SIZE_MAX);
    // With a handle, the driver keeps it on its queues (kl_set_poll_hooks).
    unsigned poll(void* handle = nullptr);
    int ioctl(unsigned cmd, void* arg, size_t len);

    struct file* file() { return &file_; }
    const file_operations* fops() const { return fops_; }

private:
    const file_operations* fops_ = nullptr;
    struct file file_ {};
    struct inode inode_ {};
    int result_ = -ENODEV;
    bool open_ = false;
};
