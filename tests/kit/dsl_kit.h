// The vendor's DSL package below a board root, for tests of modemd: the
// daemon (dslsim under the names dsl_cpe_control_a and _b), the driver
// scripts load_drv_a, load_drv_b and unload_drv (stand-ins, logging to the
// kit::Standins log), the two firmware files in /usr/appl/danube, and
// /usr/appl/jumperd. dslsim's settings (board/dslsim/dslsim_settings.h) are
// environment variables, so they reach a daemon started after they were set.
#pragma once

#include "board_kit.h"

#include <optional>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace kit {

class DslPackage {
public:
    explicit DslPackage(const BoardRoot& root);
    ~DslPackage();
    DslPackage(const DslPackage&) = delete;
    DslPackage& operator=(const DslPackage&) = delete;

    // DSLSIM_<key>=value.
    void set(const std::string& key, const std::string& value);
    // The daemon's answer to a command ("g997lsg 0 1") from now on.
    void answer(const std::string& command, const std::string& text) const;
    // The daemon's log: "argv ..." and "cmd ..." lines, in order.
    std::vector<std::string> log() const;
    // The command lines the daemons read, in order.
    std::vector<std::string> commands() const;
    // The process ids of the daemons started, in order.
    std::vector<pid_t> daemon_pids() const;
    // Both daemon pipes exist.
    bool pipes_exist() const;
    std::string dir() const { return root_ + "/usr/appl/danube"; }

private:
    std::string root_;
    std::string log_path_;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

} // namespace kit
