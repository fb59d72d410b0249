/*
 * Builds start message bodies for test_ctrl and runs the task in a forked child for the tests. A
 * test calls start(), which returns once the task's queue is ready, then sends bodies and reads
 * back timer requests and results. TearDown() kills the child's whole process group and reaps it.
 */
#include "test_ctrl_fixture.h"

#include "byte_order.h"
#include "messages.h"
#include "msg_types.h"
#include "test_ctrl.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tc {

StartBody& StartBody::host_address(std::array<uint8_t, 4> last_octet_first)
{
    bytes[1] = 0;
    memcpy(bytes.data() + 2, last_octet_first.data(), 4);
    return *this;
}

StartBody& StartBody::host_text(const std::string& text)
{
    // Form 1 marks a text host. The 50-byte field is zero-filled first, so shorter text ends in
    // zeros; text of 50 bytes or more fills it with no terminator.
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

uint32_t timer_user_id(uint16_t kind, uint8_t line_mode_id, uint8_t test_id)
{
    // Kind 3, line mode 1 and test 4 give 0x00030104; timer_of_kind() gets the kind back by
    // shifting right 16.
    return uint32_t(kind) << 16 | uint32_t(line_mode_id) << 8 | test_id;
}

void TestCtrlTask::start()
{
    // Supervisors and programs left behind by the task come to the test
    // process when their parents end, and are reaped here, not by init.
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    std::string err_path = root("/var/test_ctrl.err");
    task = fork_process();
    ASSERT_GE(task, 0);
    if (task == 0) {
        // Its own process group, so that the test can end the task with
        // every supervisor and program it left behind.
        setpgid(0, 0);
        if (freopen(err_path.c_str(), "w", stderr) == nullptr)
            end_process(2);
        init_messages_np();
        OwnProcessId = TEST_CTRL;
        create_rcv_msg_queue_np(TEST_CTRL);
        signal(SIGPIPE, SIG_IGN);
        end_process(test_ctrl());
    }
    // Set in parent and child alike, so the group exists whichever runs first.
    setpgid(task, task);
    ASSERT_TRUE(kit::eventually([] { return kit::queue_ready(TEST_CTRL); }, 5000));
}

void TestCtrlTask::TearDown()
{
    // Without a child, kill(-task) would hit the wrong target: 0 means the caller's own group, and
    // -1 becomes process 1.
    if (task <= 0)
        return;
    // With WNOHANG, 0 means the child is still running; anything else fails the test and prints
    // its stderr.
    EXPECT_EQ(waitpid(task, nullptr, WNOHANG), 0) << "test_ctrl ended:\n" << kit::read_file(root("/var/test_ctrl.err"));
    kill(-task, SIGKILL);
    while (waitpid(-task, nullptr, 0) > 0 || errno == EINTR) {
    }
}

void TestCtrlTask::send(uint16_t type, const kit::Bytes& body, uint8_t line_mode_id, uint8_t test_id)
{
    kit::send_to_slot(TEST_CTRL, type, body, 2, line_mode_id, test_id);
}

std::optional<kit::TimerRequest> TestCtrlTask::timer_of_kind(uint16_t kind, int timeout_ms)
{
    // One deadline covers all rounds, so requests of other kinds, which are consumed and dropped,
    // don't extend the wait.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                           .count());
        std::optional<kit::TimerRequest> request = slot0.next_start(left > 0 ? left : 0);
        if (!request || request->user_id() >> 16 == kind)
            return request;
    }
}

std::optional<kit::RawMsg> TestCtrlTask::result(kit::SlotQueue& queue, int timeout_ms)
{
    return queue.wait_for(MSG_TEST_RESULT, timeout_ms);
}

pid_t TestCtrlTask::parent_of(pid_t pid)
{
    std::string stat = kit::read_file("/proc/" + std::to_string(pid) + "/stat");
    // The command name may itself hold spaces or parentheses, so parsing starts after the last
    // one: "42 (a) b) S 7" gives parent 7.
    size_t close = stat.rfind(')');
    char state;
    int ppid = -1;
    if (close == std::string::npos || sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) != 2)
        return -1;
    return ppid;
}

kit::Bytes head6(const kit::RawMsg& msg)
{
    return kit::Bytes(msg.body.begin(), msg.body.begin() + (msg.body.size() < 6 ? msg.body.size() : 6));
}

} // namespace tc
