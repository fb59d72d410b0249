// common_ctrl's file service: text file requests (12) and file chunk
// requests (28) with any path text, any mode, lines, chunk index and size,
// and bodies of any length, handed to their handlers as common_ctrl's loop
// hands them. The board root holds a few real files, the capture logs of
// line mode 0, a symbolic link to a file and one to a folder outside the
// root, a link to the PC's /dev/zero, a FIFO without a writer and one whose
// read finds nothing (a device that has no data), a folder and a way up out
// of the root. A path is the text of the input, or one of those names with
// the input's text after it.
//
// What is sound: every chunk request gets one answer and every text request
// for a range of lines one or more (or goes to xdsl_ctrl; what a count of 0,
// or a range past line 65535, is to give is left open), and each fits a
// frame to the controller; a path out of the root is not found; a byte is
// served only from a regular file below the root, and it is that file's
// byte; no request blocks (one that takes seconds is taken
// for blocked).
//
// Input: steps until the input ends, each
//   [0] kind: bit 0 chunk request (else text), bit 1 the body is cut to the
//       length in the next byte
//   [1] name (index into NAMES, beyond it none), [2] length of the text
//       that follows the name, the text
//   text request: mode, first line (u16 LE), count (u16 LE)
//   chunk request: index (u32 LE), size
#include "file_service.h"
#include "fuzz_kit.h"
#include "task_target.h"

#include "board_path.h"
#include "byte_order.h"
#include "msg_types.h"
#include "processes.h"

#include <chrono>
#include <climits>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

const char* const NAMES[] = {
    "/home/readme.txt",
    "/home/long_lines.txt",
    "/home/empty.txt",
    "/usr/appl/firmware.bin",
    "/home/line_mode_0/tcpdumpLANlast.log",
    "/home/line_mode_0/tcpdumpWANlast.log",
    "/home/line_mode_0/tcpdumpLAN.log",
    "/home/alias.txt",
    "/home/outside.txt",
    "/home/outside_dir",
    "/dev/zero",
    "/dev/sdrv2",
    "/var/fifo",
    "/..",
    "/home",
};
constexpr size_t NOF_NAMES = sizeof NAMES / sizeof NAMES[0];

const char* const CAPTURE_LOGS[][2] = {
    {"tcpdumpLANlast.log", "/home/line_mode_0/tcpdumpLAN.log"},
    {"tcpdumpWANlast.log", "/home/line_mode_0/tcpdumpWAN.log"},
};

// Request layouts.
constexpr size_t PATH_LEN = 100;
constexpr size_t REQ_LEN = 105;
constexpr uint8_t KIND_CHUNK = 0x1;
constexpr uint8_t KIND_CUT = 0x2;

void write_file(const std::string& path, const std::string& content)
{
    std::ofstream(path, std::ios::binary) << content;
}

std::string read_whole(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Ends the process when a request has not returned within its time. The
// request runs with SIGALRM blocked: libFuzzer's own time-out alarm would
// otherwise interrupt a blocking open or read, which then fails with EINTR
// and so hides the block. It lives as long as the process.
class Watchdog {
public:
    Watchdog() { std::thread([this] { watch(); }).detach(); }

    template <typename Work> void run(Work work)
    {
        sigset_t alarm, before;
        sigemptyset(&alarm);
        sigaddset(&alarm, SIGALRM);
        pthread_sigmask(SIG_BLOCK, &alarm, &before);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            armed_ = true;
        }
        changed_.notify_one();
        work();
        {
            std::lock_guard<std::mutex> lock(mutex_);
            armed_ = false;
        }
        changed_.notify_one();
        pthread_sigmask(SIG_SETMASK, &before, nullptr);
    }

private:
    static constexpr std::chrono::seconds LIMIT{5}; // a loaded machine stays well within it

    void watch()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            changed_.wait(lock, [this] { return armed_; });
            if (!changed_.wait_for(lock, LIMIT, [this] { return !armed_; }))
                fuzz::fail("a request blocks");
        }
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    bool armed_ = false;
};

struct Tree {
    const kit::BoardRoot& root = fuzz::board_root();
    kit::SlotQueues peers{DRV_COMM, XDSL_CTRL};
    std::string outside;   // a folder beside the root
    int device_end = -1;   // keeps /dev/sdrv2 open for writing, so that its read waits
    Watchdog& watchdog = *new Watchdog;

    Tree()
    {
        char tmpl[] = "/tmp/korva-outside.XXXXXX";
        if (mkdtemp(tmpl) == nullptr)
            abort();
        outside = tmpl;
        write_file(outside + "/secret.txt", "outside the board root\nnot to be served\n");
        std::string lines;
        for (int i = 0; i < 7; ++i)
            lines += "line " + std::to_string(i) + "\n";
        write_file(root("/home/readme.txt"), lines);
        write_file(root("/home/long_lines.txt"), std::string(250, 'x') + "\n" + std::string(450, 'y') + "\nend");
        write_file(root("/home/empty.txt"), "");
        fs::create_directories(root("/usr/appl"));
        std::string firmware;
        for (int i = 0; i < 1000; ++i)
            firmware += char(i * 7 + 1);
        write_file(root("/usr/appl/firmware.bin"), firmware);
        fs::create_directories(root("/home/line_mode_0"));
        write_file(root("/home/line_mode_0/tcpdumpLAN.log"), std::string(600, 'L') + "\n");
        write_file(root("/home/line_mode_0/tcpdumpWAN.log"), std::string(300, 'W') + "\n");
        fs::create_symlink("readme.txt", root("/home/alias.txt"));
        fs::create_symlink(outside + "/secret.txt", root("/home/outside.txt"));
        fs::create_directory_symlink(outside, root("/home/outside_dir"));
        fs::create_symlink("/dev/zero", root("/dev/zero"));
        if (mkfifo(root("/dev/sdrv2").c_str(), 0600) != 0 || mkfifo(root("/var/fifo").c_str(), 0600) != 0)
            abort();
        device_end = open(root("/dev/sdrv2").c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        // A text file of the PC's /dev/zero is read line by line: room for all
        // its answers, which the step reads only when the handler has returned.
        if (device_end < 0 || fcntl(peers.at(DRV_COMM).fd(), F_SETPIPE_SZ, 1 << 20) < 0)
            abort();
        init_messages_np();
        OwnProcessId = COMMON_CTRL;
    }

    ~Tree()
    {
        std::error_code ignored;
        fs::remove_all(outside, ignored);
    }

    // The copies of the capture logs are made on demand: every input starts
    // without them.
    void reset()
    {
        for (const auto& log : CAPTURE_LOGS)
            unlink(root(std::string("/home/line_mode_0/") + log[0]).c_str());
    }
};

// What a path may serve: nothing, or the bytes of a regular file below the
// root, as they are before the request. A path that leads out of the root
// must not even be found.
struct Source {
    bool outside = false;
    bool may_serve = false;
    std::string content;
};

Source source_of(const Tree& tree, const std::string& path)
{
    std::string full = board_path(path);
    char resolved[PATH_MAX];
    Source source;
    if (realpath(full.c_str(), resolved) != nullptr) {
        struct stat st;
        std::string root_dir = fs::canonical(tree.root.path()).string();
        source.outside = strncmp(resolved, root_dir.c_str(), root_dir.size()) != 0 ||
                         (resolved[root_dir.size()] != '/' && resolved[root_dir.size()] != '\0');
        if (!source.outside && stat(resolved, &st) == 0 && S_ISREG(st.st_mode)) {
            source.may_serve = true;
            source.content = read_whole(resolved);
        }
        return source;
    }
    // A capture log asked for by its "last" name is copied when the copy
    // does not exist; what is served then is the log's copy.
    for (const auto& log : CAPTURE_LOGS) {
        if (path.find(log[0]) != std::string::npos) {
            source.may_serve = true;
            source.content = read_whole(tree.root(log[1]));
        }
    }
    return source;
}

void check_chunk(const std::vector<kit::RawMsg>& sent, const Source& source, uint32_t index, uint8_t size)
{
    if (sent.size() != 1 || sent[0].type != MSG_FILE_CHUNK || sent[0].body.size() != 266)
        fuzz::fail("a chunk request is not answered by one chunk");
    const uint8_t* body = sent[0].body.data();
    uint8_t bytes_read = body[10];
    if (body[0] == 0)
        return;
    if (!source.may_serve)
        fuzz::fail("a chunk is served from what is no regular file below the board root");
    uint64_t offset = uint64_t(size) * index;
    if (bytes_read > size || offset + bytes_read > source.content.size() ||
        memcmp(body + 11, source.content.data() + offset, bytes_read) != 0)
        fuzz::fail("a chunk's bytes are not the file's at its offset");
    if (index == 0 && get_le32(body + 1) != source.content.size())
        fuzz::fail("the first chunk gives a wrong file size");
}

void check_lines(const std::vector<kit::RawMsg>& sent, const Source& source)
{
    for (const kit::RawMsg& line : sent) {
        if (line.type != MSG_TEXT_FILE_LINE || line.body.size() < 5 || line.body.back() != 0)
            fuzz::fail("a text request is answered by something else than text lines");
        if (line.body[0] != 0 && source.outside)
            fuzz::fail("a path out of the board root is found");
        std::string text(reinterpret_cast<const char*>(line.body.data() + 4), line.body.size() - 5);
        if (text.empty())
            continue;
        if (!source.may_serve)
            fuzz::fail("a line is served from what is no regular file below the board root");
        if (text.find('\n') != std::string::npos || source.content.find(text) == std::string::npos)
            fuzz::fail("a line is not the file's");
    }
}

std::string path_text(fuzz::InputReader& in)
{
    uint8_t name = in.byte();
    kit::Bytes text = in.bytes(in.byte());
    std::string path = name < NOF_NAMES ? NAMES[name] : "";
    return path + std::string(text.begin(), text.end());
}

// The path as the request's field holds it: the text up to its first zero
// byte, when the field holds one.
std::string field_path(const kit::Bytes& body, size_t offset)
{
    const uint8_t* field = body.data() + offset;
    const void* end = memchr(field, 0, PATH_LEN);
    if (end == nullptr)
        return std::string();
    return std::string(reinterpret_cast<const char*>(field), static_cast<const uint8_t*>(end) - field);
}

void step(Tree& tree, fuzz::InputReader& in)
{
    uint8_t kind = in.byte();
    bool chunk = kind & KIND_CHUNK;
    size_t body_len = (kind & KIND_CUT) ? in.byte() : REQ_LEN;
    std::string path = path_text(in);
    kit::Bytes body(REQ_LEN, 0);
    size_t path_off = chunk ? 0 : 1;
    memcpy(body.data() + path_off, path.data(), std::min(path.size(), PATH_LEN));
    uint8_t mode = 0;
    uint16_t first = 0;
    uint16_t count = 0;
    uint32_t index = 0;
    uint8_t size = 0;
    if (chunk) {
        index = uint32_t(in.le16()) | uint32_t(in.le16()) << 16;
        size = in.byte();
        put_le32(body.data() + 100, index);
        body[104] = size;
    } else {
        mode = in.byte();
        first = in.le16();
        body[0] = mode;
        count = in.le16();
        put_le16(body.data() + 101, first);
        put_le16(body.data() + 103, count);
    }
    body.resize(body_len);

    bool whole = body_len >= REQ_LEN;
    Source source = whole ? source_of(tree, field_path(body, path_off)) : Source{};
    tMsg* msg = create_msg(chunk ? MSG_FILE_CHUNK_REQ : MSG_TEXT_FILE_REQ, uint16_t(body.size()));
    memcpy(msg_body(msg), body.data(), body.size());
    tree.watchdog.run([&] {
        if (chunk)
            msg_file_chunk_rcvd(&msg);
        else
            msg_text_file_rcvd(&msg);
    });
    release_msg(&msg);

    std::vector<kit::RawMsg> sent = fuzz::drain_to_controller(tree.peers.at(DRV_COMM));
    size_t to_xdsl = fuzz::drain(tree.peers.at(XDSL_CTRL));
    if (chunk) {
        check_chunk(sent, source, index, size);
    } else if (to_xdsl != 0) {
        if (!sent.empty() || !whole || mode != 1 || first != 0)
            fuzz::fail("a text request goes to xdsl_ctrl that is not to be written first");
    } else if (sent.empty() && (!whole || (count != 0 && uint32_t(first) + count <= 0x10000))) {
        fuzz::fail("a text request is not answered");
    } else {
        check_lines(sent, source);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Tree tree;
    tree.reset();
    fuzz::InputReader in(data, size);
    fuzz::run_input([&] {
        while (!in.empty())
            step(tree, in);
    });
    return 0;
}
