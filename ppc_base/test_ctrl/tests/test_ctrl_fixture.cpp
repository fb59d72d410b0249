/*
 * Builds the message bodies that the test_ctrl tests send, and runs the task under test for them.
 * The body builders write fields at fixed offsets and return the finished bytes, which a test
 * passes to send(). A test calls start() first; results are then read from the drv_comm or
 * common_ctrl queue, and timers run out only when the test expires them through slot 0.
 */
#include "test_ctrl_fixture.h"

#include "msg_types.h"
#include "test_ctrl.h"

#include <csignal>

namespace tc {

StartBody& StartBody::host_address(kit::Ipv4 dotted)
{
    return byte(1, 0).address(2, dotted);
}

// Byte 1 tells the two host forms apart: 0 for an address, 1 for text. The text may fill bytes 2
// to 51, so the parameters after it start at 52 in both forms.
StartBody& StartBody::host_text(const std::string& text)
{
    return byte(1, 1).text(2, 50, text);
}

StartBody ping_start(uint32_t count, uint16_t interval_ms, uint16_t size, uint8_t pmtu_mode)
{
    StartBody body(TYPE_PING);
    body.host_address({192, 0, 2, 1}).le32(52, count).le16(56, interval_ms).le16(58, size).byte(60, pmtu_mode);
    return body;
}

StartBody traceroute_start(uint16_t max_hops, uint16_t probes, uint16_t wait_ms)
{
    StartBody body(TYPE_TRACEROUTE);
    body.host_address({192, 0, 2, 1}).le16(52, max_hops).le16(54, probes).le16(56, wait_ms);
    return body;
}

StartBody download_start(uint8_t type, const std::string& server, const std::string& path, const Login& login,
                         uint16_t repetitions, uint8_t connections)
{
    StartBody body(type);
    body.text(1, 80, server).text(81, 60, path).le16(141, repetitions).byte(143, connections);
    // The password field ends with the body: 194 + 23 = 217.
    body.text(144, 50, login.user).text(194, 23, login.password);
    return body;
}

StartBody upload_start(const std::string& server, const std::string& file, uint32_t size, const Login& login,
                       uint16_t repetitions)
{
    StartBody body(TYPE_FTP_UPLOAD);
    body.text(1, 80, server).text(81, 60, file).le32(141, size).le16(145, repetitions);
    body.text(147, 50, login.user).text(197, 20, login.password);
    return body;
}

kit::Bytes text_command(const std::vector<std::string>& words)
{
    kit::Body body(251);
    body.byte(0, uint8_t(words.size()));
    // Ten words fill the body exactly, 1 + 10 * 25 = 251; further words are not written. Word 2,
    // for example, starts at byte 51.
    for (size_t k = 0; k < words.size() && k < 10; ++k)
        body.text(1 + 25 * k, 24, words[k]);
    return body.bytes;
}

// Kind 6 on line mode 1, test id 3 gives 0x00060103.
uint32_t timer_user_id(uint16_t kind, uint8_t line_mode_id, uint8_t test_id)
{
    return uint32_t(kind) << 16 | uint32_t(line_mode_id) << 8 | test_id;
}

void TestCtrlTask::start()
{
    task = std::make_unique<kit::TaskChild>(TEST_CTRL, nullptr, test_ctrl, slot0.queue());
    ASSERT_TRUE(task->started()) << task->err();
}

void TestCtrlTask::TearDown()
{
    // A test that never called start() has no task to check.
    if (task) {
        EXPECT_FALSE(task->wait(0)) << "test_ctrl ended:\n" << task->err();
    }
    task.reset();
}

void TestCtrlTask::send(uint16_t type, const kit::Bytes& body, uint8_t line_mode_id, uint8_t test_id)
{
    kit::send_to_slot(TEST_CTRL, type, body, 2, line_mode_id, test_id);
}

std::optional<kit::RawMsg> TestCtrlTask::result(kit::SlotQueue& queue, int timeout_ms)
{
    return queue.wait_for(MSG_TEST_RESULT, timeout_ms);
}

std::optional<kit::RawMsg> TestCtrlTask::expect_result(const kit::Bytes& head, const char* why,
                                                       std::source_location where)
{
    testing::ScopedTrace trace(where.file_name(), int(where.line()), why);
    std::optional<kit::RawMsg> shown = result(drv);
    EXPECT_TRUE(shown) << "no result message 11";
    if (shown) {
        EXPECT_EQ(head6(*shown), head);
    }
    return shown;
}

// Does not start the task; the test calls start() itself.
void PlayerTask::SetUp() { standins.set("vlc", "RECEIVED", root("/var/vlc.received")); }

std::string PlayerTask::received() { return kit::read_file(root("/var/vlc.received")); }

void PlayerTask::expect_watchdog_result_then_late_end()
{
    auto run = standins.wait_for_run("vlc");
    ASSERT_TRUE(run);
    pid_t supervisor = parent_of(run->pid);
    // kill() with 0 or a negative pid would signal a whole group of processes.
    ASSERT_GT(supervisor, 1);
    kill(supervisor, SIGSTOP);
    send(MSG_TEST_STOP, {}, 0, 1);
    auto grace = timer_of_kind(5);
    ASSERT_TRUE(grace);
    // Expiring the grace timer by hand brings on the kill and its watchdog without a real wait.
    slot0.expire(*grace);
    auto watchdog = timer_of_kind(6);
    ASSERT_TRUE(watchdog);
    slot0.expire(*watchdog);
    auto first = result(drv);
    // Resumed before the result is checked, so that a missing one does not leave the supervisor
    // stopped.
    kill(supervisor, SIGCONT);
    ASSERT_TRUE(first);
    EXPECT_EQ(head6(*first), (kit::Bytes{0, 6, 0, 0, 0, 0}));
    auto second = result(drv);
    ASSERT_TRUE(second);
    EXPECT_EQ(head6(*second), (kit::Bytes{0, 6, 1, 1, 0, 0}));
}

// A shorter body gives fewer bytes, so a comparison fails instead of reading past the end.
kit::Bytes head6(const kit::RawMsg& msg)
{
    return kit::Bytes(msg.body.begin(), msg.body.begin() + (msg.body.size() < 6 ? msg.body.size() : 6));
}

} // namespace tc
