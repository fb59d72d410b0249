// oam_task, process slot 3: owns the ATM OAM device /dev/oam_atm0 while an
// ATM line mode runs. It starts and stops the ATM statistics and reports
// them, reports the ATM link through a small poll process, runs OAM
// loopback pings for test_ctrl and answers the far end's loopback requests.
#pragma once

#include "messages.h"

int oam_task();
void init_oam_task();
// One turn of oam_task's loop: the next message of its queue, or a record of
// /dev/oam_atm0, whichever is ready within the time (-1: no limit). False
// when neither was.
bool serve_oam_task(int timeout_ms);
void msg_xdsl_stat_start(const tMsg* msg);
