// Test kit: a private board root, queues played by the test, a stand-in for
// slot 0's timer service, programs run as child processes and fatal paths run
// in a forked child. Tests talk to the system the way its peers do: through
// real FIFOs with real bytes.
#pragma once

#include "timer.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace kit {

using Bytes = std::vector<uint8_t>;

struct RawMsg {
    uint16_t type = 0;
    uint16_t length = 0;
    uint8_t ctrl[3] = {0, 0, 0};
    Bytes body;
};

// Message bytes as a sender writes them into a FIFO (big-endian head).
Bytes encode(uint16_t type, const Bytes& body, uint8_t ctrl0 = 0, uint8_t ctrl1 = 0, uint8_t ctrl2 = 0);

// A fresh board root (mktemp -d) with the board's top folders; BOARD_ROOT
// points at it while the object lives. Removed afterwards.
class BoardRoot {
public:
    BoardRoot();
    ~BoardRoot();
    BoardRoot(const BoardRoot&) = delete;
    BoardRoot& operator=(const BoardRoot&) = delete;
    const std::string& path() const { return root_; }
    std::string operator()(const std::string& board_abs_path) const { return root_ + board_abs_path; }

private:
    std::string root_;
    std::optional<std::string> previous_;
};

// Puts one of the board's own files (board/rootfs, laid out as on the board:
// "/etc/udhcpc.script") in its place below the current board root, with its
// mode.
void install_board_file(const std::string& board_abs_path);

// A queue that the test owns in place of a slot's process.
class SlotQueue {
public:
    explicit SlotQueue(uint32_t slot);
    ~SlotQueue();
    SlotQueue(const SlotQueue&) = delete;
    SlotQueue& operator=(const SlotQueue&) = delete;

    // Next message within the time, or nothing.
    std::optional<RawMsg> read(int timeout_ms = 5000);
    // Next message of that type within the time; other types are skipped.
    std::optional<RawMsg> wait_for(uint16_t type, int timeout_ms = 5000);
    // True when nothing arrives within the time.
    bool quiet(int timeout_ms);
    int fd() const { return fd_; }
    const std::string& path() const { return path_; }

private:
    bool read_exact(uint8_t* buf, size_t len, std::chrono::steady_clock::time_point deadline);
    std::string path_;
    int fd_ = -1;
};

// Queues the test owns for several slots at once (the tasks a task under
// test sends to).
class SlotQueues {
public:
    explicit SlotQueues(std::initializer_list<uint32_t> slots);
    SlotQueue& at(uint32_t slot) { return *queues_.at(slot); }

private:
    std::map<uint32_t, std::unique_ptr<SlotQueue>> queues_;
};

// True once the slot's FIFO exists and its owner reads it, so that a send
// to it can no longer fail.
bool queue_ready(uint32_t slot);

// Writes bytes into a slot's FIFO as one write (the FIFO must exist).
void write_to_slot(uint32_t slot, const Bytes& bytes);
void send_to_slot(uint32_t slot, uint16_t type, const Bytes& body, uint8_t ctrl0 = 0, uint8_t ctrl1 = 0,
                  uint8_t ctrl2 = 0);
// Fills a slot's FIFO with bodiless messages of that type until it takes no
// more: the next message of any length to that slot waits in its sender's
// write until the slot's reader takes some, so a test sees what the sender
// had sent elsewhere before it.
void fill_slot(uint32_t slot, uint16_t filler);

// A faulty program that trickles into a slot's queue in a process of its
// own: a head announcing the longest message, then a byte every 5 ms, until
// it is destroyed or the queue goes.
class QueueTrickle {
public:
    explicit QueueTrickle(uint32_t slot);
    ~QueueTrickle();
    // Stops the writer between two bytes, returning once it has stopped; and
    // lets it go on.
    void pause();
    void resume();
    QueueTrickle(const QueueTrickle&) = delete;
    QueueTrickle& operator=(const QueueTrickle&) = delete;

private:
    pid_t pid_ = -1;
};

// Plays slot 0 for a task under test: records timer requests (233) and stops
// (234) and sends the expiry (232) when the test wants it.
struct TimerRequest {
    Bytes handle; // 12 bytes
    uint32_t owner = 0;
    uint32_t delay_ms = 0;
    uint32_t user_id() const;
    // The tasks keep a timer's kind in the high half of its user id.
    uint16_t kind() const { return uint16_t(user_id() >> 16); }
};

class Slot0Player {
public:
    Slot0Player() : queue_(0) {}
    // Reads slot 0's queue until a timer request arrives; other messages are
    // recorded in `others`.
    std::optional<TimerRequest> next_start(int timeout_ms = 5000);
    // The next timer request of that kind; earlier requests are skipped.
    std::optional<TimerRequest> next_start_of_kind(uint16_t kind, int timeout_ms = 5000);
    std::optional<Bytes> next_stop(int timeout_ms = 5000);
    void expire(const TimerRequest& request);
    SlotQueue& queue() { return queue_; }
    std::vector<RawMsg> others;

private:
    SlotQueue queue_;
};

// Asks the running slot 0 for a timer on behalf of the task in slot
// `owner`, as that task's start_timer_ms does, with `stamp` (the wall
// clock's seconds) as the request's time stamp.
void request_timer(uint32_t owner, const tTimerId& id, uint32_t delay_ms, uint32_t stamp);

// A program run as a child, with its standard output and error in files.
class Program {
public:
    Program(const std::string& path, const std::vector<std::string>& args,
            const std::vector<std::string>& env = {});
    // The command's words come before the arguments: a launcher's, then the
    // program's path (kit::board_command).
    Program(const std::vector<std::string>& command, const std::vector<std::string>& args,
            const std::vector<std::string>& env = {});
    ~Program();
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;
    pid_t pid() const { return pid_; }
    // Exit status (0-255) or -signal; nothing while it still runs after the time.
    std::optional<int> wait(int timeout_ms);
    bool running();
    void signal(int sig);
    std::string out() const;
    std::string err() const;

private:
    pid_t pid_ = -1;
    std::optional<int> status_;
    std::string out_path_;
    std::string err_path_;
};

// Runs fn in a forked child with its standard error captured; the child
// ends with _exit(0) if fn returns.
struct ChildResult {
    int status = 0; // exit status, or -signal
    std::string err;
};
ChildResult run_in_child(const std::function<void()>& fn);

// Polls until the predicate holds or the time is up.
bool eventually(const std::function<bool()>& pred, int timeout_ms);

std::string read_file(const std::string& path);
// A process's anonymous resident memory (RssAnon of /proc/PID/status) in kB;
// -1 where it cannot be read.
long anon_memory_kb(pid_t pid);
// The lines of a text, without their line ends.
std::vector<std::string> lines_of(const std::string& text);
// Bytes as two lower-case hex digits each, with nothing between them.
std::string hex_text(const Bytes& bytes);
// build/bin/<program>, for the PC's own programs (devhost, ctrlsim); the
// board's programs come from kit::board_command.
std::string bin_path(const std::string& program);

} // namespace kit
