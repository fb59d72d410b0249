// /dev/danube_port, a simulation of the outside port driver: it takes the
// pin requests (open drain, direction, output level) and logs each one with
// its time, so that a test can rebuild what the pins did (the relay shift
// register's patterns from its latch, data and clock pins).
//
// Log: $BOARD_ROOT/devhost/danube_port.log, one line per request,
// "MICROSECONDS REQUEST PORT.PIN VALUE" with REQUEST one of OD, DIR and OUT
// and the time on the monotonic clock. Tests make pins fail through the file
// $BOARD_ROOT/devhost/danube_port.refuse (one "PORT.PIN" a line, read at
// every request): a request on such a pin fails with EIO and is not logged.
#pragma once

#include "dev_file.h"

#include <mutex>
#include <string>

struct DanubePortDevice {
    std::mutex lock;
    std::string log_path;
    std::string refuse_path;
};

extern const DevOps danube_port_device_ops;
