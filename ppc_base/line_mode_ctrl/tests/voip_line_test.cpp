// The VoIP line as its peers see it: the controller's configuration (91),
// activation (92) and deactivation (128) through the queue, the voice
// driver scripts and asterisk as stand-ins (asterisk reads its files and
// registers as the board's build does), the real natprobe against a STUN
// responder of the test's own on a loopback address, slot 0 played so that
// a time-out is an expiry the test sends.
#include "lmc_fixture.h"

#include "board_build.h"
#include "byte_order.h"
#include "msg_types.h"
#include "named_rows.h"
#include "records/lmc_records.h"
#include "result_codes.h"
#include "voip/voip_line.h"

#include <arpa/inet.h>
#include <csignal>
#include <filesystem>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <functional>

using kit::Bytes;
using lmc_test::LineConfig;
using lmc_test::LineConfigExt;

namespace {

constexpr uint8_t DTMF_RFC2833 = 2;

// MSG_VOIP_LINE_CONFIG as the controller sends it (16-bit fields
// little-endian): G.711 u-law, a fixed jitter buffer of 60 ms.
Bytes voip_config(const std::string& user = "4930123@sip.example", const std::string& password = "pw123")
{
    kit::Body body(VOIP_CONFIG_LEN);
    body.text(VC_SIP_USER, VC_SIP_USER_LEN, user).text(VC_PASSWORD, VC_PASSWORD_LEN, password).byte(VC_ANSWER_MODE, 1);
    body.le16(VC_JB_FIXED, 60).le16(VC_JB_MIN, 20).le16(VC_JB_MAX, 200).le16(VC_JB_FOURTH, 7);
    return body.byte(VC_CODECS, 0).byte(VC_CODECS + 1, 1).bytes;
}

// MSG_VOIP_LINE_ACTIVATE as the controller sends it.
Bytes voip_activate(bool account, const std::string& stun_server = "")
{
    kit::Body body(VOIP_ACTIVATE_LEN);
    body.byte(VA_ACCOUNT, account).text(VA_REGISTRAR, VA_HOST_LEN, "registrar.example");
    body.text(VA_USER_AGENT, VA_USER_AGENT_LEN, "Korva 2").text(VA_REALM, VA_REALM_LEN, "sip.example");
    body.le16(VA_BIND_PORT, 5060).le16(VA_REGISTRAR_PORT, 5061);
    body.byte(VA_STUN_ON, !stun_server.empty()).text(VA_STUN_SERVER, VA_HOST_LEN, stun_server);
    return body.le16(VA_EXPIRY, 600).byte(VA_DTMF_MODE, DTMF_RFC2833).bytes;
}

LineConfig eth_static()
{
    LineConfig c(14, PROT_IP);
    c.address(CFG_LAN_ADDR, {192, 168, 1, 1}).address(CFG_LAN_MASK, {255, 255, 255, 0});
    return c;
}

// A STUN server (RFC 3489) of the test's own on a loopback address of this
// process's own, so that tests running side by side do not meet.
class StunResponder {
public:
    StunResponder() : fd_(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0))
    {
        unsigned pid = unsigned(getpid());
        address_ = "127." + std::to_string(1 + pid / 250 % 250) + "." + std::to_string(1 + pid % 250) + ".1";
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(3478);
        inet_pton(AF_INET, address_.c_str(), &sa.sin_addr);
        bound_ = bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
    }
    ~StunResponder() { close(fd_); }
    StunResponder(const StunResponder&) = delete;
    StunResponder& operator=(const StunResponder&) = delete;
    const std::string& address() const { return address_; }
    bool bound() const { return bound_; }

    // Waits for natprobe's Binding Request and answers with the bytes that
    // `answer` makes of it; false when no request came.
    bool answer(const std::function<Bytes(const Bytes& request)>& answer)
    {
        pollfd pfd{fd_, POLLIN, 0};
        if (poll(&pfd, 1, 5000) != 1)
            return false;
        Bytes request(2048);
        sockaddr_in from{};
        socklen_t len = sizeof from;
        ssize_t n = recvfrom(fd_, request.data(), request.size(), 0, reinterpret_cast<sockaddr*>(&from), &len);
        if (n < 20)
            return false;
        request.resize(size_t(n));
        Bytes reply = answer(request);
        if (!reply.empty())
            sendto(fd_, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
        return true;
    }

private:
    int fd_;
    bool bound_ = false;
    std::string address_;
};

// A Binding Response to the request, with MAPPED-ADDRESS when one is given.
Bytes binding_response(const Bytes& request, std::optional<kit::Ipv4> mapped)
{
    Bytes reply(20, 0);
    put_be16(reply.data(), 0x0101);
    memcpy(reply.data() + 4, request.data() + 4, 16);
    if (mapped) {
        Bytes attribute = {0x00, 0x01, 0x00, 0x08, 0x00, 0x01, 0x1f, 0x90};
        attribute.insert(attribute.end(), mapped->begin(), mapped->end());
        reply.insert(reply.end(), attribute.begin(), attribute.end());
    }
    put_be16(reply.data() + 2, uint16_t(reply.size() - 20));
    return reply;
}

// True once the process has its handler for the signal (a stand-in's wait).
bool catches(pid_t pid, int sig)
{
    return kit::eventually([&] { return kit::catches(pid, sig); }, 5000);
}

std::vector<std::string> programs_run(const kit::Standins& standins)
{
    std::vector<std::string> names;
    for (const kit::StandinRun& run : standins.runs_in_start_order())
        names.push_back(kit::joined(run.argv));
    return names;
}

bool ran(const kit::Standins& standins, const std::string& program)
{
    for (const kit::StandinRun& run : standins.runs())
        if (!run.argv.empty() && run.argv[0] == program)
            return true;
    return false;
}

class VoipLine : public lmc_test::LineModeTask {
protected:
    void SetUp() override { std::filesystem::create_directories(root("/etc/asterisk")); }

    void activate(bool account, const std::string& stun_server = "", const Bytes& config = voip_config())
    {
        send(MSG_VOIP_LINE_CONFIG, config, 0);
        send(MSG_VOIP_LINE_ACTIVATE, voip_activate(account, stun_server), 0);
    }

    void bring_up(bool account)
    {
        activate(account);
        ASSERT_TRUE(drv.wait_for(MSG_VOIP_LINE_UP)) << task->err();
    }

    // The VoIP line's report to the controller, tCtrl {1, 0, 8}.
    std::optional<Bytes> voip_status()
    {
        auto status = drv.wait_for(MSG_VOIP_LINE_STATUS);
        if (!status)
            return std::nullopt;
        EXPECT_EQ(Bytes(status->ctrl, status->ctrl + 3), (Bytes{1, 0, 8}));
        return status->body;
    }

    void expire_timer(uint16_t kind)
    {
        auto timer = timer_of_kind(kind);
        ASSERT_TRUE(timer) << "no VoIP timer of kind " << kind;
        slot0.expire(*timer);
    }

    kit::BoardProgramsInPath board_programs; // natprobe and msginject
};

struct BringUpCase : kit::NamedRow {
    bool account;
    const char* registration; // the asterisk stand-in's order
    std::vector<uint8_t> relayed_codes; // 173s that reach the controller
};

class VoipBringUp : public VoipLine, public testing::WithParamInterface<BringUpCase> {};

// The driver loads, asterisk's files are written before it starts, the
// line comes up after its ready message (and, with an account, after its
// registration too, whichever comes first), and the stop runs the other
// way: asterisk, then the driver; the report says the line was up.
TEST_P(VoipBringUp, UpAndDownAgain)
{
    const BringUpCase& c = GetParam();
    standins.set("asterisk", "REGISTRATION", c.registration);
    start();
    activate(c.account);

    auto copy = test.wait_for(MSG_VOIP_LINE_CONFIG);
    ASSERT_TRUE(copy);
    EXPECT_EQ(Bytes(copy->ctrl, copy->ctrl + 3), (Bytes{2, 0, 0}));
    Bytes expected = voip_config();
    for (uint16_t offset : {VC_JB_FIXED, VC_JB_MIN, VC_JB_MAX, VC_JB_FOURTH})
        put_be16(expected.data() + offset, get_le16(expected.data() + offset));
    EXPECT_EQ(copy->body, expected);

    for (uint8_t code : c.relayed_codes) {
        auto registration = drv.wait_for(MSG_VOIP_REGISTRATION);
        ASSERT_TRUE(registration) << task->err();
        EXPECT_EQ(registration->body[0], code);
    }
    auto up = drv.wait_for(MSG_VOIP_LINE_UP);
    ASSERT_TRUE(up) << task->err();
    EXPECT_EQ(up->body, Bytes(4, 0));
    auto beep = common.wait_for(MSG_BEEP_DEST);
    ASSERT_TRUE(beep);
    EXPECT_EQ(beep->body, (Bytes{1, EXT_VOIP_PROCESS}));
    EXPECT_EQ(programs_run(standins), (std::vector<std::string>{"ins.voip", "asterisk -c -X 0 -Y 8 -p"}));
    std::string sip = kit::read_file(root("/etc/asterisk/sip.conf"));
    EXPECT_EQ(sip.find("register => 4930123@sip.example:pw123@registrar.example:5061/4930123\n") !=
                  std::string::npos,
              c.account)
        << sip;

    send(MSG_VOIP_LINE_DEACTIVATE, {}, 0);
    auto beep_off = common.wait_for(MSG_BEEP_DEST);
    ASSERT_TRUE(beep_off);
    EXPECT_EQ(beep_off->body, (Bytes{0, EXT_VOIP_PROCESS}));
    // A registered line asks asterisk to unregister and end (95, 5 s),
    // and after its unregistration once more (95, 25 s); asterisk ends only
    // on the second.
    if (c.account) {
        ASSERT_TRUE(timer_of_kind(VT_LINE_STOP));
        ASSERT_TRUE(timer_of_kind(VT_DRIVER));
    }
    auto down = voip_status();
    ASSERT_TRUE(down) << task->err();
    EXPECT_EQ(*down, (Bytes{1, 0}));
    EXPECT_EQ(programs_run(standins).back(), "rm.voip");
    EXPECT_FALSE(kit::queue_ready(EXT_VOIP_PROCESS)) << "asterisk ended";
}

INSTANTIATE_TEST_SUITE_P(LineModeCtrl, VoipBringUp,
                         testing::Values(BringUpCase{"WithoutAccount", false, "after", {}},
                                         BringUpCase{"AccountReadyThenRegistered", true, "after", {4}},
                                         BringUpCase{"AccountRegisteredThenReady", true, "before", {4}}),
                         kit::RowName());

struct StunCase : kit::NamedRow {
    std::function<Bytes(const Bytes&)> answer;
    bool expire; // the STUN timer runs out
    uint8_t cause; // 0: the line comes up
    const char* externip; // the line in sip.conf, or nullptr for none
};

class VoipStun : public VoipLine, public testing::WithParamInterface<StunCase> {};

// The STUN lookup comes first; only a broken answer (natprobe's exit code
// 255) or the 8-s time-out end the line before the driver is loaded.
TEST_P(VoipStun, LookupBeforeTheDriver)
{
    const StunCase& c = GetParam();
    StunResponder server;
    ASSERT_TRUE(server.bound());
    start();
    activate(false, server.address());
    ASSERT_TRUE(server.answer(c.answer)) << "natprobe asked nothing";
    if (c.expire)
        expire_timer(VT_STUN);
    if (c.cause != 0) {
        auto status = voip_status();
        ASSERT_TRUE(status) << task->err();
        EXPECT_EQ(*status, (Bytes{0, c.cause}));
        EXPECT_FALSE(ran(standins, "ins.voip"));
        return;
    }
    ASSERT_TRUE(drv.wait_for(MSG_VOIP_LINE_UP)) << task->err();
    std::string sip = kit::read_file(root("/etc/asterisk/sip.conf"));
    if (c.externip)
        EXPECT_NE(sip.find(std::string(c.externip) + "\n"), std::string::npos) << sip;
    else
        EXPECT_EQ(sip.find("externip="), std::string::npos) << sip;
}

INSTANTIATE_TEST_SUITE_P(
    LineModeCtrl, VoipStun,
    testing::Values(
        StunCase{"MappedAddress",
                 [](const Bytes& request) { return binding_response(request, kit::Ipv4{203, 0, 113, 9}); },
                 false, 0, "externip=203.0.113.9"},
        StunCase{"AnswerWithoutAddress", [](const Bytes& request) { return binding_response(request, std::nullopt); },
                 false, 0, nullptr},
        StunCase{"BrokenAnswer", [](const Bytes&) { return Bytes{0x01, 0x01, 0x00}; }, false,
                 RESULT_STUN_SERVER_ERROR, nullptr},
        StunCase{"NoAnswerInTime", [](const Bytes&) { return Bytes(); }, true, RESULT_STUN_CLIENT_TIMEOUT, nullptr}),
    kit::RowName());

// The public address of an earlier activation is not the line's any more:
// a later lookup that brings none leaves sip.conf without one.
TEST_F(VoipLine, StunAddressOfAnEarlierActivationIsNotReused)
{
    StunResponder server;
    ASSERT_TRUE(server.bound());
    start();
    activate(false, server.address());
    ASSERT_TRUE(server.answer([](const Bytes& r) { return binding_response(r, kit::Ipv4{203, 0, 113, 9}); }));
    ASSERT_TRUE(drv.wait_for(MSG_VOIP_LINE_UP)) << task->err();
    send(MSG_VOIP_LINE_DEACTIVATE, {}, 0);
    ASSERT_TRUE(voip_status());
    send(MSG_VOIP_LINE_ACTIVATE, voip_activate(false, server.address()), 0);
    ASSERT_TRUE(server.answer([](const Bytes& r) { return binding_response(r, std::nullopt); }));
    ASSERT_TRUE(drv.wait_for(MSG_VOIP_LINE_UP)) << task->err();
    std::string sip = kit::read_file(root("/etc/asterisk/sip.conf"));
    EXPECT_EQ(sip.find("externip="), std::string::npos) << sip;
}

struct FailureCase : kit::NamedRow {
    bool account;
    std::vector<std::pair<std::string, std::pair<std::string, std::string>>> settings; // program, key, value
    uint16_t expired_kind; // 0: no time-out
    uint8_t cause;
    bool driver_unloaded;
};

class VoipFailure : public VoipLine, public testing::WithParamInterface<FailureCase> {};

// Each failure of the bring-up reaches the controller as its cause, with
// the driver unloaded again where it was loaded.
TEST_P(VoipFailure, ReportsItsCause)
{
    const FailureCase& c = GetParam();
    for (const auto& s : c.settings)
        standins.set(s.first, s.second.first, s.second.second);
    start();
    activate(c.account);
    if (c.expired_kind != 0)
        expire_timer(c.expired_kind);
    auto status = voip_status();
    ASSERT_TRUE(status) << task->err();
    EXPECT_EQ(*status, (Bytes{0, c.cause}));
    EXPECT_EQ(ran(standins, "rm.voip"), c.driver_unloaded);
}

INSTANTIATE_TEST_SUITE_P(
    LineModeCtrl, VoipFailure,
    testing::Values(
        FailureCase{"DriverLoadFails", false, {{"ins.voip", {"EXIT", "1"}}}, 0, RESULT_INS_VINETIC_START_ERROR, false},
        FailureCase{"DriverLoadTimesOut", false, {{"ins.voip", {"WAIT", "signal"}}}, VT_DRIVER,
                    RESULT_INS_VINETIC_TIMEOUT, false},
        FailureCase{"AsteriskEndsWhileStarting", false, {{"asterisk", {"RUN", "none"}}}, 0, RESULT_PROGRAM_NOT_STARTED,
                    true},
        FailureCase{"NoReadyWithoutAccount",
                    false,
                    {{"asterisk", {"RUN", "none"}}, {"asterisk", {"WAIT", "signal"}}},
                    VT_REGISTRATION,
                    RESULT_VOIP_LINE_TIMEOUT,
                    true},
        FailureCase{"RegistrationRefused", true, {{"asterisk", {"REGISTRATION", "refused"}}}, 0,
                    RESULT_VOIP_REGISTER_TIMEOUT, true},
        FailureCase{"NoRegistrationInTime", true, {{"asterisk", {"REGISTRATION", "never"}}}, VT_REGISTRATION,
                    RESULT_VOIP_REGISTER_TIMEOUT, true},
        FailureCase{"DriverUnloadFails", true, {{"asterisk", {"REGISTRATION", "refused"}}, {"rm.voip", {"EXIT", "2"}}},
                    0, RESULT_RM_VINETIC_START_ERROR, true}),
    kit::RowName());

struct TeardownCase : kit::NamedRow {
    const char* registration; // "never": the VoIP line is still starting
    const char* rm_voip_exit;
    Bytes voip_report; // the teardown has cleared the active flag
};

class VoipTeardown : public VoipLine, public testing::WithParamInterface<TeardownCase> {};

// A line-mode teardown stops the line mode's tests 0 to 7 first, then the
// VoIP line (asterisk, the driver), and only then the line mode itself;
// a VoIP line whose driver does not unload does not hold the line mode up.
TEST_P(VoipTeardown, VoipLineStopsFirst)
{
    const TeardownCase& c = GetParam();
    standins.set("asterisk", "REGISTRATION", c.registration);
    standins.set("rm.voip", "EXIT", c.rm_voip_exit);
    start();
    send(MSG_LINE_CONFIG, eth_static().bytes, 0);
    send(MSG_LINE_CONFIG_EXT, LineConfigExt().bytes, 0);
    ASSERT_TRUE(drv.wait_for(MSG_LINE_UP)) << task->err();
    activate(true);
    if (std::string(c.registration) != "never")
        ASSERT_TRUE(drv.wait_for(MSG_VOIP_LINE_UP)) << task->err();
    else
        ASSERT_TRUE(standins.wait_for_run("asterisk"));
    size_t before = programs_run(standins).size();

    send(MSG_LINE_DEACTIVATE, {}, 0);
    for (uint8_t test_id = 0; test_id < 8; ++test_id) {
        auto stop = test.wait_for(MSG_TEST_STOP);
        ASSERT_TRUE(stop);
        EXPECT_EQ(Bytes(stop->ctrl, stop->ctrl + 3), (Bytes{2, 0, test_id}));
        EXPECT_EQ(stop->body, Bytes(4, 0));
    }
    auto voip_down = voip_status();
    ASSERT_TRUE(voip_down) << task->err();
    EXPECT_EQ(*voip_down, c.voip_report);
    auto line_down = line_status(drv);
    ASSERT_TRUE(line_down) << "the line mode ends after its VoIP line\n" << task->err();
    EXPECT_EQ(line_down->body[0], 1);
    EXPECT_EQ(line_down->body[1], 0);
    std::vector<std::string> after = programs_run(standins);
    after.erase(after.begin(), after.begin() + long(before));
    ASSERT_GE(after.size(), 2u);
    EXPECT_EQ(after[0], "rm.voip");
    EXPECT_EQ(after.back(), "clear_dev_stat");
}

INSTANTIATE_TEST_SUITE_P(
    LineModeCtrl, VoipTeardown,
    testing::Values(TeardownCase{"VoipLineUp", "after", "0", {0, 0}},
                    TeardownCase{"VoipLineStarting", "never", "0", {0, 0}},
                    TeardownCase{"DriverDoesNotUnload", "after", "1", {0, RESULT_RM_VINETIC_START_ERROR}}),
    kit::RowName());

// A line-mode teardown that comes while the VoIP line's own stop unloads
// the driver waits for that unload: one rm.voip, then the line mode.
TEST_F(VoipLine, LineTeardownDuringTheDriverUnload)
{
    standins.set("rm.voip", "WAIT", "signal");
    start();
    send(MSG_LINE_CONFIG, eth_static().bytes, 0);
    send(MSG_LINE_CONFIG_EXT, LineConfigExt().bytes, 0);
    ASSERT_TRUE(drv.wait_for(MSG_LINE_UP)) << task->err();
    bring_up(false);
    send(MSG_VOIP_LINE_DEACTIVATE, {}, 0);
    auto unload = standins.wait_for_run("rm.voip");
    ASSERT_TRUE(unload);
    send(MSG_LINE_DEACTIVATE, {}, 0);
    ASSERT_TRUE(test.wait_for(MSG_TEST_STOP));
    EXPECT_FALSE(drv.wait_for(MSG_VOIP_LINE_STATUS, 300)) << "nothing ends before the driver is unloaded";
    ASSERT_TRUE(catches(unload->pid, SIGUSR1));
    kill(unload->pid, SIGUSR1);
    auto voip_down = voip_status();
    ASSERT_TRUE(voip_down) << task->err();
    ASSERT_TRUE(line_status(drv)) << task->err();
    int unloads = 0;
    for (const kit::StandinRun& run : standins.runs())
        unloads += run.argv[0] == "rm.voip";
    EXPECT_EQ(unloads, 1);
}

// The test plays asterisk's queue itself: what the controller and test_ctrl
// send while the line is up reaches asterisk as the voice program expects
// it, and asterisk's reports reach the controller with the record's tCtrl.
class VoipRelay : public VoipLine {
protected:
    void SetUp() override
    {
        VoipLine::SetUp();
        standins.set("asterisk", "RUN", "none");
        standins.set("asterisk", "WAIT", "signal");
        start();
        activate(false);
        ASSERT_TRUE(standins.wait_for_run("asterisk"));
        kit::send_to_slot(LINE_MODE_CTRL, MSG_VOIP_REGISTERED, Bytes(8, 0), 4, 0, 8);
        ASSERT_TRUE(drv.wait_for(MSG_VOIP_LINE_UP)) << task->err();
    }

    kit::SlotQueue voice{EXT_VOIP_PROCESS};
};

TEST_F(VoipRelay, ControllerMessagesReachAsterisk)
{
    send(MSG_VOIP_CALL_RELAY, {7, 9, 3}, 0, 4, 8);
    auto relay = voice.read();
    ASSERT_TRUE(relay);
    EXPECT_EQ(relay->type, MSG_VOIP_CALL_RELAY);
    EXPECT_EQ(relay->body, (Bytes{7, DTMF_RFC2833, 3})) << "byte 1 is the line's DTMF mode";
    EXPECT_EQ(Bytes(relay->ctrl, relay->ctrl + 3), (Bytes{1, 0, 8}));

    send(MSG_VOIP_RELAY_A, {5, 6}, 0, 4, 8);
    auto relay_a = voice.read();
    ASSERT_TRUE(relay_a);
    EXPECT_EQ(relay_a->type, MSG_VOIP_RELAY_A);
    EXPECT_EQ(relay_a->body, (Bytes{5, 6}));
    auto copy = test.wait_for(MSG_VOIP_RELAY_A);
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->body, (Bytes{5, 6}));
}

TEST_F(VoipRelay, AsteriskReportsReachTheController)
{
    // One longer than a frame to the controller would end drv_comm: dropped.
    kit::send_to_slot(LINE_MODE_CTRL, MSG_VOIP_STATUS, Bytes(320, 7), 4, 0, 8);
    kit::send_to_slot(LINE_MODE_CTRL, MSG_VOIP_STATUS, {1, 2, 3}, 4, 0, 8);
    auto status = drv.wait_for(MSG_VOIP_STATUS);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->body, (Bytes{2, 1, 3}));
    EXPECT_EQ(Bytes(status->ctrl, status->ctrl + 3), (Bytes{1, 0, 8}));
    kit::send_to_slot(LINE_MODE_CTRL, MSG_VOIP_EVENT, {1, 2, 3}, 4, 0, 8);
    auto event = drv.wait_for(MSG_VOIP_EVENT);
    ASSERT_TRUE(event);
    EXPECT_EQ(event->body, (Bytes{1, 2, 3}));
    EXPECT_EQ(Bytes(event->ctrl, event->ctrl + 3), (Bytes{1, 0, 8}));
}

// test_ctrl's dial target becomes extension 111 of the dial plan; a target
// that would add an application or a line is not written, and the call
// test gets its message back without an extension.
TEST_F(VoipRelay, DialPlanForACallTest)
{
    kit::send_to_slot(LINE_MODE_CTRL, MSG_VOIP_DIAL, kit::Body(50).text(0, 50, "4711").bytes, 4, 0, 5);
    auto updated = voice.read();
    ASSERT_TRUE(updated);
    EXPECT_EQ(updated->type, MSG_VOIP_DIALPLAN_UPDATED);
    EXPECT_EQ(updated->body, Bytes(4, 0));
    auto back = test.wait_for(MSG_VOIP_DIAL);
    ASSERT_TRUE(back);
    EXPECT_EQ(Bytes(back->body.begin(), back->body.begin() + 4), (Bytes{'1', '1', '1', 0}));
    EXPECT_EQ(Bytes(back->ctrl, back->ctrl + 3), (Bytes{4, 0, 5}));
    const std::string plan = "[local]\nexten => 111,1,Dial(SIP/4711)\nexten => 111,2,Hangup\n";
    EXPECT_EQ(kit::read_file(root("/etc/asterisk/user_dial.conf")), plan);

    kit::send_to_slot(LINE_MODE_CTRL, MSG_VOIP_DIAL, kit::Body(50).text(0, 50, "1,1,System(reboot)").bytes, 4, 0, 5);
    auto refused = test.wait_for(MSG_VOIP_DIAL);
    ASSERT_TRUE(refused);
    EXPECT_EQ(Bytes(refused->body.begin(), refused->body.begin() + 4), Bytes(4, 0));
    EXPECT_TRUE(voice.quiet(100)) << "no reload of an unchanged dial plan";
    EXPECT_EQ(kit::read_file(root("/etc/asterisk/user_dial.conf")), plan);
}

// The test plays a registered asterisk: ready and registered, then silent
// where the board's build would unregister and end.
class VoipRegisteredPlayed : public VoipLine {
protected:
    void SetUp() override
    {
        VoipLine::SetUp();
        standins.set("asterisk", "RUN", "none");
        standins.set("asterisk", "WAIT", "signal");
        start();
        activate(true);
        asterisk = standins.wait_for_run("asterisk");
        ASSERT_TRUE(asterisk);
        kit::send_to_slot(LINE_MODE_CTRL, MSG_VOIP_REGISTERED, Bytes(8, 0), 4, 0, 8);
        kit::send_to_slot(LINE_MODE_CTRL, MSG_VOIP_REGISTRATION, Bytes{4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
                          4, 0, 8);
        ASSERT_TRUE(drv.wait_for(MSG_VOIP_LINE_UP)) << task->err();
    }

    // Ends the stand-in's wait: it ends with exit code 0, as asterisk would.
    void asterisk_ends()
    {
        ASSERT_TRUE(catches(asterisk->pid, SIGUSR1));
        kill(asterisk->pid, SIGUSR1);
    }

    kit::SlotQueue voice{EXT_VOIP_PROCESS};
    std::optional<kit::StandinRun> asterisk;
};

// The stop asks asterisk to unregister and end (95) and gives it 5 s; then
// once more with 25 s; after that the VoIP line and its line mode end with
// cause 4, asterisk killed and its supervisor reaped before the reports. A
// new activation is taken.
TEST_F(VoipRegisteredPlayed, StopThatAsteriskDoesNotFollow)
{
    pid_t supervisor = lmc_test::parent_of(asterisk->pid);
    ASSERT_GT(supervisor, 1);
    send(MSG_VOIP_LINE_DEACTIVATE, {}, 0);
    auto stop = voice.wait_for(MSG_VOIP_LINE_STOP);
    ASSERT_TRUE(stop);
    EXPECT_EQ(stop->body, Bytes(4, 0));
    EXPECT_EQ(Bytes(stop->ctrl, stop->ctrl + 3), (Bytes{1, 0, 8}));
    expire_timer(VT_LINE_STOP);
    ASSERT_TRUE(voice.wait_for(MSG_VOIP_LINE_STOP)) << "the stop is asked once more";
    expire_timer(VT_DRIVER);
    auto status = voip_status();
    ASSERT_TRUE(status) << task->err();
    EXPECT_EQ(*status, (Bytes{0, RESULT_PROGRAM_NOT_STARTED}));
    EXPECT_EQ(lmc_test::parent_of(asterisk->pid), -1) << "asterisk outlived its VoIP line";
    EXPECT_EQ(lmc_test::parent_of(supervisor), -1) << "its supervisor outlived its VoIP line";
    auto line_end = line_status(drv);
    ASSERT_TRUE(line_end);
    EXPECT_EQ(line_end->body[10], 1) << "stop time-out";
    EXPECT_FALSE(ran(standins, "rm.voip"));

    send(MSG_VOIP_LINE_ACTIVATE, voip_activate(false), 0);
    ASSERT_TRUE(kit::eventually(
        [&] {
            int loads = 0;
            for (const kit::StandinRun& run : standins.runs())
                loads += run.argv[0] == "ins.voip";
            return loads == 2;
        },
        5000))
        << task->err();
}

// A registration lost while the line is up takes the line down with cause
// 75: asterisk is asked to unregister and end, then the driver unloads.
TEST_F(VoipRegisteredPlayed, RegistrationLostWhileUp)
{
    kit::send_to_slot(LINE_MODE_CTRL, MSG_VOIP_REGISTRATION, Bytes(14, 0), 4, 0, 8);
    auto relayed = drv.wait_for(MSG_VOIP_REGISTRATION);
    ASSERT_TRUE(relayed);
    EXPECT_EQ(relayed->body, Bytes(14, 0));
    ASSERT_TRUE(voice.wait_for(MSG_VOIP_LINE_STOP));
    kit::send_to_slot(LINE_MODE_CTRL, MSG_VOIP_REGISTRATION, Bytes{1, 5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 4, 0,
                      8);
    ASSERT_TRUE(voice.wait_for(MSG_VOIP_LINE_STOP)) << "unregistered: the stop once more";
    asterisk_ends();
    auto status = voip_status();
    ASSERT_TRUE(status) << task->err();
    EXPECT_EQ(*status, (Bytes{0, RESULT_VOIP_REGISTER_TIMEOUT}));
    EXPECT_TRUE(ran(standins, "rm.voip"));
}

// A second activation of a line that is up starts nothing over its running
// voice program; the line stays up and stops once.
TEST_F(VoipLine, NoSecondBringUpOverARunningLine)
{
    start();
    bring_up(true);
    std::vector<std::string> runs = programs_run(standins);
    send(MSG_VOIP_LINE_ACTIVATE, voip_activate(true), 0);
    EXPECT_TRUE(drv.quiet(300));
    EXPECT_EQ(programs_run(standins), runs);
    send(MSG_VOIP_LINE_DEACTIVATE, {}, 0);
    auto down = voip_status();
    ASSERT_TRUE(down);
    EXPECT_EQ(*down, (Bytes{1, 0}));
}

// The controller's VoIP messages for a record that does not exist are
// answered with cause 41 to that id.
TEST_F(VoipLine, LineModeIdOutOfRange)
{
    start();
    for (uint16_t type : {MSG_VOIP_LINE_CONFIG, MSG_VOIP_LINE_ACTIVATE, MSG_VOIP_LINE_DEACTIVATE}) {
        send(type, type == MSG_VOIP_LINE_CONFIG ? voip_config() : voip_activate(false), 2);
        auto status = drv.wait_for(MSG_VOIP_LINE_STATUS);
        ASSERT_TRUE(status) << type;
        EXPECT_EQ(status->body, (Bytes{0, RESULT_LINE_MODE_ID_ERROR}));
        EXPECT_EQ(Bytes(status->ctrl, status->ctrl + 3), (Bytes{1, 2, 8}));
    }
    EXPECT_TRUE(test.quiet(100));
}

// A text that would add a line or an option to asterisk's files refuses
// the activation before anything runs or is written.
TEST_F(VoipLine, HostileTextRefusesTheActivation)
{
    start();
    activate(true, "", voip_config("4930123\n[general]\nregister => a:b@c"));
    auto status = voip_status();
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, (Bytes{0, RESULT_WRONG_PROTOCOL}));
    EXPECT_TRUE(programs_run(standins).empty());
    EXPECT_FALSE(std::filesystem::exists(root("/etc/asterisk/sip.conf")));
}

// The operator's commands: LC-voip-line-activate configures the line with
// the canned configuration (test_ctrl gets its copy); LC-voip-line-deactivate
// stops a running line.
TEST_F(VoipLine, TextCommands)
{
    start();
    inject({"LC-voip-line-activate", "0"});
    auto copy = test.wait_for(MSG_VOIP_LINE_CONFIG);
    ASSERT_TRUE(copy) << task->err();
    EXPECT_EQ(Bytes(copy->ctrl, copy->ctrl + 3), (Bytes{2, 0, 0}));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(copy->body.data() + VC_SIP_USER)), "korva");
    EXPECT_EQ(get_be16(copy->body.data() + VC_JB_FIXED), 60);
    EXPECT_EQ(Bytes(copy->body.begin() + VC_CODECS, copy->body.begin() + VC_CODECS + 2), (Bytes{0, 1}));

    send(MSG_VOIP_LINE_ACTIVATE, voip_activate(false), 0);
    ASSERT_TRUE(drv.wait_for(MSG_VOIP_LINE_UP)) << task->err();
    inject({"LC-voip-line-deactivate", "0"});
    auto down = voip_status();
    ASSERT_TRUE(down) << task->err();
    EXPECT_EQ(*down, (Bytes{1, 0}));
    EXPECT_EQ(programs_run(standins).back(), "rm.voip");
}

} // namespace
