/*
 * Serves a table of devices as a one-level FUSE directory. Inode numbers are computed from table
 * indexes, so lookup, getattr and readdir answer from the table and the mount time alone. An open
 * allocates an OpenDev whose address travels in the kernel's file handle; the later calls on that
 * file cast it back and run the device's operations, turning a negative result into a positive
 * errno. Mounting fills the table, serving then runs handlers on several threads, and unmounting
 * releases what is still open. The set of open files is the state that changes while requests run,
 * so it has a lock.
 */
#include "fuse_host.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <sys/ioctl.h>
#include <ctime>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

fuse_session* DevCall::session = nullptr;

namespace {

constexpr fuse_ino_t ROOT_INO = FUSE_ROOT_ID;
// An hour: names and attributes do not change while mounted, so the kernel may keep them.
constexpr double ATTR_TIMEOUT = 3600.0;
// Caps the reply buffers of read and readdir, so that a request's size alone does not decide the
// allocation.
constexpr size_t MAX_TRANSFER = 64 * 1024;

// The node array is the caller's and is not copied; it must outlive the session.
struct DevTable {
    const DevNode* nodes;
    size_t count;
};
DevTable table;
time_t mount_time;

// An open device file: the handle the device sees and the device's operations.
struct OpenDev {
    DevFile file;
    const DevOps* ops;
};

OpenDev* open_dev(const fuse_file_info* fi) { return reinterpret_cast<OpenDev*>(fi->fh); }

// Files still open when the host stops get no release from the kernel.
std::mutex open_lock;
std::set<OpenDev*> open_files;

// The device's release runs after the lock is dropped, so a slow one does not hold up the opening
// and closing of other files. The handle leaves the set before it is deleted, so the set holds no
// dangling pointer.
void forget_open(OpenDev* open)
{
    {
        std::lock_guard<std::mutex> guard(open_lock);
        open_files.erase(open);
    }
    if (open->ops->release)
        open->ops->release(&open->file);
    delete open;
}

// With three devices, inode 2 is index 0 and inode 4 is index 2; inode 5 gives 4 > 3 and so
// nullptr. Testing against the root first keeps the unsigned subtraction from wrapping for inode
// 0.
const DevNode* node_of(fuse_ino_t ino)
{
    if (ino <= ROOT_INO || ino - ROOT_INO > table.count)
        return nullptr;
    return &table.nodes[ino - ROOT_INO - 1];
}

fuse_ino_t ino_of(size_t index) { return ROOT_INO + 1 + index; }

// Does not check that the inode exists: every number but the root gets a file's attributes, so
// callers check first or derive the number from a table index.
struct stat attr_of(fuse_ino_t ino)
{
    struct stat st {};
    st.st_ino = ino;
    st.st_uid = getuid();
    st.st_gid = getgid();
    st.st_atime = st.st_mtime = st.st_ctime = mount_time;
    if (ino == ROOT_INO) {
        st.st_mode = S_IFDIR | 0755;
        st.st_nlink = 2;
    } else {
        st.st_mode = S_IFREG | 0666;
        st.st_nlink = 1;
    }
    return st;
}

void host_lookup(fuse_req_t req, fuse_ino_t parent, const char* name)
{
    // The test of the parent sits in the loop condition, so a lookup below anything but the root
    // falls through to ENOENT.
    for (size_t i = 0; parent == ROOT_INO && i < table.count; ++i) {
        if (strcmp(table.nodes[i].name, name) != 0)
            continue;
        fuse_entry_param entry{};
        entry.ino = ino_of(i);
        entry.attr = attr_of(entry.ino);
        entry.attr_timeout = ATTR_TIMEOUT;
        entry.entry_timeout = ATTR_TIMEOUT;
        fuse_reply_entry(req, &entry);
        return;
    }
    fuse_reply_err(req, ENOENT);
}

void host_getattr(fuse_req_t req, fuse_ino_t ino, fuse_file_info*)
{
    if (ino != ROOT_INO && node_of(ino) == nullptr) {
        fuse_reply_err(req, ENOENT);
        return;
    }
    struct stat st = attr_of(ino);
    fuse_reply_attr(req, &st, ATTR_TIMEOUT);
}

void host_readdir(fuse_req_t req, fuse_ino_t ino, size_t size, off_t off, fuse_file_info*)
{
    if (ino != ROOT_INO) {
        fuse_reply_err(req, ENOTDIR);
        return;
    }
    std::vector<const char*> names{".", ".."};
    for (size_t i = 0; i < table.count; ++i)
        names.push_back(table.nodes[i].name);
    std::vector<char> buf(std::min(size, MAX_TRANSFER));
    size_t used = 0;
    // The offset is the index of the next name, and each entry carries its own index plus one. If
    // a reply ends after "." , ".." and the first device, the kernel comes back with 3, the index
    // of the second device. An offset past the end gives an empty reply, which ends the listing.
    for (size_t i = size_t(std::max<off_t>(off, 0)); i < names.size(); ++i) {
        struct stat st = attr_of(i < 2 ? ROOT_INO : ino_of(i - 2));
        size_t len = fuse_add_direntry(req, buf.data() + used, buf.size() - used, names[i], &st, off_t(i + 1));
        // An entry that does not fit is not written, but its full length is returned; it is left
        // for the next call.
        if (len > buf.size() - used)
            break;
        used += len;
    }
    fuse_reply_buf(req, buf.data(), used);
}

void host_open(fuse_req_t req, fuse_ino_t ino, fuse_file_info* fi)
{
    const DevNode* node = node_of(ino);
    if (node == nullptr) {
        // node_of() refuses the root as well, so the two cases are told apart here.
        fuse_reply_err(req, ino == ROOT_INO ? EISDIR : ENOENT);
        return;
    }
    OpenDev* open = new OpenDev{{node->dev, fi->flags}, node->ops};
    // The device may keep state in the handle during open. A refused open was never registered, so
    // it is deleted without a call to release.
    int err = node->ops->open ? node->ops->open(&open->file) : 0;
    if (err != 0) {
        delete open;
        fuse_reply_err(req, -err);
        return;
    }
    {
        // Registered before the reply, because once the kernel has the reply another thread may
        // already be serving the release.
        std::lock_guard<std::mutex> guard(open_lock);
        open_files.insert(open);
    }
    fi->fh = reinterpret_cast<uint64_t>(open);
    fi->direct_io = 1;
    fi->nonseekable = 1;
    // An open that the caller gave up meanwhile gets no release.
    if (fuse_reply_open(req, fi) != 0)
        forget_open(open);
}

void host_release(fuse_req_t req, fuse_ino_t, fuse_file_info* fi)
{
    forget_open(open_dev(fi));
    fuse_reply_err(req, 0);
}

void host_read(fuse_req_t req, fuse_ino_t, size_t size, off_t, fuse_file_info* fi)
{
    OpenDev* open = open_dev(fi);
    if (open->ops->read == nullptr) {
        fuse_reply_err(req, EINVAL);
        return;
    }
    // A request for 100000 bytes reaches the device with a count of 65536; the caller sees a short
    // read.
    std::vector<uint8_t> buf(std::min(size, MAX_TRANSFER));
    // The flags are those of this request, not of the open, so O_NONBLOCK set later with fcntl
    // takes effect.
    ssize_t n = open->ops->read(&open->file, DevCall{fi->flags, req}, buf.data(), buf.size());
    if (n < 0)
        fuse_reply_err(req, int(-n));
    else
        fuse_reply_buf(req, reinterpret_cast<const char*>(buf.data()), size_t(n));
}

void host_write(fuse_req_t req, fuse_ino_t, const char* data, size_t size, off_t, fuse_file_info* fi)
{
    OpenDev* open = open_dev(fi);
    if (open->ops->write == nullptr) {
        fuse_reply_err(req, EINVAL);
        return;
    }
    ssize_t n = open->ops->write(&open->file, DevCall{fi->flags, req}, reinterpret_cast<const uint8_t*>(data), size);
    if (n < 0)
        fuse_reply_err(req, int(-n));
    else
        fuse_reply_write(req, size_t(n));
}

// Devices have no fsync; answering ENOSYS would make the kernel report
// success for every later one.
void host_fsync(fuse_req_t req, fuse_ino_t, int, fuse_file_info*) { fuse_reply_err(req, EINVAL); }

void host_poll(fuse_req_t req, fuse_ino_t, fuse_file_info* fi, fuse_pollhandle* ph)
{
    OpenDev* open = open_dev(fi);
    if (open->ops->poll == nullptr) {
        // The poll handle is owned by whoever receives it; with no device operation to pass it to,
        // it is destroyed here.
        if (ph)
            fuse_pollhandle_destroy(ph);
        fuse_reply_err(req, ENOSYS); // the kernel then reports the file always ready
        return;
    }
    fuse_reply_poll(req, open->ops->poll(&open->file, ph));
}

void host_ioctl(fuse_req_t req, fuse_ino_t ino, unsigned int cmd, void*, fuse_file_info* fi, unsigned flags,
                const void* in_buf, size_t in_bufsz, size_t out_bufsz)
{
    if (flags & FUSE_IOCTL_COMPAT) {
        fuse_reply_err(req, ENOSYS);
        return;
    }
    // The root directory has no OpenDev behind its handle, so the handle must not be cast for it.
    OpenDev* open = ino == ROOT_INO ? nullptr : open_dev(fi);
    if (open == nullptr || open->ops->ioctl == nullptr) {
        fuse_reply_err(req, ENOTTY);
        return;
    }
    // The size encoded in the command number sets the buffer, which starts zeroed. Input and
    // output share it: the device overwrites the argument in place.
    std::vector<uint8_t> arg(_IOC_SIZE(cmd));
    if (in_bufsz > arg.size() || out_bufsz > arg.size()) {
        fuse_reply_err(req, EINVAL);
        return;
    }
    if (in_bufsz > 0)
        memcpy(arg.data(), in_buf, in_bufsz);
    int result = open->ops->ioctl(&open->file, cmd, arg.data(), arg.size());
    if (result < 0)
        fuse_reply_err(req, -result);
    else
        fuse_reply_ioctl(req, result, out_bufsz > 0 ? arg.data() : nullptr, out_bufsz);
}

fuse_lowlevel_ops host_ops()
{
    fuse_lowlevel_ops ops{};
    ops.lookup = host_lookup;
    ops.getattr = host_getattr;
    ops.open = host_open;
    ops.read = host_read;
    ops.write = host_write;
    ops.release = host_release;
    ops.fsync = host_fsync;
    ops.readdir = host_readdir;
    ops.ioctl = host_ioctl;
    ops.poll = host_poll;
    return ops;
}

} // namespace

fuse_session* fuse_host_mount(const std::string& mountpoint, const DevNode* nodes, size_t count)
{
    table = {nodes, count};
    mount_time = time(nullptr);
    char arg0[] = "devhost", opt[] = "-o", opts[] = "auto_unmount,fsname=devhost,subtype=devhost";
    char* argv[] = {arg0, opt, opts, nullptr};
    fuse_args args = FUSE_ARGS_INIT(3, argv);
    fuse_lowlevel_ops ops = host_ops();
    fuse_session* se = fuse_session_new(&args, &ops, sizeof ops, nullptr);
    // Option parsing may have replaced the arguments with an allocated copy, which is freed
    // whether or not the session started.
    fuse_opt_free_args(&args);
    if (se == nullptr) {
        fprintf(stderr, "devhost: cannot start a FUSE session\n");
        return nullptr;
    }
    if (fuse_set_signal_handlers(se) != 0 || fuse_session_mount(se, mountpoint.c_str()) != 0) {
        fprintf(stderr, "devhost: FUSE cannot mount the board's devices at %s\n", mountpoint.c_str());
        fuse_remove_signal_handlers(se);
        fuse_session_destroy(se);
        return nullptr;
    }
    DevCall::session = se;
    return se;
}

int fuse_host_serve(fuse_session* se)
{
    fuse_loop_config* config = fuse_loop_cfg_create();
    int result = fuse_session_loop_mt(se, config);
    fuse_loop_cfg_destroy(config);
    return result;
}

void fuse_host_unmount(fuse_session* se)
{
    fuse_remove_signal_handlers(se);
    fuse_session_unmount(se);
    fuse_session_destroy(se);
    DevCall::session = nullptr;
    // The loop must have returned before this, since the set is read without its lock.
    // forget_open() erases the entry it is given, so the first one is taken each time. The devices
    // must still exist, as their release is called.
    while (!open_files.empty())
        forget_open(*open_files.begin());
}
