/*
 * Gives tests a temporary board root and plays the peers on its message queues, which are FIFOs in
 * the root's home folder. A BoardRoot comes first, because queue paths are built from BOARD_ROOT
 * on each call. Senders lay out bytes with encode and write them to a FIFO; SlotQueue puts
 * messages together again, and Slot0Player picks timer requests and stops out of slot 0's stream.
 * Program and run_in_child run code in child processes and collect its output and exit status.
 */
#include "board_kit.h"

#include "board_build.h"
#include "board_path.h"
#include "byte_order.h"
#include "child_process.h"
#include "messages.h"
#include "msg_types.h"
#include "processes.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace kit {

namespace {

// Never negative, because poll takes a negative time as "wait for ever". Fractions are cut off, so
// 0.9 ms left counts as 0.
int ms_left(std::chrono::steady_clock::time_point deadline)
{
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return left.count() < 0 ? 0 : int(left.count());
}

std::string queue_path(uint32_t slot)
{
    return std::string(std::getenv("BOARD_ROOT")) + "/home/fifo." + process_name(slot);
}

int decode_status(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status); }

} // namespace

Bytes encode(uint16_t type, const Bytes& body, uint8_t ctrl0, uint8_t ctrl1, uint8_t ctrl2)
{
    Bytes bytes(MSG_HEAD_LEN);
    put_be16(bytes.data(), type);
    // The length counts the three control bytes and the body, but not the type or the length field
    // itself: a 12-byte body gives 15. The field holds 16 bits, so a body may have at most 65532
    // bytes.
    put_be16(bytes.data() + 2, uint16_t(body.size() + 3));
    bytes[4] = ctrl0;
    bytes[5] = ctrl1;
    bytes[6] = ctrl2;
    bytes.insert(bytes.end(), body.begin(), body.end());
    return bytes;
}

BoardRoot::BoardRoot()
{
    // Kept for the destructor, so that a root built inside another one's lifetime hands BOARD_ROOT
    // back to the outer one.
    if (const char* old = std::getenv("BOARD_ROOT"))
        previous_ = old;
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array.
    char tmpl[] = "/tmp/korva-board.XXXXXX";
    if (mkdtemp(tmpl) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    root_ = tmpl;
    for (const char* dir : {"/home", "/etc", "/etc/ppp", "/dev", "/tmp", "/var", "/usr/appl"})
        std::filesystem::create_directories(root_ + dir);
    setenv("BOARD_ROOT", root_.c_str(), 1);
}

BoardRoot::~BoardRoot()
{
    // The overload with an error code does not throw on a failed removal, which would end the
    // process from inside a destructor.
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
    if (previous_)
        setenv("BOARD_ROOT", previous_->c_str(), 1);
    else
        unsetenv("BOARD_ROOT");
}

void install_board_file(const std::string& board_abs_path)
{
    std::string source = std::string(KORVA_BOARD_FILES_DIR) + board_abs_path;
    std::string target = board_path(board_abs_path);
    std::filesystem::create_directories(std::filesystem::path(target).parent_path());
    std::filesystem::copy_file(source, target, std::filesystem::copy_options::overwrite_existing);
    std::filesystem::permissions(target, std::filesystem::status(source).permissions());
}

SlotQueue::SlotQueue(uint32_t slot) : path_(queue_path(slot))
{
    // mkfifo fails on a name that exists, so a queue left there has to go first.
    unlink(path_.c_str());
    if (mkfifo(path_.c_str(), 0700) != 0)
        throw std::runtime_error("mkfifo " + path_ + ": " + strerror(errno));
    // Open for both directions, the queue counts as its own writer: when the last sender closes, a
    // read reports "no data yet" instead of end of file, and poll goes on waiting for the next
    // sender.
    fd_ = open(path_.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
}

SlotQueue::~SlotQueue()
{
    close(fd_);
    unlink(path_.c_str());
}

bool SlotQueue::read_exact(uint8_t* buf, size_t len, std::chrono::steady_clock::time_point deadline)
{
    size_t got = 0;
    while (got < len) {
        // Reading comes before the look at the clock, so bytes already in the FIFO are taken even
        // with a time of 0. poll runs only when a read brought nothing.
        ssize_t n = ::read(fd_, buf + got, len - got);
        if (n > 0) {
            got += size_t(n);
            continue;
        }
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, ms_left(deadline)) <= 0)
            return false;
    }
    return true;
}

std::optional<RawMsg> SlotQueue::read(int timeout_ms)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    uint8_t head[MSG_HEAD_LEN];
    if (!read_exact(head, sizeof head, deadline))
        return std::nullopt;
    RawMsg msg;
    msg.type = get_be16(head);
    msg.length = get_be16(head + 2);
    memcpy(msg.ctrl, head + 4, 3);
    // Takes the control bytes off again: length 15 gives a 12-byte body. A length below 3 gives an
    // empty body instead of wrapping round to a huge size.
    msg.body.resize(msg.length < 3 ? 0 : msg.length - 3);
    // The head has already left the FIFO and cannot be put back, so the body gets a second beyond
    // the deadline. If it still does not come, the stream is out of step, and that throws rather
    // than passing for "no message".
    if (!read_exact(msg.body.data(), msg.body.size(), deadline + std::chrono::seconds(1)))
        throw std::runtime_error("incomplete message body in " + path_);
    return msg;
}

std::optional<RawMsg> SlotQueue::wait_for(uint16_t type, int timeout_ms)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        // Each read gets only what is left of the whole time, so skipped messages do not prolong
        // the wait.
        std::optional<RawMsg> msg = read(ms_left(deadline));
        if (!msg || msg->type == type)
            return msg;
    }
}

// A message that breaks the silence is consumed, so a later read does not see it.
bool SlotQueue::quiet(int timeout_ms) { return !read(timeout_ms).has_value(); }

SlotQueues::SlotQueues(std::initializer_list<uint32_t> slots)
{
    for (uint32_t slot : slots)
        queues_[slot] = std::make_unique<SlotQueue>(slot);
}

bool queue_ready(uint32_t slot)
{
    // A non-blocking open for writing fails while no process has the FIFO open for reading, which
    // is what makes this a test for the reader too.
    int fd = open(queue_path(slot).c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    close(fd);
    return true;
}

void write_to_slot(uint32_t slot, const Bytes& bytes)
{
    std::string path = queue_path(slot);
    // Without a reader the open fails, and with a full FIFO the write does; both throw instead of
    // hanging the test.
    int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        throw std::runtime_error("open " + path + ": " + strerror(errno));
    ssize_t n = write(fd, bytes.data(), bytes.size());
    close(fd);
    if (n != ssize_t(bytes.size()))
        throw std::runtime_error("short write to " + path);
}

QueueTrickle::QueueTrickle(uint32_t slot)
{
    std::string path = queue_path(slot);
    pid_ = fork();
    if (pid_ != 0)
        return;
    // When the queue's last reader goes, write then returns an error, which ends the loop below,
    // instead of a signal killing the child.
    signal(SIGPIPE, SIG_IGN);
    int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    // Type and length only, in encode's layout: 0x0FFC announces 4092 bytes, three for control and
    // 4089 of body. The first three trickled bytes therefore land in the control field, and at 5
    // ms a byte the message takes over 20 seconds to complete.
    const uint8_t head[] = {0x00, 0x0E, 0x0F, 0xFC};
    if (fd < 0 || write(fd, head, sizeof head) != ssize_t(sizeof head))
        _exit(1);
    while (write(fd, "\x41", 1) == 1)
        usleep(5000);
    _exit(0);
}

QueueTrickle::~QueueTrickle()
{
    if (kill_process(pid_, SIGKILL) == 0)
        waitpid(pid_, nullptr, 0);
}

void QueueTrickle::pause()
{
    // WUNTRACED makes waitpid return when the child stops, not just when it ends, so no byte is
    // written after pause() returns.
    if (kill_process(pid_, SIGSTOP) == 0)
        waitpid(pid_, nullptr, WUNTRACED);
}

void QueueTrickle::resume() { kill_process(pid_, SIGCONT); }

void fill_slot(uint32_t slot, uint16_t filler)
{
    std::string path = queue_path(slot);
    int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        throw std::runtime_error("open " + path + ": " + strerror(errno));
    Bytes msg = encode(filler, {});
    // A bodiless message is well below PIPE_BUF, so a non-blocking write takes it whole or refuses
    // it. The loop ends at the first refusal and leaves no cut message in the queue.
    while (write(fd, msg.data(), msg.size()) == ssize_t(msg.size())) {
    }
    close(fd);
}

void send_to_slot(uint32_t slot, uint16_t type, const Bytes& body, uint8_t ctrl0, uint8_t ctrl1, uint8_t ctrl2)
{
    write_to_slot(slot, encode(type, body, ctrl0, ctrl1, ctrl2));
}

// Bytes 4 to 7 of the handle, big-endian: 00 05 00 02 gives 0x00050002, whose kind() is 5.
uint32_t TimerRequest::user_id() const { return get_be32(handle.data() + 4); }

std::optional<TimerRequest> Slot0Player::next_start(int timeout_ms)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::optional<RawMsg> msg = queue_.read(ms_left(deadline))) {
        // The size test keeps the fixed offsets below inside the body; a timer request that is too
        // short goes to `others` like a foreign message.
        if (msg->type != MSG_TIMER_START || msg->body.size() < 41) {
            others.push_back(*msg);
            continue;
        }
        TimerRequest request;
        request.handle.assign(msg->body.begin(), msg->body.begin() + 12);
        request.owner = get_be32(msg->body.data() + 12);
        request.delay_ms = get_be32(msg->body.data() + 21);
        return request;
    }
    return std::nullopt;
}

// Requests of another kind are dropped here and do not appear in `others`.
std::optional<TimerRequest> Slot0Player::next_start_of_kind(uint16_t kind, int timeout_ms)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        std::optional<TimerRequest> request = next_start(ms_left(deadline));
        if (!request || request->kind() == kind)
            return request;
    }
}

void request_timer(uint32_t owner, const tTimerId& id, uint32_t delay_ms, uint32_t stamp)
{
    // Bytes not set below stay zero. The offsets of handle, owner and delay must match those that
    // next_start reads: 0, 12 and 21.
    Bytes body(TIMER_REQUEST_LEN, 0);
    put_timer_id(body.data(), id);
    put_be32(body.data() + 12, owner);
    body[16] = 1;
    put_be32(body.data() + 21, delay_ms);
    put_be32(body.data() + 29, stamp);
    send_to_slot(TIMER_TASK, MSG_TIMER_START, body);
}

std::optional<Bytes> Slot0Player::next_stop(int timeout_ms)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::optional<RawMsg> msg = queue_.read(ms_left(deadline))) {
        if (msg->type == MSG_TIMER_STOP && msg->body.size() >= 12)
            return Bytes(msg->body.begin(), msg->body.begin() + 12);
        // Timer requests that arrive before the stop end up here too, so a later next_start will
        // not return them.
        others.push_back(*msg);
    }
    return std::nullopt;
}

void Slot0Player::expire(const TimerRequest& request) { send_to_slot(request.owner, MSG_TIMER_EXPIRED, request.handle); }

Program::Program(const std::string& path, const std::vector<std::string>& args, const std::vector<std::string>& env)
    : Program(std::vector<std::string>{path}, args, env)
{
}

Program::Program(const std::vector<std::string>& command, const std::vector<std::string>& args,
                 const std::vector<std::string>& env)
{
    static int counter = 0;
    // The pid keeps test processes that share /tmp apart, and the counter does so for programs
    // within one process.
    std::string base = std::string(std::getenv("BOARD_ROOT") ? std::getenv("BOARD_ROOT") : "/tmp") + "/prog" +
                       std::to_string(getpid()) + "_" + std::to_string(counter++);
    out_path_ = base + ".out";
    err_path_ = base + ".err";
    std::vector<std::string> argv_s = command;
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    pid_ = fork();
    if (pid_ == 0) {
        output_to_files(out_path_, err_path_);
        // putenv keeps the pointer instead of copying the text; that holds because `env` lives
        // until execv replaces the process.
        for (const std::string& e : env)
            putenv(const_cast<char*>(e.c_str()));
        std::vector<char*> argv;
        for (std::string& a : argv_s)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        // Reached only when execv fails. _exit skips the exit handlers and stream buffers that the
        // child inherited from the test.
        _exit(127);
    }
}

// A program still running at the end of a test is asked to stop first, so
// that ctrlhost stops its tasks rather than leaving them behind.
Program::~Program()
{
    if (status_ || pid_ <= 0)
        return;
    ::kill(pid_, SIGTERM);
    if (!wait(5000)) {
        ::kill(pid_, SIGKILL);
        wait(5000);
    }
}

std::optional<int> Program::wait(int timeout_ms) { return wait_child(pid_, &status_, timeout_ms); }

bool Program::running() { return !wait(0).has_value(); }

void Program::signal(int sig)
{
    if (!status_ && pid_ > 0)
        ::kill(pid_, sig);
}

std::string Program::out() const { return read_file(out_path_); }
std::string Program::err() const { return read_file(err_path_); }

ChildResult run_in_child(const std::function<void()>& fn)
{
    int fds[2];
    if (pipe(fds) != 0)
        throw std::runtime_error("pipe failed");
    // Text still buffered at the fork would exist in both processes and come out twice, since the
    // child flushes as well.
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        dup2(fds[1], 2);
        fn();
        fflush(nullptr);
        _exit(0);
    }
    // The parent's copy of the write end has to be closed, or the read loop would never see end of
    // file. Reading to the end before waitpid matters too: a child with more output than the pipe
    // holds would block, and neither side would go on.
    close(fds[1]);
    ChildResult result;
    char buf[512];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0)
        result.err.append(buf, size_t(n));
    close(fds[0]);
    int status;
    waitpid(pid, &status, 0);
    result.status = decode_status(status);
    return result;
}

bool eventually(const std::function<bool()>& pred, int timeout_ms)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        // The predicate runs at least once, even with a time of 0, and once more after the last
        // sleep.
        if (pred())
            return true;
        if (ms_left(deadline) == 0)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// A file that cannot be opened gives an empty text, not an error; script_device relies on this for
// a .done file that does not exist yet.
std::string read_file(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

long anon_memory_kb(pid_t pid)
{
    for (const std::string& line : lines_of(read_file("/proc/" + std::to_string(pid) + "/status")))
        if (line.rfind("RssAnon:", 0) == 0)
            return strtol(line.c_str() + strlen("RssAnon:"), nullptr, 10);
    return -1;
}

std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    // An empty line in the middle is kept, but a final line end adds none: "a\n\nb\n" gives "a",
    // "" and "b".
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

std::string hex_text(const Bytes& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (uint8_t b : bytes) {
        text += digits[b >> 4];
        text += digits[b & 0x0f];
    }
    return text;
}

std::string bin_path(const std::string& program)
{
    if (is_board_program(program))
        throw std::invalid_argument(program + " is one of the board's programs: start it through kit::board_command");
    return std::string(KORVA_BIN_DIR) + "/" + program;
}

} // namespace kit
