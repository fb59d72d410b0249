#include "atm_bert.h"
#include "c161_comm.h"
#include "common_ctrl.h"
#include "idle_task.h"
#include "line_mode_ctrl.h"
#include "oam_task.h"
#include "process_table.h"
#include "tcpdump_task.h"
#include "test_ctrl.h"
#include "timer.h"
#include "xdsl_ctrl.h"

#include <algorithm>
#include <iterator>

// ctrlhost's process table: slot 0 forks and starts the task rows; slots 9
// to 12 belong to outside programs that only own a queue.
constexpr tProcessTable a1ProcessTable = {
    {.name = "timer_task", .main_function = timer_task, .init_function = timer_init, .fork = 1, .start = 1},
    {.name = "drv_comm", .main_function = drv_comm, .init_function = init_drv_comm, .fork = 1, .start = 1},
    {.name = "tcpdump", .main_function = tcpdump_task, .init_function = nullptr, .fork = 1, .start = 1},
    {.name = "oam_task", .main_function = oam_task, .init_function = nullptr, .fork = 1, .start = 1},
    {.name = "common_ctrl", .main_function = common_ctrl, .init_function = nullptr, .fork = 1, .start = 1},
    {.name = "line_mode_ctrl", .main_function = line_mode_ctrl, .init_function = nullptr, .fork = 1, .start = 1},
    {.name = "test_ctrl", .main_function = test_ctrl, .init_function = nullptr, .fork = 1, .start = 1},
    {.name = "atm_bert", .main_function = atm_bert, .init_function = nullptr, .fork = 1, .start = 1},
    {.name = "xdsl_ctrl", .main_function = xdsl_ctrl, .init_function = nullptr, .fork = 1, .start = 1},
    {.name = "ext_voip_process", .main_function = nullptr, .init_function = nullptr, .fork = 0, .start = 0},
    {.name = "ext_ip_tv_process", .main_function = nullptr, .init_function = nullptr, .fork = 0, .start = 0},
    {.name = "modemd", .main_function = nullptr, .init_function = nullptr, .fork = 0, .start = 0},
    {.name = "tolp", .main_function = nullptr, .init_function = nullptr, .fork = 0, .start = 0},
};

// A slot without its row would start no task and have no queue name.
static_assert(std::all_of(std::begin(a1ProcessTable), std::end(a1ProcessTable),
                          [](const tProcessRow& row) { return row.name != nullptr; }),
              "every slot has its row in the process table");
