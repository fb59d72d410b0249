// The capture worker beside `tcpdump -w` on the same veth end, in one run:
// a sender in one namespace sends UDP datagrams at a rising rate for two
// seconds a step, and both write every packet they see to a pcap file in
// the other namespace. Each step prints what was sent and what each file
// holds. Needs root (network namespaces) and tcpdump.
#include "capture_context.h"
#include "capture_worker.h"
#include "net_namespaces.h"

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
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int STEP_SECONDS = 2;
constexpr uint16_t PORT = 9100;
constexpr size_t PAYLOAD = 200;
const int rates[] = {10000, 30000, 60000, 100000, 150000};

size_t pcap_records(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t at = 24;
    size_t records = 0;
    while (at + 16 <= bytes.size()) {
        uint32_t caplen;
        memcpy(&caplen, bytes.data() + at + 8, 4);
        at += 16 + caplen;
        ++records;
    }
    return records;
}

// Sends `rate` datagrams a second for the step's time, in 1-ms batches.
int send_stream(const kit::NetnsPair& net, int rate)
{
    pid_t pid = fork();
    if (pid == 0) {
        if (!net.enter(1))
            _exit(2);
        int sock = socket(AF_INET, SOCK_DGRAM, 0);
        int big = 8 << 20;
        setsockopt(sock, SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(PORT);
        inet_pton(AF_INET, net.address(0).c_str(), &addr.sin_addr);
        char payload[PAYLOAD] = {};
        timespec next;
        clock_gettime(CLOCK_MONOTONIC, &next);
        long total = long(rate) * STEP_SECONDS;
        long sent = 0;
        for (int ms = 0; ms < STEP_SECONDS * 1000; ++ms) {
            long due = total * (ms + 1) / (STEP_SECONDS * 1000);
            for (; sent < due; ++sent)
                sendto(sock, payload, sizeof payload, 0, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
            next.tv_nsec += 1000000;
            if (next.tv_nsec >= 1000000000) {
                next.tv_nsec -= 1000000000;
                ++next.tv_sec;
            }
            clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
        }
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return rate * STEP_SECONDS;
}

tMsg* capture_request(const std::string& iface, const std::string& file)
{
    tMsg* msg = create_msg(MSG_CAPTURE_START, CAP_REQ_LEN);
    set_msg_tctrl(msg, 1, 0, 8);
    uint8_t* body = msg_body(msg);
    memset(body, 0, CAP_REQ_LEN);
    put_be32(body + CAP_REQ_REQUESTER, TCPDUMP);
    memcpy(body + CAP_REQ_IFACE, iface.data(), iface.size());
    put_be16(body + CAP_REQ_TIMEOUT, 10);
    std::string filter = "udp port " + std::to_string(PORT);
    memcpy(body + CAP_REQ_FILTER, filter.data(), filter.size());
    memcpy(body + CAP_REQ_FILE, file.data(), file.size());
    put_be32(body + CAP_REQ_LIMIT, 0xffffffffu);
    put_be32(body + CAP_REQ_MODE, CAP_MODE_CAPTURE);
    put_be32(body + CAP_REQ_NETMASK, 0xffffffffu);
    return msg;
}

uint32_t status_kind(tMsg* msg) { return get_be32(msg_body(msg) + 1); }

// Ours and tcpdump's on one step; returns false when either did not start.
bool run_step(const kit::NetnsPair& net, const std::string& dir, int rate)
{
    // The worker takes the board's path, below the board root.
    std::string ours = dir + "/worker.pcap";
    std::string theirs = dir + "/tcpdump.pcap";
    std::string log = dir + "/tcpdump.log";
    tMsg* request = capture_request(net.ifname(0), "/worker.pcap");
    pid_t worker = fork_process();
    if (worker == 0) {
        if (!net.enter(0))
            end_process(2);
        tcpdump_worker(request);
    }
    tMsg* msg = rcv_msg_np(TCPDUMP, 0);
    bool started = msg_type(msg) == MSG_CAPTURE_STATUS && status_kind(msg) == CAPTURE_STARTED;
    release_msg(&msg);
    pid_t tcpdump = fork();
    if (tcpdump == 0) {
        int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(fd, 2);
        std::vector<std::string> words = net.exec_words(0);
        for (const char* w : {"tcpdump", "-n", "-i", "", "-s", "1600", "-w", "", "udp", "port", ""})
            words.push_back(w);
        words[words.size() - 8] = net.ifname(0);
        words[words.size() - 4] = theirs;
        words.back() = std::to_string(PORT);
        std::vector<char*> argv;
        for (std::string& w : words)
            argv.push_back(w.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    // tcpdump says when it listens.
    for (int i = 0; i < 1000; ++i) {
        std::ifstream in(log);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (text.find("listening on") != std::string::npos)
            break;
        usleep(10000);
    }
    int sent = send_stream(net, rate);
    // Both read what is still in their ring buffers.
    usleep(1500000);
    kill_process(tcpdump, SIGINT);
    waitpid(tcpdump, nullptr, 0);
    kill_process(worker, SIGUSR1);
    msg = rcv_msg_np(TCPDUMP, 0);
    release_msg(&msg);
    waitpid(worker, nullptr, 0);
    size_t ours_n = pcap_records(ours);
    size_t theirs_n = pcap_records(theirs);
    printf("  %7d/s  sent %8d  worker %8zu (%5.1f%%)  tcpdump -w %8zu (%5.1f%%)  worker/tcpdump %.3f\n", rate, sent,
           ours_n, 100.0 * double(ours_n) / sent, theirs_n, 100.0 * double(theirs_n) / sent,
           theirs_n ? double(ours_n) / double(theirs_n) : 0.0);
    fflush(stdout);
    return started;
}

} // namespace

int main()
{
    kit::NetnsPair net("eth0", "nas0");
    if (!net.made()) {
        fprintf(stderr, "capture bench: %s\n", net.failure().c_str());
        return 1;
    }
    char dir_template[] = "/tmp/capture_bench.XXXXXX";
    std::string dir = mkdtemp(dir_template);
    setenv("BOARD_ROOT", dir.c_str(), 1);
    mkdir((dir + "/home").c_str(), 0755);
    OwnProcessId = TCPDUMP;
    init_messages_np();
    create_rcv_msg_queue_np(TCPDUMP);
    printf("capture: %d-byte UDP datagrams over a veth pair, %d s a step, the worker beside tcpdump -w\n",
           int(PAYLOAD), STEP_SECONDS);
    for (int rate : rates)
        if (!run_step(net, dir, rate)) {
            fprintf(stderr, "capture bench: the worker did not start\n");
            break;
        }
    remove_rcv_msg_queue_np(TCPDUMP);
    std::filesystem::remove_all(dir);
    return 0;
}
