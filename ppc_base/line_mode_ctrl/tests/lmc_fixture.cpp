/*
 * Runs line_mode_ctrl as a child task and lets a test drive it through message queues. A test
 * calls a start method first, then sends messages and reads the answers from its queues. A seed
 * given to start runs inside the child, between the task's initialisation and its main loop, so it
 * can change the records directly.
 */
#include "lmc_fixture.h"

#include "board_build.h"
#include "board_path.h"
#include "line_mode_ctrl.h"
#include "msg_types.h"
#include "records/lmc_records.h"
#include "states/lmc_states.h"

#include <csignal>
#include <cstdlib>
#include <sstream>
#include <sys/stat.h>

namespace lmc_test {

namespace {

// The child's entry function takes no arguments, so the seed reaches it through this variable,
// which start() must set before it creates the child.
std::function<void()> task_seed;

int seeded_line_mode_ctrl()
{
    lmc_init();
    if (task_seed)
        task_seed();
    lmc_main_loop();
    return 0;
}

} // namespace

void prepare_record(uint8_t line_mode_id, const LineConfig& config, const LineConfigExt& ext)
{
    // pLineMode stays on this record afterwards; seeds rely on that when they go on to set fields
    // or start pppd.
    pLineMode = &tLineMode[line_mode_id];
    store(config, ext);
    if (!lmc_prepare_line_mode())
        end_process(2);
    pLineMode->counted = 1;
    mkdir(board_path(pLineMode->directory).c_str(), 0755);
}

void seed_line_up(const LineConfig& config)
{
    prepare_record(0, config);
    pLineMode->state = LM_LINE_UP;
    pLineMode->activating = 0;
    pLineMode->clear_done = 1;
}

void await_standin(const char* program, bool ignoring_term)
{
    pid_t pid = 0;
    kit::eventually(
        [&] {
            std::istringstream log(kit::read_file(std::getenv("STANDIN_LOG")));
            std::string line;
            // The quotes make the name match as a whole word, and atoi reads the pid at the line's
            // start: 4242 "pppd" "file" gives 4242. The first matching line wins.
            while (std::getline(log, line))
                if (line.find(" \"" + std::string(program) + "\"") != std::string::npos)
                    return pid = pid_t(atoi(line.c_str())), true;
            return false;
        },
        5000);
    if (!ignoring_term || pid == 0)
        return;
    kit::eventually([&] { return kit::ignores(pid, SIGTERM); }, 5000);
}

std::vector<std::string> init_if_lan_addresses(const kit::Standins& standins, const char* phase)
{
    std::vector<std::string> addresses;
    for (const kit::StandinRun& run : standins.runs_in_start_order())
        if (run.argv[0] == "init_if" && run.argv.size() > 5 && run.argv[1] == phase)
            addresses.push_back(run.argv[5]);
    return addresses;
}

void LineModeTask::start(const std::function<void()>& seed)
{
    task_seed = seed;
    task = std::make_unique<kit::TaskChild>(LINE_MODE_CTRL, nullptr, seed ? seeded_line_mode_ctrl : line_mode_ctrl,
                                            slot0.queue());
    ASSERT_TRUE(task->started()) << task->err();
}

void LineModeTask::start_with_oam_bridge(const std::function<void()>& seed)
{
    standins.set("brctl2684", "WAIT", "signal");
    ASSERT_NO_FATAL_FAILURE(start(seed));
    // Ctrl bytes 3, 0, 8 come back unchanged in the answer, while the body's 42 comes back as
    // zeros.
    send(MSG_XDSL_CTRL_READY, {0, 0, 0, 42}, 0, 3, 8);
    auto ready = drv.wait_for(MSG_XDSL_CTRL_READY);
    ASSERT_TRUE(ready) << task->err();
    EXPECT_EQ(kit::Bytes(ready->ctrl, ready->ctrl + 3), (kit::Bytes{3, 0, 8}));
    EXPECT_EQ(ready->body, kit::Bytes(4, 0));
    ASSERT_TRUE(standins.wait_for_run("brctl2684"));
}

void LineModeTask::TearDown()
{
    if (task) {
        EXPECT_FALSE(task->wait(0)) << "line_mode_ctrl ended:\n" << task->err();
    }
    // Releases the task while the queues of a derived fixture still exist; as a base member it
    // would otherwise outlive them.
    task.reset();
}

void LineModeTask::send(uint16_t type, const kit::Bytes& body, uint8_t line_mode_id, uint8_t ctrl0, uint8_t ctrl2)
{
    kit::send_to_slot(LINE_MODE_CTRL, type, body, ctrl0, line_mode_id, ctrl2);
}

std::optional<kit::RawMsg> LineModeTask::line_status(kit::SlotQueue& queue, int timeout_ms)
{
    return queue.wait_for(MSG_LINE_STATUS, timeout_ms);
}

void LineModeTask::inject(const std::vector<std::string>& words)
{
    kit::Program msginject(kit::board_command("msginject"), words);
    auto status = msginject.wait(5000);
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, 0) << msginject.err();
}

} // namespace lmc_test
