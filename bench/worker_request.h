// The capture task's request that a benchmark hands a capture worker it
// forks itself: capture on the interface what the filter "udp port PORT"
// lets through, to the file (below the board root; "" for none), as the
// task's requester slot asks it.
#pragma once

#include "capture_request.h"

#include "byte_order.h"
#include "messages.h"
#include "msg_types.h"
#include "processes.h"

#include <cstring>
#include <string>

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

} // namespace bench
