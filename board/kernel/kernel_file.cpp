/*
 * Opens a registered character device in-process and forwards each call to the driver's file
 * operations, passing the same file and inode throughout. Calls other than close need a successful
 * open and a driver that provides the operation, as the pointers are not checked. Reads and writes
 * start from position 0 each time.
 */
#include "kernel_file.h"

#include <algorithm>

KernelFile::KernelFile(const std::string& chrdev, unsigned minor, int flags)
{
    CpuHold hold;
    unsigned major = 0;
    fops_ = kl_chrdev_find(chrdev, &major);
    if (fops_ == nullptr || fops_->open == nullptr)
        return;
    file_.f_flags = unsigned(flags);
    int acc = flags & O_ACCMODE;
    // O_RDWR sets both bits, O_WRONLY only FMODE_WRITE.
    file_.f_mode = (acc != O_WRONLY ? FMODE_READ : 0) | (acc != O_RDONLY ? FMODE_WRITE : 0);
    inode_.i_rdev = MKDEV(major, minor);
    result_ = fops_->open(&inode_, &file_);
    open_ = result_ == 0;
}

void KernelFile::close()
{
    if (!open_)
        return;
    // Cleared first, so the destructor does nothing after an explicit close.
    open_ = false;
    CpuHold hold;
    if (fops_->release)
        fops_->release(&inode_, &file_);
    kl_poll_forget(&file_);
}

std::pair<ssize_t, KernelFile::Bytes> KernelFile::read(size_t count, size_t window)
{
    Bytes buf(std::max<size_t>(count, 1)); // an empty read still passes a buffer
    // Declared before the hold, so it outlives it: the CPU is given up while the window still
    // stands.
    UserWindow user(buf.data(), std::min(window, count));
    loff_t pos = 0;
    CpuHold hold;
    ssize_t n = fops_->read(&file_, reinterpret_cast<char*>(buf.data()), count, &pos);
    // An error or end of file gives an empty vector; the driver's answer is still returned in n.
    buf.resize(n > 0 ? size_t(n) : 0);
    return {n, buf};
}

ssize_t KernelFile::write(const Bytes& bytes, size_t window)
{
    uint8_t none = 0; // an empty write still passes a buffer
    const uint8_t* buf = bytes.empty() ? &none : bytes.data();
    UserWindow user(buf, std::min(window, bytes.size()));
    loff_t pos = 0;
    CpuHold hold;
    return fops_->write(&file_, reinterpret_cast<const char*>(buf), bytes.size(), &pos);
}

unsigned KernelFile::poll(void* handle)
{
    poll_table table{handle};
    CpuHold hold;
    return fops_->poll(&file_, handle ? &table : nullptr);
}

int KernelFile::ioctl(unsigned cmd, void* arg, size_t len)
{
    UserWindow user(arg, len);
    CpuHold hold;
    return fops_->ioctl(&inode_, &file_, cmd, reinterpret_cast<unsigned long>(arg));
}
