// The capture task's request that a benchmark hands a capture worker it
// forks itself: capture on the interface what the filter "udp port PORT"
// lets through, to the file (below the board root; "" for none), as the
// task's requester slot asks it; and the worker's start with it.
#pragma once

#include "capture_request.h"
#include "capture_worker.h"
#include "net_namespaces.h"

#include "byte_order.h"
#include "messages.h"
#include "msg_types.h"
#include "processes.h"

#include <csignal>
#include <cstring>
#include <string>
#include <sys/wait.h>

namespace bench {

inline tMsg* worker_request(const std::string& iface, const std::string& file, uint16_t read_timeout_ms,
                            uint8_t promiscuous, uint16_t port)
{
    tMsg* msg = create_msg(MSG_CAPTURE_START, CAP_REQ_LEN);
    set_msg_tctrl(msg, 1, 0, 8);
    uint8_t* body = msg_body(msg);
    memset(body, 0, CAP_REQ_LEN);
    put_be32(body + CAP_REQ_REQUESTER, TCPDUMP);
    memcpy(body + CAP_REQ_IFACE, iface.data(), iface.size());
    body[CAP_REQ_PROMISC] = promiscuous;
    put_be16(body + CAP_REQ_TIMEOUT, read_timeout_ms);
    std::string filter = "udp port " + std::to_string(port);
    memcpy(body + CAP_REQ_FILTER, filter.data(), filter.size());
    memcpy(body + CAP_REQ_FILE, file.data(), file.size());
    put_be32(body + CAP_REQ_LIMIT, 0xffffffffu);
    put_be32(body + CAP_REQ_MODE, CAP_MODE_CAPTURE);
    put_be32(body + CAP_REQ_NETMASK, 0xffffffffu);
    return msg;
}

// A worker forked as the capture task forks it, in side 0 of the pair, with
// the request (released here); -1 when it did not report its start.
inline pid_t start_worker(const kit::NetnsPair& net, tMsg* request)
{
    pid_t worker = fork_process();
    if (worker == 0) {
        if (!net.enter(0))
            end_process(2);
        tcpdump_worker(request);
    }
    release_msg(&request);
    tMsg* msg = rcv_msg_np(TCPDUMP, 0);
    bool started =
        msg_type(msg) == MSG_CAPTURE_STATUS && get_be32(msg_body(msg) + 1) == uint32_t(CAPTURE_STARTED);
    release_msg(&msg);
    if (!started) {
        waitpid(worker, nullptr, 0);
        return -1;
    }
    return worker;
}

// Stops it as the task does (SIGUSR1), takes its final status and reaps it.
inline void stop_worker(pid_t worker)
{
    kill_process(worker, SIGUSR1);
    tMsg* msg = rcv_msg_np(TCPDUMP, 0);
    release_msg(&msg);
    waitpid(worker, nullptr, 0);
}

} // namespace bench
