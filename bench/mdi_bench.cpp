// The MDI analysis beside a bare libpcap read loop and tshark.
//
// The capture file holds one million datagrams of one RTP stream of 7
// transport packets each, 4000 datagrams a second, with a little loss.
// The file is synced and read once before anything is timed; after a
// warm-up run of each, it is read from the page cache by all of them: the
// MDI packet path (header walk, stream match, transport-packet split, PID
// monitoring, interval recording, with the calculation thread sending one
// result a second) and the bare loop five times in turns, the one or the
// other first, tshark's RTP and MPEG-TS analysis three times. Both sides'
// wall and CPU time are printed; the ratio of the CPU times is the headline. The results are checked
// against the file's own figures (packets, lost packets, continuity
// errors, media bytes and delay factor of every interval) and against
// tshark's (lost packets and continuity errors of the file); a mismatch
// ends the benchmark.
#include "bench_common.h"
#include "capture_context.h"
#include "capture_worker.h"
#include "mdi_analysis.h"
#include "mdi_test_frames.h"
#include "net_namespaces.h"
#include "worker_request.h"

#include "byte_order.h"
#include "messages.h"
#include "msg_types.h"
#include "processes.h"

#include <arpa/inet.h>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <netinet/in.h>
#include <pcap/pcap.h>
#include <memory>
#include <optional>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr int DATAGRAMS = 1000000;
constexpr int RUNS = 5;
constexpr int TSHARK_RUNS = 3;
constexpr uint64_t T0 = 1700000000000000ull;
constexpr uint64_t SPACING_US = 250;
constexpr int TS_PER_DATAGRAM = 7;
constexpr size_t MSG_171_LEN = 7 + MSG_MDI_RESULT_LEN;
// Where the file's datagrams carry their RTP sequence number and their
// first transport packet.
constexpr size_t RTP_AT = 14 + 20 + 8;
constexpr size_t TS_AT = RTP_AT + 12;

using bench::mismatch;

struct Interval {
    uint32_t packets = 0;
    uint32_t lost = 0;
    uint32_t cc_errors = 0;
    uint32_t media_bytes = 0;
    uint32_t delay_factor = 0;
};

bool operator==(const Interval& a, const Interval& b)
{
    return a.packets == b.packets && a.lost == b.lost && a.cc_errors == b.cc_errors &&
           a.media_bytes == b.media_bytes && a.delay_factor == b.delay_factor;
}

void make_file(const std::string& path)
{
    FILE* file = fopen(path.c_str(), "wb");
    if (file == nullptr)
        bench::fail(path.c_str());
    uint32_t head[6] = {0xa1b2c3d4, 0x00040002, 0, 0, 65535, 1};
    fwrite(head, sizeof head, 1, file);
    mdi_frames::FrameLayout layout;
    layout.rtp = true;
    uint8_t cc = 0;
    for (int i = 0, written = 0; written < DATAGRAMS; ++i) {
        mdi_frames::Bytes payload;
        for (int k = 0; k < TS_PER_DATAGRAM; ++k) {
            mdi_frames::Bytes ts = mdi_frames::ts_packet({0x100, uint8_t(cc++ & 0x0f), 1, false});
            payload.insert(payload.end(), ts.begin(), ts.end());
        }
        if (i % 997 == 500)
            continue; // lost
        layout.seq = uint16_t(i);
        layout.rtp_ts = uint32_t(i) * 22 + 1;
        layout.ip_id = uint16_t(i);
        mdi_frames::Bytes f = mdi_frames::frame(layout, payload);
        uint64_t t = T0 + uint64_t(i) * SPACING_US;
        uint32_t rec[4] = {uint32_t(t / 1000000), uint32_t(t % 1000000), uint32_t(f.size()), uint32_t(f.size())};
        fwrite(rec, sizeof rec, 1, file);
        fwrite(f.data(), 1, f.size(), file);
        ++written;
    }
    fclose(file);
}

// The file's own figures of every interval, by the analysis's rules: an
// interval closes at its first packet past one second (from the end of the
// one before) once it holds more than 10 packets, and that packet opens the
// next; the loss counts from the last packet before the interval; a
// transport packet whose continuity counter does not follow its
// predecessor's is an error; the delay factor is the span of a virtual
// buffer that the packets fill and the interval's media bytes drain.
struct FileFacts {
    std::vector<Interval> intervals; // the closed ones
    uint32_t lost = 0;               // in the whole file
    uint32_t cc_errors = 0;
};

struct Record {
    uint64_t offset;
    uint16_t seq;
};

Interval evaluate(const std::vector<Record>& records, bool have_previous, uint16_t previous_seq, uint32_t cc_errors)
{
    Interval in;
    in.packets = uint32_t(records.size());
    in.cc_errors = cc_errors;
    uint16_t last = records.back().seq;
    uint32_t expected = have_previous ? uint16_t(last - previous_seq) : uint32_t(uint16_t(last - records[0].seq)) + 1;
    in.lost = expected > in.packets ? expected - in.packets : 0;
    constexpr int64_t SIZE = TS_PER_DATAGRAM * 184;
    in.media_bytes = uint32_t(in.packets * SIZE + in.lost * 1316);
    int64_t level = 0, minimum = 0, maximum = 0;
    for (const Record& r : records) {
        int64_t before = level - int64_t(in.media_bytes) * int64_t(r.offset);
        level += SIZE * 1000000;
        minimum = std::min(minimum, before);
        maximum = std::max(maximum, before + SIZE * 1000000);
    }
    in.delay_factor = uint32_t((maximum - minimum) / 1000);
    return in;
}

FileFacts file_facts(const std::string& path)
{
    FileFacts facts;
    pcap_t* file = bench::open_capture_file(path);
    pcap_pkthdr* header;
    const u_char* frame;
    std::vector<Record> records;
    uint64_t start = 0, end = 0;
    bool have_previous = false;
    uint16_t previous_seq = 0;
    uint32_t cc_errors = 0;
    int last_cc = -1;
    while (pcap_next_ex(file, &header, &frame) == 1) {
        uint64_t t = uint64_t(header->ts.tv_sec) * 1000000 + uint64_t(header->ts.tv_usec);
        uint16_t seq = get_be16(frame + RTP_AT + 2);
        if (records.empty() && !have_previous) {
            start = t;
            end = t + 1000000;
        }
        for (int k = 0; k < TS_PER_DATAGRAM; ++k) {
            int cc = frame[TS_AT + size_t(k) * 188 + 3] & 0x0f;
            if (last_cc >= 0 && cc != ((last_cc + 1) & 0x0f))
                ++cc_errors;
            last_cc = cc;
        }
        int64_t d = int64_t(t) - int64_t(end);
        if (d <= 0 || records.size() <= 10) {
            records.push_back({t - start, seq});
            continue;
        }
        Interval closed = evaluate(records, have_previous, previous_seq, cc_errors);
        facts.intervals.push_back(closed);
        facts.lost += closed.lost;
        facts.cc_errors += cc_errors;
        have_previous = true;
        previous_seq = records.back().seq;
        start = end;
        end = t + 1000000;
        records.assign(1, {uint64_t(d), seq});
        cc_errors = 0;
    }
    Interval open = evaluate(records, have_previous, previous_seq, cc_errors);
    facts.lost += open.lost;
    facts.cc_errors += cc_errors;
    pcap_close(file);
    return facts;
}

// The results that test_ctrl's queue collected during a run.
std::vector<Interval> take_results(bench::CollectingQueue& queue)
{
    std::string bytes = queue.take();
    std::vector<Interval> out;
    for (size_t at = 0; at + MSG_171_LEN <= bytes.size(); at += MSG_171_LEN) {
        const uint8_t* m = reinterpret_cast<const uint8_t*>(bytes.data() + at);
        if (get_be16(m) != MSG_MDI_RESULT || get_be16(m + 2) != MSG_MDI_RESULT_LEN + 3)
            mismatch("mdi: test_ctrl's queue holds something else than results");
        const uint8_t* b = m + 7;
        if (b[0] != 1)
            mismatch("mdi: a result says no stream was found");
        Interval in;
        in.delay_factor = get_be32(b + 12);
        in.media_bytes = get_be32(b + 16);
        in.packets = get_be16(b + 20);
        in.lost = get_be16(b + 27);
        in.cc_errors = get_be16(b + 33);
        out.push_back(in);
    }
    return out;
}

struct Replay {
    tMdiAnalysis* analysis;
    tCaptureWorkerPart config;
};

void mdi_handler(u_char* user, const pcap_pkthdr* header, const u_char* bytes)
{
    auto* r = reinterpret_cast<Replay*>(user);
    uint64_t arrival = uint64_t(header->ts.tv_sec) * 1000000u + uint64_t(header->ts.tv_usec);
    mdi_test(*r->analysis, r->config, arrival, tProtFrame{bytes, header->caplen, header->len});
}

// The capture worker's MDI path fed by libpcap reading the file. The
// results of the intervals closed last are waited for (outside the time).
bench::RunTime replay_mdi(const std::string& path, const bench::CollectingQueue& queue, size_t results)
{
    init_messages_np();
    // On pages of its own, as the worker has it.
    tMdiAnalysis* analysis = mdi_analysis_new();
    if (analysis == nullptr)
        bench::fail("mmap");
    Replay r{analysis, {}};
    r.config.mdi_mode = MDI_MODE_MANUAL;
    const uint8_t group[4] = {1, 1, 1, 239};
    memcpy(r.config.group, group, 4);
    r.config.port = 1234;
    mdi_test_init(*analysis);
    bench::Stopwatch watch;
    pcap_t* file = bench::open_capture_file(path);
    mdi_set_pcap_datalink(*analysis, pcap_datalink(file));
    pcap_loop(file, 0, mdi_handler, reinterpret_cast<u_char*>(&r));
    pcap_close(file);
    bench::RunTime elapsed = watch.elapsed();
    for (int i = 0; i < 5000 && queue.bytes_waiting() / MSG_171_LEN < results; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    mdi_test_stop(*analysis);
    mdi_analysis_free(analysis);
    deinit_messages();
    return elapsed;
}

// The same read with nothing done but touching each frame.
void count_handler(u_char* user, const pcap_pkthdr* header, const u_char* bytes)
{
    *reinterpret_cast<uint64_t*>(user) += header->caplen + bytes[0];
}

bench::RunTime read_loop(const std::string& path)
{
    bench::Stopwatch watch;
    pcap_t* file = bench::open_capture_file(path);
    uint64_t sum = 0;
    pcap_loop(file, 0, count_handler, reinterpret_cast<u_char*>(&sum));
    pcap_close(file);
    bench::RunTime elapsed = watch.elapsed();
    if (sum == 0)
        mismatch("mdi: the bare loop read nothing");
    return elapsed;
}

// The analysis reports from its third closed interval on.
void check_results(const std::vector<Interval>& ours, const FileFacts& facts)
{
    if (ours.empty() || ours.size() > facts.intervals.size())
        mismatch("mdi: %zu results for %zu closed intervals", ours.size(), facts.intervals.size());
    size_t skipped = facts.intervals.size() - ours.size();
    if (skipped != 2)
        mismatch("mdi: %zu results for %zu closed intervals; the first two are not reported", ours.size(),
                 facts.intervals.size());
    for (size_t k = 0; k < ours.size(); ++k) {
        const Interval& o = ours[k];
        const Interval& f = facts.intervals[skipped + k];
        if (!(o == f))
            mismatch("mdi: interval %zu: packets %u, lost %u, cc errors %u, media %u, DF %u; the file: %u, %u, %u, "
                     "%u, %u",
                     skipped + k, o.packets, o.lost, o.cc_errors, o.media_bytes, o.delay_factor, f.packets, f.lost,
                     f.cc_errors, f.media_bytes, f.delay_factor);
    }
}

struct TsharkFacts {
    long lost = -1;
    long cc_drops = -1;
};

// The stream's row of -z rtp,streams (the lost count stands before its
// percentage; the payload's name may be several words) and the count of
// the io,stat table's one interval ("| 0.000 <> 0.750 |     3 |").
TsharkFacts parse_tshark(const std::string& text)
{
    TsharkFacts t;
    for (const std::vector<std::string>& w : bench::words_of_lines(text)) {
        if (w.size() >= 7 && w[6].rfind("0x", 0) == 0)
            for (size_t i = 8; i < w.size(); ++i)
                if (w[i].front() == '(' && w[i].back() == ')')
                    t.lost = std::stol(w[i - 1]);
        if (w.size() >= 7 && w[0] == "|" && w[2] == "<>" && w[4] == "|" && w[6] == "|")
            t.cc_drops = std::stol(w[5]);
    }
    return t;
}

// The capture worker's memory, live: a worker capturing to a file with
// nothing to capture beside an MDI worker recording one stream of the
// file's kind, sent as multicast over a veth pair from the other side.
constexpr uint16_t LIVE_PORT = 1234;
constexpr int LIVE_RATE = 4000; // datagrams a second
constexpr int LIVE_MS = 4500;
constexpr int LIVE_MEASURED_AT_MS = 4000; // past the third interval: results go out
constexpr long PSS_GOAL_KB = 1024;

struct Memory {
    long pss_kb = -1;
    long rss_kb = -1;
};

Memory memory_of(pid_t pid)
{
    Memory m;
    std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
    for (std::string line; std::getline(rollup, line);) {
        if (line.rfind("Rss:", 0) == 0)
            m.rss_kb = std::atol(line.c_str() + 4);
        else if (line.rfind("Pss:", 0) == 0)
            m.pss_kb = std::atol(line.c_str() + 4);
    }
    return m;
}

// The stream from side 1: datagrams of 7 transport packets to 239.1.1.1,
// in 1-ms batches.
[[noreturn]] void stream_sender(const kit::NetnsPair& net)
{
    if (!net.enter(1))
        _exit(2);
    int sock = socket(AF_INET, SOCK_DGRAM, 0);
    in_addr iface{};
    inet_pton(AF_INET, net.address(1).c_str(), &iface);
    setsockopt(sock, IPPROTO_IP, IP_MULTICAST_IF, &iface, sizeof iface);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(LIVE_PORT);
    inet_pton(AF_INET, "239.1.1.1", &to.sin_addr);
    uint8_t cc = 0;
    timespec next;
    clock_gettime(CLOCK_MONOTONIC, &next);
    for (int ms = 0; ms < LIVE_MS; ++ms) {
        for (int k = 0; k < LIVE_RATE / 1000; ++k) {
            mdi_frames::Bytes payload;
            for (int t = 0; t < TS_PER_DATAGRAM; ++t) {
                mdi_frames::Bytes ts = mdi_frames::ts_packet({0x100, uint8_t(cc++ & 0x0f), 1, false});
                payload.insert(payload.end(), ts.begin(), ts.end());
            }
            sendto(sock, payload.data(), payload.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
        }
        next.tv_nsec += 1000000;
        if (next.tv_nsec >= 1000000000) {
            next.tv_nsec -= 1000000000;
            ++next.tv_sec;
        }
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
    }
    _exit(0);
}

void measure_worker_memory(const kit::NetnsPair& net, const std::string& root)
{
    uint32_t own = OwnProcessId;
    OwnProcessId = TCPDUMP;
    init_messages_np();
    create_rcv_msg_queue_np(TCPDUMP);
    bench::CollectingQueue results(root + "/home/fifo." + process_name(TEST_CTRL), 64 * MSG_171_LEN);
    // The workers' texts go to a file.
    std::optional<bench::OutputToFile> log(std::in_place, root + "/worker.log");
    Memory idle;
    Memory started;
    Memory recording;
    pid_t worker = bench::start_worker(net, bench::worker_request(net.ifname(0), "/idle.pcap", 10, 0, LIVE_PORT));
    if (worker > 0) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        idle = memory_of(worker);
        bench::stop_worker(worker);
    }
    tMsg* request = bench::worker_request(net.ifname(0), "", 10, 0, LIVE_PORT);
    uint8_t* body = msg_body(request);
    body[CAP_REQ_MDI_ON] = 1;
    body[CAP_REQ_MDI_MODE] = MDI_MODE_MANUAL;
    const uint8_t group[4] = {1, 1, 1, 239}; // 239.1.1.1, last octet first
    memcpy(body + CAP_REQ_GROUP, group, sizeof group);
    put_be16(body + CAP_REQ_PORT, LIVE_PORT);
    worker = bench::start_worker(net, request);
    size_t reported = 0;
    if (worker > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        started = memory_of(worker);
        pid_t sender = fork();
        if (sender == 0)
            stream_sender(net);
        std::this_thread::sleep_for(std::chrono::milliseconds(LIVE_MEASURED_AT_MS));
        recording = memory_of(worker);
        waitpid(sender, nullptr, 0);
        reported = results.bytes_waiting() / MSG_171_LEN;
        bench::stop_worker(worker);
    }
    results.take();
    log.reset();
    remove_rcv_msg_queue_np(TCPDUMP);
    deinit_messages();
    OwnProcessId = own;
    if (idle.pss_kb < 0 || recording.pss_kb < 0) {
        printf("mdi: the capture worker's memory: a worker did not start; not measured\n");
        return;
    }
    printf("mdi: the capture worker's memory (PSS from /proc/PID/smaps_rollup; RSS):\n"
           "mdi:   idle, capturing to a file:                   PSS %6ld kB (RSS %6ld kB)\n"
           "mdi:   MDI, analysis started:                       PSS %6ld kB (RSS %6ld kB)\n"
           "mdi:   MDI, recording one stream (%d datagrams/s): PSS %6ld kB (RSS %6ld kB), %zu results sent\n",
           idle.pss_kb, idle.rss_kb, started.pss_kb, started.rss_kb, LIVE_RATE, recording.pss_kb, recording.rss_kb,
           reported);
    printf("mdi: the MDI worker recording one stream: PSS %+ld kB over the idle worker's (goal: at most %ld kB)\n",
           recording.pss_kb - idle.pss_kb, PSS_GOAL_KB);
    fflush(stdout);
}

int measure(const kit::NetnsPair* net, const std::string& root)
{
    if (net != nullptr)
        measure_worker_memory(*net, root);
    else
        printf("mdi: the capture worker's memory is measured live, as root (a pair of network namespaces)\n");
    std::string path = root + "/stream.pcap";
    printf("mdi: making a capture file of %d datagrams...\n", DATAGRAMS);
    fflush(stdout);
    make_file(path);
    bench::settle_file(path);
    FileFacts facts = file_facts(path);
    size_t results = facts.intervals.size() - 2;
    std::vector<Interval> reported;
    bench::InTurns times;
    {
        bench::CollectingQueue queue(root + "/home/fifo." + process_name(TEST_CTRL),
                                     DATAGRAMS * SPACING_US / 1000000 * MSG_171_LEN);
        // The analysis's rare texts go to a file.
        bench::OutputToFile log(root + "/run.log");
        times = bench::run_in_turns(
            RUNS, [&path] { return read_loop(path); },
            [&path, &queue, results] { return replay_mdi(path, queue, results); },
            [&queue, &reported](int run) {
                std::vector<Interval> taken = take_results(queue);
                if (run < 0)
                    reported = taken;
                else if (taken.size() != reported.size())
                    mismatch("mdi: run %d reported %zu intervals, the warm-up %zu", run, taken.size(),
                             reported.size());
            });
    }
    check_results(reported, facts);
    bench::ToolTimes tshark =
        bench::time_tool({"tshark", "-n", "-q", "-d", "udp.port==1234,rtp", "-z", "rtp,streams", "-z",
                          "io,stat,0,COUNT(mp2t.cc.drop)mp2t.cc.drop", "-r", path},
                         TSHARK_RUNS);
    TsharkFacts t = parse_tshark(tshark.output);
    bool tshark_ran = !tshark.seconds.empty() && t.lost >= 0 && t.cc_drops >= 0;
    if (!tshark_ran)
        printf("mdi: tshark did not run (scripts/setup installs it)\n");
    else if (t.lost != long(facts.lost) || t.cc_drops != long(facts.cc_errors))
        mismatch("mdi: the file has %u lost datagrams and %u continuity errors; tshark counts %ld and %ld", facts.lost,
                 facts.cc_errors, t.lost, t.cc_drops);
    uint32_t lost = 0;
    uint32_t cc_errors = 0;
    for (const Interval& in : reported) {
        lost += in.lost;
        cc_errors += in.cc_errors;
    }
    printf("mdi: checked: %zu reported intervals as the file's own figures (%u lost, %u continuity errors in "
           "them)%s\n",
           reported.size(), lost, cc_errors,
           tshark_ran ? "; the file's totals as tshark's" : "");
    double ours = bench::print_against_read_loop("mdi", "MDI path on the file", "datagram", DATAGRAMS, times, 1.3);
    if (tshark_ran)
        bench::print_tool_times("mdi", "tshark RTP and MPEG-TS analysis:", tshark.seconds, ours, "MDI path");
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    bench::take_command_line(argc, argv,
                             "The capture worker's MDI analysis on a capture file of one million datagrams\n"
                             "(1.4 GB under /tmp) beside a bare libpcap read loop and tshark's analysis of the\n"
                             "same file; the results are checked against the file and tshark. As root also the\n"
                             "memory of a live capture worker, idle and recording one stream. About 3 minutes.\n");
    std::unique_ptr<kit::NetnsPair> net;
    if (geteuid() == 0) {
        net = std::make_unique<kit::NetnsPair>();
        if (!net->made()) {
            fprintf(stderr, "mdi: no network namespaces (%s): the worker's memory is not measured\n",
                    net->failure().c_str());
            net.reset();
        }
    }
    return bench::run_in_board_root("korva-bench",
                                    [&net](const std::string& root) { return measure(net.get(), root); });
}
