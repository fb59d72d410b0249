// /dev/ephy, a simulation of the outside Ethernet PHY driver (ephy_ioctl.h):
// a file of 32 16-bit registers, enable, disable, reset, the port
// configuration, the status word and the virtual cable test.
//
// Tests script it through $BOARD_ROOT/devhost/ephy/:
//   status      the status word (decimal or 0x hex), read at every status
//               request; without the file the link is up at 100 Mbit/s,
//               full duplex (0x07)
//   cable_test  six numbers, read at every cable test: RX amplitude, RX
//               distance (metres x 1024), RX status, TX amplitude, TX
//               distance, TX status; without the file both directions are
//               normal at distance 0
//   requests    written by the device: one line per request that changes
//               the PHY ("enable", "disable", "reset", "config 0x2e",
//               "write 0x0004 0x01e1")
// A register offset of 32 or more is refused with EINVAL; a scripted file
// that does not read as numbers fails its request with EIO.
#pragma once

#include "dev_file.h"

#include <cstdint>
#include <mutex>
#include <string>

struct EphyDevice {
    explicit EphyDevice(std::string dir) : script_dir(std::move(dir)) {}

    std::string script_dir;
    std::mutex lock;
    uint16_t registers[32] = {};
};

extern const DevOps ephy_device_ops;
