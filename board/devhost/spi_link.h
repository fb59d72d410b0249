// The controller's end of /dev/spi0: a Unix socket server (see link_wire.h)
// in front of the master that clocks the board's simulated SSC
// (ssc_master.h). Frames from the connected controller go onto the wire in
// the controller's framing; frames the slave sends come back one at a time,
// the next only after the controller has taken the last. While no
// controller is connected, only the frames it handed over before it went
// are clocked out; the slave's frames wait.
#pragma once

#include "link_wire.h"
#include "ssc_master.h"

#include <string>
#include <thread>

class SpiLink {
public:
    SpiLink() = default;
    ~SpiLink() { stop(); }
    SpiLink(const SpiLink&) = delete;
    SpiLink& operator=(const SpiLink&) = delete;

    // Listens at the path and starts serving; 0 or a negative errno.
    int start(const std::string& socket_path);
    void stop();

private:
    void run();
    void accept_controller();
    void read_controller();
    void take_records(const uint8_t* data, size_t len);
    void send_next_frame();
    void drop_gone_controller();
    void drop_controller(const char* why);

    SpiMaster master_;
    std::string path_;
    std::thread thread_;
    int listen_fd_ = -1;
    int conn_fd_ = -1;
    int wake_fd_ = -1; // the slave requests or is enabled
    int stop_fd_ = -1;
    bool frame_sent_ = false; // the oldest received frame is with the controller, not yet taken
    LinkReader reader_;
};
