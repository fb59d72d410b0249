#include "atm_bert.h"
#include "c161_comm.h"
#include "common_ctrl.h"
#include "idle_task.h"
#include "line_mode_ctrl.h"
#include "oam_task.h"
#include "processes.h"
#include "tcpdump_task.h"
#include "test_ctrl.h"
#include "timer.h"
#include "xdsl_ctrl.h"

// ctrlhost's process table: slot 0 forks and starts the task rows; slots 9
// to 12 belong to outside programs that only own a queue.
const tProcessRow a1ProcessTable[NOF_PROCESSES] = {
    {"timer_task", timer_task, timer_init, 1, 1},
    {"drv_comm", drv_comm, init_drv_comm, 1, 1},
    {"tcpdump", tcpdump_task, nullptr, 1, 1},
    {"oam_task", oam_task, nullptr, 1, 1},
    {"common_ctrl", common_ctrl, nullptr, 1, 1},
    {"line_mode_ctrl", line_mode_ctrl, nullptr, 1, 1},
    {"test_ctrl", test_ctrl, nullptr, 1, 1},
    {"atm_bert", atm_bert, nullptr, 1, 1},
    {"xdsl_ctrl", xdsl_ctrl, nullptr, 1, 1},
    {"ext_voip_process", nullptr, nullptr, 0, 0},
    {"ext_ip_tv_process", nullptr, nullptr, 0, 0},
    {"modemd", nullptr, nullptr, 0, 0},
    {"tolp", nullptr, nullptr, 0, 0},
};
