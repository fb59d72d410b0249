// natprobe against Debian's STUN server (stund on 127.0.0.1 and 127.0.0.2)
// and against a server of the test's own that answers what each case
// scripts: error responses, malformed datagrams, answers with a foreign
// transaction id or from a foreign sender. line_mode_ctrl's queue (slot 5)
// is played by the test and MSG_STUN_RESULT checked byte for byte.
#include "board_build.h"
#include "board_kit.h"
#include "msg_types.h"
#include "named_rows.h"
#include "processes.h"
#include "stun_message.h"
#include "system_run.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace {

using kit::Bytes;

// natprobe runs as a child process and looks up its public address over loopback UDP, first from a
// real stund and then from ScriptedServer, whose answers each table row lays down. In a scripted
// run the test starts a Probe, takes its request from the server's socket, sends the answers to
// the request's sender and then calls finish() for status and output. The address that natprobe
// accepts is checked in the message it leaves in line_mode_ctrl's queue, which the fixtures create
// before the program starts. The usage cases end without a server.
uint32_t ipv4(const char* text)
{
    in_addr in{};
    inet_pton(AF_INET, text, &in);
    // The value is in network byte order, as sockaddr_in holds it, so it goes into sin_addr
    // without a conversion.
    return in.s_addr;
}

sockaddr_in socket_address(const char* address, uint16_t port)
{
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = ipv4(address);
    sa.sin_port = htons(port);
    return sa;
}

// Owns one bound UDP socket and closes it on destruction. A failed bind is no test failure here:
// callers ask bound() and try another port.
class UdpSocket {
public:
    // Port 0: one the kernel picks.
    explicit UdpSocket(const char* address, uint16_t port = 0) : fd_(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0))
    {
        sockaddr_in sa = socket_address(address, port);
        bound_ = bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
        socklen_t len = sizeof sa;
        // With port 0 the number is known only after the bind, so it is read back from the socket.
        getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &len);
        port_ = ntohs(sa.sin_port);
    }
    ~UdpSocket() { close(fd_); }
    // A copy would close the same descriptor a second time.
    UdpSocket(const UdpSocket&) = delete;
    UdpSocket& operator=(const UdpSocket&) = delete;
    bool bound() const { return bound_; }
    uint16_t port() const { return port_; }
    int fd() const { return fd_; }

    void send_to(const Bytes& bytes, const sockaddr_in& to) const
    {
        // A failed assertion returns from send_to alone; the caller carries on, with the test
        // marked as failed.
        ASSERT_EQ(sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to),
                  ssize_t(bytes.size()));
    }

    struct Datagram {
        Bytes bytes;
        sockaddr_in from;
    };
    // Gives nothing on a timeout as well as on a failed poll or receive, so callers cannot tell
    // these apart.
    std::optional<Datagram> receive(int timeout_ms) const
    {
        pollfd pfd{fd_, POLLIN, 0};
        if (poll(&pfd, 1, timeout_ms) != 1)
            return std::nullopt;
        // Room for 8192 bytes, cut down below to what arrived; a longer datagram would lose its
        // end.
        Datagram d{Bytes(8192), {}};
        socklen_t len = sizeof d.from;
        ssize_t got = recvfrom(fd_, d.bytes.data(), d.bytes.size(), 0, reinterpret_cast<sockaddr*>(&d.from), &len);
        if (got < 0)
            return std::nullopt;
        d.bytes.resize(size_t(got));
        return d;
    }

private:
    int fd_;
    bool bound_ = false;
    uint16_t port_ = 0;
};

// Turns a message into bytes and uses it up: msg is destroyed here and must not be touched
// afterwards. The serialised buffer is two allocations, the data and the struct that holds it, and
// both are freed after the copy.
Bytes wire(stun_packet* msg)
{
    stun_buffer* buffer = serialise_packet(msg);
    Bytes bytes(buffer->data, buffer->data + buffer->length);
    free(buffer->data);
    free(buffer);
    destroy_packet(msg);
    return bytes;
}

struct ProbeRun {
    int status;
    std::string out;
    std::string err;
};

// The board's build under test; while it runs, the test may serve it.
class Probe {
public:
    // The program starts with the construction, so the server's sockets and the queue must already
    // exist.
    explicit Probe(const std::vector<std::string>& args) : program_(kit::board_command("natprobe"), args) {}
    ProbeRun finish(int timeout_ms = 10000)
    {
        // -100 stands for a program still running at the timeout, a value that no exit status has.
        // The output is collected after the wait, so that it is complete.
        int status = program_.wait(timeout_ms).value_or(-100);
        return {status, program_.out(), program_.err()};
    }
    void signal(int sig) { program_.signal(sig); }
    // True once the program stands stopped (state T in /proc).
    bool stopped() const { return kit::process_stopped(program_.pid()); }

private:
    kit::Program program_;
};

// Reads one message and checks its fields. The length of 7 is three control bytes plus the four of
// the address, and the two ids are those given to natprobe with -X and -Y. It returns void because
// ASSERT_TRUE needs that.
void expect_stun_result(kit::SlotQueue& line_mode, uint8_t line_mode_id, uint8_t test_id, const Bytes& body)
{
    std::optional<kit::RawMsg> msg = line_mode.read(2000);
    ASSERT_TRUE(msg) << "no MSG_STUN_RESULT";
    EXPECT_EQ(msg->type, MSG_STUN_RESULT);
    EXPECT_EQ(msg->length, 7);
    EXPECT_EQ(msg->ctrl[0], MSG_TYPE_ID_VOIP_LINE);
    EXPECT_EQ(msg->ctrl[1], line_mode_id);
    EXPECT_EQ(msg->ctrl[2], test_id);
    EXPECT_EQ(msg->body, body);
}

// stund with its primary address 127.0.0.1 and its other address 127.0.0.2,
// on a pair of free ports.
class Stund {
public:
    // Gives nullptr when neither place has an executable. Callers have to check this before they
    // build a Stund, whose constructor hands the path on as it is.
    static const char* path()
    {
        for (const char* candidate : {"/usr/sbin/stund", "/usr/bin/stund"})
            if (access(candidate, X_OK) == 0)
                return candidate;
        return nullptr;
    }

    // The sockets that tested the ports are closed by the time the daemon starts, since stund
    // could not bind the ports otherwise.
    Stund() : port_(free_port_pair())
    {
        daemon_.emplace(path(), std::vector<std::string>{"-h", "127.0.0.1", "-a", "127.0.0.2", "-p",
                                                         std::to_string(port_), "-o", std::to_string(port_ + 1)});
    }
    uint16_t port() const { return port_; }

    // True once the server answers a Binding Request.
    bool answering() const
    {
        UdpSocket probe("127.0.0.1");
        uint8_t tid[STUN_TID_LEN] = {1};
        Bytes request = wire(packet_create(STUN_BINDING_REQUEST, tid));
        // The request is sent again in each round, because a datagram that arrives before stund
        // has bound its port is lost. Whatever comes back counts as an answer, so a fixed
        // transaction id will do.
        return kit::eventually(
            [&] {
                probe.send_to(request, socket_address("127.0.0.1", port_));
                return probe.receive(100).has_value();
            },
            5000);
    }

private:
    // Both ports free on both addresses, as stund binds all four pairs.
    static uint16_t free_port_pair()
    {
        std::mt19937 pick(std::random_device{}());
        for (;;) {
            // Below the kernel's range of ports for unbound senders (32768 on).
            uint16_t port = uint16_t(20000 + 2 * (pick() % 6000));
            // The four sockets are held at the same time, so a pair counts as free only when the
            // whole set could be bound. They close on return or before the next try.
            UdpSocket a("127.0.0.1", port), b("127.0.0.1", port + 1), c("127.0.0.2", port), d("127.0.0.2", port + 1);
            if (a.bound() && b.bound() && c.bound() && d.bound())
                return port;
        }
    }

    uint16_t port_;
    std::optional<kit::Program> daemon_;
};

struct StundCase : kit::NamedRow {
    std::vector<std::string> options;
};

class NatprobeStund : public testing::TestWithParam<StundCase> {
protected:
    void SetUp() override
    {
        if (Stund::path() == nullptr)
            GTEST_SKIP() << "stund is not installed (Debian package stun-server; scripts/setup installs it)";
        // Another program may take a port between its check and stund's bind.
        for (int attempt = 0; attempt < 3; ++attempt) {
            // emplace ends the previous daemon and starts a new one on a freshly picked pair of
            // ports.
            stund_.emplace();
            if (stund_->answering())
                return;
        }
        FAIL() << "stund does not answer on port " << stund_->port();
    }

    kit::BoardRoot root_;
    kit::SlotQueue line_mode_{LINE_MODE_CTRL};
    std::optional<Stund> stund_;
};

TEST_P(NatprobeStund, ReportsTheMappedAddress)
{
    // A copy, since the row is const; the options come first and the host and port last.
    std::vector<std::string> args = GetParam().options;
    for (const char* word : {"-X", "1", "-Y", "8", "127.0.0.1"})
        args.push_back(word);
    args.push_back(std::to_string(stund_->port()));
    ProbeRun run = Probe(args).finish();
    EXPECT_EQ(run.status, 0) << run.err;
    expect_stun_result(line_mode_, 1, 8, {1, 0, 0, 127});
    EXPECT_NE(run.out.find("Binding Response:"), std::string::npos) << run.out;
    // stund names its other address together with its other port, hence port + 1. The colour codes
    // are part of the printed text.
    std::string changed = std::string("Changed Address:   \033[36m127.0.0.2\033[0m port \033[36m") +
                          std::to_string(stund_->port() + 1);
    EXPECT_NE(run.out.find(changed), std::string::npos) << run.out;
    // With -i or -p the answer comes from an address the request was not sent to, and this shows
    // that natprobe did not discard it.
    EXPECT_EQ(run.out.find("Ignored"), std::string::npos) << run.out;
}

// With -i and -p the server answers from its other address or port: the
// answer must still be taken.
const StundCase stund_cases[] = {
    {"Plain", {}},
    {"ChangeIp", {"-i"}},
    {"ChangePort", {"-p"}},
    {"ChangeBoth", {"-i", "-p"}},
    {"Username", {"-u", "alice"}},
};

INSTANTIATE_TEST_SUITE_P(Stund, NatprobeStund, testing::ValuesIn(stund_cases), kit::RowName());

// The test's own server: a primary address, the other address on the same
// port (127.0.0.2) and the other port on the same address, as an RFC 3489
// server has them, and a stranger that is none of them.
enum eSender { PRIMARY, OTHER_IP, OTHER_PORT, STRANGER };
// Selects the datagram that answer_bytes builds. RESPONSE and RESPONSE_WITHOUT_MAPPED carry the
// source and changed addresses, the other kinds do not, and the last two cannot be parsed.
enum eAnswerKind {
    RESPONSE,
    RESPONSE_WITHOUT_MAPPED,
    ERROR_RESPONSE,
    ERROR_RESPONSE_WITH_MAPPED,
    IPV6_MAPPED,
    PADDED_RESPONSE,
    NINETEEN_BYTES,
    LENGTH_MISMATCH
};

struct AnswerStep {
    eSender sender;
    // False sends the answer with a changed transaction id.
    bool own_tid;
    eAnswerKind kind;
    // Read for RESPONSE, ERROR_RESPONSE_WITH_MAPPED and PADDED_RESPONSE; the other kinds ignore
    // it, and their rows pass nullptr.
    const char* mapped; // mapped address of a response
};

class ScriptedServer {
public:
    // Needs the port of primary_, which therefore has to stay declared ahead of other_ip_: members
    // are built in the order of their declaration.
    ScriptedServer() : other_ip_("127.0.0.2", primary_.port()) {}
    uint16_t port() const { return primary_.port(); }
    // Only other_ip_ is asked for a fixed port number; the other three sockets take one that the
    // kernel picks.
    bool ready() const { return other_ip_.bound(); }

    // Takes natprobe's request; nothing when none comes.
    std::optional<UdpSocket::Datagram> take_request() const { return primary_.receive(5000); }

    void answer(const UdpSocket::Datagram& request, const AnswerStep& step) const
    {
        uint8_t tid[STUN_TID_LEN];
        // In a STUN header the transaction id follows two bytes of type and two of length.
        memcpy(tid, request.bytes.data() + 4, STUN_TID_LEN);
        // Flipping the bits of one byte is certain to give a different id.
        if (!step.own_tid)
            tid[15] ^= 0xff;
        // The chosen socket decides which address and port natprobe sees as the sender, whatever
        // the message itself says.
        socket_of(step.sender).send_to(answer_bytes(tid, step), request.from);
    }

private:
    const UdpSocket& socket_of(eSender sender) const
    {
        switch (sender) {
        case PRIMARY:
            return primary_;
        case OTHER_IP:
            return other_ip_;
        case OTHER_PORT:
            return other_port_;
        case STRANGER:
            break;
        }
        // Reached for STRANGER. The switch has no default, so a compiler can warn when a new
        // sender is not handled.
        return stranger_;
    }

    Bytes answer_bytes(const uint8_t* tid, const AnswerStep& step) const
    {
        switch (step.kind) {
        case NINETEEN_BYTES:
            // One byte short of the 20-byte header.
            return Bytes(19, 0);
        case LENGTH_MISMATCH: {
            // The header announces 8 bytes of attributes, but just the 4 of one empty attribute
            // follow.
            Bytes bytes = {0x01, 0x01, 0x00, 0x08};
            bytes.insert(bytes.end(), tid, tid + STUN_TID_LEN);
            bytes.insert(bytes.end(), {0x80, 0x22, 0x00, 0x00});
            return bytes;
        }
        case ERROR_RESPONSE: {
            stun_packet* msg = packet_create(STUN_BINDING_ERROR_RESPONSE, tid);
            add_error_code(msg, 400);
            return wire(msg);
        }
        case ERROR_RESPONSE_WITH_MAPPED: {
            stun_packet* msg = packet_create(STUN_BINDING_ERROR_RESPONSE, tid);
            set_mapped_address(msg, ipv4(step.mapped), 7777);
            add_error_code(msg, 400);
            return wire(msg);
        }
        case IPV6_MAPPED: {
            // MAPPED-ADDRESS of family 2: 2001:db8::1 read as IPv4 would be 32.1.13.184.
            Bytes bytes = {0x01, 0x01, 0x00, 0x18};
            bytes.insert(bytes.end(), tid, tid + STUN_TID_LEN);
            // The lengths are sound: 4 bytes of attribute header and 0x14 = 20 of value make the
            // 0x18 = 24 in the header. The value holds the family, port 0x1e61 = 7777 and 16 bytes
            // of address. So the message parses, and the family is what must keep the address from
            // being reported.
            bytes.insert(bytes.end(), {0x00, 0x01, 0x00, 0x14, 0x00, 0x02, 0x1e, 0x61, 0x20, 0x01, 0x0d, 0xb8, 0, 0,
                                       0, 0, 0, 0, 0, 0, 0, 0, 0, 1});
            return bytes;
        }
        case PADDED_RESPONSE: {
            // A newer server's SOFTWARE attribute: 13 characters, padded to 16.
            Bytes software = {0x80, 0x22, 0x00, 0x0d, 'r', 'f', 'c', '5', '3', '8', '9', ' ', 's', 'e', 'r', 'v',
                              'e', 0, 0, 0};
            stun_packet* msg = packet_create(STUN_BINDING_RESPONSE, tid);
            set_mapped_address(msg, ipv4(step.mapped), 7777);
            Bytes bytes = wire(msg);
            // Put ahead of MAPPED-ADDRESS on purpose: a parser that steps on by the stated 13
            // bytes instead of the padded 16 would not find the address.
            bytes.insert(bytes.begin() + STUN_HEADER_LEN, software.begin(), software.end());
            // The header's length has to grow with the insertion. 20 bytes of SOFTWARE and 12 of
            // an IPv4 MAPPED-ADDRESS make 32, so the low byte is enough.
            bytes[3] = uint8_t(bytes.size() - STUN_HEADER_LEN);
            return bytes;
        }
        case RESPONSE:
        case RESPONSE_WITHOUT_MAPPED:
            break;
        }
        stun_packet* msg = packet_create(STUN_BINDING_RESPONSE, tid);
        if (step.kind == RESPONSE)
            set_mapped_address(msg, ipv4(step.mapped), 7777);
        set_source_address(msg, ipv4("127.0.0.1"), primary_.port());
        set_changed_address(msg, ipv4("127.0.0.2"), other_port_.port());
        return wire(msg);
    }

    UdpSocket primary_{"127.0.0.1"};
    UdpSocket other_ip_;
    UdpSocket other_port_{"127.0.0.1"};
    // Shares its address with primary_, so the port number alone tells the two apart.
    UdpSocket stranger_{"127.0.0.1"};
};

struct ScriptCase : kit::NamedRow {
    std::vector<std::string> options;
    std::vector<AnswerStep> answers;
    int status;
    Bytes reported; // body of MSG_STUN_RESULT; empty: none is sent
    // A part of the standard output that has to appear.
    const char* printed;
};

class NatprobeScripted : public testing::TestWithParam<ScriptCase> {
protected:
    // Each emplace picks a new primary port. With the server built along with the fixture, up to
    // four ports are tried.
    void SetUp() override
    {
        // The other address takes the primary's port number, which may be
        // taken there.
        for (int attempt = 0; attempt < 3 && !server_->ready(); ++attempt)
            server_.emplace();
        ASSERT_TRUE(server_->ready()) << "port " << server_->port() << " of 127.0.0.2 is taken";
    }

    ProbeRun probe_and_answer(std::vector<std::string> args, const std::vector<AnswerStep>& answers)
    {
        args.push_back("127.0.0.1");
        args.push_back(std::to_string(server_->port()));
        // natprobe starts here. Its request waits in the server's socket if it arrives before
        // take_request() is called.
        Probe probe(args);
        std::optional<UdpSocket::Datagram> request = server_->take_request();
        // Not an assertion, so that finish() still runs and returns the program's status and
        // output.
        EXPECT_TRUE(request) << "no request";
        if (request)
            for (const AnswerStep& step : answers)
                server_->answer(*request, step);
        return probe.finish();
    }

    kit::BoardRoot root_;
    kit::SlotQueue line_mode_{LINE_MODE_CTRL};
    std::optional<ScriptedServer> server_{std::in_place};
};

TEST_P(NatprobeScripted, TakesOnlyASoundAnswer)
{
    const ScriptCase& c = GetParam();
    ProbeRun run = probe_and_answer(c.options, c.answers);
    EXPECT_EQ(run.status, c.status) << run.err;
    // The program has ended by now, so a message it sent would show up within this short wait. The
    // ids are 0 in the other branch because the rows give neither -X nor -Y.
    if (c.reported.empty())
        EXPECT_TRUE(line_mode_.quiet(200));
    else
        expect_stun_result(line_mode_, 0, 0, c.reported);
    EXPECT_NE(run.out.find(c.printed), std::string::npos) << run.out;
}

const Bytes reported_10_1_2_3 = {3, 2, 1, 10};

const ScriptCase script_cases[] = {
    {"Response", {}, {{PRIMARY, true, RESPONSE, "10.1.2.3"}}, 0, reported_10_1_2_3, "Binding Response:"},
    {"NoMappedAddress", {}, {{PRIMARY, true, RESPONSE_WITHOUT_MAPPED, nullptr}}, 0, {}, "Changed Address:"},
    {"ErrorResponse", {}, {{PRIMARY, true, ERROR_RESPONSE, nullptr}}, 0, {}, "Binding Error Response:"},
    {"PaddedAttributeLength", {}, {{PRIMARY, true, PADDED_RESPONSE, "10.1.2.3"}}, 0, reported_10_1_2_3,
     "Mapped Address:"},
    {"NineteenBytes", {}, {{PRIMARY, true, NINETEEN_BYTES, nullptr}}, 255, {}, ">>"},
    {"LengthFieldMismatch", {}, {{PRIMARY, true, LENGTH_MISMATCH, nullptr}}, 255, {}, ">>"},
    {"ForeignTidIsIgnored",
     {},
     {{PRIMARY, false, RESPONSE, "6.6.6.6"}, {PRIMARY, true, RESPONSE, "10.1.2.3"}},
     0,
     reported_10_1_2_3,
     "Ignored an answer from 127.0.0.1"},
    {"StrangerIsIgnored",
     {},
     {{STRANGER, true, RESPONSE, "6.6.6.6"}, {PRIMARY, true, RESPONSE, "10.1.2.3"}},
     0,
     reported_10_1_2_3,
     "Ignored an answer from 127.0.0.1"},
    {"ChangeIpAnsweredFromThePrimary",
     {"-i"},
     {{PRIMARY, true, RESPONSE, "6.6.6.6"}, {OTHER_IP, true, RESPONSE, "10.1.2.3"}},
     0,
     reported_10_1_2_3,
     "Ignored an answer from 127.0.0.1"},
    {"ChangePortAnsweredFromThePrimary",
     {"-p"},
     {{OTHER_IP, true, RESPONSE, "6.6.6.6"}, {PRIMARY, true, RESPONSE, "6.6.6.6"},
      {OTHER_PORT, true, RESPONSE, "10.1.2.3"}},
     0,
     reported_10_1_2_3,
     "Ignored an answer from 127.0.0.2"},
    // The padded response holds no CHANGED-ADDRESS to check its sender by.
    {"ChangeIpAnswerWithoutChangedAddress",
     {"-i"},
     {{PRIMARY, true, PADDED_RESPONSE, "6.6.6.6"}, {OTHER_IP, true, RESPONSE, "10.1.2.3"}},
     0,
     reported_10_1_2_3,
     "Ignored an answer from 127.0.0.1"},
    {"ChangeIpAnsweredWithAnError", {"-i"}, {{PRIMARY, true, ERROR_RESPONSE, nullptr}}, 0, {}, "Binding Error Response:"},
    // Only a Binding Response's IPv4 MAPPED-ADDRESS is a public address.
    {"ErrorResponseWithMappedAddress",
     {},
     {{PRIMARY, true, ERROR_RESPONSE_WITH_MAPPED, "10.1.2.3"}},
     0,
     {},
     "Binding Error Response:"},
    {"Ipv6MappedAddress", {}, {{PRIMARY, true, IPV6_MAPPED, nullptr}}, 0, {}, "Binding Response:"},
    {"ZeroMappedAddress", {}, {{PRIMARY, true, RESPONSE, "0.0.0.0"}}, 0, {}, "Binding Response:"},
    // A datagram that does not parse ends the lookup only as the server's
    // answer: from anyone else, or with another transaction id, it is dropped.
    {"StrangersGarbageIsIgnored",
     {},
     {{STRANGER, true, NINETEEN_BYTES, nullptr}, {PRIMARY, true, RESPONSE, "10.1.2.3"}},
     0,
     reported_10_1_2_3,
     "Ignored a datagram from 127.0.0.1"},
    {"OtherPortsGarbageIsIgnored",
     {},
     {{OTHER_PORT, true, LENGTH_MISMATCH, nullptr}, {PRIMARY, true, RESPONSE, "10.1.2.3"}},
     0,
     reported_10_1_2_3,
     "Ignored a datagram from 127.0.0.1"},
    {"GarbageWithAForeignTidIsIgnored",
     {},
     {{PRIMARY, false, LENGTH_MISMATCH, nullptr}, {PRIMARY, true, RESPONSE, "10.1.2.3"}},
     0,
     reported_10_1_2_3,
     "Ignored a datagram from 127.0.0.1"},
};

INSTANTIATE_TEST_SUITE_P(Answers, NatprobeScripted, testing::ValuesIn(script_cases), kit::RowName());

// A burst of strangers' datagrams that lands while natprobe does not run
// (here: stopped) sits in its socket's buffer ahead of the answer; the
// answer must still find room behind them.
TEST_F(NatprobeScripted, AnswerBehindABurstOfStrangersIsTaken)
{
    Probe probe({"-X", "2", "-Y", "3", "127.0.0.1", std::to_string(server_->port())});
    std::optional<UdpSocket::Datagram> request = server_->take_request();
    ASSERT_TRUE(request) << "no request";
    // Stopped only after the request has arrived, so natprobe's socket is already open and
    // collects what is sent to it.
    probe.signal(SIGSTOP);
    // The signal takes effect some time after the call returns. Without this wait natprobe could
    // read strangers' answers while the burst is still being sent.
    ASSERT_TRUE(kit::eventually([&] { return probe.stopped(); }, 5000));
    for (int i = 0; i < 300; ++i)
        server_->answer(*request, {STRANGER, true, RESPONSE, "6.6.6.6"});
    server_->answer(*request, {PRIMARY, true, RESPONSE, "10.1.2.3"});
    probe.signal(SIGCONT);
    ProbeRun run = probe.finish();
    EXPECT_EQ(run.status, 0) << run.err;
    expect_stun_result(line_mode_, 2, 3, reported_10_1_2_3);
    EXPECT_NE(run.out.find("Ignored an answer from 127.0.0.1"), std::string::npos);
}

TEST_F(NatprobeScripted, GivesUpWhenNoAnswerComes)
{
    // With no answer to send, finish() just waits. natprobe has to give up by itself within the 10
    // seconds allowed there, or the status would be -100.
    ProbeRun run = probe_and_answer({}, {});
    EXPECT_EQ(run.status, 255);
    EXPECT_NE(run.err.find("Error: No answer from the server."), std::string::npos) << run.err;
    EXPECT_TRUE(line_mode_.quiet(200));
}

TEST_F(NatprobeScripted, RequestCarriesUsernameChangeRequestAndAFreshTid)
{
    Bytes tids[2];
    for (Bytes& tid : tids) {
        Probe probe({"-u", "alice", "-i", "-p", "127.0.0.1", std::to_string(server_->port())});
        std::optional<UdpSocket::Datagram> request = server_->take_request();
        ASSERT_TRUE(request);
        const Bytes& bytes = request->bytes;
        // 20 bytes of header, 4 + 8 for the username and 4 + 4 for the change request. The length
        // field counts what follows the header: 0x14 = 20.
        ASSERT_EQ(bytes.size(), 40u);
        EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 4), (Bytes{0x00, 0x01, 0x00, 0x14}));
        // "alice" is filled up with zeros to 8 bytes, and its length field says 8. The 0x06 of the
        // change request joins 0x04 for the address (-i) and 0x02 for the port (-p).
        EXPECT_EQ(Bytes(bytes.begin() + 20, bytes.end()),
                  (Bytes{0x00, 0x06, 0x00, 0x08, 'a', 'l', 'i', 'c', 'e', 0, 0, 0, 0x00, 0x03, 0x00, 0x04, 0, 0, 0,
                         0x06}));
        tid.assign(bytes.begin() + 4, bytes.begin() + 20);
        // An error response from the primary address ends the run even with -i and -p, so the test
        // need not answer from another socket.
        server_->answer(*request, {PRIMARY, true, ERROR_RESPONSE, nullptr});
        EXPECT_EQ(probe.finish().status, 0);
    }
    // Two runs must not share an id, and the check below rules out one left at zero.
    EXPECT_NE(tids[0], tids[1]);
    EXPECT_NE(tids[0], Bytes(STUN_TID_LEN, 0));
}

TEST_F(NatprobeScripted, IdsInAnyBaseAndAPortCutToSixteenBits)
{
    // 0x101 is 257, which leaves 1 in the one-byte field; 010 is octal for 8. Adding 65536 to the
    // port changes nothing in its low sixteen bits, so the request still reaches the server.
    Probe probe({"-X", "0x101", "-Y", "010", "127.0.0.1", std::to_string(server_->port() + 65536)});
    std::optional<UdpSocket::Datagram> request = server_->take_request();
    ASSERT_TRUE(request);
    server_->answer(*request, {PRIMARY, true, RESPONSE, "192.0.2.7"});
    EXPECT_EQ(probe.finish().status, 0);
    expect_stun_result(line_mode_, 1, 8, {7, 2, 0, 192});
}

struct UsageCase : kit::NamedRow {
    std::vector<std::string> args;
    int status;
    const char* err;
};

class NatprobeUsage : public testing::TestWithParam<UsageCase> {};

TEST_P(NatprobeUsage, EndsBeforeAnyRequest)
{
    kit::BoardRoot root;
    kit::SlotQueue line_mode(LINE_MODE_CTRL);
    ProbeRun run = Probe(GetParam().args).finish();
    EXPECT_EQ(run.status, GetParam().status);
    EXPECT_NE(run.err.find(GetParam().err), std::string::npos) << run.err;
    // No waiting is needed: the program has ended, so a message from it would already be in the
    // queue.
    EXPECT_TRUE(line_mode.quiet(0));
}

// Two kinds of failure are told apart: 1 for wrong usage or a host that cannot be found, 255 for
// an id that is not a number. The two dots in "no..such.host" make it an invalid DNS name, so the
// case does not hang on which names exist.
const UsageCase usage_cases[] = {
    {"Help", {"-h"}, 1, " [-h] [-i] [-p] [-u username] <hostname>\n"},
    {"NoHostname", {"-i"}, 1, "Usage: "},
    {"UnknownOption", {"-z", "127.0.0.1"}, 1, "Usage: "},
    {"LineModeIdNotANumber", {"-X", "one", "127.0.0.1"}, 255, ""},
    {"TestIdNotANumber", {"-Y", "x", "127.0.0.1"}, 255, ""},
    {"NoSuchHost", {"no..such.host"}, 1, "Error: No such host.\n"},
};

INSTANTIATE_TEST_SUITE_P(CommandLine, NatprobeUsage, testing::ValuesIn(usage_cases), kit::RowName());

} // namespace
