// VoIP call and wait tests: the test plays line_mode_ctrl (slot 5) and the
// voice program (slot 9) through their queues; the jitter-buffer emulator is
// the real korva_ethmon where it runs, and the test's own 198s elsewhere, so
// that the figures are known to the byte.
#include "test_ctrl_fixture.h"

#include "board_build.h"
#include "byte_order.h"
#include "emodel.h"
#include "msg_types.h"
#include "named_rows.h"

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <unistd.h>

using kit::Bytes;
using tc::StartBody;

namespace {

constexpr uint8_t TYPE_VOIP_CALL = 11;
constexpr uint8_t TYPE_VOIP_WAIT = 12;

StartBody call_start(const std::string& target, bool with_emulator)
{
    StartBody body(TYPE_VOIP_CALL);
    body.text(1, 50, target).byte(51, with_emulator ? 1 : 0);
    return body;
}

// 198 as korva_ethmon builds it.
struct Interval {
    uint32_t lost = 0;
    uint32_t overall = 0;
    uint16_t packets = 0;
    uint32_t jitter = 0;
    uint16_t last_seq = 0;
    uint16_t mean_delay = 40;
};

Bytes interval_body(const Interval& i)
{
    Bytes b(34, 0);
    put_be32(b.data() + 12, i.lost);
    put_be32(b.data() + 16, i.overall);
    put_be32(b.data() + 20, i.packets ? i.lost * 100 / (i.lost + i.packets) : 0);
    put_be16(b.data() + 24, i.packets);
    put_be32(b.data() + 26, i.jitter);
    put_be16(b.data() + 30, i.last_seq);
    put_be16(b.data() + 32, i.mean_delay);
    return b;
}

// 136 as the voice program sends it.
Bytes summary_body(uint8_t codec, uint32_t packets, uint32_t value_2, uint32_t value_3)
{
    Bytes b(41, 0);
    b[2] = codec;
    put_be32(b.data() + 9, packets);
    put_be32(b.data() + 13, value_2);
    put_be32(b.data() + 37, value_3);
    return b;
}

// 197: statistic X, Y, round trip; the u32 at 18 passes through.
Bytes rtp_body(uint16_t x, uint16_t y, uint16_t round_trip)
{
    Bytes b(28, 0);
    put_be16(b.data(), x);
    put_be16(b.data() + 2, y);
    put_be16(b.data() + 4, round_trip);
    put_be32(b.data() + 18, 0x01020304);
    return b;
}

// The E-model's R and MOS x 10 for the inputs the call's figures give.
struct Quality {
    uint8_t r;
    uint8_t mos10;
};

Quality rated(uint8_t codec, uint16_t round_trip, uint16_t jitter_buffer, float ppl)
{
    set_default_values();
    emodel_set_codec(codec);
    emodel_set_delay(round_trip, jitter_buffer);
    emodel_set_ppl(ppl > 20 ? 20 : ppl);
    float r = compute_r();
    if (r < 0)
        r = 0;
    return {uint8_t(r), uint8_t(compute_mos(r) * 10)};
}

// The task's nice value (field 19 of its stat line).
int nice_of(pid_t pid)
{
    std::string stat = kit::read_file("/proc/" + std::to_string(pid) + "/stat");
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string field;
    for (int k = 3; k <= 19 && fields >> field; ++k) {
    }
    return std::stoi(field);
}

class VoipBase : public tc::TestCtrlTask {
protected:
    void SetUp() override
    {
        // korva_ethmon is the system's own program: build/bin after the stand-ins.
        const char* path = getenv("PATH");
        saved_path = path ? path : "";
        standin_dir = saved_path.substr(0, saved_path.find(':'));
        std::string bin = kit::board_command("korva_ethmon").back();
        setenv("PATH", (saved_path + ":" + bin.substr(0, bin.rfind('/'))).c_str(), 1);
    }
    void TearDown() override
    {
        tc::TestCtrlTask::TearDown();
        setenv("PATH", saved_path.c_str(), 1);
    }

    // The VoIP line's settings as line_mode_ctrl passes them: fixed delay
    // 60 ms, adaptive 40 to 120 around 80.
    void line_config(uint8_t mode)
    {
        Bytes body(132, 0);
        const uint16_t values[] = {60, 40, 120, 80};
        for (int i = 0; i < 4; ++i)
            put_be16(body.data() + 123 + 2 * i, values[i]);
        body[131] = mode;
        kit::send_to_slot(TEST_CTRL, MSG_VOIP_LINE_CONFIG, body, 5, 0, 8);
    }

    void from_voice(uint16_t type, const Bytes& body, uint8_t test_id) { send(type, body, 0, test_id); }

    void call_active(uint8_t test_id)
    {
        from_voice(MSG_VOIP_CALL_ACTIVE, {1, 2, 3, 4}, test_id);
        auto shown = drv.read();
        ASSERT_TRUE(shown);
        EXPECT_EQ(shown->type, MSG_VOIP_CALL_ACTIVE);
        EXPECT_EQ(shown->body, (Bytes{1, 2, 3, 4}));
    }

    std::string saved_path;
    std::string standin_dir;
    kit::SlotQueue lmc{LINE_MODE_CTRL};
};

class VoipTest : public VoipBase {
protected:
    // Start, dial plan and dial, up to the call state.
    void dial(uint8_t test_id, bool with_emulator)
    {
        send(MSG_TEST_START, call_start("4711", with_emulator).bytes, 0, test_id);
        auto to_line = lmc.read();
        ASSERT_TRUE(to_line);
        ASSERT_EQ(to_line->type, MSG_VOIP_DIAL);
        EXPECT_EQ(Bytes(to_line->ctrl, to_line->ctrl + 3), (Bytes{4, 0, test_id}));
        Bytes target(50, 0);
        memcpy(target.data(), "4711", 4);
        EXPECT_EQ(to_line->body, target);
        kit::send_to_slot(TEST_CTRL, MSG_VOIP_DIAL, to_line->body, 4, 0, test_id);
        auto dialled = voice.read();
        ASSERT_TRUE(dialled);
        EXPECT_EQ(dialled->type, MSG_VOIP_DIAL);
        EXPECT_EQ(dialled->body, target);
    }

    kit::SlotQueue voice{EXT_VOIP_PROCESS};
};

// The running korva_ethmon processes below test_ctrl, with their command lines.
std::vector<std::pair<pid_t, std::string>> emulators()
{
    std::vector<std::pair<pid_t, std::string>> found;
    DIR* proc = opendir("/proc");
    if (proc == nullptr)
        return found;
    while (dirent* entry = readdir(proc)) {
        pid_t pid = atoi(entry->d_name);
        if (pid <= 0)
            continue;
        std::string cmdline = kit::read_file("/proc/" + std::to_string(pid) + "/cmdline");
        std::string stat = kit::read_file("/proc/" + std::to_string(pid) + "/stat");
        if (cmdline.rfind("korva_ethmon", 0) != 0 || stat.find(") Z") != std::string::npos)
            continue;
        for (char& c : cmdline)
            if (c == 0)
                c = '|';
        found.emplace_back(pid, cmdline);
    }
    closedir(proc);
    return found;
}

pid_t parent(pid_t pid)
{
    std::string stat = kit::read_file("/proc/" + std::to_string(pid) + "/stat");
    int ppid = -1;
    char state;
    if (stat.empty() || sscanf(stat.c_str() + stat.rfind(')') + 1, " %c %d", &state, &ppid) != 2)
        return -1;
    return ppid;
}

// Exactly one emulator runs under test_ctrl's supervisor; its command line.
bool only_test_ctrl_emulator(pid_t task, std::string* cmdline)
{
    auto found = emulators();
    int own = 0;
    for (auto& [pid, line] : found)
        if (parent(parent(pid)) == task) {
            ++own;
            *cmdline = line;
        }
    return own == 1;
}

} // namespace

// With the emulator running: its command line, one emulator for a second
// target, the stop during the active call that waits for the call's end
// and the emulator's, and the task's priority back where it was.
TEST_F(VoipTest, CallWithEmulatorEndsAfterEmulator)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "korva_ethmon captures on the loopback interface and test_ctrl raises its priority back: root only";
    start();
    line_config(2);
    ASSERT_NO_FATAL_FAILURE(dial(3, true));
    EXPECT_EQ(common.read()->body, call_start("4711", true).bytes);
    int nice_before = nice_of(task->pid());
    call_active(3);
    EXPECT_EQ(nice_of(task->pid()), nice_before + 1);

    Bytes config(105, 0);
    memcpy(config.data() + 52, "127.0.0.1", 9);
    put_be16(config.data() + 102, 40000);
    config[104] = 101;
    from_voice(MSG_JBE_CONFIG, config, 3);
    std::string cmdline;
    pid_t task_pid = task->pid();
    ASSERT_TRUE(kit::eventually([&] { return only_test_ctrl_emulator(task_pid, &cmdline); }, 5000));
    EXPECT_EQ(cmdline, "korva_ethmon|-l0|-t3|-a127.0.0.1|-p40000|-j60|-e101|-s8000|-m0|-x0|||");

    // A second target while the emulator runs starts no second one.
    memcpy(config.data() + 52, "127.0.0.2", 9);
    from_voice(MSG_JBE_CONFIG, config, 3);
    from_voice(MSG_VOIP_CALL_INFO, {7}, 3);
    ASSERT_EQ(drv.read()->type, MSG_VOIP_CALL_INFO); // the 199 before it is taken
    EXPECT_TRUE(only_test_ctrl_emulator(task_pid, &cmdline));
    EXPECT_NE(cmdline.find("-a127.0.0.1"), std::string::npos);

    send(MSG_TEST_STOP, {}, 0, 3);
    auto hangup = voice.wait_for(MSG_VOIP_HANGUP);
    ASSERT_TRUE(hangup);
    EXPECT_EQ(hangup->type, MSG_VOIP_HANGUP);
    EXPECT_EQ(Bytes(hangup->ctrl, hangup->ctrl + 3), (Bytes{2, 0, 3}));
    from_voice(MSG_VOIP_CALL_END, {16}, 3);
    from_voice(MSG_VOIP_CALL_SUMMARY, summary_body(0, 100, 0, 0), 3);
    // The emulator's next interval closes the call: summary, quality, end.
    auto summary = drv.wait_for(MSG_VOIP_CALL_SUMMARY, 5000);
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->body.size(), 41u);
    auto next = drv.read();
    ASSERT_TRUE(next);
    EXPECT_EQ(next->type, MSG_VOIP_QUALITY);
    next = drv.read();
    ASSERT_TRUE(next);
    EXPECT_EQ(next->type, MSG_VOIP_CALL_END);
    EXPECT_EQ(next->body, (Bytes{16}));
    expect_result({1, 0, 1, 0, 0, 0});
    EXPECT_TRUE(emulators().empty() || !only_test_ctrl_emulator(task_pid, &cmdline));
    EXPECT_EQ(nice_of(task->pid()), nice_before);
}

// Three reports with round trips 40, 20, 60, intervals with and without
// packets, the end of the active call before its summary: every figure to
// the byte, and the E-model fed with the call's own inputs.
TEST_F(VoipTest, CallStatisticsToTheByte)
{
    start();
    line_config(2);
    ASSERT_NO_FATAL_FAILURE(dial(2, false));
    common.read();
    call_active(2);

    const uint16_t round_trips[] = {40, 20, 60};
    const uint16_t xs[] = {10, 30, 20};
    const uint16_t ys[] = {100, 200, 300};
    std::optional<kit::RawMsg> stats;
    for (int k = 0; k < 3; ++k) {
        from_voice(MSG_VOIP_RTP_STATS, rtp_body(xs[k], ys[k], round_trips[k]), 2);
        stats = drv.read();
        ASSERT_TRUE(stats);
        ASSERT_EQ(stats->type, MSG_VOIP_RTP_STATS);
    }
    Bytes expected(28, 0);
    const uint16_t le_fields[] = {20, 300, 60, 20, 10, 30, 200, 100, 300};
    for (int k = 0; k < 9; ++k)
        put_le16(expected.data() + 2 * k, le_fields[k]);
    put_le32(expected.data() + 18, 0x01020304);
    put_le16(expected.data() + 22, 40);
    put_le16(expected.data() + 24, 20);
    put_le16(expected.data() + 26, 60);
    EXPECT_EQ(stats->body, expected);

    from_voice(MSG_VOIP_RTP_STATS, rtp_body(1, 1, 0xFFFF), 2);
    stats = drv.read();
    ASSERT_TRUE(stats);
    EXPECT_EQ(Bytes(stats->body.begin() + 22, stats->body.end()), Bytes(6, 0xFF));

    from_voice(MSG_JBE_INTERVAL, interval_body({2, 3, 50, 12, 7, 40}), 2);
    from_voice(MSG_JBE_INTERVAL, interval_body({0, 0, 0, 0xFFFE, 7, 40}), 2);
    from_voice(MSG_VOIP_CALL_END, {16}, 2);
    from_voice(MSG_VOIP_CALL_SUMMARY, summary_body(0, 100, 7, 9), 2);
    EXPECT_TRUE(drv.quiet(200)) << "the end of an active call waits for its figures";
    from_voice(MSG_JBE_INTERVAL, interval_body({0, 1, 48, 8, 9, 40}), 2);

    auto summary = drv.read();
    ASSERT_TRUE(summary);
    ASSERT_EQ(summary->type, MSG_VOIP_CALL_SUMMARY);
    EXPECT_EQ(Bytes(summary->ctrl, summary->ctrl + 3), (Bytes{2, 0, 2}));
    Bytes s(41, 0);
    put_le16(s.data() + 5, 8);    // last jitter
    put_le16(s.data() + 7, 0);    // last interval with packets: no loss
    put_le32(s.data() + 9, 100);  // summary packets
    put_le32(s.data() + 13, 7);
    put_le16(s.data() + 17, 10);  // jitter average (12 + 8) / 2
    put_le16(s.data() + 19, 8);
    put_le16(s.data() + 21, 12);
    put_le16(s.data() + 23, 200); // 2 lost of 100
    put_le16(s.data() + 25, 0);
    put_le16(s.data() + 27, 384); // 2 x 10000 / 52
    put_le32(s.data() + 29, 2);
    put_le32(s.data() + 33, 2);   // overall less lost: 1 + 0 + 1
    put_le32(s.data() + 37, 9);
    EXPECT_EQ(summary->body, s);

    // Intervals: ppl 6 % at round trip 60, 0 %, 100 / 48 %; the call: 4 %
    // at the average round trip 40; the jitter buffer is the emulator's 40.
    Quality best = rated(0, 0, 40, 0);
    Quality i1 = rated(0, 60, 40, 6);
    Quality i2 = rated(0, 60, 40, 0);
    Quality i3 = rated(0, 60, 40, 100.0f * 1 / 48);
    Quality call = rated(0, 40, 40, 4);
    uint8_t lowest = std::min({i1.mos10, i2.mos10, i3.mos10});
    uint8_t highest = std::min(std::max({i1.mos10, i2.mos10, i3.mos10}), best.mos10);
    auto quality = drv.read();
    ASSERT_TRUE(quality);
    ASSERT_EQ(quality->type, MSG_VOIP_QUALITY);
    EXPECT_EQ(quality->body, (Bytes{call.r, call.mos10, lowest, highest, best.mos10, i3.r, i3.mos10}));
    auto end = drv.read();
    ASSERT_TRUE(end);
    EXPECT_EQ(end->type, MSG_VOIP_CALL_END);
    EXPECT_EQ(end->body, (Bytes{16}));

    send(MSG_TEST_STOP, {}, 0, 2);
    expect_result({1, 0, 1, 0, 0, 0});
    EXPECT_TRUE(voice.quiet(100)) << "no receiver report without the emulator";
}

// Five intervals with 5 lost and 245 packets: the receiver report for the
// voice program. With the emulator asked for and no target yet, the test's
// 198s stand for it.
TEST_F(VoipTest, ReceiverReportEveryFifthInterval)
{
    start();
    ASSERT_NO_FATAL_FAILURE(dial(1, true));
    call_active(1);
    const Interval intervals[] = {{1, 1, 49, 10, 100, 40}, {1, 1, 49, 20, 150, 40}, {1, 1, 49, 30, 200, 40},
                                  {1, 1, 49, 40, 250, 40}, {1, 1, 49, 50, 300, 40}};
    for (const Interval& i : intervals)
        from_voice(MSG_JBE_INTERVAL, interval_body(i), 1);
    auto rates = voice.read();
    ASSERT_TRUE(rates);
    ASSERT_EQ(rates->type, MSG_JBE_RATES);
    Bytes expected(11, 0);
    expected[0] = 5;                                 // 5 x 256 / 250
    put_be32(expected.data() + 1, 150 / 5 * 8);      // jitter sum over five intervals, 8 kHz units
    put_be32(expected.data() + 5, 5);
    put_be16(expected.data() + 9, 300);
    EXPECT_EQ(rates->body, expected);
    EXPECT_EQ(Bytes(rates->ctrl, rates->ctrl + 3), (Bytes{2, 0, 1}));
}

// Intervals before any packet or loss leave the call loss rate unset, and a
// codec outside the E-model's table gives a summary but no quality.
TEST_F(VoipTest, UnratedCallSendsNoQuality)
{
    start();
    ASSERT_NO_FATAL_FAILURE(dial(0, false));
    call_active(0);
    from_voice(MSG_JBE_INTERVAL, interval_body({0, 0, 0, 0xFFFE, 0, 40}), 0);
    from_voice(MSG_VOIP_CALL_END, {21}, 0);
    from_voice(MSG_VOIP_CALL_SUMMARY, summary_body(EMODEL_NOF_CODECS, 100, 0, 0), 0);
    from_voice(MSG_JBE_INTERVAL, interval_body({0, 0, 0, 0xFFFE, 0, 40}), 0);
    auto summary = drv.read();
    ASSERT_TRUE(summary);
    ASSERT_EQ(summary->type, MSG_VOIP_CALL_SUMMARY);
    Bytes s(41, 0);
    s[2] = EMODEL_NOF_CODECS;
    for (size_t offset : {5, 7, 17, 19, 21, 23, 25, 27})
        put_le16(s.data() + offset, 0xFFFE);
    put_le32(s.data() + 9, 100);
    EXPECT_EQ(summary->body, s);
    auto end = drv.read();
    ASSERT_TRUE(end);
    EXPECT_EQ(end->type, MSG_VOIP_CALL_END) << "no 195 for a codec the E-model does not know";
    EXPECT_EQ(end->body, (Bytes{21}));
}

// A summary that comes during the active call goes out at once; the call's
// end after it has no summary to wait for and is reported when it comes.
TEST_F(VoipTest, SummaryBeforeTheEndClosesTheCall)
{
    start();
    ASSERT_NO_FATAL_FAILURE(dial(3, false));
    call_active(3);
    from_voice(MSG_JBE_INTERVAL, interval_body({0, 0, 50, 4, 1, 40}), 3);
    from_voice(MSG_VOIP_CALL_SUMMARY, summary_body(0, 50, 0, 0), 3);
    EXPECT_EQ(drv.read()->type, MSG_VOIP_CALL_SUMMARY);
    EXPECT_EQ(drv.read()->type, MSG_VOIP_QUALITY);
    from_voice(MSG_VOIP_CALL_END, {16}, 3);
    auto end = drv.read();
    ASSERT_TRUE(end);
    EXPECT_EQ(end->type, MSG_VOIP_CALL_END);
    EXPECT_EQ(end->body, (Bytes{16}));
}

struct OutcomeCase : kit::NamedRow {
    bool answered; // the call became active before its end
    uint8_t ok;
};

const OutcomeCase outcome_cases[] = {{"Established", true, 1}, {"NeverAnswered", false, 0}};

class VoipCallOutcome : public VoipTest, public testing::WithParamInterface<OutcomeCase> {};

// Only a call that came about is the test's success; the result code is 0
// either way.
TEST_P(VoipCallOutcome, OkOnlyForAnEstablishedCall)
{
    start();
    ASSERT_NO_FATAL_FAILURE(dial(4, false));
    if (GetParam().answered)
        call_active(4);
    from_voice(MSG_VOIP_CALL_END, {17}, 4);
    if (GetParam().answered) {
        from_voice(MSG_VOIP_CALL_SUMMARY, summary_body(0, 0, 0, 0), 4);
        from_voice(MSG_JBE_INTERVAL, interval_body({}), 4);
        EXPECT_EQ(drv.read()->type, MSG_VOIP_CALL_SUMMARY);
    }
    auto end = drv.read();
    ASSERT_TRUE(end);
    EXPECT_EQ(end->type, MSG_VOIP_CALL_END);
    EXPECT_EQ(end->body, (Bytes{17}));
    send(MSG_TEST_STOP, {}, 0, 4);
    expect_result({GetParam().ok, 0, 1, 0, 0, 0});
}

INSTANTIATE_TEST_SUITE_P(TestCtrl, VoipCallOutcome, testing::ValuesIn(outcome_cases), kit::RowName());

// The wait test takes the incoming call; a stop during the active call ends
// the test before the call's end comes back, and the task's priority is
// restored all the same: two such calls leave it where it was.
TEST_F(VoipTest, WaitTestStoppedDuringCallKeepsPriority)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "test_ctrl raises its priority back: root only";
    start();
    int nice_before = nice_of(task->pid());
    for (uint8_t test_id : {5, 6}) {
        send(MSG_TEST_START, StartBody(TYPE_VOIP_WAIT).bytes, 0, test_id);
        from_voice(MSG_VOIP_CALL_ACCEPT, {0, 0, 0, 0}, test_id);
        auto accept = voice.read();
        ASSERT_TRUE(accept);
        EXPECT_EQ(accept->type, MSG_VOIP_CALL_ACCEPT);
        EXPECT_EQ(accept->body, (Bytes{0, 0, 0, 0}));
        call_active(test_id);
        EXPECT_EQ(nice_of(task->pid()), nice_before + 1);
        send(MSG_TEST_STOP, {}, 0, test_id);
        EXPECT_EQ(voice.read()->type, MSG_VOIP_HANGUP);
        expect_result({1, 0, 1, 0, 0, 0});
        EXPECT_EQ(nice_of(task->pid()), nice_before);
        from_voice(MSG_VOIP_CALL_END, {16}, test_id); // to a finished test: dropped
    }
}

// A wait test that no call reached ends with the call end that its hangup
// brings, unsuccessful; a 129 while it waits is turned away with a hangup.
TEST_F(VoipTest, WaitTestWithoutCall)
{
    start();
    send(MSG_TEST_START, StartBody(TYPE_VOIP_WAIT).bytes, 1, 0);
    EXPECT_EQ(common.read()->type, MSG_TEST_START);
    send(MSG_TEST_START_EXT, StartBody(TYPE_VOIP_WAIT).bytes, 0, 5);
    auto refused = voice.read();
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->type, MSG_VOIP_HANGUP);
    EXPECT_EQ(Bytes(refused->ctrl, refused->ctrl + 3), (Bytes{2, 0, 5}));
    EXPECT_TRUE(drv.quiet(100));
    EXPECT_TRUE(common.quiet(100));

    send(MSG_TEST_STOP, {}, 1, 0);
    EXPECT_EQ(voice.read()->type, MSG_VOIP_HANGUP);
    EXPECT_TRUE(drv.quiet(100)) << "the wait test ends with the call end";
    send(MSG_VOIP_CALL_END, {16}, 1, 0);
    auto shown = result(drv);
    ASSERT_TRUE(shown);
    EXPECT_EQ(Bytes(shown->ctrl, shown->ctrl + 3), (Bytes{2, 1, 0}));
    EXPECT_EQ(tc::head6(*shown), (Bytes{0, 0, 1, 0, 0, 0}));
}

// A dial target that fills its field without its end is refused.
TEST_F(VoipTest, UnterminatedDialTargetRefused)
{
    start();
    send(MSG_TEST_START, call_start(std::string(50, '7'), true).bytes, 0, 7);
    expect_result({0, 3, 1, 0, 0, 0});
    EXPECT_TRUE(lmc.quiet(100));
}

struct VoiceProgramCase : kit::NamedRow {
    uint8_t test_type;
};

const VoiceProgramCase voice_program_cases[] = {{"Call", TYPE_VOIP_CALL}, {"Wait", TYPE_VOIP_WAIT}};

class VoipWithVoiceProgram : public VoipBase, public testing::WithParamInterface<VoiceProgramCase> {};

// The voice program's stand-in in slot 9 and the real emulator: the call
// (placed, or taken by the wait test), its figures on the way to the
// controller, and the end after the stop, with the emulator's last interval.
TEST_P(VoipWithVoiceProgram, CallMeasuredWithEmulator)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "korva_ethmon captures on the loopback interface and test_ctrl raises its priority back: root only";
    start();
    line_config(1);
    const uint8_t test_id = 5;
    bool wait = GetParam().test_type == TYPE_VOIP_WAIT;
    if (wait) {
        send(MSG_TEST_START, StartBody(TYPE_VOIP_WAIT).bytes, 0, test_id);
        standins.set("asterisk", "INCOMING", "0.5");
    }
    kit::Program voice_program(standin_dir + "/asterisk", {});
    ASSERT_TRUE(kit::eventually([] { return kit::queue_ready(EXT_VOIP_PROCESS); }, 5000));
    if (!wait) {
        send(MSG_TEST_START, call_start("4711", true).bytes, 0, test_id);
        auto to_line = lmc.read();
        ASSERT_TRUE(to_line);
        kit::send_to_slot(TEST_CTRL, MSG_VOIP_DIAL, to_line->body, 4, 0, test_id);
        auto info = drv.read();
        ASSERT_TRUE(info);
        EXPECT_EQ(info->type, MSG_VOIP_CALL_INFO);
    }
    auto active = drv.read();
    ASSERT_TRUE(active);
    EXPECT_EQ(active->type, MSG_VOIP_CALL_ACTIVE);
    auto stats = drv.wait_for(MSG_VOIP_RTP_STATS);
    ASSERT_TRUE(stats);
    Bytes round_trip(6, 0);
    for (int k = 0; k < 3; ++k)
        put_le16(round_trip.data() + 2 * k, 30);
    EXPECT_EQ(Bytes(stats->body.begin() + 22, stats->body.end()), round_trip);

    std::string cmdline;
    pid_t task_pid = task->pid();
    ASSERT_TRUE(kit::eventually([&] { return only_test_ctrl_emulator(task_pid, &cmdline); }, 5000));
    EXPECT_EQ(cmdline, "korva_ethmon|-l0|-t5|-a127.0.0.1|-p40000|-j80|-e101|-s8000|-m0|-x1|-f40|-g120|");

    send(MSG_TEST_STOP, {}, 0, test_id);
    auto summary = drv.wait_for(MSG_VOIP_CALL_SUMMARY, 5000);
    ASSERT_TRUE(summary);
    EXPECT_EQ(get_le32(summary->body.data() + 9), 500u);
    auto next = drv.read();
    ASSERT_TRUE(next);
    EXPECT_EQ(next->type, MSG_VOIP_QUALITY);
    next = drv.read();
    ASSERT_TRUE(next);
    EXPECT_EQ(next->type, MSG_VOIP_CALL_END);
    auto shown = result(drv);
    ASSERT_TRUE(shown);
    EXPECT_EQ(Bytes(shown->ctrl, shown->ctrl + 3), (Bytes{2, 0, test_id}));
    EXPECT_EQ(tc::head6(*shown), (Bytes{1, 0, 1, 0, 0, 0}));
}

INSTANTIATE_TEST_SUITE_P(TestCtrl, VoipWithVoiceProgram, testing::ValuesIn(voice_program_cases), kit::RowName());

// A stopped wait test whose voice program does not run gets no call end:
// the stop itself ends it, unsuccessful, and common_ctrl hears of the end.
TEST_F(VoipBase, WaitStopWithoutVoiceProgramEndsAtOnce)
{
    start();
    send(MSG_TEST_START, StartBody(TYPE_VOIP_WAIT).bytes, 0, 4);
    EXPECT_EQ(common.read()->type, MSG_TEST_START);
    send(MSG_TEST_STOP, {}, 0, 4);
    auto shown = result(drv);
    ASSERT_TRUE(shown);
    EXPECT_EQ(Bytes(shown->ctrl, shown->ctrl + 3), (Bytes{2, 0, 4}));
    EXPECT_EQ(tc::head6(*shown), (Bytes{0, 0, 1, 0, 0, 0}));
    EXPECT_EQ(result(common)->body, shown->body);
}

// A voice program that takes the hangup and never ends the call: the stop's
// watchdog ends the wait test.
TEST_F(VoipTest, WaitStopUnansweredEndsByItsWatchdog)
{
    start();
    send(MSG_TEST_START, StartBody(TYPE_VOIP_WAIT).bytes, 1, 2);
    send(MSG_TEST_STOP, {}, 1, 2);
    EXPECT_EQ(voice.read()->type, MSG_VOIP_HANGUP);
    send(MSG_TEST_STOP, {}, 1, 2);
    EXPECT_TRUE(voice.quiet(100)) << "a second stop is the first one's";
    auto watchdog = timer_of_kind(TIMER_KIND_KILL);
    ASSERT_TRUE(watchdog);
    EXPECT_EQ(watchdog->delay_ms, 10000u);
    EXPECT_TRUE(drv.quiet(100));
    slot0.expire(*watchdog);
    expect_result({0, 0, 1, 0, 0, 0});
}

namespace {

// An emulator that ignores SIGTERM: the stand-in under korva_ethmon's name,
// first in PATH.
class VoipStubbornEmulator : public VoipTest {
protected:
    void SetUp() override
    {
        VoipTest::SetUp();
        std::string dir = root("/usr/emulator");
        ASSERT_EQ(system(("mkdir -p " + dir).c_str()), 0);
        ASSERT_EQ(symlink((standin_dir + "/standin").c_str(), (dir + "/korva_ethmon").c_str()), 0);
        setenv("PATH", (dir + ":" + getenv("PATH")).c_str(), 1);
        standins.set("korva_ethmon", "WAIT", "signal");
        standins.set("korva_ethmon", "IGNORE", "TERM");
    }
};

} // namespace

// A call stopped while active, with a voice program that never ends the
// call and an emulator that outlives its SIGTERM: the watchdog ends the
// test with its data kept and kills the emulator, whose end gives the
// second result; common_ctrl counts the first only.
TEST_F(VoipStubbornEmulator, CallStopWatchdogKillsTheEmulator)
{
    start();
    line_config(2);
    ASSERT_NO_FATAL_FAILURE(dial(3, true));
    EXPECT_EQ(common.read()->type, MSG_TEST_START);
    call_active(3);
    Bytes config(105, 0);
    memcpy(config.data() + 52, "127.0.0.1", 9);
    put_be16(config.data() + 102, 40000);
    from_voice(MSG_JBE_CONFIG, config, 3);
    auto emulator = standins.wait_for_run("korva_ethmon");
    ASSERT_TRUE(emulator);
    ASSERT_TRUE(kit::eventually([&] { return kit::catches(emulator->pid, SIGUSR1); }, 5000));

    send(MSG_TEST_STOP, {}, 0, 3);
    EXPECT_EQ(voice.wait_for(MSG_VOIP_HANGUP)->type, MSG_VOIP_HANGUP);
    auto watchdog = timer_of_kind(TIMER_KIND_KILL);
    ASSERT_TRUE(watchdog);
    EXPECT_EQ(watchdog->delay_ms, 10000u);
    send(MSG_TEST_STOP, {}, 0, 3);
    EXPECT_TRUE(drv.quiet(200)) << "the emulator ignored its SIGTERM";
    EXPECT_EQ(kill(emulator->pid, 0), 0);
    slot0.expire(*watchdog);

    auto first = expect_result({1, 0, 0, 0, 0, 0});
    ASSERT_TRUE(first);
    EXPECT_EQ(result(common)->body, first->body);
    auto second = result(drv);
    ASSERT_TRUE(second) << "the emulator was killed";
    EXPECT_EQ(tc::head6(*second), (Bytes{1, 0, 1, 0, 0, 0}));
    EXPECT_TRUE(common.quiet(100));
    EXPECT_TRUE(kit::eventually([&] { return kill(emulator->pid, 0) != 0; }, 5000));

    send(MSG_TEST_START, StartBody(23).bytes, 0, 3);
    EXPECT_EQ(result(drv)->body[1], 3) << "the ids are free again";
}
