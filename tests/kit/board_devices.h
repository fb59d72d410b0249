// The board's devices and the controller for system tests: devhost mounted
// at the board root's /dev (its files: /dev/spi0, /dev/sdrv1, /dev/sdrv2,
// /dev/ephy, /dev/oam_atm0, /dev/oam_atm1),
// and ctrlsim runs with a scenario text. Both need a kit::BoardRoot that
// lives longer than they do.
#pragma once

#include "board_kit.h"

#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>

namespace kit {

class DevHost {
public:
    // Starts devhost and waits until the mount serves /dev/spi0; a failure
    // to start is a test failure with devhost's standard error (serving()
    // then stays false). devhost gets SIGTERM if the test process dies.
    DevHost();
    // Stops it if it still runs and waits until the mount has gone.
    ~DevHost();
    DevHost(const DevHost&) = delete;
    DevHost& operator=(const DevHost&) = delete;

    bool serving() const { return serving_; }
    // SIGTERM and wait: the exit status (or -signal), nothing when it still
    // runs after the time.
    std::optional<int> stop(int timeout_ms = 5000);
    // Whether a file system is mounted at the board root's /dev.
    bool mounted() const;
    pid_t pid() const { return pid_; }
    std::string err() const;

    // Queues one status of /dev/sdrv1 ("R:HEX ..." items, see devhost).
    void sdrv1_status(const std::string& line) const;
    // Sets the counters of an interface of /dev/sdrv2 ("FIELD VALUE" lines).
    void sdrv2_counters(const std::string& if_name, const std::string& text) const;
    // Sets a scripted file of /dev/ephy ("status", "cable_test").
    void ephy_script(const std::string& file, const std::string& text) const;
    // The requests that changed the PHY, one line each ("config 0x2e" ...).
    std::string ephy_requests() const;
    // One request to /dev/oam_atm0's line ("answer 50", "inject HEX" ...,
    // see devhost's atm_line_script.h); returns once the line has taken it.
    void oam_script(const std::string& line) const;
    // The cells sent to the line, one line of hex each.
    std::string oam_sent() const;
    // One request to /dev/oam_atm1's loop ("flip 3" ..., see devhost's
    // bert_device.h); returns once the device has taken it.
    void bert_script(const std::string& line) const;
    // The set-up requests of /dev/oam_atm1, one line "CELLS WORD" in hex each.
    std::string bert_setup() const;
    // The socket at the controller's end of /dev/spi0.
    std::string link_socket() const;

private:
    std::optional<int> wait(int timeout_ms);

    std::string root_;
    std::string err_path_;
    pid_t pid_ = -1;
    std::optional<int> status_;
    bool serving_ = false;
};

struct CtrlsimResult {
    int status = 0; // exit status, or -signal
    std::string out; // the decoded exchange
    std::string err;
};

// ctrlsim running a scenario in the background.
class Ctrlsim {
public:
    explicit Ctrlsim(const std::string& scenario);
    // The exchange it has logged so far: it writes a line at a time.
    std::string out() const;
    // Waits for its end; a run that outlives the time is killed (status -9).
    CtrlsimResult finish(int timeout_ms = 30000);

private:
    std::unique_ptr<Program> program_;
};

CtrlsimResult run_ctrlsim(const std::string& scenario, int timeout_ms = 30000);

} // namespace kit
