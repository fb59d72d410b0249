// The controller's end of /dev/spi0 on the PC: a Unix stream socket between
// devhost and the controller simulator, $BOARD_ROOT/devhost/spi0.sock.
//
// Each record is a kind byte, a u16 little-endian length and that many bytes:
//   'F'  one frame payload (either direction, at most LINK_MAX_PAYLOAD bytes)
//   'A'  controller -> devhost, length 0: the controller has taken the frame
//        that devhost sent last
// devhost sends one frame and the next only after 'A'. Until then the frame
// stays in the device's transmit queue, so a controller that stops reading
// fills the queue (writes to /dev/spi0 get EAGAIN), and a frame that a
// controller did not take is sent again to the next one that connects.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

constexpr uint8_t LINK_FRAME = 'F';
constexpr uint8_t LINK_TAKEN = 'A';
constexpr size_t LINK_HEAD_LEN = 3;
constexpr size_t LINK_MAX_PAYLOAD = 2074; // the longest frame payload from the controller

// Files of the device host beside the board's own folders (not under /dev,
// which is the mount).
std::string devhost_dir();
std::string spi_link_socket_path();

std::vector<uint8_t> link_record(uint8_t kind, const uint8_t* data, size_t len);

// Collects the records of one connection from its byte stream.
class LinkReader {
public:
    void feed(const uint8_t* data, size_t len);
    // 1: a record is in kind and payload; 0: none complete yet; -1: the
    // stream is broken (unknown kind, length out of range).
    int next(uint8_t* kind, std::vector<uint8_t>* payload);

private:
    std::vector<uint8_t> pending_;
};

// Writes all bytes, waiting out short writes; false on any failure.
bool write_all(int fd, const std::vector<uint8_t>& bytes);
