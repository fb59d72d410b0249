// Messages and FIFO queues. A message is one heap block: a seven-byte head
// (u16 type, u16 length = 3 + body length, both big-endian, three tCtrl
// bytes) and the body. It is written whole into the receiver's FIFO
// "/home/fifo.<slot name>" with one write and read back into a new block.
// The receiver reads all that its FIFO holds in one read and hands the
// messages out one by one. Such a read begins and ends where a write does;
// bytes in it that make no message (a faulty program's stray write, a head
// whose message never comes) are dropped by the rule of msg_reading.h, with
// a report at most once a second. No bytes in a queue end its owner or hold
// it past its time-out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

using tMsg = uint8_t;

constexpr size_t MSG_HEAD_LEN = 7;
constexpr size_t MSG_CTRL_LEN = 3;
constexpr size_t MAX_MSG_SIZE = 4096;     // PIPE_BUF: one atomic write
constexpr size_t MAX_RCV_BODY_LEN = 398;  // what a receiver stores
constexpr uint16_t MAX_RCV_LENGTH = 398;  // length fields above are reported

uint16_t msg_type(const tMsg* msg);
uint16_t msg_length(const tMsg* msg); // the length field: 3 + body length
size_t msg_body_len(const tMsg* msg);
uint8_t* msg_tctrl(tMsg* msg);
const uint8_t* msg_tctrl(const tMsg* msg);
uint8_t* msg_body(tMsg* msg);
const uint8_t* msg_body(const tMsg* msg);
void set_msg_tctrl(tMsg* msg, uint8_t ctrl0, uint8_t ctrl1, uint8_t ctrl2);
void set_msg_tctrl(tMsg* msg, const uint8_t* ctrl);

// Starts with no queue open (what is open is closed).
void init_messages_np();
// In a forked child: the parent's own queue is closed and forgotten, so the
// child does not keep it open for reading and sends to it through a
// descriptor of its own that blocks as every other sender's does; the
// parent's held messages and its wake-up are dropped.
void msg_layer_after_fork();
// Does nothing: slot 0's exit handler calls it last, after it has removed
// the queues; the descriptors close with the process.
void deinit_messages();
void create_rcv_msg_queue_np(uint32_t slot);
tMsg* create_msg(uint16_t type, uint16_t body_len);
void release_msg(tMsg** msg);
void snd_msg_np(uint32_t dest, tMsg** msg, uint8_t release);
tMsg* rcv_msg_np(uint32_t own_slot, int flag);
// Results of rcv_msg_ex_np and rcv_msg_extended_np besides the index of a
// ready extra descriptor (0 .. n-1) and n, the number of extra descriptors,
// for a message of the own queue.
constexpr int RCV_NOTHING = -1;             // time-out, or slot 0's wake-up
constexpr int RCV_WAIT_FAILED = -286;       // rcv_msg_ex_np: not by a signal; reported
constexpr int RCV_EXTRA_READ_FAILED = -406; // rcv_msg_ex_np: every ready extra descriptor
int rcv_msg_ex_np(uint32_t own_slot, tMsg** msg, const int* fds, int timeout_ms);
int rcv_msg_extended_np(uint32_t own_slot, tMsg** msg, const int* fds, int timeout_ms);
// Closes the descriptor kept for sending to a slot; the own slot's queue
// (OwnProcessId) is refused with a report.
void close_snd_msg_queue_np(uint32_t slot);
void remove_rcv_msg_queue_np(uint32_t slot);
void snd_msg_close_msg_queue(uint32_t dest, uint32_t slot);
void close_msg_queue_rcvd(const tMsg* msg);

// True while the slot's FIFO exists and its owner reads it (false for a
// slot outside the table). For outside programs that may not run.
bool msg_queue_has_reader(uint32_t slot);

// A one-off message to an outside program (slots 9 to 12), which may not
// run, or restart with a new queue: while its queue has no reader the
// message is dropped with a report instead of ending the sender, and the
// write descriptor is not kept.
void send_to_outside_program(uint32_t dest, tMsg** msg);

// Forgets the bytes that the receive has read from the own queue ahead of
// the message it handed out last, as the process's end would: for a test
// harness that plays a task's loop over and over and empties its queue in
// between.
void forget_read_ahead_msgs();

// Keeps a received message for later: the next receive calls return held
// messages first, in the order they were held.
void hold_rcv_msg(tMsg* msg);

// Path of a slot's FIFO, resolved below the board root.
std::string msg_queue_path(uint32_t slot);

// Slot 0 handles its signals in the main flow: its handlers write a byte to
// a non-blocking pipe, and every receive of this layer also watches that pipe and calls
// the action when it holds a byte, even while the own queue holds messages;
// a send blocked by a full queue calls it when a signal interrupts it.
void set_msg_wakeup(int fd, void (*action)());
