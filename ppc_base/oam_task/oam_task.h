// oam_task, process slot 3: owns the ATM OAM device /dev/oam_atm0 while an
// ATM line mode runs. It starts and stops the ATM statistics and reports
// them, reports the ATM link through a small poll process, runs OAM
// loopback pings for test_ctrl and answers the far end's loopback requests.
#pragma once

#include "messages.h"

int oam_task();
void msg_xdsl_stat_start(const tMsg* msg);
