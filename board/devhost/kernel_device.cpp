/*
 * Turns operations on an open device file into calls of a driver's file_operations, each made
 * while a CpuHold is in scope. Opening finds the driver by its registered name, builds the file
 * and inode it will see, and keeps them in the handle's priv for the later calls. Open and release
 * meet in the KernelDevice: each release raises a counter and wakes the opens that were refused
 * and wait to try again.
 */
#include "kernel_device.h"

#include "kernel_host.h"

#include <chrono>

namespace {

// Long enough for a release the kernel has queued to arrive, short enough
// for an open that is refused for good.
constexpr auto RELEASE_GRACE = std::chrono::seconds(2);

// Lives from a successful open to the release. The driver gets the addresses of file and inode, so
// they must not move in between.
struct DriverFile {
    const file_operations* fops;
    struct file file;
    struct inode inode;
};

KernelDevice* device_of(DevFile* f) { return static_cast<KernelDevice*>(f->dev); }
DriverFile* kfile_of(DevFile* f) { return static_cast<DriverFile*>(f->priv); }

// The calling request's signal is its interruption or the host's stop.
class CallerOf {
public:
    explicit CallerOf(const DevCall& call)
    {
        // The lambda holds its own copy of the call. The source is installed for one read or write
        // and removed when the scope ends, so a later driver call does not see this request's
        // interruption.
        kl_set_signal_source([call] { return call.gone(); });
    }
    ~CallerOf() { kl_set_signal_source(nullptr); }
    CallerOf(const CallerOf&) = delete;
    CallerOf& operator=(const CallerOf&) = delete;
};

// The hold covers a single try. kernel_release() needs one too, so none is kept while
// kernel_open() waits for it.
int try_open(DriverFile* kf)
{
    CpuHold hold;
    return kf->fops->open(&kf->inode, &kf->file);
}

int kernel_open(DevFile* f)
{
    KernelDevice* dev = device_of(f);
    unsigned major = 0;
    const file_operations* fops;
    {
        CpuHold hold;
        fops = kl_chrdev_find(dev->chrdev, &major);
    }
    if (fops == nullptr || fops->open == nullptr)
        return -ENODEV;
    auto* kf = new DriverFile{fops, {}, {}};
    int acc = f->open_flags & O_ACCMODE;
    kf->file.f_flags = unsigned(f->open_flags);
    // O_RDWR differs from both O_WRONLY and O_RDONLY and so gets both mode bits; O_RDONLY gets
    // FMODE_READ alone.
    kf->file.f_mode = (acc != O_WRONLY ? FMODE_READ : 0) | (acc != O_RDONLY ? FMODE_WRITE : 0);
    kf->inode.i_rdev = MKDEV(major, dev->minor);

    // The count of releases is taken before each try, so that a release
    // between the refusal and the wait still counts.
    auto deadline = std::chrono::steady_clock::now() + RELEASE_GRACE;
    int err;
    for (;;) {
        unsigned long seen;
        {
            std::lock_guard<std::mutex> guard(dev->lock);
            seen = dev->releases;
        }
        err = try_open(kf);
        // Any other answer is final, success included.
        if (err != dev->taken)
            break;
        // A release since the try: try again; none, and no handle left that
        // could still be released: refused for good.
        std::unique_lock<std::mutex> lock(dev->lock);
        auto released = [dev, seen] { return dev->releases != seen; };
        // If 4 releases were seen and the refusal crossed with the fifth, the counts differ and
        // the wait returns at once. The deadline is set once before the loop, so repeated refusals
        // share the two seconds instead of starting them anew.
        if ((!released() && dev->open_files == 0) || !dev->released.wait_until(lock, deadline, released))
            break;
    }
    if (err != 0) {
        delete kf;
        return err;
    }
    f->priv = kf;
    std::lock_guard<std::mutex> guard(dev->lock);
    ++dev->open_files;
    return 0;
}

void kernel_release(DevFile* f)
{
    KernelDevice* dev = device_of(f);
    DriverFile* kf = kfile_of(f);
    {
        CpuHold hold;
        if (kf->fops->release)
            kf->fops->release(&kf->inode, &kf->file);
        // The layer's poll handles for this file must go before the file itself is deleted.
        kl_poll_forget(&kf->file);
    }
    delete kf;
    std::lock_guard<std::mutex> guard(dev->lock);
    --dev->open_files;
    // Counted only after the driver's release has run, so an open woken by it finds the direction
    // given up.
    ++dev->releases;
    dev->released.notify_all();
}

ssize_t kernel_read(DevFile* f, const DevCall& call, uint8_t* buf, size_t count)
{
    DriverFile* kf = kfile_of(f);
    if (kf->fops->read == nullptr)
        return -EINVAL;
    CallerOf caller(call);
    UserWindow user(buf, count);
    // Every call starts at position 0 and the driver's change to it is dropped, as the file is not
    // seekable.
    loff_t pos = 0;
    CpuHold hold;
    kf->file.f_flags = unsigned(call.flags);
    return kf->fops->read(&kf->file, reinterpret_cast<char*>(buf), count, &pos);
}

ssize_t kernel_write(DevFile* f, const DevCall& call, const uint8_t* buf, size_t count)
{
    DriverFile* kf = kfile_of(f);
    if (kf->fops->write == nullptr)
        return -EINVAL;
    CallerOf caller(call);
    UserWindow user(buf, count);
    loff_t pos = 0;
    CpuHold hold;
    // Set under the hold, because calls on one file can come from several threads and share this
    // struct.
    kf->file.f_flags = unsigned(call.flags);
    return kf->fops->write(&kf->file, reinterpret_cast<const char*>(buf), count, &pos);
}

unsigned kernel_poll(DevFile* f, fuse_pollhandle* ph)
{
    DriverFile* kf = kfile_of(f);
    poll_table table{ph};
    CpuHold hold;
    unsigned mask = kf->fops->poll ? kf->fops->poll(&kf->file, ph ? &table : nullptr)
                                   : unsigned(POLLIN | POLLOUT | POLLRDNORM | POLLWRNORM);
    // A handle the layer kept stays its property and is ended through the hooks below; one it did
    // not keep would leak if it were not destroyed here.
    if (ph && !kl_poll_keeps(&kf->file, ph))
        fuse_pollhandle_destroy(ph);
    return mask;
}

int kernel_ioctl(DevFile* f, unsigned cmd, uint8_t* arg, size_t len)
{
    DriverFile* kf = kfile_of(f);
    if (kf->fops->ioctl == nullptr)
        return -ENOTTY;
    // The driver receives the address as a plain number, and the window makes those len bytes its
    // user space for this call. No signal source is set, since an ioctl comes without a DevCall.
    UserWindow user(arg, len);
    CpuHold hold;
    return kf->fops->ioctl(&kf->inode, &kf->file, cmd, reinterpret_cast<unsigned long>(arg));
}

void notify_poll(void* handle) { fuse_lowlevel_notify_poll(static_cast<fuse_pollhandle*>(handle)); }
void destroy_poll(void* handle) { fuse_pollhandle_destroy(static_cast<fuse_pollhandle*>(handle)); }

} // namespace

const DevOps kernel_device_ops = {
    .open = kernel_open,
    .release = kernel_release,
    .read = kernel_read,
    .write = kernel_write,
    .poll = kernel_poll,
    .ioctl = kernel_ioctl,
};

void kernel_device_poll_hooks()
{
    CpuHold hold;
    kl_set_poll_hooks(notify_poll, destroy_poll);
}
