#include "test_ctrl_fixture.h"

#include "byte_order.h"
#include "msg_types.h"
#include "test_ctrl.h"

#include <csignal>
#include <cstring>

namespace tc {

StartBody& StartBody::host_address(std::array<uint8_t, 4> last_octet_first)
{
    bytes[1] = 0;
    memcpy(bytes.data() + 2, last_octet_first.data(), 4);
    return *this;
}

StartBody& StartBody::host_text(const std::string& text)
{
    bytes[1] = 1;
    memset(bytes.data() + 2, 0, 50);
    memcpy(bytes.data() + 2, text.data(), text.size() < 50 ? text.size() : 50);
    return *this;
}

StartBody& StartBody::le16(size_t offset, uint16_t value)
{
    put_le16(bytes.data() + offset, value);
    return *this;
}

StartBody& StartBody::le32(size_t offset, uint32_t value)
{
    put_le32(bytes.data() + offset, value);
    return *this;
}

StartBody& StartBody::byte(size_t offset, uint8_t value)
{
    bytes[offset] = value;
    return *this;
}

StartBody& StartBody::text(size_t offset, size_t width, const std::string& value)
{
    memset(bytes.data() + offset, 0, width);
    memcpy(bytes.data() + offset, value.data(), value.size() < width ? value.size() : width);
    return *this;
}

StartBody ping_start(uint32_t count, uint16_t interval_ms, uint16_t size, uint8_t pmtu_mode)
{
    StartBody body(TYPE_PING);
    body.host_address({1, 2, 0, 192}).le32(52, count).le16(56, interval_ms).le16(58, size).byte(60, pmtu_mode);
    return body;
}

StartBody traceroute_start(uint16_t max_hops, uint16_t probes, uint16_t wait_ms)
{
    StartBody body(TYPE_TRACEROUTE);
    body.host_address({1, 2, 0, 192}).le16(52, max_hops).le16(54, probes).le16(56, wait_ms);
    return body;
}

StartBody download_start(uint8_t type, const std::string& server, const std::string& path, const Login& login,
                         uint16_t repetitions, uint8_t connections)
{
    StartBody body(type);
    body.text(1, 80, server).text(81, 60, path).le16(141, repetitions).byte(143, connections);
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
    kit::Bytes body(251, 0);
    body[0] = uint8_t(words.size());
    for (size_t k = 0; k < words.size() && k < 10; ++k)
        memcpy(body.data() + 1 + 25 * k, words[k].data(), words[k].size() < 24 ? words[k].size() : 24);
    return body;
}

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

void PlayerTask::SetUp() { standins.set("vlc", "RECEIVED", root("/var/vlc.received")); }

std::string PlayerTask::received() { return kit::read_file(root("/var/vlc.received")); }

void PlayerTask::expect_watchdog_result_then_late_end()
{
    auto run = standins.wait_for_run("vlc");
    ASSERT_TRUE(run);
    pid_t supervisor = parent_of(run->pid);
    ASSERT_GT(supervisor, 1);
    kill(supervisor, SIGSTOP);
    send(MSG_TEST_STOP, {}, 0, 1);
    auto grace = timer_of_kind(5);
    ASSERT_TRUE(grace);
    slot0.expire(*grace);
    auto watchdog = timer_of_kind(6);
    ASSERT_TRUE(watchdog);
    slot0.expire(*watchdog);
    auto first = result(drv);
    kill(supervisor, SIGCONT);
    ASSERT_TRUE(first);
    EXPECT_EQ(head6(*first), (kit::Bytes{0, 6, 0, 0, 0, 0}));
    auto second = result(drv);
    ASSERT_TRUE(second);
    EXPECT_EQ(head6(*second), (kit::Bytes{0, 6, 1, 1, 0, 0}));
}

kit::Bytes head6(const kit::RawMsg& msg)
{
    return kit::Bytes(msg.body.begin(), msg.body.begin() + (msg.body.size() < 6 ? msg.body.size() : 6));
}

} // namespace tc
