// The MDI packet path (header walk, stream match, transport-packet split,
// PID monitoring, interval recording, with the calculation thread sending
// one result a second) on a capture file of one million datagrams, beside a
// bare libpcap read loop over the same file and tshark's MPEG-TS dissection
// of it. The file holds one RTP stream of 7 transport packets a datagram at
// 4000 datagrams a second with a little loss. Ours and the read loop run
// three times each (medians), tshark once.
#include "mdi_analysis.h"
#include "mdi_test_frames.h"

#include "messages.h"
#include "processes.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <pcap/pcap.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr int DATAGRAMS = 1000000;
constexpr int RUNS = 3;
constexpr uint64_t T0 = 1700000000000000ull;

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

void make_file(const std::string& path)
{
    FILE* file = fopen(path.c_str(), "wb");
    if (file == nullptr) {
        perror(path.c_str());
        exit(1);
    }
    uint32_t head[6] = {0xa1b2c3d4, 0x00040002, 0, 0, 65535, 1};
    fwrite(head, sizeof head, 1, file);
    mdi_frames::FrameLayout layout;
    layout.rtp = true;
    uint8_t cc = 0;
    for (int i = 0, written = 0; written < DATAGRAMS; ++i) {
        mdi_frames::Bytes payload;
        for (int k = 0; k < 7; ++k) {
            mdi_frames::Bytes ts = mdi_frames::ts_packet({0x100, uint8_t(cc++ & 0x0f), 1, false});
            payload.insert(payload.end(), ts.begin(), ts.end());
        }
        if (i % 997 == 500)
            continue; // lost
        layout.seq = uint16_t(i);
        layout.rtp_ts = uint32_t(i) * 22 + 1;
        layout.ip_id = uint16_t(i);
        mdi_frames::Bytes f = mdi_frames::frame(layout, payload);
        uint64_t t = T0 + uint64_t(i) * 250;
        uint32_t rec[4] = {uint32_t(t / 1000000), uint32_t(t % 1000000), uint32_t(f.size()), uint32_t(f.size())};
        fwrite(rec, sizeof rec, 1, file);
        fwrite(f.data(), 1, f.size(), file);
        ++written;
    }
    fclose(file);
}

// test_ctrl's queue, emptied by a thread while the file is replayed.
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

pcap_t* open_file(const std::string& path)
{
    char errbuf[PCAP_ERRBUF_SIZE];
    pcap_t* file = pcap_open_offline(path.c_str(), errbuf);
    if (file == nullptr) {
        fprintf(stderr, "pcap_open_offline: %s\n", errbuf);
        exit(1);
    }
    return file;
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

double replay_mdi(const std::string& path, uint32_t* intervals)
{
    init_messages_np();
    auto analysis = std::make_unique<tMdiAnalysis>();
    Replay r{analysis.get(), {}};
    r.config.mdi_mode = MDI_MODE_MANUAL;
    const uint8_t group[4] = {1, 1, 1, 239};
    memcpy(r.config.group, group, 4);
    r.config.port = 1234;
    mdi_test_init(*analysis);
    Clock::time_point start = Clock::now();
    pcap_t* file = open_file(path);
    mdi_set_pcap_datalink(*analysis, pcap_datalink(file));
    pcap_loop(file, 0, mdi_handler, reinterpret_cast<u_char*>(&r));
    pcap_close(file);
    double elapsed = seconds_since(start);
    mdi_test_stop(*analysis);
    *intervals = analysis->interval_counter;
    deinit_messages();
    return elapsed;
}

void count_handler(u_char* user, const pcap_pkthdr* header, const u_char* bytes)
{
    *reinterpret_cast<uint64_t*>(user) += header->caplen + bytes[0];
}

double read_loop(const std::string& path)
{
    Clock::time_point start = Clock::now();
    pcap_t* file = open_file(path);
    uint64_t sum = 0;
    pcap_loop(file, 0, count_handler, reinterpret_cast<u_char*>(&sum));
    pcap_close(file);
    double elapsed = seconds_since(start);
    if (sum == 0)
        printf("mdi: empty file\n");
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
        execlp("tshark", "tshark", "-n", "-q", "-d", "udp.port==1234,rtp", "-Y", "mp2t.cc.drop", "-r", path.c_str(),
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
    printf("mdi: making a capture file of %d datagrams...\n", DATAGRAMS);
    make_file(path);
    std::vector<double> ours;
    std::vector<double> loop;
    uint32_t intervals = 0;
    {
        QueueDrain drain(root + "/home/fifo." + process_name(TEST_CTRL));
        fflush(stdout);
        int saved = dup(1);
        int log = open((root + "/run.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(log, 1);
        for (int run = 0; run < RUNS; ++run) {
            loop.push_back(read_loop(path));
            ours.push_back(replay_mdi(path, &intervals));
        }
        fflush(stdout);
        dup2(saved, 1);
        close(log);
        close(saved);
    }
    double mdi = median(ours);
    double bare = median(loop);
    printf("mdi: MDI path reading the file with libpcap: %.3f s, %.0f datagrams/s (%u intervals, median of %d)\n",
           mdi, DATAGRAMS / mdi, intervals, RUNS);
    printf("mdi: bare libpcap read loop on the file:     %.3f s, %.0f datagrams/s\n", bare, DATAGRAMS / bare);
    printf("mdi: MDI path / read loop: %.2fx the time (goal: within 1.5x)\n", mdi / bare);
    double reference = tshark_time(path);
    if (reference < 0) {
        printf("mdi: tshark did not run (scripts/setup installs it)\n");
    } else {
        printf("mdi: tshark MPEG-TS dissection of the file:   %.3f s, %.0f datagrams/s\n", reference,
               DATAGRAMS / reference);
        printf("mdi: ratio to tshark: %.1fx (goal: at least 50x)\n", reference / mdi);
    }
    std::filesystem::remove_all(root);
    return 0;
}
