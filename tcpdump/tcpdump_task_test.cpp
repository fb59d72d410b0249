// The capture task started the way slot 0 starts it (kit::TaskChild), inside
// side 0 of a namespace pair whose ends carry the board's names (eth0 here,
// nas0 on the far side). The test plays line_mode_ctrl (slot 5) exactly as
// it sends and reads capture requests, and slot 0 for the search timer;
// traffic comes from a sender in side 1; tcpdump on the same veth is the
// oracle of the packet count.
#include "tcpdump_task.h"

#include "board_build.h"
#include "board_kit.h"
#include "byte_order.h"
#include "msg_types.h"
#include "named_rows.h"
#include "net_namespaces.h"
#include "processes.h"
#include "system_run.h"
#include "task_child.h"

#include <csignal>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using kit::Bytes;

constexpr uint16_t STREAM_PORT = 9000;
constexpr uint16_t MDI_PORT = 5500;
constexpr size_t STREAM_PAYLOAD = 172;
constexpr size_t STREAM_FRAME = 14 + 20 + 8 + STREAM_PAYLOAD;

// A capture request as line_mode_ctrl builds it; tests change fields.
struct Request {
    uint8_t context = 0;
    uint32_t requester = LINE_MODE_CTRL;
    std::string iface = "eth0";
    uint32_t count = 0;
    std::string filter;
    std::string file;
    uint32_t limit = 500000;
    uint32_t mode = 1;
    uint8_t mdi_on = 0;
    uint8_t mdi_mode = 0;
    uint16_t search_time = 0;
    uint8_t group[4] = {0, 0, 0, 0}; // last octet first
    uint16_t port = 0;
};

Bytes request_body(const Request& r)
{
    Bytes body(229, 0);
    body[0] = r.context;
    put_be32(body.data() + 1, r.requester);
    memcpy(body.data() + 5, r.iface.data(), std::min<size_t>(r.iface.size(), 16));
    put_be32(body.data() + 69, r.count);
    put_be16(body.data() + 73, 0xffff);
    put_be16(body.data() + 76, 10);
    memcpy(body.data() + 78, r.filter.data(), std::min<size_t>(r.filter.size(), 64));
    memcpy(body.data() + 142, r.file.data(), std::min<size_t>(r.file.size(), 64));
    put_be32(body.data() + 206, r.limit);
    put_be32(body.data() + 210, r.mode);
    put_be32(body.data() + 214, 0xffffffff);
    body[218] = r.mdi_on;
    body[219] = r.mdi_mode;
    put_be16(body.data() + 220, r.search_time);
    memcpy(body.data() + 222, r.group, 4);
    put_be16(body.data() + 226, r.port);
    return body;
}

struct Status {
    uint8_t context = 0;
    uint32_t kind = 0;
    uint32_t first_sec = 0, first_usec = 0, last_sec = 0, last_usec = 0, window_bytes = 0;
    int32_t window_packets = 0;
    uint32_t total = 0;
};

constexpr size_t STATUS_LEN = 33;
constexpr uint32_t NOT_A_STATUS = 0xFFFFFFFF;

// A message shorter than a status (an answer where a status was due) reads
// as a kind that no test expects, so that the test fails and still ends
// cleanly.
Status decode_status(const kit::RawMsg& msg)
{
    if (msg.body.size() < STATUS_LEN) {
        Status none;
        none.context = 0xFF;
        none.kind = NOT_A_STATUS;
        return none;
    }
    const uint8_t* b = msg.body.data();
    return {b[0],
            get_be32(b + 1),
            get_be32(b + 5),
            get_be32(b + 9),
            get_be32(b + 13),
            get_be32(b + 17),
            get_be32(b + 21),
            int32_t(get_be32(b + 25)),
            get_be32(b + 29)};
}

// Records of a pcap file: its header's snapshot length and link type, and
// the number and sizes of its records.
struct PcapFile {
    bool ok = false;
    uint32_t snaplen = 0;
    uint32_t linktype = 0;
    size_t records = 0;
    size_t last_record_at = 0;
    size_t size = 0;
};

PcapFile read_pcap(const std::string& path)
{
    std::string bytes = kit::read_file(path);
    PcapFile f;
    f.size = bytes.size();
    if (bytes.size() < 24)
        return f;
    auto u32 = [&](size_t at) {
        uint32_t v;
        memcpy(&v, bytes.data() + at, 4);
        return v;
    };
    if (u32(0) != 0xa1b2c3d4)
        return f;
    f.snaplen = u32(16);
    f.linktype = u32(20);
    size_t at = 24;
    while (at + 16 <= bytes.size()) {
        f.last_record_at = at;
        at += 16 + u32(at + 8);
        ++f.records;
    }
    f.ok = at == bytes.size();
    return f;
}

class CaptureTask : public testing::Test {
protected:
    void SetUp() override
    {
        net = std::make_unique<kit::NetnsPair>("eth0", "nas0");
        if (!net->made())
            GTEST_SKIP() << net->failure();
        lmc = std::make_unique<kit::SlotQueue>(LINE_MODE_CTRL);
        kit::NetnsPair* pair = net.get();
        task = std::make_unique<kit::TaskChild>(
            TCPDUMP,
            [pair] {
                if (!pair->enter(0))
                    _exit(99);
            },
            tcpdump_task, slot0.queue());
        ASSERT_TRUE(task->started()) << task->err();
    }

    void TearDown() override
    {
        if (task) {
            EXPECT_FALSE(task->wait(0)) << "the capture task ended:\n" << task->err();
        }
        task.reset();
    }

    void start(const Request& r, uint8_t line_mode_id = 0, uint8_t test_id = 8)
    {
        kit::send_to_slot(TCPDUMP, MSG_CAPTURE_START, request_body(r), 1, line_mode_id, test_id);
    }

    void stop(uint8_t context, uint8_t line_mode_id = 0)
    {
        kit::send_to_slot(TCPDUMP, MSG_CAPTURE_STOP, {context}, 1, line_mode_id, 8);
    }

    // 229 {1} after the worker opened its interface, as line_mode_ctrl
    // waits for it; the forwarded 230 kind 0 follows.
    void expect_started(uint8_t context, uint8_t line_mode_id = 0)
    {
        std::optional<kit::RawMsg> started = lmc->read();
        ASSERT_TRUE(started) << task->err();
        EXPECT_EQ(started->type, MSG_CAPTURE_STARTED);
        EXPECT_EQ(started->body, (Bytes{1, context}));
        EXPECT_EQ(started->ctrl[0], 1);
        EXPECT_EQ(started->ctrl[1], line_mode_id);
        std::optional<kit::RawMsg> status = lmc->read();
        ASSERT_TRUE(status);
        EXPECT_EQ(status->type, MSG_CAPTURE_STATUS);
        EXPECT_EQ(decode_status(*status).kind, 0u);
    }

    // The final status, then 231; kind 3 reports before it are returned.
    std::vector<Status> expect_end(uint32_t kind, uint8_t context, uint8_t line_mode_id = 0)
    {
        std::vector<Status> packets;
        for (;;) {
            std::optional<kit::RawMsg> msg = lmc->read(10000);
            EXPECT_TRUE(msg) << task->err();
            if (!msg)
                return packets;
            EXPECT_EQ(msg->type, MSG_CAPTURE_STATUS) << task->err();
            Status s = decode_status(*msg);
            if (s.kind == 3) {
                packets.push_back(s);
                continue;
            }
            EXPECT_EQ(s.kind, kind) << task->err();
            EXPECT_EQ(s.context, context);
            break;
        }
        std::optional<kit::RawMsg> ended = lmc->read();
        EXPECT_TRUE(ended);
        if (ended) {
            EXPECT_EQ(ended->type, MSG_CAPTURE_ENDED);
            EXPECT_EQ(ended->body, Bytes{context});
            EXPECT_EQ(ended->ctrl[1], line_mode_id);
        }
        return packets;
    }

    // count datagrams of the stream from side 1 to side 0, one every
    // interval_us.
    void send_stream(int count, long interval_us)
    {
        ASSERT_TRUE(net->send_udp_stream(1, net->address(0), STREAM_PORT, count, STREAM_PAYLOAD, interval_us));
    }

    // Sends count datagrams of the stream and reads the packet reports
    // until they have counted them all; the last total reported.
    uint32_t send_stream_counted(int count, long interval_us)
    {
        send_stream(count, interval_us);
        uint32_t total = 0;
        std::optional<kit::RawMsg> report;
        while (total < uint32_t(count) && (report = lmc->read(5000)))
            total = decode_status(*report).total;
        return total;
    }

    // count datagrams of seven transport packets (PID 0x100, counters in
    // sequence) from side 1 to the group 239.1.2.3, one every interval_us.
    void send_ts_stream(int count, long interval_us)
    {
        uint8_t cc = 0;
        auto seven_packets = [&cc](int, std::vector<uint8_t>& payload) {
            for (size_t k = 0; k < 7; ++k) {
                uint8_t* ts = payload.data() + 188 * k;
                memset(ts, 0xa5, 188);
                ts[0] = 0x47;
                ts[1] = 0x01;
                ts[2] = 0x00;
                ts[3] = uint8_t(0x10 | (cc++ & 0x0f));
            }
        };
        ASSERT_TRUE(net->send_udp_datagrams(1, "239.1.2.3", MDI_PORT, count, 7 * 188, interval_us, seven_packets));
    }

    // Checks a result of the stream of send_ts_stream: 100 datagrams a
    // second, no loss counting, no continuity error.
    void expect_ts_stream_result(const kit::RawMsg& result, uint8_t line_mode_id, uint8_t test_id)
    {
        const uint8_t* b = result.body.data();
        ASSERT_EQ(result.body.size(), 185u);
        EXPECT_EQ(result.ctrl[0], 2);
        EXPECT_EQ(result.ctrl[1], line_mode_id);
        EXPECT_EQ(result.ctrl[2], test_id);
        EXPECT_EQ(b[0], 1);
        EXPECT_EQ(Bytes(b + 2, b + 6), (Bytes{3, 2, 1, 239}));
        EXPECT_EQ(get_be16(b + 6), MDI_PORT);
        uint16_t packets = get_be16(b + 20);
        EXPECT_NEAR(packets, 100, 15);
        EXPECT_EQ(get_be32(b + 16), packets * 7u * 184);
        EXPECT_EQ(b[26], 0);
        EXPECT_EQ(get_be16(b + 33), 0);
        EXPECT_EQ(b[39], 1);
        EXPECT_EQ(Bytes(b + 40, b + 42), (Bytes{0x00, 0x01}));
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(b + 136)), "ETH/IPv4/UDP/MPEG-TS");
        EXPECT_EQ(b[184], 1);
    }

    kit::BoardRoot root;
    kit::Slot0Player slot0;
    kit::SlotQueue test_ctrl{TEST_CTRL};
    std::unique_ptr<kit::NetnsPair> net;
    std::unique_ptr<kit::SlotQueue> lmc;
    std::unique_ptr<kit::TaskChild> task;
};

// A worker that captures on the live interface: not under qemu-user.
class LiveCapture : public CaptureTask {
protected:
    void SetUp() override
    {
        if (const char* why = kit::live_capture_unavailable())
            GTEST_SKIP() << why;
        CaptureTask::SetUp();
    }
};

TEST_F(CaptureTask, StopForAContextWithoutWorkerIsAnsweredAtOnce)
{
    for (uint8_t lm = 0; lm < 2; ++lm)
        for (uint8_t context = 0; context < 2; ++context) {
            stop(context, lm);
            std::optional<kit::RawMsg> ended = lmc->read();
            ASSERT_TRUE(ended) << task->err();
            EXPECT_EQ(ended->type, MSG_CAPTURE_ENDED);
            EXPECT_EQ(ended->body, Bytes{context});
            EXPECT_EQ(ended->ctrl[0], 1);
            EXPECT_EQ(ended->ctrl[1], lm);
        }
}

struct SetUpFailureRow : kit::NamedRow {
    Request request;
    const char* log;
    bool opens_interface = true; // fails after the interface is open
};

class CaptureSetUpFailure : public CaptureTask, public testing::WithParamInterface<SetUpFailureRow> {};

// kind 2 and 231, no 229; the context takes the next request.
TEST_P(CaptureSetUpFailure, EndsWithKindTwoAndLeavesTheContextIdle)
{
    const SetUpFailureRow& row = GetParam();
    if (const char* why = kit::live_capture_unavailable(); why && row.opens_interface)
        GTEST_SKIP() << why;
    const Request& r = row.request;
    for (int round = 0; round < 2; ++round) {
        start(r);
        expect_end(2, 0);
    }
    EXPECT_NE(task->err().find(row.log), std::string::npos) << task->err();
    EXPECT_NE(task->err().find("<!>Failure: iatd_capture()"), std::string::npos);
}

Request changed(void (*change)(Request&))
{
    Request r;
    change(r);
    return r;
}

const SetUpFailureRow setup_failure_rows[] = {
    {"UnknownInterface", changed([](Request& r) { r.iface = "nosuch0"; }),
     "<!> Unable to open the adapter nosuch0. msg: ", false},
    {"BadFilter", changed([](Request& r) { r.filter = "udp port"; }), "<!>Unable to compile the packet filter."},
    {"FileCannotBeOpened", changed([](Request& r) { r.file = "/home/line_mode_0/no/such/dir.pcap"; }), "<!> Error opening output file"},
    {"NoModeBit", changed([](Request& r) { r.mode = 4; }), "!> No interface mode selected"},
};

INSTANTIATE_TEST_SUITE_P(Rows, CaptureSetUpFailure, testing::ValuesIn(setup_failure_rows), kit::RowName());

TEST_F(LiveCapture, StreamIsCapturedAsTcpdumpSeesItAndTheStopEndsTheWorker)
{
    // The request names the board's path; the file lies below the root.
    std::string file = "/home/line_mode_0/tcpdumpWAN.log";
    mkdir(root("/home/line_mode_0").c_str(), 0755);
    std::string oracle_file = root("/tmp/oracle.pcap");
    std::string filter = "udp port " + std::to_string(STREAM_PORT);
    std::vector<std::string> words = net->exec_words(0);
    words.push_back("/usr/bin/tcpdump");
    kit::Program tcpdump(words, {"-U", "--immediate-mode", "-n", "-i", "eth0", "-s", "1600", "-w", oracle_file, filter});
    ASSERT_TRUE(kit::eventually([&] { return tcpdump.err().find("listening on") != std::string::npos; }, 10000))
        << tcpdump.err();
    Request r;
    r.file = file;
    r.filter = filter;
    r.mode = 3; // a report per packet shows when the last one is in the file
    start(r);
    expect_started(0);
    constexpr int packets = 500; // 10 s at 50 a second
    uint32_t total = send_stream_counted(packets, 20000);
    EXPECT_EQ(total, uint32_t(packets));
    // tcpdump is given the time to write what it has seen.
    kit::eventually([&] { return read_pcap(oracle_file).records >= total; }, 5000);
    tcpdump.signal(SIGINT);
    ASSERT_TRUE(tcpdump.wait(5000));
    stop(0);
    expect_end(1, 0);
    PcapFile captured = read_pcap(root(file));
    PcapFile oracle = read_pcap(oracle_file);
    ASSERT_TRUE(captured.ok);
    ASSERT_TRUE(oracle.ok);
    EXPECT_EQ(captured.snaplen, 1600u);
    EXPECT_EQ(captured.linktype, 1u); // Ethernet
    EXPECT_EQ(captured.records, oracle.records);
    EXPECT_EQ(captured.records, size_t(packets));
    EXPECT_EQ(captured.size, 24 + packets * (16 + STREAM_FRAME));
}

constexpr uint32_t PCAP_HEADER = 24;
constexpr uint32_t STREAM_RECORD = 16 + STREAM_FRAME;

struct SizeLimitRow : kit::NamedRow {
    uint32_t limit;
    size_t records;
};

class CaptureSizeLimit : public LiveCapture, public testing::WithParamInterface<SizeLimitRow> {};

// Every record is appended while the file is below the limit; the first
// packet that finds it at or above is not written and ends the worker.
TEST_P(CaptureSizeLimit, FileStopsItselfWhereItsSizeReachesTheLimit)
{
    const SizeLimitRow& row = GetParam();
    std::string file = "/tmp/limited.pcap";
    Request r;
    r.file = file;
    r.filter = "udp port " + std::to_string(STREAM_PORT);
    r.limit = row.limit;
    start(r);
    expect_started(0);
    send_stream(20, 1000);
    expect_end(1, 0);
    PcapFile f = read_pcap(root(file));
    ASSERT_TRUE(f.ok);
    EXPECT_EQ(f.records, row.records);
    EXPECT_EQ(f.size, PCAP_HEADER + row.records * STREAM_RECORD);
    // The context is idle again.
    stop(0);
    std::optional<kit::RawMsg> ended = lmc->read();
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->type, MSG_CAPTURE_ENDED);
}

const SizeLimitRow size_limit_rows[] = {
    {"HeaderOnly", PCAP_HEADER, 0},
    {"OneByteAboveTheHeader", PCAP_HEADER + 1, 1},
    {"InsideARecord", 1000, (1000 - PCAP_HEADER + STREAM_RECORD - 1) / STREAM_RECORD},
    {"OnARecordsEnd", PCAP_HEADER + 3 * STREAM_RECORD, 3},
};

INSTANTIATE_TEST_SUITE_P(Rows, CaptureSizeLimit, testing::ValuesIn(size_limit_rows), kit::RowName());

// The header is on disk as soon as the worker has started; after it the
// file grows by whole buffers written from the file's start, so that
// every write fills whole pages of the file.
TEST_F(LiveCapture, FileHoldsItsHeaderAtOnceAndGrowsByWholeBuffersFromItsStart)
{
    std::string file = "/tmp/growing.pcap";
    Request r;
    r.file = file;
    r.filter = "udp port " + std::to_string(STREAM_PORT);
    r.mode = 3; // a report per packet shows when a packet went into the file
    start(r);
    expect_started(0);
    PcapFile header = read_pcap(root(file));
    EXPECT_TRUE(header.ok);
    EXPECT_EQ(header.size, PCAP_HEADER);
    struct stat st;
    ASSERT_EQ(stat(root(file).c_str(), &st), 0);
    // The stream's buffer is as large as the file system's block.
    size_t buffer = size_t(st.st_blksize);
    constexpr int packets = 40;
    ASSERT_EQ(send_stream_counted(packets, 1000), uint32_t(packets));
    size_t written = PCAP_HEADER + packets * STREAM_RECORD;
    ASSERT_GT(written, buffer);
    EXPECT_EQ(read_pcap(root(file)).size, written / buffer * buffer);
    stop(0);
    expect_end(1, 0);
    PcapFile f = read_pcap(root(file));
    ASSERT_TRUE(f.ok);
    EXPECT_EQ(f.records, size_t(packets));
    EXPECT_EQ(f.size, written);
}

// A stop sent right behind its start reaches a worker that has just been
// forked: the capture ends with the stop's status, and the file that the
// worker opened is there.
TEST_F(LiveCapture, StopRightBehindTheStartEndsTheCaptureWithItsStatus)
{
    std::string file = "/tmp/short.pcap";
    Request r;
    r.file = file;
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        unlink(root(file).c_str());
        // One write: the task reads both at once and sends the stop right
        // after the fork.
        kit::Bytes both = kit::encode(MSG_CAPTURE_START, request_body(r), 1, 0, 8);
        kit::Bytes stop_msg = kit::encode(MSG_CAPTURE_STOP, {0}, 1, 0, 8);
        both.insert(both.end(), stop_msg.begin(), stop_msg.end());
        kit::write_to_slot(TCPDUMP, both);
        ASSERT_NO_FATAL_FAILURE(expect_started(0));
        expect_end(1, 0);
        EXPECT_TRUE(read_pcap(root(file)).ok);
        if (HasFailure())
            return;
    }
}

TEST_F(LiveCapture, PacketReportsOpenTheWindowAtTheFirstPacketAndCountEvery)
{
    Request r;
    r.filter = "udp port " + std::to_string(STREAM_PORT);
    r.mode = 2;
    r.count = 3;
    start(r);
    expect_started(0);
    send_stream(3, 1000);
    std::vector<Status> reports = expect_end(1, 0);
    ASSERT_EQ(reports.size(), 3u);
    EXPECT_EQ(reports[0].window_packets, 0);
    EXPECT_EQ(reports[0].window_bytes, 0u);
    EXPECT_EQ(reports[0].first_sec, reports[0].last_sec);
    EXPECT_EQ(reports[0].first_usec, reports[0].last_usec);
    EXPECT_EQ(reports[0].total, 1u);
    EXPECT_EQ(reports[2].window_packets, 2);
    EXPECT_EQ(reports[2].window_bytes, 2 * STREAM_FRAME);
    EXPECT_EQ(reports[2].total, 3u);
    EXPECT_EQ(reports[2].first_usec, reports[0].first_usec);
}

TEST_F(LiveCapture, EmptyInterfaceNameCapturesOnTheFirstInterfaceThatIsUp)
{
    Request r;
    r.iface = "";
    start(r, 1);
    expect_started(0, 1);
    stop(0, 1);
    expect_end(1, 0, 1);
}

TEST_F(LiveCapture, BusyContextIsRefusedAndTheOthersRunBesideIt)
{
    start(Request{});
    expect_started(0);
    Request lan;
    lan.context = 1;
    start(lan);
    expect_started(1);
    start(Request{});
    std::optional<kit::RawMsg> refused = lmc->read();
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->type, MSG_CAPTURE_STARTED);
    EXPECT_EQ(refused->body, (Bytes{0, 0}));
    stop(1);
    expect_end(1, 1);
    stop(0);
    expect_end(1, 0);
}

TEST_F(LiveCapture, AutomaticSearchRunsItsTimerAndAZeroSearchTimeIsRefused)
{
    Request mdi;
    mdi.mdi_on = 1;
    mdi.search_time = 0;
    start(mdi, 1, 3);
    std::optional<kit::RawMsg> refused = lmc->read();
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->type, MSG_CAPTURE_STARTED);
    EXPECT_EQ(refused->body, (Bytes{0, 0}));
    EXPECT_FALSE(slot0.next_start(200));

    mdi.search_time = 7;
    mdi.context = 1;
    start(mdi, 1, 3);
    std::optional<kit::TimerRequest> timer = slot0.next_start();
    ASSERT_TRUE(timer);
    EXPECT_EQ(timer->user_id(), 0x00010101u);
    EXPECT_EQ(timer->delay_ms, 7000u);
    expect_started(1, 1);
    // A stale expiry (another handle) is dropped: the worker goes on.
    kit::TimerRequest stale = *timer;
    stale.handle[11] ^= 1;
    slot0.expire(stale);
    EXPECT_TRUE(lmc->quiet(300));
    // The search time is over on a quiet interface: the no-stream result
    // goes to test_ctrl, and the worker ends.
    slot0.expire(*timer);
    std::optional<kit::RawMsg> result = test_ctrl.wait_for(MSG_MDI_RESULT);
    ASSERT_TRUE(result) << task->err();
    EXPECT_EQ(result->body, Bytes(185, 0));
    EXPECT_EQ(result->ctrl[1], 1);
    EXPECT_EQ(result->ctrl[2], 3);
    expect_end(1, 1, 1);
}

TEST_F(LiveCapture, ManualMdiJoinsTheGroupOnTheWireAndReportsEachSecond)
{
    // The IGMP version is forced through the board's file, here the one
    // below the board root.
    std::string conf = root("/proc/sys/net/ipv4/conf/all");
    ASSERT_EQ(std::system(("mkdir -p " + conf + " && : > " + conf + "/force_igmp_version").c_str()), 0);
    std::vector<std::string> words = net->exec_words(1);
    words.push_back("/usr/bin/tcpdump");
    kit::Program igmp(words, {"-l", "-n", "-i", "nas0", "-c", "1", "igmp and dst host 239.1.2.3 or dst host 224.0.0.22"});
    ASSERT_TRUE(kit::eventually([&] { return igmp.err().find("listening on") != std::string::npos; }, 10000))
        << igmp.err();
    Request r;
    r.mdi_on = 1;
    r.mdi_mode = 1; // manual
    const uint8_t group[4] = {3, 2, 1, 239};
    memcpy(r.group, group, 4);
    r.port = MDI_PORT;
    start(r, 1, 4);
    expect_started(0, 1);
    ASSERT_TRUE(igmp.wait(10000)) << igmp.err();
    EXPECT_NE(igmp.out().find("igmp"), std::string::npos) << igmp.out();
    EXPECT_EQ(kit::read_file(conf + "/force_igmp_version"), "3\n");
    // 4.5 s of stream: the first two intervals are not reported.
    send_ts_stream(450, 10000);
    std::optional<kit::RawMsg> result = test_ctrl.wait_for(MSG_MDI_RESULT);
    ASSERT_TRUE(result) << task->err();
    expect_ts_stream_result(*result, 1, 4);
    stop(0, 1);
    expect_end(1, 0, 1);
}

TEST_F(LiveCapture, ManualMdiMeasuresAnFfmpegStreamOfConstantMuxRate)
{
    if (access("/usr/bin/ffmpeg", X_OK) != 0)
        GTEST_SKIP() << "no ffmpeg";
    Request r;
    r.mdi_on = 1;
    r.mdi_mode = 1; // manual
    const uint8_t group[4] = {3, 2, 1, 239};
    memcpy(r.group, group, 4);
    r.port = MDI_PORT;
    start(r, 0, 7);
    expect_started(0);
    // MPEG-2 video at a constant mux rate of 600 kbit/s, seven transport
    // packets a datagram, from side 1 in real time.
    std::vector<std::string> words = net->exec_words(1);
    words.push_back("/usr/bin/ffmpeg");
    std::string url = "udp://239.1.2.3:" + std::to_string(MDI_PORT) + "?localaddr=" + net->address(1) +
                      "&pkt_size=1316&ttl=1";
    kit::Program ffmpeg(words, {"-hide_banner", "-loglevel", "error", "-re", "-f", "lavfi", "-i",
                                "testsrc=size=160x120:rate=25", "-t", "6", "-c:v", "mpeg2video", "-b:v", "300k",
                                "-muxrate", "600k", "-f", "mpegts", url});
    std::optional<kit::RawMsg> result = test_ctrl.wait_for(MSG_MDI_RESULT, 15000);
    ASSERT_TRUE(result) << task->err() << ffmpeg.err();
    const uint8_t* b = result->body.data();
    EXPECT_EQ(b[0], 1);
    // 600 kbit/s of transport packets, 184 media bytes in each 188.
    EXPECT_NEAR(double(get_be32(b + 16)), 600000.0 / 8 * 184 / 188, 600000.0 / 8 / 10)
        << get_be16(b + 20) << " datagrams, IP rate " << get_be32(b + 8);
    // The IP rate counts the headers as well.
    EXPECT_GT(get_be32(b + 8), get_be32(b + 16));
    EXPECT_EQ(get_be16(b + 33), 0);
    // The PAT, the SDT, the video, the PMT and the stuffing.
    ASSERT_EQ(b[39], 5);
    const uint16_t pids[] = {0x0000, 0x0011, 0x0100, 0x1000, 0x1fff};
    const char* codes[] = {"PAT ", "SDT ", "mpgv", "PMT ", "NULL"};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(b[40 + 2 * i] | b[41 + 2 * i] << 8, pids[i]) << i;
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(b + 72 + 4 * i), 4), codes[i]) << i;
    }
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(b + 136)), "ETH/IPv4/UDP/MPEG-TS");
    ffmpeg.wait(15000);
    stop(0);
    expect_end(1, 0);
}

TEST_F(LiveCapture, AutomaticMdiChoosesTheStreamSeenDuringTheSearch)
{
    Request r;
    r.mdi_on = 1;
    r.search_time = 1;
    start(r, 0, 2);
    std::optional<kit::TimerRequest> timer = slot0.next_start();
    ASSERT_TRUE(timer);
    expect_started(0);
    send_ts_stream(20, 10000);
    slot0.expire(*timer);
    send_ts_stream(430, 10000);
    std::optional<kit::RawMsg> result = test_ctrl.wait_for(MSG_MDI_RESULT);
    ASSERT_TRUE(result) << task->err();
    expect_ts_stream_result(*result, 0, 2);
    stop(0);
    expect_end(1, 0);
}

TEST_F(LiveCapture, StopDuringTheSearchStopsThatContextsTimer)
{
    Request mdi;
    mdi.mdi_on = 1;
    mdi.search_time = 30;
    start(mdi);
    std::optional<kit::TimerRequest> timer = slot0.next_start();
    ASSERT_TRUE(timer);
    expect_started(0);
    stop(0);
    std::optional<Bytes> stopped = slot0.next_stop();
    ASSERT_TRUE(stopped);
    EXPECT_EQ(*stopped, timer->handle);
    expect_end(1, 0);
}

TEST_F(LiveCapture, WorkerThatDiesWithoutStatusFreesItsContext)
{
    start(Request{});
    expect_started(0);
    // The worker is the task's only child.
    std::string children = kit::read_file("/proc/" + std::to_string(task->pid()) + "/task/" +
                                          std::to_string(task->pid()) + "/children");
    pid_t worker = pid_t(std::stoi(children));
    kill(worker, SIGKILL);
    expect_end(2, 0);
    start(Request{});
    expect_started(0);
    stop(0);
    expect_end(1, 0);
}

TEST_F(LiveCapture, WorkerOnAQuietInterfaceEndsWithTheTask)
{
    start(Request{});
    expect_started(0);
    std::string children = kit::read_file("/proc/" + std::to_string(task->pid()) + "/task/" +
                                          std::to_string(task->pid()) + "/children");
    pid_t worker = pid_t(std::stoi(children));
    task->signal(SIGKILL);
    EXPECT_TRUE(task->wait(5000));
    // The test process reaps what the task leaves behind (kit::TaskChild).
    EXPECT_TRUE(kit::eventually([&] { return waitpid(worker, nullptr, WNOHANG) == worker; }, 5000));
    task.reset();
}

TEST_F(CaptureTask, RequestsOutsideTheTableAreDroppedWithoutHarm)
{
    Request bad_context;
    bad_context.context = 2;
    start(bad_context);
    start(Request{}, 2);
    // Only line_mode_ctrl asks for captures: no other slot is answered,
    // one without a reader (slot 10, no player runs) included.
    for (uint32_t requester : {uint32_t(TIMER_TASK), uint32_t(TEST_CTRL), uint32_t(EXT_IP_TV_PROCESS), 13u}) {
        Request bad_requester;
        bad_requester.requester = requester;
        start(bad_requester);
    }
    kit::send_to_slot(TCPDUMP, MSG_CAPTURE_START, Bytes(100, 0), 1, 0, 8);
    stop(5);
    EXPECT_TRUE(lmc->quiet(300));
    EXPECT_TRUE(test_ctrl.quiet(0));
    EXPECT_FALSE(task->wait(0));
    EXPECT_TRUE(slot0.others.empty());
    EXPECT_NE(task->err().find("capture request from slot 10, refused"), std::string::npos) << task->err();
}

// The worker knows two paths, file capture (0) and MDI analysis (1); a request
// with another MDI byte is refused as it comes in, and no worker starts.
TEST_F(CaptureTask, MdiByteOtherThanZeroOrOneIsRefused)
{
    for (uint8_t mdi_on : {2, 255}) {
        Request r;
        r.mdi_on = mdi_on;
        r.mdi_mode = 1;
        r.port = MDI_PORT;
        start(r);
        std::optional<kit::RawMsg> refused = lmc->read();
        ASSERT_TRUE(refused) << task->err();
        EXPECT_EQ(refused->type, MSG_CAPTURE_STARTED);
        EXPECT_EQ(refused->body, (Bytes{0, 0}));
        stop(0);
        std::optional<kit::RawMsg> ended = lmc->read();
        ASSERT_TRUE(ended);
        EXPECT_EQ(ended->type, MSG_CAPTURE_ENDED);
        EXPECT_NE(task->err().find("MDI byte " + std::to_string(mdi_on) + " refused"), std::string::npos)
            << task->err();
    }
    EXPECT_TRUE(kit::children_of(task->pid()).empty());
    if (const char* why = kit::live_capture_unavailable())
        GTEST_SKIP() << "the refusals passed; the capture after them cannot run: " << why;
    start(Request{});
    expect_started(0);
    stop(0);
    expect_end(1, 0);
}

TEST_F(CaptureTask, UnknownMessageEndsTheTask)
{
    kit::send_to_slot(TCPDUMP, MSG_LINE_UP, {0}, 1, 0, 8);
    std::optional<int> status = task->wait(5000);
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, 1);
    EXPECT_NE(task->err().find("Assertion failed (../tcpdump/source/tcpdump: "), std::string::npos) << task->err();
    task.reset();
}

} // namespace
