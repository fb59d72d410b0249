// The controller's end of /dev/spi0: a Unix socket server (see link_wire.h)
// that passes frames between one connected controller and the frame device.
#pragma once

#include "frame_device.h"
#include "link_wire.h"

#include <string>
#include <thread>

class SpiLink {
public:
    explicit SpiLink(FrameDevice* dev) : dev_(dev) {}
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

    FrameDevice* dev_;
    std::string path_;
    std::thread thread_;
    int listen_fd_ = -1;
    int conn_fd_ = -1;
    int tx_event_fd_ = -1;
    int stop_fd_ = -1;
    bool frame_sent_ = false; // the head frame is with the controller, not yet taken
    LinkReader reader_;
};
