// natprobe [-h] [-i] [-p] [-u username] [-X n] [-Y n] hostname [port]: asks
// a STUN server once for the public address under which the line's traffic
// leaves the NAT, prints the answer and reports the mapped IPv4 address of
// a Binding Response to line_mode_ctrl in MSG_STUN_RESULT. -X and -Y are the
// line-mode id and the test id that the report carries in its tCtrl.
//
// Exit status: 0 once a sound answer came (with a mapped address or not,
// an error response too); 1 for the usage text and set-up failures; 255
// when -X or -Y is no number or no sound answer came.
#include "helpers.h"
#include "messages.h"
#include "msg_types.h"
#include "natprobe_args.h"
#include "processes.h"
#include "stun_exchange.h"
#include "stun_message.h"

#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr const char* BOLD = "\033[1m";
constexpr const char* CYAN = "\033[36m";
constexpr const char* PLAIN = "\033[0m";
constexpr const char* DASHES_80 =
    "--------------------------------------------------------------------------------";
constexpr const char* DASHES_10 = "----------";

[[noreturn]] void stun_fatal(const char* text)
{
    fprintf(stderr, "Error: %s\n", text);
    exit(NATPROBE_USAGE);
}

sockaddr_in resolve_server(const tProbeArgs& args)
{
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(args.hostname, nullptr, &hints, &found) != 0 || found == nullptr)
        stun_fatal("No such host.");
    sockaddr_in server{};
    memcpy(&server, found->ai_addr, sizeof server);
    server.sin_port = htons(args.port);
    freeaddrinfo(found);
    return server;
}

stun_packet* build_request(const tProbeArgs& args)
{
    uint8_t tid[STUN_TID_LEN];
    if (create_random_tid(tid) != 0)
        stun_fatal("Can't create a transaction id.");
    stun_packet* request = packet_create(STUN_BINDING_REQUEST, tid);
    if (request == nullptr || ((args.change_ip || args.change_port) &&
                               add_change_request(request, args.change_ip, args.change_port) == nullptr))
        stun_fatal("Can't build the request.");
    if (args.username != nullptr && !add_username(request, args.username))
        stun_fatal("Can't add username\n");
    return request;
}

// Only an IPv4 address is printed: another family's value is no IPv4
// address.
void print_address(const char* label, const stun_address* address)
{
    if (address != nullptr && address->family == STUN_FAMILY_IPV4)
        printf("%s%s%s%s port %s%u%s\n", label, CYAN, addr_ntoa(address->address), PLAIN, CYAN, address->port, PLAIN);
}

void print_answer_type(uint16_t type)
{
    static const struct {
        uint16_t type;
        const char* text;
    } names[] = {
        {STUN_BINDING_REQUEST, "Binding Request:"},
        {STUN_BINDING_RESPONSE, "Binding Response:"},
        {STUN_BINDING_ERROR_RESPONSE, "Binding Error Response:"},
    };
    for (const auto& name : names)
        if (name.type == type)
            printf("%s\n", name.text);
}

// MSG_STUN_RESULT: the mapped IPv4 address, last octet first.
void send_msg_stun_result(const tProbeArgs& args, const stun_address* mapped)
{
    tMsg* msg = create_msg(MSG_STUN_RESULT, 4);
    set_msg_tctrl(msg, MSG_TYPE_ID_VOIP_LINE, uint8_t(args.line_mode_id), uint8_t(args.test_id));
    ip_addr_str_to_numb(msg_body(msg), addr_ntoa(mapped->address));
    snd_msg_np(LINE_MODE_CTRL, &msg, 1);
}

const char* exchange_failure_text(eStunExchangeResult result)
{
    switch (result) {
    case STUN_EXCHANGE_SEND_FAILED:
        return "Can't send the request.";
    case STUN_EXCHANGE_RECEIVE_FAILED:
        return "Can't receive the answer.";
    case STUN_EXCHANGE_UNPARSABLE:
        return "The answer is no STUN message.";
    case STUN_EXCHANGE_TIMEOUT:
        return "No answer from the server.";
    case STUN_EXCHANGE_ANSWER:
        break;
    }
    return "";
}

} // namespace

int main(int argc, char** argv)
{
    printf("\n>>%s\n%s%s%s |%s PID:\t\t   %s%d%s\n", DASHES_80, BOLD, argv[0], PLAIN, DASHES_10, CYAN, int(getpid()),
           PLAIN);
    tProbeArgs args;
    if (int status = natprobe_parse_args(argc, argv, &args); status != NATPROBE_OK)
        return status;

    int sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (sock < 0)
        stun_fatal("Can't open a socket.");
    sockaddr_in server = resolve_server(args);
    stun_packet* request = build_request(args);

    stun_packet* answer = nullptr;
    eStunExchangeResult result = stun_exchange(sock, server, request, &answer);
    destroy_packet(request);
    if (result != STUN_EXCHANGE_ANSWER) {
        fprintf(stderr, "Error: %s\n", exchange_failure_text(result));
        return NATPROBE_NO_ANSWER;
    }

    printf("Response from:\t   %s%s%s port %s%u%s\n", CYAN, addr_ntoa(server.sin_addr.s_addr), PLAIN, CYAN,
           unsigned(args.port), PLAIN);
    print_answer_type(answer->type);
    init_messages_np();
    print_address("Mapped Address:\t   ", answer->mapped_address);
    if (const stun_address* reported = stun_reported_address(answer))
        send_msg_stun_result(args, reported);
    print_address("Response Address:\t   ", answer->response_address);
    print_address("Source Address:\t   ", answer->source_address);
    print_address("Changed Address:   ", answer->changed_address);
    print_address("Reflected From:\t   ", answer->reflected_from);
    destroy_packet(answer);
    close(sock);
    printf("<<%s\n", DASHES_80);
    return NATPROBE_OK;
}
