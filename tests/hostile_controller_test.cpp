// The whole system as a hostile controller sees it: devhost, ctrlhost with
// all its tasks and the controller simulator, fed a few thousand random and
// structured frames (hostile_stream.h) in batches. After each batch an echo
// request is still answered; at the end a shutdown is acknowledged and
// nothing of the system is left: no process, no queue, no mount.
//
// The frames that the system ends on by design (a fatal report, or the
// shutdown) are left out of the stream and sent on their own instead: each
// ends the system with its report on standard error, and that stop leaves
// nothing behind either.
//
// The stream comes from a seed, printed at the start; HOSTILE_SEED=N makes
// the stream of seed N again.
#include "board_build.h"
#include "board_devices.h"
#include "board_kit.h"
#include "controller_frames.h"
#include "ctrlsim_log.h"
#include "hostile_stream.h"
#include "msg_types.h"
#include "named_rows.h"
#include "processes.h"
#include "standin_kit.h"
#include "system_run.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <gtest/gtest.h>
#include <iostream>
#include <sstream>

namespace {

using kit::Bytes;

constexpr uint32_t TASK_SLOTS = 8;
// With the echo request below the device's receive queue of 32 frames: the
// echo's answer shows that drv_comm has read the whole batch, so no frame is
// ever dropped for want of room.
constexpr size_t BATCH_FRAMES = 24;
// A controller simulator runs the batches of a round.
constexpr size_t ROUND_BATCHES = 16;
constexpr size_t RANDOM_FRAMES = 600;
constexpr unsigned DEFAULT_SEED = 20241216;
constexpr int ANSWER_S = 10;
// A round takes a few seconds; a controller simulator still running after
// this is stuck on the link.
constexpr int ROUND_LIMIT_MS = 60000;

const Bytes SHUTDOWN_CTRL{MSG_TYPE_ID_COMMON, 3, 7};

unsigned stream_seed()
{
    const char* text = getenv("HOSTILE_SEED");
    return text != nullptr && *text != '\0' ? unsigned(strtoul(text, nullptr, 10)) : DEFAULT_SEED;
}

std::string last_lines(const std::string& text, size_t count)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    std::string tail;
    constexpr size_t width = 160;
    for (size_t i = lines.size() > count ? lines.size() - count : 0; i < lines.size(); ++i)
        tail += "    " + lines[i].substr(0, width) + (lines[i].size() > width ? " ..." : "") + "\n";
    return tail;
}

// A process title with its padding turned into blanks.
std::string printable(std::string cmdline)
{
    for (char& c : cmdline)
        c = c == '\0' ? ' ' : c;
    return cmdline.substr(0, cmdline.find_last_not_of(' ') + 1);
}

std::string frame_text(const Bytes& frame)
{
    constexpr size_t shown = 24;
    Bytes head(frame.begin(), frame.begin() + std::min(frame.size(), shown));
    return kit::hex(head) + (frame.size() > shown ? " ..." : "");
}

// Frames sent together, then an echo request that carries the batch's
// number; `echoes` echo requests of the batch itself are answered first.
struct Batch {
    size_t number = 0;
    std::vector<hostile::Frame> frames;
    int echoes = 0;

    Bytes echo_ctrl() const { return {MSG_TYPE_ID_COMMON, uint8_t(number >> 8), uint8_t(number)}; }
    Bytes echo_body() const { return {'E', uint8_t(number >> 16), uint8_t(number >> 8), uint8_t(number)}; }
};

bool crashed(const std::string& err)
{
    return err.find("Sanitizer") != std::string::npos || err.find("runtime error:") != std::string::npos;
}

std::string shutdown_steps()
{
    return kit::send_step(MSG_SHUTDOWN_REQ, SHUTDOWN_CTRL, {}) + "expect " + std::to_string(MSG_SHUTDOWN_ACK) + " " +
           std::to_string(ANSWER_S) + "\n";
}

class HostileController : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(devices.serving()); }

    void TearDown() override
    {
        if (ctrlhost && ctrlhost->running()) {
            ctrlhost->signal(SIGTERM);
            ctrlhost->wait(5000);
        }
    }

    // After the stand-ins' settings, which the system's programs inherit.
    void start_system()
    {
        ctrlhost = std::make_unique<kit::Program>(kit::board_command("ctrlhost"),
                                                  std::vector<std::string>{"12345678901234567890"});
        tasks = kit::wait_for_tasks(ctrlhost->pid(), TASK_SLOTS, TASK_SLOTS, 10000);
        ASSERT_FALSE(tasks.empty()) << ctrlhost->err();
    }

    // The system has stopped by itself with status 0, without a crash, and
    // left nothing behind; the device host serves on.
    void expect_clean_stop()
    {
        std::optional<int> status = ctrlhost->wait(10000);
        ASSERT_TRUE(status) << "the system still runs; the end of its standard error:\n"
                            << last_lines(ctrlhost->err(), 20);
        EXPECT_EQ(*status, 0);
        EXPECT_FALSE(crashed(ctrlhost->err())) << ctrlhost->err();
        EXPECT_EQ(kit::left_of_system(TASK_SLOTS, 5000, {devices.pid()}), std::vector<std::string>{});
        EXPECT_TRUE(devices.mounted());
    }

    // What became of the system when an answer did not come: the device
    // host gone, the system stopped or crashed, a task ended, or a hang.
    std::string what_happened()
    {
        std::string text;
        if (!devices.mounted())
            text += "devhost has gone; the end of its standard error:\n" + last_lines(devices.err(), 10);
        std::string err = ctrlhost->err();
        if (std::optional<int> status = ctrlhost->wait(0)) {
            return text + "the system has " + (crashed(err) ? "crashed" : "stopped") + " (status " +
                   std::to_string(*status) + "); the end of its standard error:\n" + last_lines(err, 15);
        }
        std::string ended;
        for (const auto& [pid, cmdline] : tasks)
            if (kill(pid, 0) != 0)
                ended += " " + printable(cmdline);
        text += ended.empty() ? "every task runs: one of them hangs" : "tasks have ended:" + ended;
        return text + "; the end of the system's standard error:\n" + last_lines(err, 15);
    }

    // Sends the batches of a round, each followed by an echo request, and
    // takes the next batch only once all echo requests so far are answered.
    testing::AssertionResult round_answered(const std::vector<Batch>& round)
    {
        std::string scenario;
        for (const Batch& batch : round) {
            for (const hostile::Frame& frame : batch.frames)
                scenario += kit::raw_step(frame.bytes);
            scenario += kit::send_step(MSG_ECHO_REQ, batch.echo_ctrl(), batch.echo_body());
            for (int i = 0; i <= batch.echoes; ++i)
                scenario += "expect " + std::to_string(MSG_ECHO_RSP) + " " + std::to_string(ANSWER_S) + "\n";
        }
        kit::CtrlsimResult sim = kit::run_ctrlsim(scenario, ROUND_LIMIT_MS);
        auto unanswered = std::find_if(round.begin(), round.end(), [&](const Batch& batch) {
            return sim.out.find(kit::from_linux(MSG_ECHO_RSP, batch.echo_ctrl(), batch.echo_body())) == std::string::npos;
        });
        if (sim.status == 0 && unanswered == round.end())
            return testing::AssertionSuccess();
        testing::AssertionResult failure = testing::AssertionFailure();
        failure << "ctrlsim status " << sim.status << ": " << sim.err << what_happened();
        if (unanswered == round.end())
            return failure;
        failure << "no echo came back after batch " << unanswered->number << ":\n";
        for (const hostile::Frame& frame : unanswered->frames)
            failure << "    " << frame.what << ": " << frame_text(frame.bytes) << "\n";
        return failure << "the end of the controller's log:\n" << last_lines(sim.out, 10);
    }

    // Sends the frames in batches, a round of batches to a controller
    // simulator, and leaves out the frames that the system ends on by
    // design; true while every echo comes back.
    testing::AssertionResult stream_answered(const std::vector<hostile::Frame>& stream)
    {
        std::vector<Batch> round;
        Batch batch{batches, {}, 0};
        for (size_t i = 0; i < stream.size(); ++i) {
            if (const char* stop = model.ends_system(stream[i].bytes)) {
                ++left_out[stop];
            } else {
                model.take(stream[i].bytes);
                batch.frames.push_back(stream[i]);
            }
            bool last = i + 1 == stream.size();
            if (batch.frames.size() < BATCH_FRAMES && !last)
                continue;
            batch.echoes = model.take_echoes();
            sent += batch.frames.size();
            round.push_back(std::move(batch));
            batch = Batch{++batches, {}, 0};
            if (round.size() < ROUND_BATCHES && !last)
                continue;
            testing::AssertionResult answered = round_answered(round);
            if (!answered)
                return answered;
            round.clear();
        }
        return testing::AssertionSuccess();
    }

    kit::BoardRoot root;
    kit::DevHost devices;
    kit::Standins standins{root("/var/standins.log")};
    std::unique_ptr<kit::Program> ctrlhost;
    std::map<pid_t, std::string> tasks;
    hostile::LinuxSideModel model;
    std::map<std::string, int> left_out; // by the reason the system would end
    size_t batches = 0;
    size_t sent = 0;
};

TEST_F(HostileController, EveryBatchIsAnsweredAndTheShutdownLeavesNothing)
{
    // Tests that start them end at once: a hostile start asks for any host.
    standins.set("ping", "RUN", "none");
    standins.set("traceroute", "RUN", "none");
    start_system();
    auto began = std::chrono::steady_clock::now();
    unsigned seed = stream_seed();
    std::cout << "hostile controller: seed " << seed << " (HOSTILE_SEED=" << seed << " makes this stream again)"
              << std::endl;
    std::mt19937 rng(seed);
    std::vector<hostile::Frame> stream = hostile::make_stream(rng, RANDOM_FRAMES);

    ASSERT_TRUE(stream_answered(stream)) << "seed " << seed;
    std::vector<hostile::Frame> balancing;
    for (const Bytes& frame : model.balancing_frames())
        balancing.push_back({frame, "count balance"});
    ASSERT_TRUE(stream_answered(balancing)) << "seed " << seed;

    kit::CtrlsimResult sim = kit::run_ctrlsim(shutdown_steps());
    ASSERT_EQ(sim.status, 0) << sim.err << what_happened() << "seed " << seed;
    EXPECT_NE(sim.out.find(kit::from_linux(MSG_SHUTDOWN_ACK, SHUTDOWN_CTRL, {0, 0, 0, 0})), std::string::npos)
        << last_lines(sim.out, 10);
    expect_clean_stop();
    EXPECT_EQ(devices.stop(), 0) << devices.err();
    EXPECT_EQ(devices.err().find("receive queue full"), std::string::npos) << devices.err();

    auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    std::cout << "hostile controller: " << sent << " frames in " << batches << " batches, " << seconds
              << " s; left out:";
    for (const auto& [why, count] : left_out)
        std::cout << " " << count << " x " << why << ";";
    std::cout << std::endl;
}

// Every start type with an empty, a one-byte, a whole and an overlong body,
// each followed by its stop; then tests whose programs run, each supervisor
// killed from outside before its test's stop. The counts of common_ctrl
// come back to zero (the shutdown is acknowledged) and nothing of the
// system runs on.
TEST_F(HostileController, StartsWithTheirStopsAndKilledSupervisorsLeaveNothing)
{
    standins.set("ping", "PACE_MS", "60000");
    standins.set("axel", "WAIT", "signal");
    standins.set("axel", "PERCENT", "10");
    start_system();
    std::string scenario;
    uint8_t id = 0;
    for (uint8_t type = 0; type <= 23; ++type) {
        for (size_t len : {size_t(0), size_t(1), size_t(217), size_t(300)}) {
            Bytes body(len, 0);
            if (len != 0)
                body[0] = type;
            const Bytes ctrl{MSG_TYPE_ID_TEST, uint8_t(id % 2), uint8_t(id / 2 % 8)};
            ++id;
            scenario += kit::send_step(MSG_TEST_START, ctrl, body) + kit::send_step(MSG_TEST_STOP, ctrl, {}) +
                        "sleep 20\n";
        }
    }
    kit::CtrlsimResult sim = kit::run_ctrlsim(scenario, ROUND_LIMIT_MS);
    ASSERT_EQ(sim.status, 0) << sim.err << what_happened();

    const Bytes ping{MSG_TYPE_ID_TEST, 0, 1}, download{MSG_TYPE_ID_TEST, 0, 2}, ftp{MSG_TYPE_ID_TEST, 1, 3};
    Bytes download_body(217, 0);
    download_body[0] = 13;
    download_body[1] = 'h';
    download_body[81] = 'f';
    // The first part's programs may still log themselves late.
    kit::StandinMark second_part = standins.mark();
    sim = kit::run_ctrlsim(kit::send_step(MSG_TEST_START, ping, kit::ping_start_body(0)) +
                           kit::send_step(MSG_TEST_START, download, download_body) +
                           kit::send_step(MSG_TEST_START, ftp, kit::test_start_body(9)) + "expect 29 10\n");
    ASSERT_EQ(sim.status, 0) << sim.err << what_happened();
    for (const char* program : {"ping", "axel", "betaftpd"}) {
        auto run = standins.wait_for_run(program, second_part);
        ASSERT_TRUE(run) << program;
        pid_t supervisor = kit::parent_of(run->pid);
        ASSERT_GT(supervisor, 1) << program;
        kill(supervisor, SIGKILL);
    }
    sim = kit::run_ctrlsim(kit::send_step(MSG_TEST_STOP, ping, {}) + kit::send_step(MSG_TEST_STOP, download, {}) +
                           kit::send_step(MSG_TEST_STOP, ftp, {}) + shutdown_steps());
    ASSERT_EQ(sim.status, 0) << sim.err << what_happened();
    EXPECT_NE(sim.out.find(kit::from_linux(MSG_SHUTDOWN_ACK, SHUTDOWN_CTRL, {0, 0, 0, 0})), std::string::npos)
        << last_lines(sim.out, 10);
    expect_clean_stop();
}

struct StopCase : kit::NamedRow {
    std::string scenario;
    const char* report; // on standard error; nullptr: the acknowledged shutdown
};

class EndingFrame : public HostileController, public testing::WithParamInterface<StopCase> {};

TEST_P(EndingFrame, EndsTheSystemWithItsReportAndLeavesNothing)
{
    const StopCase& row = GetParam();
    start_system();
    kit::CtrlsimResult sim = kit::run_ctrlsim(row.scenario);
    EXPECT_EQ(sim.status, 0) << sim.err << sim.out;
    expect_clean_stop();
    if (row.report != nullptr) {
        EXPECT_NE(ctrlhost->err().find(row.report), std::string::npos) << ctrlhost->err();
    } else {
        EXPECT_NE(sim.out.find(kit::from_linux(MSG_SHUTDOWN_ACK, SHUTDOWN_CTRL, {0, 0, 0, 0})), std::string::npos)
            << sim.out;
    }
}

const StopCase stop_cases[] = {
    {"DpramControlWithAnUnknownCommand", kit::send_step(MSG_DPRAM_CTRL, {0, 1, 2}, {5}),
     "Unknown command 5: at ../ppc_base/source/c161_comm filter_dpram_ctrl() #"},
    {"ShutdownRequestAboveTheRoutingTable",
     kit::send_step(MSG_SHUTDOWN_REQ, {200, 3, 7}, {}) + "expect " + std::to_string(MSG_SHUTDOWN_ACK) + " 10\n",
     nullptr},
};

INSTANTIATE_TEST_SUITE_P(Frames, EndingFrame, testing::ValuesIn(stop_cases), kit::RowName());

} // namespace
