// The controller's end of the SPI wire: the master that clocks the board's
// SSC. It sends its frames in the controller's framing (AA, L high, L low,
// control count, payload, sequence number, checksum) and assembles the
// slave's frames (FF AA, L low, L high, control count 2, payload, sequence
// number, checksum) from the bytes clocked back.
//
// It clocks in bursts of the slave's FIFO depth, the CPU taking the
// interrupt after each burst, and only while the slave is enabled. It
// clocks while it has bytes to send, while a frame from the slave is half
// in, after a slave request (the request line going low while it was
// quiet), and for a tail of idle bytes after each slave frame so that the
// slave's transmitter can finish and start its next frame. While `hold`
// frames from the slave are waiting to be taken it does not clock for the
// slave's sake.
#pragma once

#include "wire_frame.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

class SpiMaster {
public:
    // burst: bytes per burst, the slave's FIFO depth.
    explicit SpiMaster(size_t burst = 8);
    ~SpiMaster();
    SpiMaster(const SpiMaster&) = delete;
    SpiMaster& operator=(const SpiMaster&) = delete;

    // Told from any thread that holds the CPU when the slave requests or is
    // enabled: a reason to clock again.
    void on_request(void (*notify)(void* ctx), void* ctx);

    // Queues one frame towards the slave; bytes sent as they stand.
    void send(const WireBytes& payload);
    void send_raw(const WireBytes& bytes);

    // One burst when there is a reason to clock; false when there is none
    // (or the slave is off). Takes the CPU; call it without.
    bool step();

    // Frames assembled from the slave, oldest first; the owner pops them.
    std::deque<WireBytes> received;
    // 0: nobody takes the slave's frames; it is not clocked for them.
    size_t hold = 1;

    // Faults seen in the slave's stream: checksum errors, and stray bytes
    // between frames. (The slave's sequence numbers restart at each open.)
    unsigned checksum_errors = 0;
    unsigned stray_bytes = 0;

private:
    static void pin_changed(void* ctx, int port, int pin, bool level);
    static void slave_enabled(void* ctx);
    bool wants_clock() const;
    void take_miso(uint8_t byte);

    size_t burst_;
    std::deque<WireBytes> tx_;
    size_t tx_off_ = 0; // bytes of the head frame clocked out
    uint8_t tx_seq_ = 0;
    std::atomic<bool> request_{false};
    bool in_burst_ = false;
    void (*notify_)(void*) = nullptr;
    void* notify_ctx_ = nullptr;
    size_t idle_run_; // 0xFF bytes seen since the slave's last frame byte
    WireBytes rx_;    // slave frame under assembly, from its AA on
};
