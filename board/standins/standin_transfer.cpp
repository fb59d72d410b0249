// The board's transfer programs: axel (download) and cmdftp (upload) report
// their progress to test_ctrl (slot 6), tCtrl {2, line-mode id, test id};
// axel takes the ids from -x and -y, cmdftp from its first two arguments
// (cmdftp LINE TEST SERVER FILE SIZE USER PASSWORD).
//   29 progress: [0] line-mode id, [1] test id, [2] u16 0 (test_ctrl writes
//                the run's number there), [4] u32 bytes done, [8] u32 bytes
//                in all, [12] percent done, [13] u32 bytes per second,
//                [17] u32 seconds so far
//   48 end:      [0], [1]; after the report of 100 percent
//   49 value:    [0], [1], [2] u16 average kB/s, low byte first; then the
//                program ends with exit code 0
// axel reads its URL as SCHEME://[LOGIN@]HOST[:PORT]/PATH, the login ending
// at the last "@" before the path, and sends the login as it stands ("%"
// sequences too); the server reads the user name up to the login's first
// ":" and the rest as the password.
// The programs' own error numbers N go out as exit codes 40 + N: 1 the URL
// cannot be read, 3 the server refused the login.
// Their settings (PERCENT, VALUE, HOST, USER, PASSWORD, PACE_MS) are in
// standin_table.cpp.
// STANDIN_AXEL_RUN=debian: Debian's axel makes the transfer with the URL as
// it came (the board's own options left out) into a file below the board
// root; a complete one is reported as one run of 100 percent, a failed one
// as a refused login.
// betaftpd serves until a signal ends it.
#include "standin.h"

#include "byte_order.h"
#include "msg_types.h"
#include "processes.h"

#include <cstdlib>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace standin {

namespace {

constexpr int ERROR_BASE = 40;
constexpr int ERROR_URL = 1;
constexpr int ERROR_LOGIN = 3;
constexpr uint32_t DOWNLOAD_SIZE = 1048576;
constexpr uint32_t BYTES_PER_SECOND = 262144;

struct tTransfer {
    uint8_t ctrl[3] = {2, 0, 0};
    std::string host;
    std::string user;
    std::string password;
    uint32_t size = DOWNLOAD_SIZE;
};

// The login ends at the last "@" before the path, the user name at its
// first ":"; nothing in it is decoded.
bool read_url(const std::string& url, tTransfer* t)
{
    size_t scheme_end = url.find("://");
    if (scheme_end == std::string::npos)
        return false;
    std::string rest = url.substr(scheme_end + 3);
    std::string authority = rest.substr(0, rest.find('/'));
    size_t at = authority.rfind('@');
    t->host = at == std::string::npos ? authority : authority.substr(at + 1);
    if (at != std::string::npos) {
        std::string login = authority.substr(0, at);
        size_t colon = login.find(':');
        t->user = login.substr(0, colon);
        t->password = colon == std::string::npos ? "" : login.substr(colon + 1);
    }
    return !t->host.empty();
}

// An empty setting is a login of its own (an empty password), so an unset
// one reads as a text that no login holds. A refusal is logged with the
// setting that made it (the password itself is not shown).
bool login_taken(const tTransfer& t)
{
    const std::string unset(1, '\0');
    const char* keys[] = {"HOST", "USER", "PASSWORD"};
    const char* refusals[] = {"the server is not HOST", "the user name is not USER", "the password is not PASSWORD"};
    const std::string* values[] = {&t.host, &t.user, &t.password};
    for (int i = 0; i < 3; ++i) {
        std::string wanted = setting(keys[i], unset);
        if (wanted != unset && wanted != *values[i]) {
            note(std::string("login of \"") + t.user + "\" at " + t.host + " refused: " + refusals[i] +
                 ", exit code " + std::to_string(ERROR_BASE + ERROR_LOGIN));
            return false;
        }
    }
    return true;
}

std::vector<uint8_t> head(const tTransfer& t, size_t len)
{
    std::vector<uint8_t> body(len);
    body[0] = t.ctrl[1];
    body[1] = t.ctrl[2];
    return body;
}

int run_transfer(const tTransfer& t)
{
    if (!login_taken(t))
        return ERROR_BASE + ERROR_LOGIN;
    long pace = setting_number("PACE_MS");
    std::stringstream steps(setting("PERCENT"));
    std::string step;
    bool complete = false;
    for (uint32_t seconds = 1; std::getline(steps, step, ','); ++seconds) {
        if (seconds > 1 && !pause_ms(pace))
            return 0;
        uint8_t percent = uint8_t(atoi(step.c_str()));
        std::vector<uint8_t> body = head(t, 21);
        put_be32(body.data() + 4, uint32_t(uint64_t(t.size) * percent / 100));
        put_be32(body.data() + 8, t.size);
        body[12] = percent;
        put_be32(body.data() + 13, BYTES_PER_SECOND);
        put_be32(body.data() + 17, seconds);
        send(TEST_CTRL, MSG_TRANSFER_PROGRESS, t.ctrl, body);
        complete = percent == 100;
    }
    if (!complete) {
        note("the transfer stops short of 100 percent (PERCENT=" + setting("PERCENT") + "): no end, no value");
        return 0;
    }
    send(TEST_CTRL, MSG_TRANSFER_END, t.ctrl, head(t, 2));
    std::vector<uint8_t> value = head(t, 4);
    put_le16(value.data() + 2, uint16_t(setting_number("VALUE")));
    send(TEST_CTRL, MSG_TRANSFER_VALUE, t.ctrl, value);
    return 0;
}

// Debian's axel ends with 1 whatever failed; the servers of the tests
// refuse only logins.
int run_debian_axel(const std::vector<std::string>& args, const std::string& connections, tTransfer* t)
{
    const char* root = getenv("BOARD_ROOT");
    std::string file = std::string(root != nullptr ? root : "") + "/tmp/axel." + std::to_string(getpid());
    std::vector<std::string> words = {"axel", "-q", connections.empty() ? "-n1" : connections, "-o", file, args[0]};
    pid_t pid = fork();
    if (pid == 0) {
        std::vector<char*> argv;
        for (std::string& word : words)
            argv.push_back(word.data());
        argv.push_back(nullptr);
        execv("/usr/bin/axel", argv.data());
        _exit(127);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        note("Debian's axel failed (RUN=debian; wait status " + std::to_string(status) +
             "): reported as a refused login, exit code " + std::to_string(ERROR_BASE + ERROR_LOGIN));
        return ERROR_BASE + ERROR_LOGIN;
    }
    struct stat st {};
    t->size = stat(file.c_str(), &st) == 0 ? uint32_t(st.st_size) : 0;
    unlink(file.c_str());
    setenv("STANDIN_AXEL_PERCENT", "100", 1);
    return run_transfer(*t);
}

} // namespace

int run_axel(const std::vector<std::string>& args)
{
    tTransfer t;
    if (args.empty() || !read_url(args[0], &t))
        return ERROR_BASE + ERROR_URL;
    std::string connections;
    for (size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "-x" && i + 1 < args.size())
            t.ctrl[1] = uint8_t(atoi(args[i + 1].c_str()));
        else if (args[i] == "-y" && i + 1 < args.size())
            t.ctrl[2] = uint8_t(atoi(args[i + 1].c_str()));
        else if (args[i].rfind("-n", 0) == 0)
            connections = args[i];
    }
    if (setting("RUN") == "debian")
        return run_debian_axel(args, connections, &t);
    return run_transfer(t);
}

int run_cmdftp(const std::vector<std::string>& args)
{
    if (args.size() != 7)
        return ERROR_BASE + ERROR_URL;
    tTransfer t;
    t.ctrl[1] = uint8_t(atoi(args[0].c_str()));
    t.ctrl[2] = uint8_t(atoi(args[1].c_str()));
    t.host = args[2];
    t.size = uint32_t(strtoul(args[4].c_str(), nullptr, 10));
    t.user = args[5];
    t.password = args[6];
    return run_transfer(t);
}

[[noreturn]] void run_betaftpd()
{
    for (;;)
        pause();
}

} // namespace standin
