#include "file_service.h"

#include "board_path.h"
#include "byte_order.h"
#include "error_report.h"
#include "msg_types.h"
#include "processes.h"
#include "run_command.h"

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#define FILE_SERVICE_SRC "../ppc_base/source/file_service"

namespace {

// Request 12: [0] mode, [1..100] path, [101..102] first line, [103..104] count.
constexpr size_t TEXT_REQ_PATH_OFF = 1;
constexpr size_t TEXT_REQ_PATH_LEN = 100;
constexpr size_t TEXT_REQ_FIRST_OFF = 101;
constexpr size_t TEXT_REQ_COUNT_OFF = 103;
constexpr size_t TEXT_REQ_LEN = 105;
enum : uint8_t {
    TEXT_FILE_READ = 0,       // read the file as it is
    TEXT_FILE_XDSL_FIRST = 1, // xdsl_ctrl has modemd write it first
};

// Message 23: [0] found, [1] end of file, [2..3] line number, [4..] text.
constexpr size_t TEXT_LINE_TEXT_OFF = 4;
// One read of a text file takes at most 199 characters.
constexpr int TEXT_LINE_READ = 200;

// Request 28: [0..99] path, [100..103] chunk index, [104] chunk size.
constexpr size_t CHUNK_REQ_PATH_LEN = 100;
constexpr size_t CHUNK_REQ_INDEX_OFF = 100;
constexpr size_t CHUNK_REQ_SIZE_OFF = 104;
constexpr size_t CHUNK_REQ_LEN = 105;

// Message 27.
constexpr uint16_t FILE_CHUNK_LEN = 266;
constexpr size_t FILE_CHUNK_DATA_MAX = 255;
struct tFileChunk {
    uint8_t data_read = 0;
    uint32_t file_size = 0;
    uint32_t index = 0;
    uint8_t size = 0;
    uint8_t bytes_read = 0;
    uint8_t data[FILE_CHUNK_DATA_MAX] = {};
};

// Capture logs of line mode 0 that the controller asks for by their "last"
// name: the copy is made when it is asked for and does not exist.
struct tCaptureLog {
    const char* name;
    const char* log;
    const char* copy;
};
const tCaptureLog capture_logs[] = {
    {"tcpdumpLANlast.log", "/home/line_mode_0/tcpdumpLAN.log", "/home/line_mode_0/tcpdumpLANlast.log"},
    {"tcpdumpWANlast.log", "/home/line_mode_0/tcpdumpWAN.log", "/home/line_mode_0/tcpdumpWANlast.log"},
};

// The copy made last and how much of it has been read. Only chunks of that
// very file count, and only that file is removed.
struct tCaptureLogCopy {
    uint8_t delete_after_transfer = 0;
    uint32_t transferred = 0;
    uint32_t size = 0;
    std::string path;
    dev_t dev = 0;
    ino_t ino = 0;
};
tCaptureLogCopy log_copy;

// The zero-terminated text of a fixed-size field; false when the field holds
// no terminating zero.
bool field_text(const uint8_t* field, size_t len, std::string& text)
{
    const void* end = memchr(field, '\0', len);
    if (end == nullptr)
        return false;
    text.assign(reinterpret_cast<const char*>(field), size_t(static_cast<const uint8_t*>(end) - field));
    return true;
}

const tCaptureLog* capture_log_named(const std::string& path)
{
    for (const tCaptureLog& log : capture_logs)
        if (path.find(log.name) != std::string::npos)
            return &log;
    return nullptr;
}

void make_capture_log_copy(const tCaptureLog& log)
{
    std::string from = board_path(log.log);
    std::string to = board_path(log.copy);
    const char* const argv[] = {"cp", from.c_str(), to.c_str(), nullptr};
    run_command(argv);
    log_copy = tCaptureLogCopy{};
    struct stat st;
    if (stat(to.c_str(), &st) != 0)
        return;
    log_copy.delete_after_transfer = 1;
    log_copy.path = to;
    log_copy.dev = st.st_dev;
    log_copy.ino = st.st_ino;
}

bool below_dev(const std::string& board_name) { return board_name == "/dev" || board_name.rfind("/dev/", 0) == 0; }

// A file the controller asks for: a regular file of the board and nothing
// else. Below a board root the path must not lead out of it; nothing below
// /dev is opened (on the PC the device host's devices look like regular
// files); a FIFO (a task's queue) would block common_ctrl or take the task's
// messages, so the file is opened without blocking and checked before use.
int open_board_file(const std::string& path)
{
    std::string file;
    std::string board_name;
    if (!resolve_board_path(path, &file, &board_name))
        return -1;
    int fd = below_dev(board_name) ? -1 : open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    struct stat st;
    if (fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
        return fd;
    if (fd >= 0)
        close(fd);
    error_report(REPORT_SYSLOG | REPORT_STDERR, SEV_NOTE, FILE_SERVICE_SRC " %s(): %s is not a file to serve, refused",
                 __func__, board_name.c_str());
    return -1;
}

bool is_log_copy(const struct stat& st)
{
    return log_copy.delete_after_transfer && st.st_dev == log_copy.dev && st.st_ino == log_copy.ino;
}

void read_chunk(const std::string& path, tFileChunk& chunk)
{
    int fd = open_board_file(path);
    if (fd < 0) {
        const tCaptureLog* log = capture_log_named(path);
        if (log == nullptr)
            return;
        make_capture_log_copy(*log);
        fd = open_board_file(path);
        if (fd < 0)
            return;
    }
    struct stat st;
    bool copy = fstat(fd, &st) == 0 && is_log_copy(st);
    if (lseek(fd, off_t(chunk.size) * chunk.index, SEEK_SET) >= 0) {
        ssize_t got = read(fd, chunk.data, chunk.size);
        if (got > 0) {
            chunk.bytes_read = uint8_t(got);
            chunk.data_read = 1;
            if (chunk.index == 0)
                chunk.file_size = uint32_t(st.st_size);
            if (copy) {
                log_copy.transferred += uint32_t(got);
                if (chunk.index == 0)
                    log_copy.size = chunk.file_size;
            }
        }
    }
    close(fd);
    if (copy && log_copy.transferred == log_copy.size) {
        unlink(log_copy.path.c_str());
        log_copy.delete_after_transfer = 0;
    }
}

void send_msg_file_chunk(const tFileChunk& chunk)
{
    tMsg* msg = create_msg(MSG_FILE_CHUNK, FILE_CHUNK_LEN);
    uint8_t* body = msg_body(msg);
    body[0] = chunk.data_read;
    put_le32(body + 1, chunk.file_size);
    put_le32(body + 5, chunk.index);
    body[9] = chunk.size;
    body[10] = chunk.bytes_read;
    memcpy(body + 11, chunk.data, chunk.bytes_read);
    snd_msg_np(DRV_COMM, &msg, 1);
}

} // namespace

void msg_text_file_rcvd(tMsg** msg)
{
    const uint8_t* body = msg_body(*msg);
    std::string path;
    if (msg_body_len(*msg) < TEXT_REQ_LEN || !field_text(body + TEXT_REQ_PATH_OFF, TEXT_REQ_PATH_LEN, path)) {
        send_msg_text_line(0, 0, 0, "");
        return;
    }
    uint16_t first = get_le16(body + TEXT_REQ_FIRST_OFF);
    if (body[0] == TEXT_FILE_READ || first != 0)
        send_text_file_lines(path.c_str(), first, get_le16(body + TEXT_REQ_COUNT_OFF));
    else if (body[0] == TEXT_FILE_XDSL_FIRST)
        snd_msg_np(XDSL_CTRL, msg, 1); // comes back with mode 0 once the file is written
    else
        send_msg_text_line(0, 0, 0, "");
}

void send_text_file_lines(const char* path, uint16_t first, uint16_t count)
{
    int fd = open_board_file(path);
    FILE* file = fd < 0 ? nullptr : fdopen(fd, "r");
    if (file == nullptr) {
        if (fd >= 0)
            close(fd);
        send_msg_text_line(0, 0, 0, "");
        return;
    }
    uint16_t last = uint16_t(first + count - 1);
    char text[TEXT_LINE_READ] = "";
    for (uint32_t line = 0; line <= last; ++line) {
        char next[TEXT_LINE_READ];
        if (fgets(next, sizeof next, file) == nullptr) {
            send_msg_text_line(1, 1, uint16_t(line), text);
            break;
        }
        next[strcspn(next, "\n")] = '\0';
        memcpy(text, next, sizeof text);
        if (line >= first)
            send_msg_text_line(1, 0, uint16_t(line), text);
    }
    fclose(file);
}

void send_msg_text_line(uint8_t found, uint8_t end_of_file, uint16_t line, const char* text)
{
    size_t len = strlen(text);
    tMsg* msg = create_msg(MSG_TEXT_FILE_LINE, uint16_t(TEXT_LINE_TEXT_OFF + len + 1));
    uint8_t* body = msg_body(msg);
    body[0] = found;
    body[1] = end_of_file;
    put_le16(body + 2, line);
    memcpy(body + TEXT_LINE_TEXT_OFF, text, len + 1);
    snd_msg_np(DRV_COMM, &msg, 1);
}

void msg_file_chunk_rcvd(tMsg** msg)
{
    const uint8_t* body = msg_body(*msg);
    tFileChunk chunk;
    std::string path;
    if (msg_body_len(*msg) >= CHUNK_REQ_LEN) {
        chunk.index = get_le32(body + CHUNK_REQ_INDEX_OFF);
        chunk.size = body[CHUNK_REQ_SIZE_OFF];
        if (field_text(body, CHUNK_REQ_PATH_LEN, path))
            read_chunk(path, chunk);
    }
    send_msg_file_chunk(chunk);
}
