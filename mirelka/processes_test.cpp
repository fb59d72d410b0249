#include "processes.h"

#include "board_kit.h"
#include "messages.h"
#include "msg_types.h"

#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <unistd.h>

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

namespace {

// Gone, or a zombie that its new parent has not reaped yet.
bool process_ended(pid_t pid)
{
    std::string stat = kit::read_file("/proc/" + std::to_string(pid) + "/stat");
    size_t close = stat.rfind(')');
    return close == std::string::npos || stat[close + 2] == 'Z' || stat[close + 2] == 'X';
}

} // namespace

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
    EXPECT_TRUE(kit::eventually([&] { return process_ended(child); }, 5000));
}
