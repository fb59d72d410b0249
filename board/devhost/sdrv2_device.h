// /dev/sdrv2, a simulation of the outside driver's interface counters: its
// one request (SDRV_IOC_IF_STATS) answers with the counters of the named
// interface.
//
// Tests script it with one file per interface, $BOARD_ROOT/devhost/sdrv2/NAME,
// read at every request: lines "FIELD VALUE", FIELD a field of the kernel's
// net_device_stats (rx_packets, tx_packets, rx_bytes, ...), VALUE a 32-bit
// number (decimal or 0x hex); fields not named are 0; blank lines and lines
// beginning with # are skipped. Without a file the interface does not exist
// and the request fails with ENODEV; a file with a bad line fails it with EIO
// and a report on standard error.
#pragma once

#include "dev_file.h"

#include <string>

struct Sdrv2Device {
    std::string counters_dir;
};

extern const DevOps sdrv2_device_ops;
