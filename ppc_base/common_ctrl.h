// common_ctrl (slot 4): the controller's general requests. It announces the
// Linux side, sets the clock and keeps the boot loader's MAC address in step,
// answers echoes, passes the status records of /dev/sdrv1 and the beeps on,
// serves files, and acknowledges a shutdown only while no line mode and no
// test is active; then it ends, which stops the whole program.
#pragma once

#include "messages.h"

#include <cstdint>

constexpr uint16_t ETH_LINK_STATUS_LEN = 6;

int common_ctrl();
void init_common_ctrl();
// One turn of common_ctrl's loop: the next message of its queue, or the
// records of /dev/sdrv1, whichever is ready within the time (-1: no limit).
// False when neither was.
bool serve_common_ctrl(int timeout_ms);
void send_msg_appl_started();
void msg_date_time_rcvd(tMsg** msg);
// Body of message 153 from the link word of status record 6.
void fill_eth_link_status(uint8_t* body, uint32_t link_word);
