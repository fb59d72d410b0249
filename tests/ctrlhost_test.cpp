// ctrlhost as a whole: start-up of the task processes, their queues and
// titles, and the ways the system stops.
#include "board_build.h"
#include "board_kit.h"
#include "byte_order.h"
#include "msg_types.h"
#include "processes.h"
#include "system_run.h"

#include <chrono>
#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr uint32_t TASK_SLOTS = 8;

// The tasks write their titles over the program's arguments; under qemu-user
// those live in the emulated memory, and /proc/PID/cmdline shows qemu's own.
constexpr const char* TITLES_UNSEEN = "qemu-user does not show the tasks' titles in /proc/PID/cmdline";

bool is_fifo(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
}

class Ctrlhost : public testing::Test {
protected:
    // drv_comm and common_ctrl open their devices at start; FIFOs stand in
    // for them here, where no controller and no status driver take part.
    Ctrlhost()
    {
        mkfifo(root("/dev/spi0").c_str(), 0600);
        mkfifo(root("/dev/sdrv1").c_str(), 0600);
    }

    void start(const std::vector<std::string>& args)
    {
        host = std::make_unique<kit::Program>(kit::board_command("ctrlhost"), args);
        tasks = kit::wait_for_tasks(host->pid(), TASK_SLOTS, TASK_SLOTS, 10000);
        ASSERT_FALSE(tasks.empty()) << host->err();
    }

    std::string queue(uint32_t slot) { return root(std::string("/home/fifo.") + process_name(slot)); }

    pid_t task_pid(const std::string& title_prefix)
    {
        for (auto& [pid, cmdline] : tasks)
            if (cmdline.find(title_prefix) != std::string::npos)
                return pid;
        return -1;
    }

    // The whole system has stopped: status, no task left, no queue left.
    void expect_stopped(int within_ms, int status)
    {
        auto got = host->wait(within_ms);
        ASSERT_TRUE(got) << "ctrlhost still runs";
        EXPECT_EQ(*got, status) << host->err();
        EXPECT_EQ(kit::left_of_system(TASK_SLOTS, 1000), std::vector<std::string>{});
    }

    kit::BoardRoot root;
    std::unique_ptr<kit::Program> host;
    std::map<pid_t, std::string> tasks;
};

} // namespace

TEST_F(Ctrlhost, StartsEveryTaskWithItsQueueAndTitle)
{
    if (kit::board_emulated())
        GTEST_SKIP() << TITLES_UNSEEN;
    start({"12345678901234567890"});
    std::string title("ctrlhost-line_mode_ctrl");
    title.resize(std::string("ctrlhost-12345678901234567890").size(), '\0');
    title += '\0';
    bool found = false;
    for (auto& [pid, cmdline] : tasks) {
        if (cmdline.find("line_mode_ctrl") != std::string::npos) {
            EXPECT_EQ(cmdline.substr(cmdline.find("ctrlhost-")), title);
            found = true;
        }
    }
    EXPECT_TRUE(found);
    for (const char* name : {"drv_comm", "tcpdump", "oam_task", "common_ctrl", "test_ctrl", "atm_bert", "xdsl_ctrl"})
        EXPECT_GT(task_pid(std::string("ctrlhost-") + name), 0) << name;
    EXPECT_FALSE(is_fifo(queue(MODEMD)));

    host->signal(SIGTERM);
    expect_stopped(3000, 0);
    EXPECT_EQ(host->out(), "0.9.14 (K73T9)\n"); // the banner once, not once per task
}

TEST_F(Ctrlhost, ShortArgumentCutsTheTitle)
{
    if (kit::board_emulated())
        GTEST_SKIP() << TITLES_UNSEEN;
    start({"ab"});
    EXPECT_GT(task_pid(std::string("ctrlhost-li\0", 12)), 0);
    host->signal(SIGTERM);
    expect_stopped(3000, 0);
}

TEST_F(Ctrlhost, RunsWithoutArgument)
{
    start({});
    for (auto& [pid, cmdline] : tasks)
        EXPECT_EQ(cmdline.find("ctrlhost-"), std::string::npos);
    host->signal(SIGTERM);
    expect_stopped(3000, 0);
}

TEST_F(Ctrlhost, KilledTaskStopsTheSystemWithinTheCheckInterval)
{
    start({"12345678901234567890"});
    ASSERT_EQ(kill_process(kit::queue_reader(host->pid(), OAM_TASK), SIGKILL), 0);
    expect_stopped(6000, 0);
}

TEST_F(Ctrlhost, SigtermToATaskIsPassedToSlot0)
{
    start({"12345678901234567890"});
    ASSERT_EQ(kill_process(kit::queue_reader(host->pid(), LINE_MODE_CTRL), SIGTERM), 0);
    expect_stopped(2000, 0);
}

// Without slot 0 nothing would stop the tasks any more, and a second
// ctrlhost would share the controller's device with them.
TEST_F(Ctrlhost, TasksEndWhenSlot0IsKilled)
{
    start({"12345678901234567890"});
    host->signal(SIGKILL);
    ASSERT_EQ(host->wait(3000), -SIGKILL);
    for (auto& [pid, cmdline] : tasks)
        EXPECT_TRUE(kit::eventually([pid = pid] { return kit::process_ended(pid); }, 3000)) << cmdline << " still runs";
}

TEST_F(Ctrlhost, TimerTaskEndMessageEndsTheProgram)
{
    start({"12345678901234567890"});
    kit::send_to_slot(TIMER_TASK, MSG_TIMER_TASK_END, {});
    expect_stopped(2000, 0);
}

TEST_F(Ctrlhost, TimerRunsForATask)
{
    start({"12345678901234567890"});
    // A peer asks slot 0 for a timer on its own behalf (slot 11, modemd).
    kit::SlotQueue modemd(MODEMD);
    kit::request_timer(MODEMD, {0, 42, 1}, 100, uint32_t(time(nullptr)));
    auto expiry = modemd.read(3000);
    ASSERT_TRUE(expiry);
    EXPECT_EQ(expiry->type, MSG_TIMER_EXPIRED);
    EXPECT_EQ(get_be32(expiry->body.data() + 4), 42u);
    host->signal(SIGTERM);
    expect_stopped(3000, 0);
}

// While a faulty program trickles into slot 0's queue, slot 0 serves its
// timers on time and stops the system at once on SIGTERM; a task that ends
// stops it within the 4-second check.
TEST_F(Ctrlhost, TrickleIntoSlot0HoldsNeitherItsTimersNorItsStops)
{
    start({"12345678901234567890"});
    kit::QueueTrickle trickle(TIMER_TASK);
    usleep(300000);
    // The request is read apart from the stray bytes: one read together with
    // stray bytes on both sides would be dropped with them.
    kit::SlotQueue modemd(MODEMD);
    trickle.pause();
    usleep(50000);
    auto asked = std::chrono::steady_clock::now();
    kit::request_timer(MODEMD, {0, 42, 1}, 100, uint32_t(time(nullptr)));
    usleep(20000);
    trickle.resume();
    auto expiry = modemd.read(3000);
    ASSERT_TRUE(expiry);
    EXPECT_EQ(expiry->type, MSG_TIMER_EXPIRED);
    // 100 ms and what a loaded machine adds to it.
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::milliseconds(1000));
    host->signal(SIGTERM);
    expect_stopped(3000, 0);
}

TEST_F(Ctrlhost, KilledTaskStopsTheSystemWhileSlot0IsTrickledInto)
{
    start({"12345678901234567890"});
    kit::QueueTrickle trickle(TIMER_TASK);
    usleep(300000);
    ASSERT_EQ(kill_process(kit::queue_reader(host->pid(), OAM_TASK), SIGKILL), 0);
    expect_stopped(6000, 0);
}

TEST_F(Ctrlhost, TaskThatDiesBeforeItIsReadyStopsTheStartUp)
{
    // A directory where oam_task's queue belongs: the task cannot create it.
    std::filesystem::create_directories(root("/home/fifo.oam_task/x"));
    host = std::make_unique<kit::Program>(kit::board_command("ctrlhost"), std::vector<std::string>{"12345678901234567890"});
    auto status = host->wait(5000);
    ASSERT_TRUE(status) << "start-up hangs";
    EXPECT_EQ(*status, 1);
    EXPECT_NE(host->err().find("Cannot create fifo"), std::string::npos) << host->err();
    EXPECT_NE(host->err().find("Task oam_task ended before it was ready"), std::string::npos) << host->err();
    EXPECT_FALSE(is_fifo(queue(DRV_COMM)));
    EXPECT_FALSE(is_fifo(queue(TCPDUMP)));
    EXPECT_TRUE(kit::children_of(host->pid()).empty());
}

// Without the device (no device host serves /dev/spi0) drv_comm ends before
// it is ready: the start fails and leaves no queue and no lock file behind.
TEST_F(Ctrlhost, FailedStartLeavesNoQueueAndNoLock)
{
    std::filesystem::remove(root("/dev/spi0"));
    host = std::make_unique<kit::Program>(kit::board_command("ctrlhost"), std::vector<std::string>{"12345678901234567890"});
    auto status = host->wait(5000);
    ASSERT_TRUE(status) << "start-up hangs";
    EXPECT_EQ(*status, 1) << host->err();
    EXPECT_NE(host->err().find("Task drv_comm ended before it was ready"), std::string::npos) << host->err();
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(root("/home")))
        left.push_back(entry.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{});
}

// A bare folder is a board root: ctrlhost makes its home/; one that does
// not exist is refused before anything is made.
TEST_F(Ctrlhost, BareRootGetsItsHomeAndAMissingRootIsRefused)
{
    std::filesystem::remove_all(root("/home"));
    start({"12345678901234567890"});
    EXPECT_TRUE(is_fifo(queue(DRV_COMM)));
    host->signal(SIGTERM);
    expect_stopped(3000, 0);
    EXPECT_FALSE(std::filesystem::exists(root("/home/ctrlhost.lock")));

    std::string missing = root("/no-such-root");
    kit::Program refused(kit::board_command("ctrlhost"), {"12345678901234567890"}, {"BOARD_ROOT=" + missing});
    // The PC build checks the root first; the board's build, which runs
    // without one, fails to make its home/ there.
    if (kit::board_emulated()) {
        EXPECT_EQ(refused.wait(5000), 1);
        EXPECT_NE(refused.err().find("Cannot make " + missing + "/home"), std::string::npos) << refused.err();
    } else {
        EXPECT_EQ(refused.wait(5000), 2);
        EXPECT_NE(refused.err().find("BOARD_ROOT " + missing + " is not a folder"), std::string::npos) << refused.err();
    }
    EXPECT_FALSE(std::filesystem::exists(missing));
}

// A second ctrlhost on the same board root is refused before it touches
// anything: the running system keeps its queues (the same files) and goes on.
TEST_F(Ctrlhost, SecondStartIsRefusedAndTheRunningSystemGoesOn)
{
    start({"12345678901234567890"});
    std::map<uint32_t, ino_t> queues;
    for (uint32_t slot = 0; slot <= TASK_SLOTS; ++slot) {
        struct stat st;
        ASSERT_EQ(stat(queue(slot).c_str(), &st), 0) << queue(slot);
        queues[slot] = st.st_ino;
    }
    kit::Program second(kit::board_command("ctrlhost"), {"12345678901234567890"});
    auto status = second.wait(5000);
    ASSERT_TRUE(status) << "the second ctrlhost runs";
    EXPECT_EQ(*status, 1);
    EXPECT_NE(second.err().find("ctrlhost already runs here"), std::string::npos) << second.err();
    EXPECT_EQ(second.out(), "0.9.14 (K73T9)\n");
    for (auto& [slot, inode] : queues) {
        struct stat st;
        ASSERT_EQ(stat(queue(slot).c_str(), &st), 0) << queue(slot);
        EXPECT_EQ(st.st_ino, inode) << queue(slot);
    }
    // The running system still serves its tasks' timers.
    kit::SlotQueue modemd(MODEMD);
    kit::request_timer(MODEMD, {0, 43, 1}, 100, uint32_t(time(nullptr)));
    auto expiry = modemd.read(3000);
    ASSERT_TRUE(expiry);
    EXPECT_EQ(get_be32(expiry->body.data() + 4), 43u);
    EXPECT_FALSE(host->wait(0));
    host->signal(SIGTERM);
    expect_stopped(3000, 0);
    // Once it has ended, the board is free for the next start.
    start({"12345678901234567890"});
    host->signal(SIGTERM);
    expect_stopped(3000, 0);
}
