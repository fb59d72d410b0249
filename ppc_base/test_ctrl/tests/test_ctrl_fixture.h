// test_ctrl started the way slot 0 starts it (kit::TaskChild) under a
// private board root: the test plays slot 0 (timers), drv_comm (the
// controller's side) and common_ctrl through their queues, and the outside
// programs are the stand-ins.
#pragma once

#include "board_kit.h"
#include "body_builder.h"
#include "processes.h"
#include "standin_kit.h"
#include "system_run.h"
#include "task_child.h"
#include "test_ctrl_timer.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <memory>
#include <source_location>
#include <string>
#include <vector>
#include <sys/types.h>

namespace tc {

constexpr uint8_t TYPE_PING = 2;
constexpr uint8_t TYPE_TRACEROUTE = 3;
constexpr uint8_t TYPE_DOWNLOAD_4 = 4;
constexpr uint8_t TYPE_HOLD = 7;
constexpr uint8_t TYPE_DOWNLOAD_8 = 8;
constexpr uint8_t TYPE_FTP_SERVER = 9;
constexpr uint8_t TYPE_HTTP_DOWNLOAD = 13;
constexpr uint8_t TYPE_FTP_UPLOAD = 14;
constexpr uint8_t TYPE_FTP_DOWNLOAD = 15;

// Body of a start message (9 or 129): the type and 216 parameter bytes.
struct StartBody : kit::BodyBuilder<StartBody> {
    explicit StartBody(uint8_t type) : BodyBuilder(217) { byte(0, type); }
    StartBody& host_address(kit::Ipv4 dotted);
    StartBody& host_text(const std::string& text); // at most 50 bytes, unterminated at 50
};

StartBody ping_start(uint32_t count, uint16_t interval_ms, uint16_t size, uint8_t pmtu_mode);
StartBody traceroute_start(uint16_t max_hops, uint16_t probes, uint16_t wait_ms);

struct Login {
    std::string user;
    std::string password;
};
// A download (types 4, 8, 13, 15) and an upload (type 14) as the controller
// sends them.
StartBody download_start(uint8_t type, const std::string& server, const std::string& path, const Login& login = {},
                         uint16_t repetitions = 1, uint8_t connections = 1);
StartBody upload_start(const std::string& server, const std::string& file, uint32_t size, const Login& login = {},
                       uint16_t repetitions = 1);

uint32_t timer_user_id(uint16_t kind, uint8_t line_mode_id, uint8_t test_id);

// Body of a text command (41) as msginject builds it.
kit::Bytes text_command(const std::vector<std::string>& words);

class TestCtrlTask : public testing::Test {
protected:
    void start();
    void TearDown() override;

    void send(uint16_t type, const kit::Bytes& body, uint8_t line_mode_id, uint8_t test_id);
    // The next timer request of that kind; earlier requests are skipped.
    std::optional<kit::TimerRequest> timer_of_kind(uint16_t kind, int timeout_ms = 5000)
    {
        return slot0.next_start_of_kind(kind, timeout_ms);
    }
    // The result message 11 next in a queue (other types skipped).
    std::optional<kit::RawMsg> result(kit::SlotQueue& queue, int timeout_ms = 5000);
    // The next result to the controller, its first six bytes (head6) as
    // given; a failure at the caller's line, with `why`, when they differ or
    // no result comes.
    std::optional<kit::RawMsg> expect_result(const kit::Bytes& head, const char* why = "",
                                             std::source_location where = std::source_location::current());
    pid_t parent_of(pid_t pid) { return kit::parent_of(pid); }

    kit::BoardRoot root;
    kit::Slot0Player slot0;
    kit::SlotQueue drv{DRV_COMM};
    kit::SlotQueue common{COMMON_CTRL};
    kit::Standins standins{root("/var/standin.log")};
    std::unique_ptr<kit::TaskChild> task;
};

// The IP-TV tests: the player's stand-in owns slot 10 and writes every
// message it gets to a file, one "TYPE T0.T1.T2 HEX" line each.
class PlayerTask : public TestCtrlTask {
protected:
    void SetUp() override;
    std::string received();
    // Stops the test while the supervisor of the running player is held, so
    // that the player's end after its SIGKILL is not reported: the watchdog
    // gives the result with program ended 0, and the late end, once the
    // supervisor goes on, the second result.
    void expect_watchdog_result_then_late_end();
};

// A result body's first six bytes: ok, code, program ended, exit info valid,
// exited with code, exit code.
kit::Bytes head6(const kit::RawMsg& msg);

} // namespace tc
