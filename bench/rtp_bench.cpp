// The RTP path of korva_ethmon (frame filter, interval store, interval
// statistics and jitter-buffer emulation, one message 198 a second) on a
// capture file of one million packets, beside tshark's RTP stream analysis
// of the same file. The file holds one 50-packet-a-second stream with
// jitter, losses, duplicates and reordering. Ours runs three times (the
// median is printed) on the frames in memory and reading the file, tshark
// once.
#include "rtp_test_frames.h"
#include "voip_offline.h"

#include "messages.h"
#include "processes.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <pcap/pcap.h>
#include <random>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr int PACKETS = 1000000;
constexpr int RUNS = 3;
constexpr uint64_t T0 = 1700000000000000ull;

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

void make_file(const std::string& path)
{
    std::mt19937 random(1);
    std::vector<rtp_test::Packet> packets;
    packets.reserve(PACKETS);
    rtp_test::FrameFields fields;
    for (int i = 0; packets.size() < size_t(PACKETS); ++i) {
        unsigned dice = random() % 1000;
        if (dice < 10)
            continue; // lost
        fields.seq = uint16_t(i);
        fields.ts = uint32_t(i) * 160;
        uint64_t arrival = T0 + uint64_t(i) * 20000 + 1000 + random() % 8000;
        packets.push_back({arrival, rtp_test::frame(fields)});
        if (dice >= 990 && packets.size() < size_t(PACKETS))
            packets.push_back({arrival + 100, rtp_test::frame(fields)}); // duplicate
        if (dice >= 980 && dice < 990 && packets.size() >= 2)
            std::swap(packets[packets.size() - 1].bytes, packets[packets.size() - 2].bytes); // reordered
    }
    if (!rtp_test::write_pcap(path, packets)) {
        perror(path.c_str());
        exit(1);
    }
}

// test_ctrl's queue, emptied by a thread while the file is replayed. It
// reads what has come every millisecond, as a busy test_ctrl would,
// rather than waking for every message: a replay sends one message for
// every 50 frames, far faster than once a second.
struct QueueDrain {
    explicit QueueDrain(const std::string& path)
    {
        mkfifo(path.c_str(), 0700);
        fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
        reader = std::thread([this] {
            static char buffer[65536];
            while (read(fd, buffer, sizeof(buffer)) > 0 && !stop)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        });
    }
    ~QueueDrain()
    {
        stop = true;
        [[maybe_unused]] ssize_t n = write(fd, "x", 1);
        reader.join();
        close(fd);
    }
    int fd;
    std::atomic<bool> stop{false};
    std::thread reader;
};

tEthmonParams stream_params()
{
    tEthmonParams params{};
    params.a1bDstAddr[0] = 10;
    params.a1bDstAddr[1] = 20;
    params.a1bDstAddr[3] = 2;
    params.iPort = 5004;
    params.iNomPlayoutDelay = 60;
    params.iSamplingRate = 8000;
    params.iRtpEventPlType = 101;
    return params;
}

// The file's frames in memory, to time the parser and the statistics alone.
struct Frames {
    int link_type = 1;
    std::vector<timeval> times;
    std::vector<uint32_t> lengths;
    std::vector<size_t> offsets;
    std::vector<uint8_t> bytes;
};

Frames load(const std::string& path)
{
    Frames frames;
    char errbuf[PCAP_ERRBUF_SIZE];
    pcap_t* file = pcap_open_offline(path.c_str(), errbuf);
    if (file == nullptr) {
        fprintf(stderr, "pcap_open_offline: %s\n", errbuf);
        exit(1);
    }
    frames.link_type = pcap_datalink(file);
    pcap_pkthdr* header;
    const u_char* frame;
    while (pcap_next_ex(file, &header, &frame) == 1) {
        frames.times.push_back(header->ts);
        frames.lengths.push_back(header->caplen);
        frames.offsets.push_back(frames.bytes.size());
        frames.bytes.insert(frames.bytes.end(), frame, frame + header->caplen);
    }
    pcap_close(file);
    return frames;
}

// Through the frame filter, the interval store, the statistics and the
// emulation, one interval a second of capture time.
double replay_frames(const Frames& frames)
{
    tEthmonParams params = stream_params();
    init_messages_np();
    Clock::time_point start = Clock::now();
    voip_offline_start(&params, frames.link_type);
    for (size_t i = 0; i < frames.times.size(); ++i)
        voip_offline_frame(&frames.times[i], frames.lengths[i], frames.bytes.data() + frames.offsets[i]);
    voip_offline_finish();
    voip_offline_stop();
    double elapsed = seconds_since(start);
    deinit_messages();
    return elapsed;
}

// The same with libpcap reading the file, as tshark does.
double replay_file(const std::string& path)
{
    tEthmonParams params = stream_params();
    init_messages_np();
    Clock::time_point start = Clock::now();
    char errbuf[PCAP_ERRBUF_SIZE];
    pcap_t* file = pcap_open_offline(path.c_str(), errbuf);
    if (file == nullptr) {
        fprintf(stderr, "pcap_open_offline: %s\n", errbuf);
        exit(1);
    }
    voip_offline_start(&params, pcap_datalink(file));
    pcap_pkthdr* header;
    const u_char* frame;
    while (pcap_next_ex(file, &header, &frame) == 1)
        voip_offline_frame(&header->ts, header->caplen, frame);
    voip_offline_finish();
    voip_offline_stop();
    pcap_close(file);
    double elapsed = seconds_since(start);
    deinit_messages();
    return elapsed;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double tshark_time(const std::string& path)
{
    Clock::time_point start = Clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        execlp("tshark", "tshark", "-n", "-q", "-d", "udp.port==5004,rtp", "-z", "rtp,streams", "-r", path.c_str(),
               static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1;
    return seconds_since(start);
}

} // namespace

int main()
{
    char root_template[] = "/tmp/korva-bench.XXXXXX";
    if (mkdtemp(root_template) == nullptr) {
        perror("mkdtemp");
        return 1;
    }
    std::string root = root_template;
    std::filesystem::create_directories(root + "/home");
    setenv("BOARD_ROOT", root.c_str(), 1);
    std::string path = root + "/stream.pcap";
    printf("rtp: making a capture file of %d packets...\n", PACKETS);
    make_file(path);
    // The statistics print nothing per interval; the rare texts of the run
    // go to a file.
    Frames frames = load(path);
    std::vector<double> in_memory;
    std::vector<double> from_file;
    {
        QueueDrain drain(root + "/home/fifo." + process_name(TEST_CTRL));
        fflush(stdout);
        int saved = dup(1);
        int log = open((root + "/run.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(log, 1);
        for (int run = 0; run < RUNS; ++run) {
            in_memory.push_back(replay_frames(frames));
            from_file.push_back(replay_file(path));
        }
        fflush(stdout);
        dup2(saved, 1);
        close(log);
        close(saved);
    }
    double parser = median(in_memory);
    double whole = median(from_file);
    printf("rtp: parser and statistics, frames in memory: %.3f s, %.0f frames/s (median of %d)\n", parser,
           PACKETS / parser, RUNS);
    printf("rtp: the same reading the file with libpcap:   %.3f s, %.0f frames/s\n", whole, PACKETS / whole);
    double reference = tshark_time(path);
    if (reference < 0) {
        printf("rtp: tshark did not run (scripts/setup installs it)\n");
    } else {
        printf("rtp: tshark -z rtp,streams on the file:         %.3f s, %.0f frames/s\n", reference,
               PACKETS / reference);
        printf("rtp: ratio to tshark: %.1fx for the parser and statistics (goal: at least 50x), %.1fx with the "
               "file read\n",
               reference / parser, reference / whole);
    }
    std::filesystem::remove_all(root);
    return 0;
}
