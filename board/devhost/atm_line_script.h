// The ATM line behind /dev/oam_atm0: cellgate's own device (kernel_device.h)
// on the simulated Danube ATM driver, with the line's far end
// (board/kernel/atm_far_end.h).
//
// Tests script it through the pipe $BOARD_ROOT/devhost/oam_atm0, one
// request a line:
//   answer MS         the far end answers each loopback request MS ms after
//                     it left the driver (the default, with 0 ms)
//   silent            the far end drops loopback requests
//   corrupt on|off    the far end's answers carry a wrong CRC-10 (default off)
//   confirm on|off|MS the ATM driver confirms each cell it sends: at once
//                     (on, the default) or MS ms later; off leaves the
//                     first cell in flight
//   vcc on|off        an ATM connection exists (default on)
//   inject HEX [N]    the far end sends the 52-byte cell (104 hex digits), N
//                     times at once (1 to 100, default 1); its CRC-10 is
//                     filled in
//   stati OFF HEX     the ATM driver's statistics hold these bytes at byte
//                     offset OFF of the block, until the next reset
// Every cell the driver sends to the line is appended as one line of hex to
// $BOARD_ROOT/devhost/oam_atm0.sent. A bad line is reported on standard
// error and left out; each line, once done or left out, is appended to
// $BOARD_ROOT/devhost/oam_atm0.done, so that a test knows when it holds.
#pragma once

#include "atm_far_end.h"

#include <string>

class AtmLineScript {
public:
    // Its files: DIR/oam_atm0.sent and DIR/oam_atm0.done.
    explicit AtmLineScript(const std::string& dir);
    AtmLineScript(const AtmLineScript&) = delete;
    AtmLineScript& operator=(const AtmLineScript&) = delete;

    // The far end joins the driver's line (with the stop signals blocked,
    // as every helper thread of the host) and leaves it.
    void start() { far_end_.start(); }
    void stop() { far_end_.stop(); }

    // The script pipe's handler (ctx: the script).
    static void script_line(void* ctx, const std::string& line);

private:
    const char* apply(const std::string& line);

    std::string sent_log_;
    std::string done_log_;
    AtmFarEnd far_end_;
};
