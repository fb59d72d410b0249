/*
 * Runs devhost and ctrlsim for system tests and drives devhost through files below the board root.
 * DevHost forks the program, polls until /dev/spi0 opens, and on destruction stops it and polls
 * until the mount has gone. Requests are written to files under devhost/, and results are read
 * back from files there. Ctrlsim stores its scenario in a file and leaves the process handling to
 * Program. Both take the root from BOARD_ROOT, so that must be set before either is built.
 */
#include "board_devices.h"

#include "child_process.h"
#include "processes.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <stdexcept>
#include <sys/prctl.h>
#include <unistd.h>

namespace kit {

namespace {

std::string board_root()
{
    const char* root = std::getenv("BOARD_ROOT");
    return root ? root : "";
}

// An open reaches the device host (a stat may be answered from the
// kernel's cache, even on a dead mount).
bool serves_spi0(const std::string& root)
{
    int fd = open((root + "/dev/spi0").c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    close(fd);
    return true;
}

void write_text(const std::string& path, const std::string& text, int flags)
{
    int fd = open(path.c_str(), flags | O_CLOEXEC, 0600);
    if (fd < 0)
        throw std::runtime_error("open " + path + ": " + strerror(errno));
    ssize_t n = write(fd, text.data(), text.size());
    close(fd);
    if (n != ssize_t(text.size()))
        throw std::runtime_error("short write to " + path);
}

} // namespace

DevHost::DevHost() : root_(board_root())
{
    // Numbers the output files, so that a second DevHost on the same root writes devhost.1.err and
    // leaves devhost.0.err readable.
    static int counter = 0;
    std::string base = root_ + "/devhost." + std::to_string(counter++);
    err_path_ = base + ".err";
    pid_t parent = getpid();
    pid_ = fork_process();
    if (pid_ == 0) {
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        // The death signal covers only a parent that dies after the prctl call. If it died between
        // the fork and that call, getppid() already names another process, and the child must
        // leave by itself.
        if (getppid() != parent)
            _exit(1);
        output_to_files(base + ".out", err_path_);
        std::string path = bin_path("devhost");
        execl(path.c_str(), path.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    // The poll also ends when devhost has exited, so a failed start does not use up the 10
    // seconds. The second serves_spi0 then tells a working mount from an early exit.
    serving_ = eventually([this] { return serves_spi0(root_) || wait(0).has_value(); }, 10000) && serves_spi0(root_);
    if (!serving_)
        ADD_FAILURE() << "devhost does not serve " << root_ << "/dev/spi0; its standard error:\n" << err();
}

DevHost::~DevHost()
{
    if (!stop(5000)) {
        kill_process(pid_, SIGKILL);
        wait(5000);
    }
    if (!eventually([this] { return !mounted(); }, 5000))
        ADD_FAILURE() << "a mount is left at " << root_ << "/dev";
}

std::optional<int> DevHost::wait(int timeout_ms) { return wait_child(pid_, &status_, timeout_ms); }

std::optional<int> DevHost::stop(int timeout_ms)
{
    // Once status_ is set the process has been collected and its pid may belong to another one, so
    // no signal is sent.
    if (!status_ && pid_ > 0)
        kill_process(pid_, SIGTERM);
    return wait(timeout_ms);
}

bool DevHost::mounted() const
{
    char resolved[PATH_MAX];
    // mountinfo lists resolved paths, so a symbolic link in the root would make the comparison
    // below miss the mount.
    if (realpath(root_.c_str(), resolved) == nullptr)
        return false;
    std::string point = std::string(resolved) + "/dev";
    std::ifstream mounts("/proc/self/mountinfo");
    std::string line;
    while (std::getline(mounts, line)) {
        std::istringstream fields(line);
        std::string id, parent, dev, root, mount_point;
        // The mount point is the fifth field: "40 30 0:50 / /tmp/x/dev rw" gives "/tmp/x/dev".
        if (fields >> id >> parent >> dev >> root >> mount_point && mount_point == point)
            return true;
    }
    return false;
}

std::string DevHost::err() const { return read_file(err_path_); }

void DevHost::sdrv1_status(const std::string& line) const
{
    // Without O_CREAT a missing entry throws here, rather than leaving a plain file behind that
    // devhost did not make.
    write_text(root_ + "/devhost/sdrv1", line + "\n", O_WRONLY | O_NONBLOCK);
}

void DevHost::sdrv2_counters(const std::string& if_name, const std::string& text) const
{
    std::string path = root_ + "/devhost/sdrv2/" + if_name;
    // The text is completed under another name and then renamed over the old file, so a reader
    // finds either the old text or the new one, not half of it.
    write_text(path + ".new", text, O_WRONLY | O_CREAT | O_TRUNC);
    if (rename((path + ".new").c_str(), path.c_str()) != 0)
        throw std::runtime_error("rename " + path + ": " + strerror(errno));
}

void DevHost::ephy_script(const std::string& file, const std::string& text) const
{
    std::string path = root_ + "/devhost/ephy/" + file;
    write_text(path + ".new", text, O_WRONLY | O_CREAT | O_TRUNC);
    if (rename((path + ".new").c_str(), path.c_str()) != 0)
        throw std::runtime_error("rename " + path + ": " + strerror(errno));
}

std::string DevHost::ephy_requests() const { return read_file(root_ + "/devhost/ephy/requests"); }

// Returns once the device has taken the line.
namespace {

void script_device(const std::string& root, const std::string& device, const std::string& line)
{
    std::string done = root + "/devhost/" + device + ".done";
    // The size must be taken before the line is written, or a quick device's growth would already
    // be counted in it. For "flip 3" the wait ends when the .done file is 7 bytes longer: six
    // characters and the line end.
    size_t before = read_file(done).size();
    write_text(root + "/devhost/" + device, line + "\n", O_WRONLY | O_NONBLOCK);
    if (!eventually([&] { return read_file(done).size() >= before + line.size() + 1; }, 5000))
        ADD_FAILURE() << "/dev/" << device << " did not take \"" << line << "\"";
}

} // namespace

void DevHost::oam_script(const std::string& line) const { script_device(root_, "oam_atm0", line); }

void DevHost::bert_script(const std::string& line) const { script_device(root_, "oam_atm1", line); }

std::string DevHost::bert_setup() const { return read_file(root_ + "/devhost/oam_atm1.setup"); }

std::string DevHost::oam_sent() const { return read_file(root_ + "/devhost/oam_atm0.sent"); }

std::string DevHost::link_socket() const { return root_ + "/devhost/spi0.sock"; }

Ctrlsim::Ctrlsim(const std::string& scenario)
{
    static int counter = 0;
    std::string path = board_root() + "/scenario." + std::to_string(counter++);
    write_text(path, scenario, O_WRONLY | O_CREAT | O_TRUNC);
    program_ = std::make_unique<Program>(bin_path("ctrlsim"), std::vector<std::string>{path});
}

std::string Ctrlsim::out() const { return program_->out(); }

CtrlsimResult Ctrlsim::finish(int timeout_ms)
{
    std::optional<int> status = program_->wait(timeout_ms);
    if (!status) {
        program_->signal(SIGKILL);
        status = program_->wait(5000);
    }
    // -SIGKILL also stands in when even the second wait sees no end.
    return {status.value_or(-SIGKILL), program_->out(), program_->err()};
}

CtrlsimResult run_ctrlsim(const std::string& scenario, int timeout_ms) { return Ctrlsim(scenario).finish(timeout_ms); }

} // namespace kit
