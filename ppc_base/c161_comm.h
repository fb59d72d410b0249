// drv_comm (slot 1): the only process that talks to the C161 controller. It
// joins the controller's SPI device /dev/spi0 to the message queues: every
// frame from the controller goes to the task that its routing class names,
// every message sent to slot 1 is written to the controller as one frame.
#pragma once

#include "messages.h"

#include <cstddef>
#include <sys/types.h>

// A frame to the controller is at most this long, head included.
constexpr size_t MAX_LINUX_2_TRAVEN_MSG_LENGTH = 288;
// A frame from the controller is read into a buffer of this size.
constexpr size_t CONTROLLER_READ_MAX = 1024;
// The receivers' limit for the body of a frame from the controller.
constexpr size_t CONTROLLER_BODY_MAX = 395;

// drv_comm ends the whole system on a message longer than one frame to the
// controller: whatever a task passes back whole from the controller has to
// be checked against this where it comes in.
bool fits_controller_frame(const tMsg* msg);

// The slot that a frame from the controller goes to, by its routing class
// (tCtrl[0]).
uint32_t destination_of_routing_class(uint8_t routing_class);

namespace c161_comm {
// The /dev/spi0 descriptor, -1 while closed; both directions use it.
extern int fd;
} // namespace c161_comm

void init_drv_comm();
int drv_comm();
void drv_comm_msg(tMsg* msg);
ssize_t block_write(int device, const void* buffer, size_t length);
void drv_comm_drvio();
void filter_vnc_trafic(const tMsg* msg);
void filter_dpram_ctrl(tMsg* msg);
