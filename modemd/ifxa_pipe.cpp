// The daemon writes each answer by opening the answer pipe, writing and
// closing it. An answer that comes after its time-out would otherwise wait
// in the daemon's open until the next transaction opens the pipe, and be
// taken for that command's answer, and so on for every later command. So
// modemd keeps the answer pipe open for reading once it has used it (a late
// answer then never blocks the daemon), empties it before every command,
// and after a time-out first waits up to one answer time for the late
// answer. The next command is sent in any case: an answer later still may
// be taken for that command's, and the emptying before the command after
// it puts the answers back in step. The stop does not wait for a late
// answer at all.
#include "ifxa_pipe.h"

#include "board_path.h"
#include "ifxa_main.h"
#include "qvdbg.h"

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

char ifxa_answer[IFXA_ANSWER_SIZE];
int ifxa_answer_timeout_ms = IFXA_ANSWER_TIMEOUT_MS;

namespace {

constexpr size_t COMMAND_LINE_MAX = 512;
constexpr long READ_SLICE_MS = 20;

// The answer pipe, held open for reading; -1 before the first transaction.
int ack_keeper = -1;
// The last transaction timed out: its answer may still come.
bool answer_outstanding = false;
// The last ifxa_pipe_read ended by its time-out.
bool read_timed_out = false;

std::string ack_path() { return board_path(IFXA_ACK_PIPE); }

long now_ms()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return long(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// Keeps the answer pipe of the running daemon open; a new daemon makes new
// pipes, so a keeper of an earlier one is replaced.
void keep_answer_pipe()
{
    struct stat path_st, kept_st;
    bool exists = stat(ack_path().c_str(), &path_st) == 0;
    if (ack_keeper >= 0 && exists && fstat(ack_keeper, &kept_st) == 0 && kept_st.st_ino == path_st.st_ino &&
        kept_st.st_dev == path_st.st_dev)
        return;
    if (ack_keeper >= 0)
        close(ack_keeper);
    ack_keeper = exists ? open(ack_path().c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC) : -1;
}

// Drops what earlier answers left in the pipe; true when a whole late
// answer was among it.
bool drain_answer_pipe()
{
    if (ack_keeper < 0)
        return false;
    char scrap[4096];
    size_t dropped = 0;
    ssize_t n;
    while ((n = read(ack_keeper, scrap, sizeof scrap)) > 0)
        dropped += size_t(n);
    if (dropped > 0)
        TRACE(QV_ERR, "WARNING! %zu bytes of a late answer dropped from the %s\n", dropped, ack_path().c_str());
    return dropped > 0 && n == 0;
}

// Waits for the answer to the command that timed out and drops it; false
// when it does not come within the answer time either.
bool drop_late_answer()
{
    if (ifxa_stopping())
        return false;
    int fd = open(ack_path().c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool came = ifxa_pipe_read(fd, ifxa_answer, sizeof ifxa_answer) == 0;
    close(fd);
    if (came)
        TRACE(QV_ERR, "WARNING! late answer dropped from the %s: %.64s\n", ack_path().c_str(), ifxa_answer);
    ifxa_answer[0] = '\0';
    return came;
}

// Writes the command; false when the daemon did not get it. The answer pipe
// is opened for reading before the command goes out: a daemon that answers
// and ends at once ("quit") may remove its pipes before a later open.
bool send_command(int count, const char* const* words, int* ack_fd)
{
    std::string cmd_path = board_path(IFXA_CMD_PIPE);
    int cmd_fd = open(cmd_path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (cmd_fd < 0) {
        TRACE(QV_ERR, "can't read the ack from the %s [%s]\n", cmd_path.c_str(), strerror(errno));
        answer_outstanding = false;
        return false;
    }
    keep_answer_pipe();
    if (drain_answer_pipe())
        answer_outstanding = false;
    if (answer_outstanding) {
        answer_outstanding = false;
        drop_late_answer();
    }
    *ack_fd = open(ack_path().c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    bool sent = ifxa_pipe_write(count, words, cmd_fd) == 0;
    close(cmd_fd);
    return sent;
}

} // namespace

int ifxa_pipe_write(int count, const char* const* words, int cmd_fd)
{
    char line[COMMAND_LINE_MAX];
    size_t len = 0;
    for (int i = 0; i < count; ++i) {
        size_t word_len = strlen(words[i]);
        if (len + word_len + 1 >= sizeof line) {
            ASSERT_HANDLER(__FILE__, __LINE__);
            return -__LINE__;
        }
        memcpy(line + len, words[i], word_len);
        len += word_len;
        line[len++] = ' ';
    }
    ssize_t n = write(cmd_fd, line, len);
    if (n != ssize_t(len)) {
        TRACE(QV_ERR, "can't read the ack from the %s [%s]\n", board_path(IFXA_CMD_PIPE).c_str(),
              n < 0 ? strerror(errno) : "short write");
        return -__LINE__;
    }
    return 0;
}

int ifxa_pipe_read(int ack_fd, char* buffer, size_t size)
{
    std::string path = ack_path();
    buffer[0] = '\0';
    read_timed_out = false;
    if (ack_fd < 0) {
        TRACE(QV_ERR, "Can't map the fd of the %s [%s]\n", path.c_str(), strerror(EBADF));
        return -__LINE__;
    }
    // The end of the answer is the end of file, which a read reports once
    // the daemon has closed its end; but a read before the daemon has opened
    // its end sees an end of file too, and the wait reports the hang-up only
    // for a writer that came after the open. So the wait is cut into short
    // slices, and an end of file counts once bytes have come or the wait
    // has seen the writer go.
    // An answer too long for the buffer is refused, but read to its end
    // all the same: its rest would otherwise still be on the way when the
    // next command reads, and its writer's hang-up be taken for the end of
    // that command's answer.
    long deadline = now_ms() + ifxa_answer_timeout_ms;
    size_t len = 0;
    size_t got = 0;
    bool too_long = false;
    for (;;) {
        ifxa_stop_point();
        long left = deadline - now_ms();
        pollfd p{ack_fd, POLLIN, 0};
        int r = left > 0 ? poll(&p, 1, int(left < READ_SLICE_MS ? left : READ_SLICE_MS)) : 0;
        if (r < 0 && errno != EINTR) {
            TRACE(QV_ERR, "Error by waiting for the %s [%s]\n", path.c_str(), strerror(errno));
            buffer[0] = '\0';
            return -__LINE__;
        }
        bool writer_gone = r > 0 && (p.revents & POLLHUP);
        ssize_t n = read(ack_fd, buffer + len, size - len);
        if (n > 0) {
            got += size_t(n);
            len += size_t(n);
            if (len >= size) {
                if (!too_long)
                    TRACE(QV_ERR, "ERROR!  readed from '%s' string ist to long\n", path.c_str());
                too_long = true;
                len = 0;
            }
            continue;
        }
        if (n == 0 && (got > 0 || writer_gone)) {
            buffer[too_long ? 0 : len] = '\0';
            return too_long ? -__LINE__ : 0;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR) {
            TRACE(QV_ERR, "WARNING!  can't read the ack from the %s ( errno: %s, return = %X, ferror( %X )\n",
                  path.c_str(), strerror(errno), unsigned(n), 1u);
            buffer[0] = '\0';
            return -__LINE__;
        }
        if (left <= 0) {
            read_timed_out = true;
            TRACE(QV_ERR, "WARNING! Timeout by reading of the %s [%s]\n", path.c_str(), strerror(ETIMEDOUT));
            buffer[0] = '\0';
            return -__LINE__;
        }
    }
}

int ifxa_pipe_transact(tIfxaParser parser, int count, const char* const* words)
{
    ifxa_stop_point();
    ifxa_answer[0] = '\0';
    int ack_fd = -1;
    if (send_command(count, words, &ack_fd)) {
        int err = ifxa_pipe_read(ack_fd, ifxa_answer, sizeof ifxa_answer);
        answer_outstanding = err != 0 && read_timed_out;
    }
    if (ack_fd >= 0)
        close(ack_fd);
    return parser(ifxa_answer);
}

int ifxa_dsl_cmd(tIfxaParser parser, ...)
{
    const char* words[IFXA_MAX_WORDS];
    int count = 0;
    va_list args;
    va_start(args, parser);
    for (const char* w = va_arg(args, const char*); w != nullptr; w = va_arg(args, const char*)) {
        if (count == IFXA_MAX_WORDS) {
            ASSERT_HANDLER(__FILE__, __LINE__);
            break;
        }
        words[count++] = w;
    }
    va_end(args);
    return ifxa_pipe_transact(parser, count, words);
}
