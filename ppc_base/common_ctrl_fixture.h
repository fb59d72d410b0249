// common_ctrl run as slot 4 in a forked child under a private board root; the
// test plays drv_comm, line_mode_ctrl, xdsl_ctrl and the voice program
// through their FIFOs and /dev/sdrv1 through a FIFO it writes records into.
#pragma once

#include "board_kit.h"
#include "common_ctrl.h"
#include "msg_types.h"
#include "processes.h"
#include "task_child.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

class CommonCtrl : public testing::Test {
protected:
    CommonCtrl()
    {
        mkfifo(root("/dev/sdrv1").c_str(), 0600);
        sdrv = open(root("/dev/sdrv1").c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    }
    ~CommonCtrl() override
    {
        task.reset();
        close(sdrv);
    }

    void start()
    {
        task = std::make_unique<kit::TaskChild>(COMMON_CTRL, nullptr, common_ctrl, slot0);
        ASSERT_TRUE(task->started()) << task->err();
        announcement = drv.wait_for(MSG_APPL_STARTED);
        ASSERT_TRUE(announcement) << task->err();
    }

    // Everything common_ctrl sent to drv_comm before an echo request it
    // receives now comes before the echo's answer; the answer itself is
    // consumed.
    std::vector<kit::RawMsg> to_controller_until_echo()
    {
        kit::send_to_slot(COMMON_CTRL, MSG_ECHO_REQ, {0xEC, 0x40, 0xEC, 0x40});
        std::vector<kit::RawMsg> before;
        while (auto msg = drv.read()) {
            if (msg->type == MSG_ECHO_RSP && msg->body == kit::Bytes{0xEC, 0x40, 0xEC, 0x40})
                return before;
            before.push_back(*msg);
        }
        ADD_FAILURE() << "no echo answer";
        return before;
    }

    kit::BoardRoot root;
    kit::SlotQueue slot0{TIMER_TASK};
    kit::SlotQueue drv{DRV_COMM};
    kit::SlotQueue line_mode{LINE_MODE_CTRL};
    kit::SlotQueue xdsl{XDSL_CTRL};
    int sdrv = -1;
    std::optional<kit::RawMsg> announcement;
    std::unique_ptr<kit::TaskChild> task;
};
