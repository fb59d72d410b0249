// line_mode_ctrl started the way slot 0 starts it (kit::TaskChild) under a
// private board root: the test plays slot 0 (timers), drv_comm (the
// controller's side), common_ctrl and test_ctrl through their queues, and
// the network programs are the stand-ins. A test may bring a record to a
// step before the loop starts, as the activation would (`start(seed)`).
#pragma once

#include "board_kit.h"
#include "config_builder.h"
#include "processes.h"
#include "standin_kit.h"
#include "system_run.h"
#include "task_child.h"

#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lmc_test {

// In the task, before its loop: stores the configuration in the record of
// that id as the intake does, validates it (it must be accepted) and
// prepares the record, and creates the line mode's directory; common_ctrl
// counts the record, as after the intake's 5.
void prepare_record(uint8_t line_mode_id, const LineConfig& config, const LineConfigExt& ext = LineConfigExt());

// In the task, before its loop: record 0's line is up with the
// configuration (prepare_record), with nothing left for its teardown to
// stop: a deactivation reports its end at once.
void seed_line_up(const LineConfig& config);

// In the task, before its loop: waits until the stand-in of the program
// runs, and, when it is to ignore SIGTERM, has it ignored; so that a stop
// reaches the stand-in and not the program child before its exec.
void await_standin(const char* program, bool ignoring_term);

// The LAN address each init_if run of that phase was given, in start order.
std::vector<std::string> init_if_lan_addresses(const kit::Standins& standins, const char* phase);

class LineModeTask : public testing::Test {
protected:
    void start(const std::function<void()>& seed = nullptr);
    // start, then modemd's ready (248) brings up the default OAM bridge,
    // whose brctl2684 (the stand-in) runs until it is signalled; the
    // controller has the answer 248.
    void start_with_oam_bridge(const std::function<void()>& seed = nullptr);
    void TearDown() override;

    void send(uint16_t type, const kit::Bytes& body, uint8_t line_mode_id, uint8_t ctrl0 = 1, uint8_t ctrl2 = 8);
    // The next timer request of that kind; earlier requests are skipped.
    std::optional<kit::TimerRequest> timer_of_kind(uint16_t kind, int timeout_ms = 5000)
    {
        return slot0.next_start_of_kind(kind, timeout_ms);
    }
    std::optional<kit::RawMsg> line_status(kit::SlotQueue& queue, int timeout_ms = 5000);
    // A text command sent as the scripts send it: msginject with the words
    // (needs kit::BoardProgramsInPath or the PC build's bin/).
    void inject(const std::vector<std::string>& words);

    kit::BoardRoot root;
    kit::Slot0Player slot0;
    kit::SlotQueue drv{DRV_COMM};
    kit::SlotQueue common{COMMON_CTRL};
    kit::SlotQueue test{TEST_CTRL};
    kit::Standins standins{root("/var/standin.log")};
    std::unique_ptr<kit::TaskChild> task;
};

using kit::parent_of;

} // namespace lmc_test
