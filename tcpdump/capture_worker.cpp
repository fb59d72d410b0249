#include "capture_worker.h"

#include "board_path.h"
#include "byte_order.h"
#include "capture_context.h"
#include "error_report.h"
#include "mdi_analysis.h"
#include "msg_types.h"
#include "net_iface.h"
#include "processes.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pcap/pcap.h>
#include <pthread.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int CAPTURE_SNAPLEN = 1600;
constexpr uint32_t WINDOW_RESTART_ABOVE = 65535;
// pcap_dump writes a record as a 16-byte head and the captured bytes.
constexpr uint64_t PCAP_RECORD_HEAD = 16;

// The signals only set these and break the capture loop; closing, the final
// status and the exit happen in the main flow.
volatile sig_atomic_t stop_requested = 0;
volatile sig_atomic_t search_over = 0;
pcap_t* volatile open_capture = nullptr;

// Set by the packet handler when the file has reached its size limit.
bool file_full = false;
uint32_t packets_handled = 0;

void tcpdump_worker_stop_handler(int)
{
    stop_requested = 1;
    if (open_capture != nullptr)
        pcap_breakloop(open_capture);
}

void tcpdump_worker_scan_timeout_handler(int)
{
    search_over = 1;
    if (open_capture != nullptr)
        pcap_breakloop(open_capture);
}

sigset_t worker_signals()
{
    sigset_t set;
    sigemptyset(&set);
    for (int sig : {SIGUSR1, SIGUSR2, SIGTERM, SIGINT})
        sigaddset(&set, sig);
    return set;
}

void install_handler(int sig, void (*handler)(int))
{
    struct sigaction sa = {};
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    sigaction(sig, &sa, nullptr);
}

void send_status(uint32_t dest, uint32_t kind)
{
    tMsg* msg = create_capture_status(*pGlobal, kind);
    snd_msg_np(dest, &msg, 1);
}

void update_stats(tCaptureWorkerPart& w, const pcap_pkthdr* header)
{
    tCaptureStats& s = w.stats;
    if (uint32_t(s.window_packets) > WINDOW_RESTART_ABOVE) {
        s.first_sec = uint32_t(header->ts.tv_sec);
        s.first_usec = uint32_t(header->ts.tv_usec);
        s.window_packets = 0;
        s.window_bytes = 0;
    } else {
        s.window_packets += 1;
        s.window_bytes += header->len;
    }
    s.total_packets += 1;
    s.last_sec = uint32_t(header->ts.tv_sec);
    s.last_usec = uint32_t(header->ts.tv_usec);
    send_status(pGlobal->requester, CAPTURE_PACKET);
}

bool packet_reports(const tCaptureContext& ctx)
{
    return (get_be32(capture_request_field(ctx, CAP_REQ_MODE)) & CAP_MODE_PACKET_REPORT) != 0;
}

void capture_packet_handler(u_char* user, const pcap_pkthdr* header, const u_char* bytes)
{
    auto* ctx = reinterpret_cast<tCaptureContext*>(user);
    tCaptureWorkerPart& w = ctx->worker;
    ++packets_handled;
    if (w.dump_file != nullptr) {
        uint32_t limit = get_be32(capture_request_field(*ctx, CAP_REQ_LIMIT));
        if (w.file_bytes >= limit) {
            file_full = true;
            pcap_breakloop(reinterpret_cast<pcap_t*>(w.capture));
            return;
        }
        pcap_dump(reinterpret_cast<u_char*>(w.dump_file), header, bytes);
        w.file_bytes += PCAP_RECORD_HEAD + header->caplen;
    }
    if (packet_reports(*ctx))
        update_stats(w, header);
}

void mdi_packet_handler(u_char* user, const pcap_pkthdr* header, const u_char* bytes)
{
    auto* ctx = reinterpret_cast<tCaptureContext*>(user);
    ++packets_handled;
    uint64_t arrival = uint64_t(header->ts.tv_sec) * 1000000u + uint64_t(header->ts.tv_usec);
    mdi_test(*mdi, ctx->worker, arrival, tProtFrame{bytes, header->caplen, header->len});
    if (packet_reports(*ctx))
        update_stats(ctx->worker, header);
}

void fill_worker_part(uint8_t line_mode_id, uint8_t test_id, const uint8_t* body)
{
    tCaptureWorkerPart& w = pGlobal->worker;
    w = {};
    w.line_mode_id = line_mode_id;
    w.test_id = test_id;
    memcpy(w.request, body + CAP_REQ_IFACE, CAP_REQ_COPY_LEN);
    // Text fields are used only up to their size.
    w.request[CAP_REQ_IFACE - CAP_REQ_IFACE + CAP_IFACE_LEN - 1] = 0;
    w.request[CAP_REQ_FILTER - CAP_REQ_IFACE + CAP_FILTER_LEN - 1] = 0;
    w.request[CAP_REQ_FILE - CAP_REQ_IFACE + CAP_FILE_LEN - 1] = 0;
    put_be16(w.request + (CAP_REQ_SNAPLEN - CAP_REQ_IFACE), CAPTURE_SNAPLEN);
    w.mdi_on = body[CAP_REQ_MDI_ON];
    w.mdi_mode = body[CAP_REQ_MDI_MODE];
    w.search_time = get_be16(body + CAP_REQ_SEARCH_TIME);
    memcpy(w.group, body + CAP_REQ_GROUP, sizeof w.group);
    w.port = get_be16(body + CAP_REQ_PORT);
    w.id_loss = body[CAP_REQ_ID_LOSS];
    w.stats.window_packets = -1;
}

char* request_text(size_t body_offset)
{
    return reinterpret_cast<char*>(pGlobal->worker.request + (body_offset - CAP_REQ_IFACE));
}

// An empty interface name: the first interface of the list that is up.
bool pick_interface()
{
    char* name = request_text(CAP_REQ_IFACE);
    if (name[0] != 0)
        return true;
    tNetIface* list = nullptr;
    uint8_t count = 0;
    if (net_iface_new_iface_array(&list, &count) == 0 && count > 0)
        net_iface_set_iface_array(list, count);
    if (list == nullptr || count == 0) {
        free(list);
        error_report(REPORT_SYSLOG | REPORT_ONLINE | REPORT_STDERR, SEV_NOTE_ERRNO, "<!> no interface was found\n");
        return false;
    }
    for (uint8_t i = 0; i < count; ++i)
        if (list[i].up) {
            memcpy(name, list[i].name, CAP_IFACE_LEN - 1);
            break;
        }
    free(list);
    return true;
}

bool install_filter(pcap_t* capture)
{
    const char* filter = request_text(CAP_REQ_FILTER);
    if (filter[0] == 0)
        return true;
    uint32_t netmask = get_be32(capture_request_field(*pGlobal, CAP_REQ_NETMASK));
    if (netmask == 0)
        netmask = 0xffffffffu;
    bpf_program program;
    if (pcap_compile(capture, &program, filter, 1, netmask) != 0) {
        error_report(REPORT_SYSLOG | REPORT_ONLINE | REPORT_STDERR, SEV_NOTE_ERRNO,
                     "<!>Unable to compile the packet filter. Check the syntax.\n");
        return false;
    }
    int rc = pcap_setfilter(capture, &program);
    pcap_freecode(&program);
    if (rc != 0) {
        error_report(REPORT_SYSLOG | REPORT_ONLINE | REPORT_STDERR, SEV_NOTE_ERRNO, "<!>Error setting the filter.\n");
        return false;
    }
    return true;
}

// The file header has just been flushed to disk. It goes into the file's
// buffer once more, at the file's start: the buffer's writes then cover
// whole pages from the start instead of running 24 bytes into a new page
// each time, which the file system would have to read or clear around
// them. The bytes on disk are the same. The file is open for writing
// only, so the header is read back through the path, from the same file;
// anything else (a pipe or a device as the file, a failure) leaves the
// file as it is.
void rebuffer_header(pcap_dumper_t* dump, const std::string& path)
{
    FILE* file = pcap_dump_file(dump);
    struct stat written;
    if (fstat(fileno(file), &written) != 0 || !S_ISREG(written.st_mode))
        return;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    struct stat read_back;
    pcap_file_header header;
    bool same = fstat(fd, &read_back) == 0 && read_back.st_dev == written.st_dev && read_back.st_ino == written.st_ino &&
                pread(fd, &header, sizeof header, 0) == ssize_t(sizeof header);
    close(fd);
    if (same && fseek(file, 0, SEEK_SET) == 0)
        fwrite(&header, sizeof header, 1, file);
}

void close_capture()
{
    tCaptureWorkerPart& w = pGlobal->worker;
    pcap_t* capture = reinterpret_cast<pcap_t*>(w.capture);
    open_capture = nullptr;
    if (capture != nullptr)
        pcap_close(capture);
    w.capture = nullptr;
    if (w.dump_file != nullptr)
        pcap_dump_close(reinterpret_cast<pcap_dumper_t*>(w.dump_file));
    w.dump_file = nullptr;
}

// Opens everything; false with the failure logged.
bool set_up(pcap_handler* handler)
{
    tCaptureWorkerPart& w = pGlobal->worker;
    if (!pick_interface())
        return false;
    const char* iface = request_text(CAP_REQ_IFACE);
    w.error_text[0] = 0;
    pcap_t* capture = pcap_open_live(iface, CAPTURE_SNAPLEN, w.request[CAP_REQ_PROMISC - CAP_REQ_IFACE],
                                     get_be16(capture_request_field(*pGlobal, CAP_REQ_TIMEOUT)), w.error_text);
    if (capture == nullptr) {
        error_report(REPORT_SYSLOG | REPORT_ONLINE | REPORT_STDERR, SEV_NOTE_ERRNO,
                     "<!> Unable to open the adapter %s. msg: %s \n", iface, w.error_text);
        return false;
    }
    w.capture = reinterpret_cast<pcap*>(capture);
    open_capture = capture;
    if (mdi != nullptr)
        mdi_set_pcap_datalink(*mdi, pcap_datalink(capture));
    if (!install_filter(capture))
        return false;
    const char* path = request_text(CAP_REQ_FILE);
    if (w.mdi_on == 0) {
        if (path[0] != 0) {
            // The path is the board's (line_mode_ctrl names it in the line
            // mode's directory).
            std::string file = board_path(path);
            pcap_dumper_t* dump = pcap_dump_open(capture, file.c_str());
            if (dump == nullptr) {
                error_report(REPORT_SYSLOG | REPORT_ONLINE | REPORT_STDERR, SEV_NOTE_ERRNO, "<!> Error opening output file\n");
                return false;
            }
            pcap_dump_flush(dump);
            rebuffer_header(dump, file);
            w.file_bytes = sizeof(pcap_file_header);
            w.dump_file = reinterpret_cast<pcap_dumper*>(dump);
        }
        *handler = capture_packet_handler;
    } else {
        w.search_running = w.mdi_mode == MDI_MODE_AUTO ? 1 : 0;
        *handler = mdi_packet_handler;
    }
    uint32_t mode = get_be32(capture_request_field(*pGlobal, CAP_REQ_MODE));
    if ((mode & (CAP_MODE_CAPTURE | CAP_MODE_PACKET_REPORT)) == 0) {
        error_report(REPORT_SYSLOG | REPORT_ONLINE | REPORT_STDERR, SEV_NOTE_ERRNO, "!> No interface mode selected\n");
        return false;
    }
    return true;
}

enum tLoopEnd { LOOP_ENDED, LOOP_FAILED, LOOP_STOPPED, LOOP_SEARCH_OVER };

// The capture loop; a break for the search-time signal goes on capturing
// (the analysis chooses its stream), every other end returns.
tLoopEnd run_loop(pcap_handler handler)
{
    pcap_t* capture = reinterpret_cast<pcap_t*>(pGlobal->worker.capture);
    uint32_t count = get_be32(capture_request_field(*pGlobal, CAP_REQ_COUNT));
    for (;;) {
        if (stop_requested || file_full)
            return LOOP_STOPPED;
        if (search_over) {
            search_over = 0;
            pGlobal->worker.search_running = 0;
            // With streams found the next packet chooses one; without, the
            // no-stream result has gone to test_ctrl and the worker ends.
            if (mdi_automatic_stream_scan_status(*mdi, pGlobal->worker.line_mode_id, pGlobal->worker.test_id) != 0)
                return LOOP_SEARCH_OVER;
            continue;
        }
        int remaining = 0;
        if (count != 0) {
            if (packets_handled >= count)
                return LOOP_ENDED;
            remaining = int(count - packets_handled);
        }
        int rc = pcap_loop(capture, remaining, handler, reinterpret_cast<u_char*>(pGlobal));
        if (rc == PCAP_ERROR)
            return LOOP_FAILED;
        if (rc != PCAP_ERROR_BREAK)
            return LOOP_ENDED;
    }
}

// The analysis and its calculation thread; in the manual mode also the
// join of the group. False when the calculation thread did not start.
bool start_analysis(const uint8_t* body)
{
    mdi = mdi_analysis_new();
    if (mdi == nullptr || mdi_test_init(*mdi) != 0) {
        error_report(REPORT_SYSLOG | REPORT_ONLINE | REPORT_STDERR, SEV_NOTE_ERRNO, "<!> MDI analysis could not start\n");
        return false;
    }
    if (body[CAP_REQ_MDI_MODE] == MDI_MODE_AUTO)
        install_handler(SIGUSR2, tcpdump_worker_scan_timeout_handler);
    else if (body[CAP_REQ_MDI_MODE] == MDI_MODE_MANUAL)
        mdi_join_mc_group_on_all_ifaces(*mdi, body + CAP_REQ_GROUP, get_be16(body + CAP_REQ_PORT));
    return true;
}

} // namespace

void block_worker_signals(sigset_t* before)
{
    sigset_t signals = worker_signals();
    pthread_sigmask(SIG_BLOCK, &signals, before);
}

int iatd_capture(uint8_t line_mode_id, uint8_t test_id, const uint8_t* body)
{
    fill_worker_part(line_mode_id, test_id, body);
    pcap_handler handler = nullptr;
    if (!set_up(&handler)) {
        close_capture();
        return 0;
    }
    send_status(TCPDUMP, CAPTURE_STARTED);
    tLoopEnd end = run_loop(handler);
    close_capture();
    return end == LOOP_FAILED ? 0 : 1;
}

void tcpdump_worker(const tMsg* request)
{
    const uint8_t* body = msg_body(request);
    pGlobal = &tGlobal[body[CAP_REQ_CONTEXT]][msg_tctrl(request)[1]];
    install_handler(SIGUSR1, tcpdump_worker_stop_handler);
    install_handler(SIGTERM, tcpdump_worker_stop_handler);
    install_handler(SIGINT, tcpdump_worker_stop_handler);
    if (body[CAP_REQ_MDI_ON] == 1 && !start_analysis(body)) {
        send_status(TCPDUMP, CAPTURE_FAILED);
        end_process(WORKER_EXIT_FAILED);
    }
    // The handlers are set: a stop that came since the fork is taken now,
    // and the capture loop sees it before it starts.
    sigset_t signals = worker_signals();
    pthread_sigmask(SIG_UNBLOCK, &signals, nullptr);
    int captured = iatd_capture(msg_tctrl(request)[1], msg_tctrl(request)[2], body);
    // No analysis thread outlives the worker's final status.
    if (mdi != nullptr) {
        mdi_test_stop(*mdi);
        mdi_analysis_free(mdi);
        mdi = nullptr;
    }
    if (captured != 0) {
        send_status(TCPDUMP, CAPTURE_ENDED);
        end_process(WORKER_EXIT_LOOP_END);
    }
    error_report(REPORT_SYSLOG | REPORT_ONLINE | REPORT_STDERR, SEV_NOTE_ERRNO, "<!>Failure: iatd_capture()[%s]\n",
                 pGlobal->worker.error_text);
    send_status(TCPDUMP, CAPTURE_FAILED);
    end_process(WORKER_EXIT_FAILED);
}
