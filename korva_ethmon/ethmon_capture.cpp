// The capture thread: libpcap on the capture interface with a filter for the
// stream's destination address; every frame goes to the VoIP module.
#include "ethmon.h"
#include "ethmon_print.h"
#include "voip_module.h"

#include <cstring>

namespace {

// Longer frames are cut to this many bytes, so the dispatcher passes on caplen, the bytes held,
// and not the length on the wire.
constexpr int SNAPSHOT_LEN = 1518;
constexpr int READ_TIMEOUT_MS = 10;

// Common way out of the capture thread before its loop. It closes a handle that only the thread
// knows of, and capture_ended makes state_recv_packet_init give up at once instead of polling to
// its limit.
void* capture_failed(pcap_t* capture)
{
    if (capture != nullptr)
        pcap_close(capture);
    ethmon.capture_ended = 1;
    return reinterpret_cast<void*>(intptr_t(-1));
}

} // namespace

void* ethmon_thread_receive(void*)
{
    char errbuf[PCAP_ERRBUF_SIZE];
    bpf_u_int32 net = 0;
    bpf_u_int32 mask = 0;
    // A failed lookup is not fatal: a "dst host" filter does not use the netmask, so 0 will do.
    if (pcap_lookupnet(ethmon.acIfName, &net, &mask, errbuf) != 0)
        net = mask = 0;
    pcap_t* capture = pcap_open_live(ethmon.acIfName, SNAPSHOT_LEN, 0, READ_TIMEOUT_MS, errbuf);
    if (capture == nullptr) {
        ETHMON_ERROR("pcap_open_live: %s ", errbuf);
        return capture_failed(nullptr);
    }
    voip_set_pcap_datalink(pcap_datalink(capture));
    // Only an address that parsed as IPv4 reaches the filter text.
    if (ethmon.acAddrText[0] == '\0') {
        ETHMON_ERROR("no destination address (-a) to capture");
        return capture_failed(capture);
    }
    // "dst host " is 9 characters; the other 16 hold the longest IPv4 text, 15 characters, and the
    // terminator.
    char filter_text[9 + ETHMON_ADDR_TEXT_LEN];
    snprintf(filter_text, sizeof(filter_text), "dst host %s", ethmon.acAddrText);
    bpf_program filter;
    if (pcap_compile(capture, &filter, filter_text, 0, mask) != 0) {
        ETHMON_ERROR("pcap_compile: %s ", pcap_geterr(capture));
        return capture_failed(capture);
    }
    int installed = pcap_setfilter(capture, &filter);
    pcap_freecode(&filter);
    if (installed != 0) {
        ETHMON_ERROR("pcap_setfilter: couldn't install filter %s: %s", filter_text, pcap_geterr(capture));
        return capture_failed(capture);
    }
    // The stop flag is read and the handle published under one lock. Either ethmon_stop_receive
    // finds the handle and breaks the loop, or this thread sees the flag and closes the handle
    // itself. Once published, the handle belongs to ethmon_stop_receive.
    pthread_mutex_lock(&ethmon.capture_guard);
    bool stopping = ethmon.capture_stopping;
    if (!stopping)
        ethmon.capture = capture;
    pthread_mutex_unlock(&ethmon.capture_guard);
    if (stopping)
        return capture_failed(capture);
    ethmon.capture_ready = 1;
    // A count of -1 sets no packet limit: the loop runs until pcap_breakloop or an error.
    int result = pcap_loop(capture, -1, ethmon_dispatch_packet, nullptr);
    ethmon.capture_ended = 1;
    return reinterpret_cast<void*>(intptr_t(result));
}

void ethmon_dispatch_packet(u_char* user, const pcap_pkthdr* header, const u_char* frame)
{
    if (ethmon.params.iModule == 0)
        voip_handler_incoming_packet(user, &header->ts, header->caplen, frame);
}

void ethmon_stop_receive()
{
    pthread_mutex_lock(&ethmon.capture_guard);
    ethmon.capture_stopping = 1;
    if (ethmon.capture != nullptr)
        pcap_breakloop(ethmon.capture);
    pthread_mutex_unlock(&ethmon.capture_guard);
    // The join comes before the close because the thread may still be using the handle in
    // pcap_loop. A thread value of 0 means there is nothing to join, so the call also works before
    // any capture was started.
    if (ethmon.capture_thread != 0) {
        pthread_join(ethmon.capture_thread, nullptr);
        ethmon.capture_thread = 0;
    }
    if (ethmon.capture != nullptr) {
        pcap_close(ethmon.capture);
        ethmon.capture = nullptr;
    }
    ethmon.capture_stopping = 0;
}
