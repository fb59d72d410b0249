// One STUN transaction over UDP: the request goes out in one datagram from
// local port 7777, and the answer is the first datagram that carries the
// request's transaction id and comes from where the server must answer.
// Anyone on the path could otherwise plant the public address, or end the
// lookup with a datagram that does not parse: every other datagram is
// dropped and the wait goes on.
#pragma once

#include "stun_message.h"

#include <netinet/in.h>

constexpr uint16_t STUN_CLIENT_PORT = 7777;
constexpr size_t STUN_RECEIVE_BUFFER = 8192;
// The socket's own receive buffer: room for a burst of strangers' datagrams
// that arrives while natprobe is not running, with the answer behind them.
// The kernel's default (208 KiB, some 300 small datagrams) drops the answer
// of such a burst before natprobe can read past the strangers.
constexpr int STUN_SOCKET_BUFFER = 2 << 20;
// Within line_mode_ctrl's 8 s supervision of natprobe, so that a lost
// request ends as a failed lookup rather than as a program to kill.
constexpr int STUN_ANSWER_TIMEOUT_MS = 4000;

enum eStunExchangeResult {
    STUN_EXCHANGE_ANSWER = 0, // a sound answer
    STUN_EXCHANGE_SEND_FAILED,
    STUN_EXCHANGE_RECEIVE_FAILED,
    STUN_EXCHANGE_UNPARSABLE, // the server's answer is no STUN message
    STUN_EXCHANGE_TIMEOUT,
};

// Sends the request and waits for its answer; *answer is the caller's to
// destroy when the result is STUN_EXCHANGE_ANSWER.
eStunExchangeResult stun_exchange(int sock, const sockaddr_in& server, const stun_packet* request,
                                  stun_packet** answer);
