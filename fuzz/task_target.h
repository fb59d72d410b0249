// What the targets of a task's handlers share: an input read as a sequence
// of steps, the queues of the task's peers, and the check of what the task
// sends to the controller.
#pragma once

#include "board_kit.h"
#include "byte_order.h"
#include "c161_comm.h"
#include "messages.h"
#include "msg_types.h"
#include "processes.h"
#include "supervisor.h"
#include "timer.h"

#include "fuzz_kit.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <poll.h>
#include <span>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fuzz {

// Ends the run as a finding, saying which check failed (shown when the input
// is replayed with standard error open).
[[noreturn]] inline void fail(const char* what)
{
    fprintf(stderr, "fuzz target: %s\n", what);
    abort();
}

// Reads an input front to back; past its end every field reads as zeros.
class InputReader {
public:
    InputReader(const uint8_t* data, size_t size) : p_(data), left_(size) {}
    bool empty() const { return left_ == 0; }
    uint8_t byte()
    {
        if (left_ == 0)
            return 0;
        --left_;
        return *p_++;
    }
    uint16_t le16()
    {
        uint16_t low = byte();
        return uint16_t(low | byte() << 8);
    }
    // At most n bytes: fewer when the input ends first.
    kit::Bytes bytes(size_t n)
    {
        n = std::min(n, left_);
        kit::Bytes taken(p_, p_ + n);
        p_ += n;
        left_ -= n;
        return taken;
    }

private:
    const uint8_t* p_;
    size_t left_;
};

// Reads every message waiting in drv_comm's queue. One longer than a frame to
// the controller fails the run: drv_comm would end the whole system on it.
// A message step of a task target's input, after its type: the three tCtrl
// bytes, the body's length, an offset at which the played program's pid is
// put when it falls inside the body (so that started and ended reports can
// name the program), and the body; written to the task's queue.
inline void write_message_step(uint32_t slot, uint16_t type, InputReader& in, pid_t program)
{
    uint8_t ctrl[3] = {in.byte(), in.byte(), in.byte()};
    uint16_t len = uint16_t(in.le16() % (MAX_RCV_BODY_LEN + 1));
    uint8_t pid_offset = in.byte();
    kit::Bytes body = in.bytes(len);
    if (size_t(pid_offset) + 4 <= body.size())
        put_be32(body.data() + pid_offset, uint32_t(program));
    kit::write_to_slot(slot, kit::encode(type, body, ctrl[0], ctrl[1], ctrl[2]));
}

inline std::vector<kit::RawMsg> drain_to_controller(kit::SlotQueue& drv)
{
    std::vector<kit::RawMsg> sent;
    while (std::optional<kit::RawMsg> msg = drv.read(0)) {
        if (MSG_HEAD_LEN + msg->body.size() > MAX_LINUX_2_TRAVEN_MSG_LENGTH)
            fail("a message to drv_comm is longer than a frame to the controller");
        sent.push_back(std::move(*msg));
    }
    return sent;
}

// The queues of every slot but the task's own, so that whatever slot a
// message names, its queue has a reader.
class Peers {
public:
    explicit Peers(uint32_t own_slot) : own_(own_slot)
    {
        for (uint32_t slot = 0; slot < NOF_PROCESSES; ++slot)
            if (slot != own_slot)
                queues_[slot] = std::make_unique<kit::SlotQueue>(slot);
    }
    kit::SlotQueue& at(uint32_t slot) { return *queues_[slot]; }

    // Reads every message waiting in the peers' queues and hands it to
    // `each(slot, message)`; only queues that hold something are read, and
    // drv_comm's through drain_to_controller.
    template <typename Each> void empty(Each&& each)
    {
        pollfd fds[NOF_PROCESSES];
        for (uint32_t slot = 0; slot < NOF_PROCESSES; ++slot)
            fds[slot] = {slot == own_ ? -1 : queues_[slot]->fd(), POLLIN, 0};
        if (poll(fds, NOF_PROCESSES, 0) <= 0)
            return;
        for (uint32_t slot = 0; slot < NOF_PROCESSES; ++slot) {
            if (slot == own_ || !(fds[slot].revents & POLLIN))
                continue;
            if (slot == DRV_COMM) {
                for (const kit::RawMsg& msg : drain_to_controller(*queues_[slot]))
                    each(slot, msg);
                continue;
            }
            while (std::optional<kit::RawMsg> msg = queues_[slot]->read(0))
                each(slot, *msg);
        }
    }

private:
    uint32_t own_;
    std::unique_ptr<kit::SlotQueue> queues_[NOF_PROCESSES];
};

// The timer requests that a task sent to slot 0, kept so that a step may
// send the expiry of one of them.
class KeptTimers {
public:
    explicit KeptTimers(uint32_t owner) : owner_(owner) {}

    // Keeps the handle when the message is the owner's timer request.
    void take(uint32_t slot, const kit::RawMsg& msg)
    {
        if (slot != TIMER_TASK || msg.type != MSG_TIMER_START || msg.body.size() < TIMER_REQUEST_LEN ||
            get_be32(msg.body.data() + REQUEST_OWNER) != owner_)
            return;
        handles_.emplace_back(msg.body.begin(), msg.body.begin() + TIMER_ID_LEN);
        if (handles_.size() > KEPT)
            handles_.pop_front();
    }
    void clear() { handles_.clear(); }
    // The expiry of a kept request, counted from the newest; false when none
    // is kept.
    bool send_expiry(uint8_t which)
    {
        if (handles_.empty())
            return false;
        const kit::Bytes& handle = handles_[handles_.size() - 1 - which % handles_.size()];
        kit::write_to_slot(owner_, kit::encode(MSG_TIMER_EXPIRED, handle));
        return true;
    }

private:
    static constexpr size_t KEPT = 16;
    static constexpr size_t REQUEST_OWNER = 12;
    uint32_t owner_;
    std::deque<kit::Bytes> handles_; // newest last
};

// The program that a target plays for the task: a child that waits for
// ever, ignores the given signals (the task's stop signals) and ends with the
// target.
inline pid_t start_waiting_program(const std::vector<int>& ignored)
{
    pid_t parent = getpid();
    pid_t pid = fork();
    if (pid < 0)
        abort();
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent)
            _exit(0);
        for (int sig : ignored)
            signal(sig, SIG_IGN);
        for (;;)
            pause();
    }
    return pid;
}

// The target's side of a task whose programs run under a supervisor that
// the target plays (start_supervisor_hook): the task's queue taken over,
// the queues of its peers, the program (start_waiting_program, ignoring the
// task's stop signals) and the timer requests that the task sent. A step
// may write the program's pid into a message, so that the task's reports
// name the real program and its signals reach it.
struct PlayedTask {
    using Supervisor = pid_t (*)(const tSupervision& supervision, const std::vector<std::string>& argv);

    PlayedTask(uint32_t own_slot, Supervisor supervisor, const std::vector<int>& ignored)
        : slot(own_slot), peers(own_slot), timers(own_slot), ignored_signals(ignored)
    {
        reader = become_slot(slot);
        start_supervisor_hook = supervisor;
        program = start_waiting_program(ignored);
    }

    // What an input left behind, after the task's own reset: the timer
    // requests, the own queue and the peers' messages; the program again
    // when it has ended.
    void clean_up()
    {
        timers.clear();
        discard_own_queue(reader);
        empty();
        if (waitpid(program, nullptr, WNOHANG) != 0)
            program = start_waiting_program(ignored_signals);
    }

    // The peers' messages, the timer requests kept.
    void empty()
    {
        peers.empty([this](uint32_t from, const kit::RawMsg& msg) { timers.take(from, msg); });
    }

    // A message step: [0] selector, a type of `types`, another type (u16 LE
    // follows) or the expiry of a kept timer request ([1] which, counted from
    // the newest), then the message (write_message_step); false when the
    // step writes nothing (an expiry while no request is kept).
    bool write_message(InputReader& in, std::span<const uint16_t> types)
    {
        size_t other_type = types.size();
        size_t expiry = types.size() + 1;
        size_t selector = in.byte() % (types.size() + 2);
        if (selector == expiry)
            return timers.send_expiry(in.byte());
        uint16_t type = selector == other_type ? in.le16() : types[selector];
        write_message_step(slot, type, in, program);
        return true;
    }

    const kit::BoardRoot& root = board_root();
    uint32_t slot;
    Peers peers;
    int reader = -1; // empties what an ended run left in the own queue
    pid_t program = -1;
    KeptTimers timers;
    std::vector<int> ignored_signals;
};

// One input of a task's target, through the task's own loop: the task as it
// starts (task.reset()), then step by step until the input ends: the step
// written to the task's queue (write_step(task, in), false when the step
// has nothing to write), the task's loop turned while anything waits for it
// (task.serve()), and what it sent read from its peers' queues
// (task.empty()); after the input, task.after_input() where the target
// checks something at the end, and the task as it starts again.
template <typename Task, typename WriteStep>
int play_input(Task& task, const uint8_t* data, size_t size, WriteStep&& write_step)
{
    task.reset();
    InputReader in(data, size);
    run_input([&] {
        while (!in.empty()) {
            if (write_step(task, in))
                task.serve();
            task.empty();
        }
    });
    if constexpr (requires { task.after_input(); })
        task.after_input();
    task.reset();
    return 0;
}

} // namespace fuzz
