#include "processes.h"

#include "board_kit.h"
#include "messages.h"
#include "msg_types.h"

#include <gtest/gtest.h>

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
