// The remote display as its peers see it: the controller's configuration
// (120), display messages and stop (206) through line_mode_ctrl's queue,
// tolp as a stand-in that owns slot 12 and reports what reaches it, vnc_if
// and dropbear as stand-ins, slot 0 played so that a time-out is an expiry
// the test sends.
#include "lmc_fixture.h"

#include "byte_order.h"
#include "controller_frames.h"
#include "msg_types.h"
#include "named_rows.h"
#include "remote_display/remote_display.h"

#include <csignal>
#include <sys/resource.h>
#include <sys/wait.h>

using kit::Bytes;

namespace {

constexpr uint8_t DISPLAY = MSG_TYPE_ID_REMOTE_DISPLAY;

// MSG_REMOTE_DISPLAY_CONFIG as the controller sends it: display address
// 10.1.2.3/24, the two 16-bit fields, the other bytes a pattern that must
// reach tolp as it came.
Bytes display_config()
{
    kit::Body body(VNC_CONFIG_LEN);
    for (size_t i = 0; i < body.bytes.size(); ++i)
        body.byte(i, uint8_t(0x40 + i));
    body.byte(VNC_CFG_STARTED, 0).le16(VNC_CFG_FIELD_A, 0x1234).le16(VNC_CFG_FIELD_B, 800);
    return body.address(VNC_CFG_ADDRESS, {10, 1, 2, 3}).address(VNC_CFG_NETMASK, {255, 255, 255, 0}).bytes;
}

// What tolp reports of a message it got: type, tCtrl, body.
Bytes seen_by_tolp(uint16_t type, const Bytes& ctrl, const Bytes& body)
{
    Bytes seen(2);
    put_be16(seen.data(), type);
    seen.insert(seen.end(), ctrl.begin(), ctrl.end());
    seen.insert(seen.end(), body.begin(), body.end());
    return seen;
}

bool gone(pid_t pid)
{
    return kit::eventually([&] { return kill(pid, 0) != 0; }, 5000);
}

std::vector<std::string> command_lines(const kit::Standins& standins, const std::string& program)
{
    std::vector<std::string> lines;
    for (const kit::StandinRun& run : standins.runs_in_start_order())
        if (!run.argv.empty() && run.argv[0] == program)
            lines.push_back(kit::joined(run.argv));
    return lines;
}

// The task's children: its program supervisors.
std::string children_of(pid_t pid)
{
    return kit::read_file("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
}

class RemoteDisplay : public lmc_test::LineModeTask {
protected:
    void SetUp() override
    {
        // The servers end by SIGQUIT: no core files from the stand-ins.
        rlimit none{0, 0};
        setrlimit(RLIMIT_CORE, &none);
        standins.set("dropbear", "WAIT", "signal");
        standins.set("tolp", "ECHO", "on");
    }

    void send_display(uint16_t type, const Bytes& body) { send(type, body, 0, DISPLAY, 0); }

    // Display started, tolp ready, its configuration copy seen, dropbear up.
    void bring_up()
    {
        send_display(MSG_REMOTE_DISPLAY_CONFIG, display_config());
        auto timer = timer_of_kind(VNCT_READY);
        ASSERT_TRUE(timer) << task->err();
        EXPECT_EQ(timer->delay_ms, 30000u);
        auto ready = drv.wait_for(MSG_REMOTE_DISPLAY_READY);
        ASSERT_TRUE(ready) << task->err();
        EXPECT_EQ(Bytes(ready->ctrl, ready->ctrl + 3), (Bytes{DISPLAY, 0, 0}));
        auto copy = drv.wait_for(MSG_DISPLAY_SERVER_REPORT);
        ASSERT_TRUE(copy) << task->err();
        Bytes stored = display_config();
        put_be16(stored.data() + VNC_CFG_FIELD_A, 0x1234);
        put_be16(stored.data() + VNC_CFG_FIELD_B, 800);
        stored[VNC_CFG_STARTED] = 1;
        EXPECT_EQ(copy->body, seen_by_tolp(MSG_REMOTE_DISPLAY_CONFIG, {DISPLAY, 0, 0}, stored));
        ASSERT_TRUE(standins.wait_for_run("dropbear")) << task->err();
    }

    pid_t pid_of(const std::string& program)
    {
        auto run = standins.wait_for_run(program);
        return run ? run->pid : -1;
    }
};

struct RelayCase : kit::NamedRow {
    uint16_t type;
    Bytes body;     // as the controller sends it
    Bytes relayed;  // as tolp gets it
};

class RemoteDisplayRelay : public RemoteDisplay, public testing::WithParamInterface<RelayCase> {};

// Each display message reaches tolp in its byte order with the controller's
// tCtrl, and tolp's report reaches the controller unchanged.
TEST_P(RemoteDisplayRelay, ControllerToTolpAndBack)
{
    const RelayCase& c = GetParam();
    start();
    bring_up();
    send(c.type, c.body, 0, DISPLAY, 5);
    auto report = drv.wait_for(MSG_DISPLAY_SERVER_REPORT);
    ASSERT_TRUE(report) << task->err();
    EXPECT_EQ(report->body, seen_by_tolp(c.type, {DISPLAY, 0, 5}, c.relayed));
}

INSTANTIATE_TEST_SUITE_P(
    LineModeCtrl, RemoteDisplayRelay,
    testing::Values(RelayCase{"BitmapStartFiveFieldsSwapped", MSG_DISPLAY_BITMAP_START,
                              {7, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a, 0xee},
                              {7, 0x02, 0x01, 0x04, 0x03, 0x06, 0x05, 0x08, 0x07, 0x0a, 0x09, 0xee}},
                    RelayCase{"BitmapSegmentCountSwapped", MSG_DISPLAY_BITMAP_SEGMENT,
                              {7, 1, 0x00, 0x02, 0xaa, 0xbb},
                              {7, 1, 0x02, 0x00, 0xaa, 0xbb}},
                    RelayCase{"RelayAUnchanged", MSG_DISPLAY_RELAY_A, {1, 2, 3}, {1, 2, 3}},
                    RelayCase{"RelayBUnchanged", MSG_DISPLAY_RELAY_B, {9, 8}, {9, 8}}),
    kit::RowName());

// tolp's report goes to the controller whole: one longer than a frame to
// the controller would end drv_comm and is dropped with a report; the
// next, of a whole frame, goes on as it came.
TEST_F(RemoteDisplay, ReportLongerThanAFrameIsDropped)
{
    start();
    bring_up();
    send(MSG_DISPLAY_SERVER_REPORT, kit::counting(282), 0, DISPLAY, 5);
    send(MSG_DISPLAY_SERVER_REPORT, kit::counting(281), 0, DISPLAY, 5);
    auto next = drv.read();
    ASSERT_TRUE(next) << task->err();
    EXPECT_EQ(next->type, MSG_DISPLAY_SERVER_REPORT);
    EXPECT_EQ(Bytes(next->ctrl, next->ctrl + 3), (Bytes{DISPLAY, 0, 5}));
    EXPECT_EQ(next->body, kit::counting(281));
    EXPECT_NE(task->err().find("message 125 of 282 body bytes dropped"), std::string::npos) << task->err();
}

// The display interface comes up with the configured address, both servers
// run with their command lines, and the stop ends both: tolp's end reaches
// the controller and takes the interface down, and dropbear, stopped, is
// not started again.
TEST_F(RemoteDisplay, StartAndStopBothServers)
{
    start();
    bring_up();
    pid_t tolp = pid_of("tolp");
    pid_t dropbear = pid_of("dropbear");
    pid_t dropbear_supervisor = lmc_test::parent_of(dropbear);

    send_display(MSG_REMOTE_DISPLAY_STOP, {});
    auto ended = drv.wait_for(MSG_REMOTE_DISPLAY_ENDED);
    ASSERT_TRUE(ended) << task->err();
    ASSERT_EQ(ended->body.size(), 8u);
    uint32_t status = get_be32(ended->body.data());
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGQUIT) << status;
    EXPECT_EQ(pid_t(get_be32(ended->body.data() + 4)), tolp);
    ASSERT_TRUE(gone(dropbear));
    // The supervisor is reaped in the same step that would restart dropbear.
    ASSERT_TRUE(kit::eventually([&] { return kill(dropbear_supervisor, 0) != 0; }, 5000));
    // tolp's supervisor ends just after its report and is reaped then.
    EXPECT_TRUE(kit::eventually([&] { return children_of(task->pid()).empty(); }, 5000))
        << children_of(task->pid());
    // The interface goes down after the end is passed on.
    const std::vector<std::string> vnc_if = {"vnc_if UP 10.1.2.3 255.255.255.0", "vnc_if DOWN"};
    EXPECT_TRUE(kit::eventually([&] { return command_lines(standins, "vnc_if") == vnc_if; }, 5000))
        << kit::joined(command_lines(standins, "vnc_if"));
    EXPECT_EQ(command_lines(standins, "tolp"), (std::vector<std::string>{"tolp -linemodeid 0 -testid 0"}));
    EXPECT_EQ(command_lines(standins, "dropbear"), (std::vector<std::string>{"dropbear -F"}));
}

// A dropbear that ends at once is started again only after a pause that
// doubles, and not at all once the display is stopped.
TEST_F(RemoteDisplay, SshRestartsBackOff)
{
    standins.set("dropbear", "WAIT", "");
    standins.set("dropbear", "EXIT", "1");
    start();
    bring_up();
    auto first = timer_of_kind(VNCT_SSH_RESTART);
    ASSERT_TRUE(first) << task->err();
    EXPECT_EQ(first->delay_ms, 1000u);
    EXPECT_EQ(command_lines(standins, "dropbear").size(), 1u);
    slot0.expire(*first);
    auto second = timer_of_kind(VNCT_SSH_RESTART);
    ASSERT_TRUE(second) << task->err();
    EXPECT_EQ(second->delay_ms, 2000u);
    EXPECT_EQ(command_lines(standins, "dropbear").size(), 2u);

    send_display(MSG_REMOTE_DISPLAY_STOP, {});
    ASSERT_TRUE(drv.wait_for(MSG_REMOTE_DISPLAY_ENDED)) << task->err();
    slot0.expire(*second);
    // The next start shows that the expiry has been taken.
    send_display(MSG_REMOTE_DISPLAY_CONFIG, display_config());
    ASSERT_TRUE(timer_of_kind(VNCT_READY)) << task->err();
    EXPECT_EQ(command_lines(standins, "dropbear").size(), 2u);
}

// A display message after tolp has ended by itself finds no reader: it is
// dropped, and line_mode_ctrl neither waits nor ends; the display starts
// again on the next configuration.
TEST_F(RemoteDisplay, RelayAfterTolpEnded)
{
    start();
    bring_up();
    pid_t tolp = pid_of("tolp");
    ASSERT_EQ(kill(tolp, SIGTERM), 0);
    ASSERT_TRUE(drv.wait_for(MSG_REMOTE_DISPLAY_ENDED)) << task->err();
    for (int i = 0; i < 3; ++i)
        send_display(MSG_DISPLAY_RELAY_A, {1, 2, 3});
    send_display(MSG_DISPLAY_BITMAP_SEGMENT, {7, 1, 0, 2});

    standins.set("dropbear", "WAIT", "signal");
    send_display(MSG_REMOTE_DISPLAY_CONFIG, display_config());
    ASSERT_TRUE(drv.wait_for(MSG_REMOTE_DISPLAY_READY)) << task->err();
    EXPECT_EQ(command_lines(standins, "tolp").size(), 2u);
    EXPECT_EQ(command_lines(standins, "dropbear").size(), 1u) << "dropbear kept running";
}

struct TimeoutCase : kit::NamedRow {
    const char* tolp_ready;   // STANDIN_TOLP_READY
    const char* tolp_ignore;  // STANDIN_TOLP_IGNORE
    uint16_t first_kind;      // the timer that runs out
    bool tolp_ends;
};

class RemoteDisplayTimeout : public RemoteDisplay, public testing::WithParamInterface<TimeoutCase> {};

// A time-out of the display acts on the display alone: no line-mode record
// is taken down or reported, whatever record the task handled last.
TEST_P(RemoteDisplayTimeout, ActsOnTheDisplayOnly)
{
    const TimeoutCase& c = GetParam();
    standins.set("tolp", "READY", c.tolp_ready);
    standins.set("tolp", "IGNORE", c.tolp_ignore);
    start();
    send_display(MSG_REMOTE_DISPLAY_CONFIG, display_config());
    auto ready_timer = timer_of_kind(VNCT_READY);
    ASSERT_TRUE(ready_timer) << task->err();
    pid_t tolp = pid_of("tolp");
    if (c.first_kind == VNCT_READY) {
        slot0.expire(*ready_timer);
    } else {
        ASSERT_TRUE(drv.wait_for(MSG_REMOTE_DISPLAY_READY)) << task->err();
        send_display(MSG_REMOTE_DISPLAY_STOP, {});
    }
    auto stop_timer = timer_of_kind(VNCT_STOP);
    ASSERT_TRUE(stop_timer) << task->err();
    EXPECT_EQ(stop_timer->delay_ms, 10000u);
    if (c.tolp_ends) {
        ASSERT_TRUE(drv.wait_for(MSG_REMOTE_DISPLAY_ENDED)) << task->err();
    } else {
        slot0.expire(*stop_timer);
    }
    // The next start shows that everything before it has been taken.
    send_display(MSG_REMOTE_DISPLAY_CONFIG, display_config());
    ASSERT_TRUE(timer_of_kind(VNCT_READY)) << task->err();
    for (kit::SlotQueue* queue : {&drv, &common})
        while (auto msg = queue->read(0)) {
            EXPECT_NE(msg->type, MSG_LINE_STATUS);
        }
    if (c.first_kind == VNCT_READY) {
        EXPECT_EQ(command_lines(standins, "dropbear").size(), 0u) << "dropbear waits for tolp's ready report";
    }
    if (!c.tolp_ends)
        kill(tolp, SIGKILL);
}

INSTANTIATE_TEST_SUITE_P(
    LineModeCtrl, RemoteDisplayTimeout,
    testing::Values(TimeoutCase{"NoReadyBothStopped", "never", "", VNCT_READY, true},
                    TimeoutCase{"TolpOutlivesItsStop", "", "QUIT", VNCT_STOP, false}),
    kit::RowName());

} // namespace
