#include "processes.h"

#include "board_kit.h"
#include "board_path.h"
#include "byte_order.h"
#include "child_process.h"
#include "messages.h"
#include "msg_types.h"
#include "system_run.h"
#include "timer.h"

#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// A task that never reads its queue once it has started; it marks its
// start in the board root.
int deaf_task()
{
    close(open(board_path("/var/started").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600));
    for (;;)
        pause();
}

// The task's init waits until the test lets it get ready, so that a test
// can send to slot 0 while slot 0 still waits for the task's ready message.
void init_when_let()
{
    while (access(board_path("/var/go").c_str(), F_OK) != 0)
        usleep(1000);
}

// The process table of the slot 0 tests: the timer service and one task.
const tProcessTable deaf_task_table = {
    {"timer_task", timer_task, timer_init, 1, 1},
    {"drv_comm", deaf_task, init_when_let, 1, 1},
};

constexpr uint16_t FILLER = 98;

// True when the process holds a descriptor that reads the FIFO at path.
bool reads_fifo(pid_t pid, const std::string& path)
{
    std::string fd_dir = "/proc/" + std::to_string(pid) + "/fd";
    for (const auto& entry : std::filesystem::directory_iterator(fd_dir)) {
        std::error_code ec;
        if (std::filesystem::read_symlink(entry.path(), ec) != path)
            continue;
        std::string info = kit::read_file("/proc/" + std::to_string(pid) + "/fdinfo/" +
                                          entry.path().filename().string());
        size_t flags = info.find("flags:");
        if (flags != std::string::npos && (strtol(info.c_str() + flags + 6, nullptr, 8) & O_ACCMODE) != O_WRONLY)
            return true;
    }
    return false;
}

// The one child of a process (from /proc), or -1.
pid_t child_of(pid_t parent)
{
    pid_t found = -1;
    DIR* proc = opendir("/proc");
    while (dirent* e = readdir(proc)) {
        pid_t pid = atoi(e->d_name);
        if (pid <= 0)
            continue;
        std::string stat = kit::read_file("/proc/" + std::string(e->d_name) + "/stat");
        size_t close = stat.rfind(')');
        int ppid = 0;
        if (close != std::string::npos && sscanf(stat.c_str() + close + 1, " %*c %d", &ppid) == 1 && ppid == parent)
            found = pid;
    }
    closedir(proc);
    return found;
}

} // namespace

// A task may get messages from tasks started before it while it still waits
// for its own start message; they reach its main loop, in order, after it.
TEST(TaskStart, MessagesBeforeTheStartMessageAreKeptForTheTask)
{
    kit::BoardRoot root;
    kit::SlotQueue slot0(TIMER_TASK);
    kit::ChildResult r = kit::run_in_child([] {
        init_messages_np();
        create_rcv_msg_queue_np(TEST_CTRL);
        kit::send_to_slot(TEST_CTRL, 9, {1});
        kit::send_to_slot(TEST_CTRL, 10, {2});
        kit::send_to_slot(TEST_CTRL, MSG_PROCESS_START, {0, 0, 0, 0});
        kit::send_to_slot(TEST_CTRL, 11, {3});
        wait_for_process_start(TEST_CTRL);
        for (uint16_t type : {9, 10}) {
            tMsg* msg = rcv_msg_np(TEST_CTRL, 0);
            if (msg_type(msg) != type)
                _exit(2);
            release_msg(&msg);
        }
        tMsg* msg = nullptr;
        if (rcv_msg_ex_np(TEST_CTRL, &msg, nullptr, 1000) != 0 || msg_type(msg) != 11)
            _exit(3);
        release_msg(&msg);
        remove_rcv_msg_queue_np(TEST_CTRL);
    });
    EXPECT_EQ(r.status, 0) << r.err;
}

TEST(KillProcess, RefusesPidsThatAddressAProcessGroup)
{
    kit::ChildResult r = kit::run_in_child([] {
        if (kill_process(0, 0) != -1 || kill_process(-1, 0) != -1)
            _exit(2);
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.err.find("refused to signal pid 0"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("refused to signal pid -1"), std::string::npos) << r.err;
}

// A forked child (a supervisor, a task) sends to its parent's queue like
// any other sender: a full queue makes it wait for the parent, and it does
// not keep the parent's queue open for reading.
TEST(ForkedChild, SendsToTheParentsFullQueueByWaitingAndDoesNotReadIt)
{
    kit::BoardRoot root;
    init_messages_np();
    create_rcv_msg_queue_np(TEST_CTRL);
    kit::fill_slot(TEST_CTRL, FILLER);
    std::string path = msg_queue_path(TEST_CTRL);
    pid_t child = fork_process();
    if (child == 0) {
        if (reads_fifo(getpid(), path))
            end_process(3);
        tMsg* msg = create_msg(99, 0);
        snd_msg_np(TEST_CTRL, &msg, 1);
        end_process(0);
    }
    ASSERT_GT(child, 0);
    tMsg* msg = nullptr;
    while (rcv_msg_ex_np(TEST_CTRL, &msg, nullptr, 5000) == 0 && msg_type(msg) == FILLER)
        release_msg(&msg);
    std::optional<int> status;
    EXPECT_EQ(kit::wait_child(child, &status, 5000), 0);
    if (!status)
        kill_process(child, SIGKILL);
    remove_rcv_msg_queue_np(TEST_CTRL);
    ASSERT_NE(msg, nullptr) << "the child's message did not arrive";
    EXPECT_EQ(msg_type(msg), 99);
    release_msg(&msg);
}

// Slot 0 in a child with one task whose queue it fills through a timer.
class Slot0 : public testing::Test {
protected:
    void SetUp() override
    {
        slot0 = fork_process();
        if (slot0 == 0) {
            kit::output_to_files(root("/var/slot0.out"), root("/var/slot0.err"));
            char name[] = "slot0";
            char* argv[] = {name, nullptr};
            end_process(start_processes(deaf_task_table, 1, argv));
        }
        ASSERT_GT(slot0, 0);
        ASSERT_TRUE(kit::eventually([&] { return child_of(slot0) > 0 && kit::queue_ready(DRV_COMM); }, 5000));
        task = child_of(slot0);
    }

    void let_task_get_ready() { close(open(root("/var/go").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600)); }

    // Started: it no longer reads its queue, as it did while waiting for its
    // start message.
    bool task_started() { return access(root("/var/started").c_str(), F_OK) == 0; }
    void TearDown() override
    {
        if (!status) {
            kill_process(slot0, SIGKILL);
            kit::wait_child(slot0, &status, 5000);
        }
        if (task > 0 && kill_process(task, 0) == 0)
            kill_process(task, SIGKILL);
    }

    // Asks slot 0 for a timer of 1 ms on behalf of a slot.
    void request_timer(uint32_t slot)
    {
        kit::request_timer(slot, {1, 7, 1}, 1, uint32_t(time(nullptr)));
    }

    bool blocked_in_write()
    {
        return kit::read_file("/proc/" + std::to_string(slot0) + "/wchan").find("pipe_write") != std::string::npos;
    }

    kit::BoardRoot root;
    pid_t slot0 = -1;
    pid_t task = -1;
    std::optional<int> status;
};

TEST_F(Slot0, TaskDoesNotKeepSlot0sQueueOpenForReading)
{
    let_task_get_ready();
    EXPECT_FALSE(reads_fifo(task, msg_queue_path(TIMER_TASK)));
    EXPECT_TRUE(reads_fifo(task, msg_queue_path(DRV_COMM)));
}

// Blocked in a write to the full queue of a task that does not read it,
// slot 0 still acts on SIGTERM: it ends and stops its tasks.
TEST_F(Slot0, SigtermEndsItWhileASendWaitsForAFullQueue)
{
    let_task_get_ready();
    ASSERT_TRUE(kit::eventually([&] { return task_started(); }, 5000));
    kit::fill_slot(DRV_COMM, FILLER);
    request_timer(DRV_COMM);
    ASSERT_TRUE(kit::eventually([&] { return blocked_in_write(); }, 5000));
    kill_process(slot0, SIGTERM);
    EXPECT_EQ(kit::wait_child(slot0, &status, 5000), 0) << kit::read_file(root("/var/slot0.err"));
    EXPECT_NE(kill_process(task, 0), 0) << "the task still runs";
    EXPECT_FALSE(std::filesystem::exists(msg_queue_path(DRV_COMM)));
    EXPECT_FALSE(std::filesystem::exists(msg_queue_path(TIMER_TASK)));
}

// A message that reaches slot 0 while it still waits for a task's ready
// message is kept for the timer service, not taken for that message.
TEST_F(Slot0, RequestBeforeATaskIsReadyIsServedAfterTheStart)
{
    // The expiry goes to a queue that the test reads: the task's receive of
    // its start message may have read the expiry with it, and then holds it.
    kit::SlotQueue expiries(LINE_MODE_CTRL);
    request_timer(LINE_MODE_CTRL);
    let_task_get_ready();
    ASSERT_TRUE(kit::eventually([&] { return task_started(); }, 5000));
    auto got = expiries.read(5000);
    ASSERT_TRUE(got) << kit::read_file(root("/var/slot0.err"));
    EXPECT_EQ(got->type, MSG_TIMER_EXPIRED);
    EXPECT_EQ(kill_process(slot0, 0), 0) << kit::read_file(root("/var/slot0.err"));
}

// A forked child does not outlive its parent, however the parent ends (the
// parent here ends with _exit, running no handler of its own).
TEST(ForkProcess, ChildEndsWithItsParent)
{
    kit::ChildResult r = kit::run_in_child([] {
        pid_t child = fork_process();
        if (child == 0) {
            closefrom(STDERR_FILENO); // the test reads standard error to its end
            alarm(10);            // the end of a child that the test would otherwise leave behind
            pause();
            _exit(0);
        }
        fprintf(stderr, "%d\n", int(child));
    });
    ASSERT_EQ(r.status, 0) << r.err;
    pid_t child = pid_t(atoi(r.err.c_str()));
    ASSERT_GT(child, 0);
    EXPECT_TRUE(kit::eventually([&] { return kit::process_ended(child); }, 5000));
}
