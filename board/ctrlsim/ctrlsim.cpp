// ctrlsim [--full] [--wire DEVICE] SCENARIO: the controller at the far end
// of /dev/spi0. Runs the scenario (scenario.h) from the file, or from
// standard input for "-", against the device host's socket and prints
// every frame both ways, decoded (frame_text.h), to standard output; --full
// shows long bodies whole. --wire plays it over the character device of a wire's
// master end instead (the simulated board's /dev/danube_ssc_master in the
// kernel-module machine): each payload written in the controller's framing,
// one frame of the board's a read (wire_frame.h); a broken frame fails the
// link. CTRLSIM_TIME_SCALE=N (a whole number, default 1) gives every
// expect N times its time, for a system that runs slower than the board,
// as under emulation. ctrlsim --list [TYPE] prints every message type (or
// one, by number or name) with the body length it needs, the fields that a
// scenario can name and their named values; ctrlsim --check SCENARIO only
// reads the file. An expect that fails names, for each message of its type
// that came and did not meet it, the fields that differed.
// Exit status: 0 the scenario ran to its end; 1 an expected message did not
// come in time; 2 the command line or the scenario is wrong (nothing is
// sent); 3 the link to the device host failed.
#include "byte_order.h"
#include "frame_text.h"
#include "link_wire.h"
#include "msg_types.h"
#include "scenario.h"
#include "standin_settings.h"
#include "wire_frame.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <fstream>
#include <iostream>
#include <poll.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace {

enum : int { RAN_TO_END = 0, EXPECT_TIMED_OUT = 1, BAD_SCENARIO = 2, LINK_FAILED = 3 };

using Clock = std::chrono::steady_clock;
using Frame = std::vector<uint8_t>;

struct Link {
    int fd = -1;
    LinkReader reader;
    std::deque<Frame> unmatched; // frames from the Linux side no expect has taken yet
    struct Stale {
        Frame frame;
        int line; // of the expect whose message came after it
    };
    std::vector<Stale> stale; // frames dropped because a later one of their type met an expect
    bool full = false;           // long bodies whole in the log
    std::vector<std::string> settings; // the stand-in settings that the scenario wrote
    bool wire = false;                 // fd is a wire's master end, not the device host's socket
    uint8_t wire_seq = 0;
    int time_scale = 1; // expects wait this many times their time
};

int ms_until(Clock::time_point deadline)
{
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left < 0 ? 0 : int(left);
}

// Every wrong line is named, not only the first, so that one look mends
// them all; false when there was one.
bool read_scenario(std::istream& in, std::vector<Step>* steps)
{
    std::string line;
    bool right = true;
    for (int number = 1; std::getline(in, line); ++number) {
        std::optional<Step> step;
        std::string fault = parse_scenario_line(line, &step);
        if (!fault.empty()) {
            fprintf(stderr, "ctrlsim: line %d: %s: \"%s\"\n", number, fault.c_str(), line.c_str());
            right = false;
        } else if (step) {
            step->line = number;
            steps->push_back(*step);
        }
    }
    return right;
}

int connect_link()
{
    std::string path = spi_link_socket_path();
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path) {
        fprintf(stderr, "ctrlsim: the socket path %s is too long\n", path.c_str());
        return -1;
    }
    memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        fprintf(stderr, "ctrlsim: cannot reach the device host at %s: %s\n", path.c_str(), strerror(errno));
        if (fd >= 0)
            close(fd);
        return -1;
    }
    return fd;
}

int open_wire(const char* device)
{
    int fd = open(device, O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        fprintf(stderr, "ctrlsim: cannot open the wire %s: %s\n", device, strerror(errno));
    return fd;
}

// One frame of the board's from the wire, whole in one read.
int take_wire_frame(Link& link)
{
    uint8_t buf[4096];
    ssize_t n = read(link.fd, buf, sizeof buf);
    if (n < 0 && (errno == EINTR || errno == EAGAIN))
        return 1;
    if (n <= 0) {
        fprintf(stderr, "ctrlsim: reading the wire failed: %s\n", n == 0 ? "end of file" : strerror(errno));
        return -1;
    }
    Frame frame;
    SlaveFrameFault fault = parse_slave_frame(buf, size_t(n), &frame);
    if (fault != SlaveFrameFault::NONE) {
        fprintf(stderr, "ctrlsim: a frame of %zd bytes from the wire %s\n", n, slave_frame_fault_text(fault));
        return -1;
    }
    printf("%s\n", frame_text(Direction::FROM_LINUX, frame, link.full).c_str());
    link.unmatched.push_back(frame);
    return 1;
}

bool write_wire(int fd, const Frame& bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EAGAIN) {
            pollfd p{fd, POLLOUT, 0};
            poll(&p, 1, 100);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += size_t(n);
    }
    return true;
}

// Waits up to the time for input from the Linux side and takes in what
// came: every frame is logged and taken (the device host sends the next one
// only then). 1: input taken in; 0: none within the time; -1: the link failed.
int take_input(Link& link, int timeout_ms)
{
    pollfd p{link.fd, POLLIN, 0};
    int ready = poll(&p, 1, timeout_ms);
    if (ready < 0 && errno == EINTR)
        return 1;
    if (ready <= 0)
        return 0;
    if (link.wire)
        return take_wire_frame(link);
    uint8_t buf[4096];
    ssize_t n = read(link.fd, buf, sizeof buf);
    if (n <= 0) {
        fprintf(stderr, "ctrlsim: the device host closed the link\n");
        return -1;
    }
    link.reader.feed(buf, size_t(n));
    uint8_t kind;
    Frame frame;
    int got;
    while ((got = link.reader.next(&kind, &frame)) == 1 && kind == LINK_FRAME) {
        printf("%s\n", frame_text(Direction::FROM_LINUX, frame, link.full).c_str());
        if (!write_all(link.fd, link_record(LINK_TAKEN, nullptr, 0)))
            return -1;
        link.unmatched.push_back(frame);
    }
    if (got != 0) {
        fprintf(stderr, "ctrlsim: the device host sent a broken record\n");
        return -1;
    }
    return 1;
}

// Takes in input until the deadline (or, for a deadline now, what is there).
bool take_input_until(Link& link, Clock::time_point deadline)
{
    int got;
    while ((got = take_input(link, ms_until(deadline))) == 1) {
    }
    return got == 0;
}

// Takes the first frame that meets the expect step; the other frames of its
// type came before the step was met, so no later expect may take them.
bool take_unmatched(Link& link, const Step& step)
{
    for (const Frame& frame : link.unmatched) {
        if (!frame_meets(step, frame))
            continue;
        const Frame* taken = &frame;
        for (const Frame& f : link.unmatched)
            if (&f != taken && f.size() >= 2 && get_le16(f.data()) == step.type)
                link.stale.push_back({f, step.line});
        std::erase_if(link.unmatched,
                      [&](const Frame& f) { return f.size() >= 2 && get_le16(f.data()) == step.type; });
        return true;
    }
    return false;
}

int send_payload(Link& link, const Frame& frame)
{
    if (!take_input_until(link, Clock::now()))
        return LINK_FAILED;
    printf("%s\n", frame_text(Direction::TO_LINUX, frame, link.full).c_str());
    if (link.wire) {
        if (write_wire(link.fd, controller_wire_frame(frame, link.wire_seq++)))
            return RAN_TO_END;
        fprintf(stderr, "ctrlsim: writing the wire failed: %s\n", strerror(errno));
        return LINK_FAILED;
    }
    if (!write_all(link.fd, link_record(LINK_FRAME, frame.data(), frame.size()))) {
        fprintf(stderr, "ctrlsim: the device host closed the link\n");
        return LINK_FAILED;
    }
    return RAN_TO_END;
}

int step_send(Link& link, const Step& step) { return send_payload(link, send_frame(step)); }

int step_raw(Link& link, const Step& step) { return send_payload(link, step.bytes); }

// The messages of the expect's type that came and did not meet it: which
// of its fields each held otherwise.
void report_passed_over(const Link& link, const Step& step)
{
    for (const Frame& frame : link.unmatched) {
        if (frame.size() < FRAME_HEAD_LEN || get_le16(frame.data()) != step.type)
            continue;
        std::string differing = differing_fields_text(step.type, frame.data() + FRAME_HEAD_LEN,
                                                      frame.size() - FRAME_HEAD_LEN, step.fields);
        fprintf(stderr, "ctrlsim: line %d: passed over %u (tCtrl %u %u %u): %s\n", step.line, step.type, frame[4],
                frame[5], frame[6], differing.c_str());
    }
}

int step_expect(Link& link, const Step& step)
{
    int ms = step.ms * link.time_scale;
    Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(ms);
    while (!take_unmatched(link, step)) {
        if (ms_until(deadline) == 0) {
            const char* name = msg_type_name(step.type);
            fprintf(stderr, "ctrlsim: line %d: no message %u (%s)%s from the Linux side within %d ms\n", step.line,
                    step.type, name ? name : "?", step.fields.empty() ? "" : " with those fields", ms);
            for (const Link::Stale& s : link.stale) {
                if (!frame_meets(step, s.frame))
                    continue;
                fprintf(stderr,
                        "ctrlsim: line %d: one came, but was dropped as stale when the expect of line %d was met "
                        "(it was there before that expect took its message): %s\n",
                        step.line, s.line, frame_text(Direction::FROM_LINUX, s.frame, false).c_str());
                break;
            }
            report_passed_over(link, step);
            return EXPECT_TIMED_OUT;
        }
        if (take_input(link, ms_until(deadline)) < 0)
            return LINK_FAILED;
    }
    return RAN_TO_END;
}

int step_sleep(Link& link, const Step& step)
{
    return take_input_until(link, Clock::now() + std::chrono::milliseconds(step.ms)) ? RAN_TO_END : LINK_FAILED;
}

int step_stall(Link&, const Step& step)
{
    printf("ctrl stalls %d ms\n", step.ms);
    std::this_thread::sleep_for(std::chrono::milliseconds(step.ms));
    return RAN_TO_END;
}

// The setting is a file that the stand-ins read (standin_settings.h).
int step_standin(Link& link, const Step& step)
{
    std::string dir = standin_settings_dir();
    std::string path = dir + "/" + step.variable;
    mkdir(dir.c_str(), 0700);
    std::ofstream file(path, std::ios::trunc);
    file << step.value << "\n";
    if (!file.flush()) {
        fprintf(stderr, "ctrlsim: line %d: cannot write %s\n", step.line, path.c_str());
        return BAD_SCENARIO;
    }
    printf("ctrl sets %s=%s\n", step.variable.c_str(), step.value.c_str());
    link.settings.push_back(path);
    return RAN_TO_END;
}

using StepRunner = int (*)(Link& link, const Step& step);

// Indexed by StepKind.
const StepRunner step_runners[] = {step_send, step_raw, step_expect, step_sleep, step_stall, step_standin};

void usage(FILE* out)
{
    fprintf(out, "usage: ctrlsim [--full] [--wire DEVICE] SCENARIO\n"
                 "       ctrlsim --check SCENARIO\n"
                 "       ctrlsim --list [TYPE]\n"
                 "The controller at the far end of the board's SPI link: plays SCENARIO (a file, or - for\n"
                 "standard input) against the device host below BOARD_ROOT and prints every message both\n"
                 "ways, decoded; --full also prints each body in hex; --wire plays it over a wire's master end\n"
                 "(a character device) in the controller's framing instead. It takes as long as the\n"
                 "scenario's steps wait. A failed expect names the fields in which the messages of its type\n"
                 "that came differed. --check only reads SCENARIO and names each wrong line in it (a\n"
                 "stand-in's program or setting that `standin --list` does not know is wrong). --list prints\n"
                 "every message type (or the one TYPE names, by number or name) with the body length it\n"
                 "needs, its fields and their named values, the test types, the result codes and what sets\n"
                 "each cause of a line mode's status (8), and ends at once.\n"
                 "Exit status: 0 the scenario ran to its end, 1 an expected message did not come, 2 the\n"
                 "command line or the scenario is wrong (nothing is sent), 3 the link failed.\n");
}

int list(int argc, char** argv)
{
    if (argc == 2) {
        fputs(body_layouts_reference().c_str(), stdout);
        return RAN_TO_END;
    }
    if (argc > 3) {
        fprintf(stderr, "ctrlsim: --list takes one TYPE, not also %s\n", argv[3]);
        return BAD_SCENARIO;
    }
    // A number is refused too when the catalogue has no type of it: the
    // full list shows only the catalogue's.
    uint16_t type;
    if (!message_type_of(argv[2], &type) || msg_type_name(type) == nullptr) {
        fprintf(stderr,
                "ctrlsim: %s is no message type of the catalogue (a number or a name such as MSG_ECHO_REQ; "
                "ctrlsim --list lists them)\n",
                argv[2]);
        return BAD_SCENARIO;
    }
    fputs(message_layout_reference(type).c_str(), stdout);
    return RAN_TO_END;
}

// What is wrong with the words after the options; "" when they name the
// scenario. The scenario is always named, so that a forgotten file does not
// leave ctrlsim waiting on standard input without a word.
std::string arguments_fault(int argc, char** argv, int arg)
{
    if (arg == argc)
        return "no SCENARIO: name a file, or - for standard input";
    if (strcmp(argv[arg], "--wire") == 0)
        return "--wire needs DEVICE";
    if (argv[arg][0] == '-' && argv[arg][1] != '\0')
        return std::string("unknown option, or one out of its place: ") + argv[arg];
    if (arg + 1 < argc)
        return std::string("one SCENARIO only, not also ") + argv[arg + 1];
    return "";
}

} // namespace

int main(int argc, char** argv)
{
    Link link;
    int arg = 1;
    if (argc == 2 && (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0)) {
        usage(stdout);
        return RAN_TO_END;
    }
    if (argc >= 2 && strcmp(argv[1], "--list") == 0)
        return list(argc, argv);
    bool check_only = false;
    if (arg < argc && strcmp(argv[arg], "--check") == 0) {
        check_only = true;
        ++arg;
    }
    if (arg < argc && strcmp(argv[arg], "--full") == 0) {
        link.full = true;
        ++arg;
    }
    const char* wire = nullptr;
    if (arg + 1 < argc && strcmp(argv[arg], "--wire") == 0) {
        wire = argv[arg + 1];
        arg += 2;
    }
    std::string fault = arguments_fault(argc, argv, arg);
    if (!fault.empty()) {
        fprintf(stderr, "ctrlsim: %s\n", fault.c_str());
        usage(stderr);
        return BAD_SCENARIO;
    }
    setvbuf(stdout, nullptr, _IOLBF, 0);
    std::vector<Step> steps;
    if (strcmp(argv[arg], "-") != 0) {
        std::ifstream file(argv[arg]);
        if (!file) {
            fprintf(stderr, "ctrlsim: cannot read %s: %s\n", argv[arg], strerror(errno));
            return BAD_SCENARIO;
        }
        if (!read_scenario(file, &steps))
            return BAD_SCENARIO;
    } else if (!read_scenario(std::cin, &steps)) {
        return BAD_SCENARIO;
    }
    if (check_only)
        return RAN_TO_END;
    if (getenv("BOARD_ROOT") == nullptr || *getenv("BOARD_ROOT") == '\0') {
        fprintf(stderr, "ctrlsim: BOARD_ROOT is not set; the device host serves below a board root\n");
        return LINK_FAILED;
    }

    if (const char* scale = getenv("CTRLSIM_TIME_SCALE")) {
        char* end;
        long n = strtol(scale, &end, 10);
        if (*scale == '\0' || *end != '\0' || n < 1 || n > 100) {
            fprintf(stderr, "ctrlsim: CTRLSIM_TIME_SCALE is not a whole number from 1 to 100: %s\n", scale);
            return BAD_SCENARIO;
        }
        link.time_scale = int(n);
    }
    link.wire = wire != nullptr;
    link.fd = link.wire ? open_wire(wire) : connect_link();
    if (link.fd < 0)
        return LINK_FAILED;
    int status = RAN_TO_END;
    for (const Step& step : steps) {
        status = step_runners[int(step.kind)](link, step);
        if (status != RAN_TO_END)
            break;
    }
    if (status == RAN_TO_END && !take_input_until(link, Clock::now()))
        status = LINK_FAILED;
    close(link.fd);
    for (const std::string& path : link.settings)
        unlink(path.c_str());
    return status;
}
