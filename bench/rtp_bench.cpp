// korva_ethmon's RTP path beside a bare libpcap read loop and tshark.
//
// The capture file holds one million packets of one 50-packet-a-second
// stream with jitter, losses, duplicates and reordering (kept away from the
// one-second boundaries, so that every tool counts them in the same
// interval). The file is synced and read once before anything is timed;
// after a warm-up run of each, it is read from the page cache by all of
// them: the VoIP module (frame filter, interval store, statistics,
// jitter-buffer emulation, one message 198 a second) and the bare loop five
// times in turns, the one or the other first, tshark's RTP stream analysis
// three times. Both sides' wall and CPU time are printed; the ratio of the
// CPU times is the headline.
// The module's messages are checked against the file's own figures
// (packets, loss and last sequence number of every interval) and against
// tshark's (packets, loss, jitter); a mismatch ends the benchmark.
#include "bench_common.h"
#include "rtp_test_frames.h"
#include "voip_offline.h"

#include "byte_order.h"
#include "messages.h"
#include "processes.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <pcap/pcap.h>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int PACKETS = 1000000;
constexpr int RUNS = 5;
constexpr int TSHARK_RUNS = 3;
constexpr uint64_t T0 = 1700000000000000ull;
constexpr int PACKETS_A_SECOND = 50;
constexpr size_t MSG_198_LEN = 7 + 34;

using bench::mismatch;

// The figures of one interval as message 198 carries them.
struct Interval {
    uint32_t lost = 0;
    uint16_t packets = 0;
    uint32_t jitter = 0;
    uint16_t last_seq = 0;
};

struct FileFacts {
    int duplicates = 0;
    std::vector<Interval> intervals; // packets, loss and last sequence number
};

// Impairments stay off the packets next to a one-second boundary.
bool near_boundary(int i)
{
    int at = i % PACKETS_A_SECOND;
    return at == 0 || at == 1 || at == PACKETS_A_SECOND - 1;
}

void make_file(const std::string& path)
{
    std::mt19937 random(1);
    std::vector<rtp_test::Packet> packets;
    packets.reserve(PACKETS);
    rtp_test::FrameFields fields;
    for (int i = 0; packets.size() < size_t(PACKETS); ++i) {
        unsigned dice = near_boundary(i) ? 500 : random() % 1000;
        if (dice < 10)
            continue; // lost
        fields.seq = uint16_t(i);
        fields.ts = uint32_t(i) * 160;
        uint64_t arrival = T0 + uint64_t(i) * 20000 + 1000 + random() % 8000;
        packets.push_back({arrival, rtp_test::frame(fields)});
        if (dice >= 990 && packets.size() < size_t(PACKETS))
            packets.push_back({arrival + 100, rtp_test::frame(fields)}); // duplicate
        if (dice >= 980 && dice < 990 && packets.size() >= 2 && !near_boundary(i - 1))
            std::swap(packets[packets.size() - 1].bytes, packets[packets.size() - 2].bytes); // reordered
    }
    if (!rtp_test::write_pcap(path, packets))
        bench::fail(path.c_str());
}

// The file's own figures by a plain pass over its sequence numbers, with
// the module's rules: intervals of one second from the first frame, a
// sequence number seen before is a duplicate, the loss of an interval
// counts from the highest sequence number before it.
FileFacts file_facts(const std::string& path)
{
    FileFacts facts;
    pcap_t* file = bench::open_capture_file(path);
    pcap_pkthdr* header;
    const u_char* frame;
    uint64_t first = 0;
    // When each sequence number was last taken, counted in packets taken.
    std::vector<long> taken_at(65536, -1);
    long taken = 0;
    bool have_prev = false;
    uint16_t prev_highest = 0;
    uint16_t first_seq = 0;
    uint16_t highest = 0;
    auto close = [&](Interval& in) {
        int32_t lost = have_prev ? int32_t(int16_t(uint16_t(highest - prev_highest))) - in.packets
                                 : int32_t(int16_t(uint16_t(highest - first_seq))) + 1 - in.packets;
        in.lost = lost > 0 ? uint32_t(lost) : 0;
        prev_highest = highest;
        have_prev = true;
    };
    while (pcap_next_ex(file, &header, &frame) == 1) {
        uint64_t t = uint64_t(header->ts.tv_sec) * 1000000 + uint64_t(header->ts.tv_usec);
        if (facts.intervals.empty())
            first = t;
        size_t k = size_t((t - first) / 1000000);
        while (facts.intervals.size() <= k) {
            if (!facts.intervals.empty())
                close(facts.intervals.back());
            facts.intervals.emplace_back();
        }
        uint16_t seq = get_be16(frame + 14 + 20 + 8 + 2);
        // Sequence numbers wrap: one taken a cycle ago is a new packet.
        if (taken_at[seq] >= 0 && taken - taken_at[seq] < 32768) {
            ++facts.duplicates;
            continue;
        }
        taken_at[seq] = taken++;
        Interval& in = facts.intervals.back();
        if (in.packets == 0)
            first_seq = highest = seq;
        else if (int16_t(uint16_t(seq - highest)) > 0)
            highest = seq;
        ++in.packets;
        in.last_seq = seq;
    }
    if (!facts.intervals.empty())
        close(facts.intervals.back());
    pcap_close(file);
    return facts;
}

// The messages 198 that test_ctrl's queue collected during a run.
std::vector<Interval> take_results(bench::CollectingQueue& queue)
{
    std::string bytes = queue.take();
    std::vector<Interval> out;
    for (size_t at = 0; at + MSG_198_LEN <= bytes.size(); at += MSG_198_LEN) {
        const uint8_t* m = reinterpret_cast<const uint8_t*>(bytes.data() + at);
        if (get_be16(m) != 198 || get_be16(m + 2) != 37)
            mismatch("rtp: test_ctrl's queue holds something else than messages 198");
        const uint8_t* b = m + 7;
        out.push_back({get_be32(b + 12), get_be16(b + 24), get_be32(b + 26), get_be16(b + 30)});
    }
    return out;
}

// The module reading the file with libpcap, as korva_ethmon's capture
// thread hands it frames.
bench::RunTime replay_file(const std::string& path)
{
    tEthmonParams params = rtp_test::stream_params();
    init_messages_np();
    bench::Stopwatch watch;
    pcap_t* file = bench::open_capture_file(path);
    voip_offline_start(&params, pcap_datalink(file));
    pcap_pkthdr* header;
    const u_char* frame;
    while (pcap_next_ex(file, &header, &frame) == 1)
        voip_offline_frame(&header->ts, header->caplen, frame);
    voip_offline_finish();
    voip_offline_stop();
    pcap_close(file);
    bench::RunTime elapsed = watch.elapsed();
    deinit_messages();
    return elapsed;
}

// The same read with nothing done but touching each frame.
bench::RunTime read_loop(const std::string& path)
{
    bench::Stopwatch watch;
    pcap_t* file = bench::open_capture_file(path);
    pcap_pkthdr* header;
    const u_char* frame;
    uint64_t sum = 0;
    while (pcap_next_ex(file, &header, &frame) == 1)
        sum += header->caplen + frame[0];
    pcap_close(file);
    bench::RunTime elapsed = watch.elapsed();
    if (sum == 0)
        mismatch("rtp: the bare loop read nothing");
    return elapsed;
}

void check_intervals(const std::vector<Interval>& ours, const FileFacts& facts)
{
    if (ours.size() != facts.intervals.size())
        mismatch("rtp: %zu messages 198 for %zu intervals in the file", ours.size(), facts.intervals.size());
    for (size_t k = 0; k < ours.size(); ++k) {
        const Interval& o = ours[k];
        const Interval& f = facts.intervals[k];
        if (o.packets != f.packets || o.lost != f.lost || o.last_seq != f.last_seq)
            mismatch("rtp: interval %zu: packets %u, lost %u, last %u; the file: %u, %u, %u", k, o.packets, o.lost,
                     o.last_seq, f.packets, f.lost, f.last_seq);
    }
}

struct TsharkStream {
    long packets = 0;
    long lost = 0;
    double mean_jitter = 0;
    double max_jitter = 0;
};

// The stream's row of `tshark -q -z rtp,streams`: start, end, source,
// port, destination, port, SSRC, payload, packets, lost, (percent), three
// deltas, three jitters.
bool parse_tshark(const std::string& text, TsharkStream* stream)
{
    for (const std::vector<std::string>& w : bench::words_of_lines(text)) {
        if (w.size() < 17 || w[6].rfind("0x", 0) != 0)
            continue;
        stream->packets = std::stol(w[8]);
        stream->lost = std::stol(w[9]);
        stream->mean_jitter = std::stod(w[15]);
        stream->max_jitter = std::stod(w[16]);
        return true;
    }
    return false;
}

// tshark counts duplicates as packets of the stream (and so as negative
// loss); the module leaves them out. Its jitter is restarted every interval
// and taken from arrival times cut to whole milliseconds: its mean over
// the intervals lies within a millisecond of tshark's.
void check_tshark(const std::vector<Interval>& ours, const FileFacts& facts, const TsharkStream& t)
{
    long packets = 0;
    long lost = 0;
    double jitter_sum = 0;
    uint32_t jitter_max = 0;
    for (const Interval& o : ours) {
        packets += o.packets;
        lost += o.lost;
        jitter_sum += o.jitter;
        jitter_max = std::max(jitter_max, o.jitter);
    }
    double jitter_mean = jitter_sum / double(ours.size());
    if (packets + facts.duplicates != t.packets)
        mismatch("rtp: %ld packets and %d duplicates; tshark counts %ld", packets, facts.duplicates, t.packets);
    if (lost - facts.duplicates != t.lost)
        mismatch("rtp: %ld lost less %d duplicates; tshark counts %ld", lost, facts.duplicates, t.lost);
    if (std::fabs(jitter_mean - t.mean_jitter) > 1.0 || jitter_max > t.max_jitter + 1.0)
        mismatch("rtp: jitter mean %.2f ms, largest %u ms; tshark: mean %.2f ms, largest %.2f ms", jitter_mean,
                 jitter_max, t.mean_jitter, t.max_jitter);
    printf("rtp: checked: %zu intervals as the file's own figures; %ld packets, %ld lost, jitter mean %.2f ms "
           "as tshark's (%ld, %ld, %.2f ms; duplicates counted apart)\n",
           ours.size(), packets, lost, jitter_mean, t.packets, t.lost, t.mean_jitter);
}

int measure(const std::string& root)
{
    std::string path = root + "/stream.pcap";
    printf("rtp: making a capture file of %d packets...\n", PACKETS);
    fflush(stdout);
    make_file(path);
    bench::settle_file(path);
    FileFacts facts = file_facts(path);
    std::vector<Interval> results;
    bench::InTurns times;
    {
        bench::CollectingQueue queue(root + "/home/fifo." + process_name(TEST_CTRL),
                                     PACKETS / PACKETS_A_SECOND * MSG_198_LEN);
        // The module's rare texts go to a file.
        bench::OutputToFile log(root + "/run.log");
        times = bench::run_in_turns(
            RUNS, [&path] { return read_loop(path); }, [&path] { return replay_file(path); },
            [&queue, &results](int run) {
                std::vector<Interval> taken = take_results(queue);
                if (run < 0)
                    results = taken;
                else if (taken.size() != results.size())
                    mismatch("rtp: run %d sent another number of messages", run);
            });
    }
    check_intervals(results, facts);
    bench::ToolTimes tshark = bench::time_tool(
        {"tshark", "-n", "-q", "-d", "udp.port==5004,rtp", "-z", "rtp,streams", "-r", path}, TSHARK_RUNS);
    TsharkStream stream;
    bool tshark_ran = !tshark.seconds.empty() && parse_tshark(tshark.output, &stream);
    if (tshark_ran)
        check_tshark(results, facts, stream);
    else
        printf("rtp: tshark did not run (scripts/setup installs it)\n");
    double ours = bench::print_against_read_loop("rtp", "VoIP module on the file", "packet", PACKETS, times, 1.5);
    if (tshark_ran)
        bench::print_tool_times("rtp", "tshark -z rtp,streams:", tshark.seconds, ours, "module");
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    bench::take_command_line(argc, argv,
                             "korva_ethmon's RTP path on a capture file of one million packets beside a bare\n"
                             "libpcap read loop and tshark's RTP stream analysis of the same file; the\n"
                             "results are checked against the file and tshark. About 2 minutes.\n");
    return bench::run_in_board_root("korva-bench", measure);
}
