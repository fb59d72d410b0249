#include "stun_exchange.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>

namespace {

using Clock = std::chrono::steady_clock;

bool send_request(int sock, const sockaddr_in& server, const stun_packet* request)
{
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    local.sin_port = htons(STUN_CLIENT_PORT);
    // Another port is as good when 7777 is taken: the answer comes back to
    // whichever port the request left from.
    (void)bind(sock, reinterpret_cast<const sockaddr*>(&local), sizeof local);
    // Beyond the system's limit where natprobe may (as on the board), else
    // up to it; the buffer costs nothing until datagrams wait in it.
    int room = STUN_SOCKET_BUFFER;
    if (setsockopt(sock, SOL_SOCKET, SO_RCVBUFFORCE, &room, sizeof room) != 0)
        (void)setsockopt(sock, SOL_SOCKET, SO_RCVBUF, &room, sizeof room);

    stun_buffer* wire = serialise_packet(request);
    if (wire == nullptr)
        return false;
    ssize_t sent =
        sendto(sock, wire->data, wire->length, 0, reinterpret_cast<const sockaddr*>(&server), sizeof server);
    bool whole = sent == ssize_t(wire->length);
    if (!whole)
        fprintf(stderr, "Error: Can't send the request: %s\n", sent < 0 ? strerror(errno) : "incomplete");
    free(wire->data);
    free(wire);
    return whole;
}

int remaining_ms(Clock::time_point deadline)
{
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? int(left) : 0;
}

// The server answers a change request from its changed address (the
// answer's CHANGED-ADDRESS) in the part that was asked to change, an error
// response from where the request went.
bool answer_from_expected_sender(const stun_packet* answer, const sockaddr_in& from, const sockaddr_in& server,
                                 const stun_change_request* change)
{
    uint32_t address = server.sin_addr.s_addr;
    uint16_t port = ntohs(server.sin_port);
    bool changed = change != nullptr && (change->change_ip || change->change_port);
    if (changed && answer->type != STUN_BINDING_ERROR_RESPONSE) {
        if (answer->changed_address == nullptr)
            return false;
        if (change->change_ip)
            address = answer->changed_address->address;
        if (change->change_port)
            port = answer->changed_address->port;
    }
    return from.sin_family == AF_INET && from.sin_addr.s_addr == address && ntohs(from.sin_port) == port;
}

// A datagram that does not parse is the server's broken answer when it
// comes from where the request went and carries the request's transaction
// id, or is too short to carry one.
bool unparsable_answer(const uint8_t* datagram, size_t size, const sockaddr_in& from, const sockaddr_in& server,
                       const uint8_t* tid)
{
    if (from.sin_family != AF_INET || from.sin_addr.s_addr != server.sin_addr.s_addr ||
        from.sin_port != server.sin_port)
        return false;
    return size < STUN_HEADER_LEN || memcmp(datagram + 4, tid, STUN_TID_LEN) == 0;
}

} // namespace

eStunExchangeResult stun_exchange(int sock, const sockaddr_in& server, const stun_packet* request,
                                  stun_packet** answer)
{
    if (!send_request(sock, server, request))
        return STUN_EXCHANGE_SEND_FAILED;

    uint8_t datagram[STUN_RECEIVE_BUFFER];
    Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(STUN_ANSWER_TIMEOUT_MS);
    for (;;) {
        pollfd pfd{sock, POLLIN, 0};
        int ready = poll(&pfd, 1, remaining_ms(deadline));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0)
            return STUN_EXCHANGE_RECEIVE_FAILED;
        if (ready == 0)
            return STUN_EXCHANGE_TIMEOUT;

        sockaddr_in from{};
        socklen_t from_len = sizeof from;
        ssize_t got = recvfrom(sock, datagram, sizeof datagram, 0, reinterpret_cast<sockaddr*>(&from), &from_len);
        if (got < 0)
            return STUN_EXCHANGE_RECEIVE_FAILED;
        stun_packet* parsed = packet_parse(datagram, size_t(got));
        if (parsed == nullptr) {
            // Only the server's own answer that does not parse ends the
            // lookup; anyone else's datagram could otherwise fail it.
            if (unparsable_answer(datagram, size_t(got), from, server, request->tid))
                return STUN_EXCHANGE_UNPARSABLE;
            printf("Ignored a datagram from %s port %u\n", addr_ntoa(from.sin_addr.s_addr), ntohs(from.sin_port));
            continue;
        }
        if (memcmp(parsed->tid, request->tid, STUN_TID_LEN) == 0 &&
            answer_from_expected_sender(parsed, from, server, request->change_request)) {
            *answer = parsed;
            return STUN_EXCHANGE_ANSWER;
        }
        printf("Ignored an answer from %s port %u\n", addr_ntoa(from.sin_addr.s_addr), ntohs(from.sin_port));
        destroy_packet(parsed);
    }
}
