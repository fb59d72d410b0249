// The transfer tests through real processes: test_ctrl forks the
// supervisor, which runs the axel or cmdftp stand-in; their progress
// reaches the controller's queue with the run's number.
#include "test_ctrl_fixture.h"

#include "byte_order.h"
#include "msg_types.h"
#include "named_rows.h"

#include <arpa/inet.h>
#include <atomic>
#include <climits>
#include <csignal>
#include <cstring>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using kit::Bytes;
using tc::StartBody;

namespace {

class Transfer : public tc::TestCtrlTask {
protected:
    std::string fd_target(pid_t pid, int fd)
    {
        char target[PATH_MAX] = {};
        std::string link = "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd);
        ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
        return n > 0 ? std::string(target, size_t(n)) : "";
    }

    // The program's reports of a complete run, as the board's build sends
    // them.
    void send_complete_run(uint8_t line_mode_id, uint8_t test_id)
    {
        Bytes progress(21, 0);
        progress[12] = 100;
        send(MSG_TRANSFER_PROGRESS, progress, line_mode_id, test_id);
        send(MSG_TRANSFER_END, {line_mode_id, test_id}, line_mode_id, test_id);
        send(MSG_TRANSFER_VALUE, {line_mode_id, test_id, 0, 0}, line_mode_id, test_id);
    }
};

struct ArgvCase : kit::NamedRow {
    StartBody start;
    std::vector<std::string> argv;
    uint16_t timer_kind;
};

const tc::Login anna{"anna", "sesam"};
// axel takes a login as it stands: "@", "?", "#" and "%" in both texts,
// ":" and blanks in the password.
const tc::Login reserved{"anna@home?#%", "p@ss:w?#% %41"};
// cmdftp gets its login as arguments of its own.
const tc::Login upload_login{"anna@home:x/y", "p@ss:w/rd?#% \x7f"};

const ArgvCase argv_cases[] = {
    {"FtpDownloadAnonymous", tc::download_start(tc::TYPE_FTP_DOWNLOAD, "192.0.2.7", "pub/file", {}, 1, 2),
     {"axel", "ftp://192.0.2.7/pub/file", "-x", "0", "-y", "1", "-n2", "-b32768"}, 3},
    {"HttpDownloadWithLoginAndDottedServerRewritten",
     tc::download_start(tc::TYPE_HTTP_DOWNLOAD, "010.000.000.001:8080", "dl/big.bin", anna, 1, 4),
     {"axel", "http://anna:sesam@10.0.0.1:8080/dl/big.bin", "-x", "0", "-y", "1", "-n4", "-b32768"}, 3},
    {"LoginAsItStands", tc::download_start(tc::TYPE_FTP_DOWNLOAD, "ftp.example.org", "pub/file", reserved, 1, 1),
     {"axel", "ftp://anna@home?#%:p@ss:w?#% %41@ftp.example.org/pub/file", "-x", "0", "-y", "1", "-n1", "-b32768"},
     3},
    {"SubDelimitersOfTheLoginStay",
     tc::download_start(tc::TYPE_HTTP_DOWNLOAD, "h", "f", {"a.b-c_d~e", "!$&'()*+,;="}, 1, 1),
     {"axel", "http://a.b-c_d~e:!$&'()*+,;=@h/f", "-x", "0", "-y", "1", "-n1", "-b32768"}, 3},
    {"HostNameBeginningWithNumbersStays", tc::download_start(tc::TYPE_HTTP_DOWNLOAD, "1.2.3.4.nip.io", "f", {}, 1, 1),
     {"axel", "http://1.2.3.4.nip.io/f", "-x", "0", "-y", "1", "-n1", "-b32768"}, 3},
    {"Download4IsHttp", tc::download_start(tc::TYPE_DOWNLOAD_4, "192.0.2.7", "f", {}, 1, 1),
     {"axel", "http://192.0.2.7/f", "-x", "0", "-y", "1", "-n1", "-b32768"}, 3},
    {"Download8IsHttp", tc::download_start(tc::TYPE_DOWNLOAD_8, "192.0.2.7", "f", anna, 1, 3),
     {"axel", "http://anna:sesam@192.0.2.7/f", "-x", "0", "-y", "1", "-n3", "-b32768"}, 3},
    {"FullFieldsUnterminated",
     tc::download_start(tc::TYPE_FTP_DOWNLOAD, std::string(80, 's'), std::string(60, 'p'),
                        {std::string(50, 'u'), std::string(23, 'w')}, 1, 1),
     {"axel",
      "ftp://" + std::string(50, 'u') + ":" + std::string(23, 'w') + "@" + std::string(80, 's') + "/" +
          std::string(60, 'p'),
      "-x", "0", "-y", "1", "-n1", "-b32768"},
     3},
    {"UploadArgumentsAsTheyStand", tc::upload_start("ftp.example.org", "up.bin", 3000000000u, upload_login),
     {"cmdftp", "0", "1", "ftp.example.org", "up.bin", "3000000000", "anna@home:x/y", "p@ss:w/rd?#% \x7f"}, 7},
    {"UploadWithoutLogin", tc::upload_start("192.0.2.9", "f", 0),
     {"cmdftp", "0", "1", "192.0.2.9", "f", "0", "", ""}, 7},
};

class TransferArgv : public Transfer, public testing::WithParamInterface<ArgvCase> {};

} // namespace

TEST_P(TransferArgv, CommandLineAndSupervision)
{
    const ArgvCase& c = GetParam();
    start();
    send(MSG_TEST_START, c.start.bytes, 0, 1);
    auto supervision = slot0.next_start();
    ASSERT_TRUE(supervision);
    EXPECT_EQ(supervision->delay_ms, 60000u);
    EXPECT_EQ(supervision->user_id(), tc::timer_user_id(c.timer_kind, 0, 1));
    auto run = standins.wait_for_run(c.argv[0]);
    ASSERT_TRUE(run);
    EXPECT_EQ(run->argv, c.argv);
    // The password is where the command line puts it, and nowhere in the
    // task's own output.
    EXPECT_EQ(task->err().find("sesam"), std::string::npos) << task->err();
    EXPECT_EQ(task->out().find("sesam"), std::string::npos) << task->out();
}

INSTANTIATE_TEST_SUITE_P(TestCtrl, TransferArgv, testing::ValuesIn(argv_cases), kit::RowName());

namespace {

struct LoginCase : kit::NamedRow {
    tc::Login login;
    const char* server_takes_password;
    Bytes head;
};

// The server gets the user name and password as the controller gave them,
// at the host given.
const LoginCase login_cases[] = {
    {"ReservedCharactersReachTheServer", reserved, "p@ss:w?#% %41", {1, 16, 1, 1, 1, 0}},
    {"PlainLogin", anna, "sesam", {1, 16, 1, 1, 1, 0}},
    {"RefusedLoginIsTheProgramsErrorThree", anna, "other", {0, 16, 1, 1, 1, 3}},
};

class DownloadLogin : public Transfer, public testing::WithParamInterface<LoginCase> {};

} // namespace

TEST_P(DownloadLogin, TakenByTheDownloadProgram)
{
    const LoginCase& c = GetParam();
    standins.set("axel", "HOST", "ftp.example.org:2121");
    standins.set("axel", "USER", c.login.user);
    standins.set("axel", "PASSWORD", c.server_takes_password);
    start();
    send(MSG_TEST_START, tc::download_start(tc::TYPE_FTP_DOWNLOAD, "ftp.example.org:2121", "f", c.login).bytes, 0, 1);
    expect_result(c.head);
}

INSTANTIATE_TEST_SUITE_P(TestCtrl, DownloadLogin, testing::ValuesIn(login_cases), kit::RowName());

namespace {

struct UncarriedCase : kit::NamedRow {
    tc::Login login;
};

// What Debian's axel cannot carry: a "/" ends the host part early (axel
// gives up on the URL), a ":" in the user name moves the user name's rest
// into the password at the server, a control character would end an FTP
// command line.
const UncarriedCase uncarried_cases[] = {
    {"SlashInThePassword", {"anna", "se/sam"}},
    {"SlashInTheUserName", {"an/na", "sesam"}},
    {"ColonInTheUserName", {"an:na", "sesam"}},
    {"TabInThePassword", {"anna", "se\tsam"}},
    {"NewlineInTheUserName", {"an\nna", "sesam"}},
    {"DeleteInThePassword", {"anna", "se\x7fsam"}},
};

class UncarriedLogin : public Transfer, public testing::WithParamInterface<UncarriedCase> {};

} // namespace

// Refused at the start with the start's error result: no axel runs, and the
// password shows nowhere.
TEST_P(UncarriedLogin, RefusedAtTheStart)
{
    start();
    send(MSG_TEST_START, tc::download_start(tc::TYPE_HTTP_DOWNLOAD, "192.0.2.7", "f", GetParam().login).bytes, 0, 2);
    expect_result({0, 3, 1, 0, 0, 0});
    EXPECT_TRUE(standins.runs().empty());
    EXPECT_EQ(task->err().find("sam"), std::string::npos) << task->err();
}

INSTANTIATE_TEST_SUITE_P(TestCtrl, UncarriedLogin, testing::ValuesIn(uncarried_cases), kit::RowName());

namespace {

std::string base64_decoded(const std::string& text)
{
    static const std::string digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    uint32_t bits = 0;
    int count = 0;
    for (char c : text) {
        size_t value = digits.find(c);
        if (value == std::string::npos)
            break;
        bits = bits << 6 | uint32_t(value);
        count += 6;
        if (count >= 8) {
            count -= 8;
            out += char(bits >> count & 0xff);
        }
    }
    return out;
}

// An HTTP server on the loopback that serves one small file to the login it
// is given and refuses every other; it keeps the logins it received.
class LoginServer {
public:
    explicit LoginServer(std::string login) : login_(std::move(login))
    {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 || listen(fd_, 8) != 0 ||
            getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
            return;
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~LoginServer()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        if (fd_ >= 0)
            close(fd_);
    }
    uint16_t port() const { return port_; }
    std::vector<std::string> logins()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return received_;
    }

private:
    void serve()
    {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0)
                continue;
            int conn = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (conn >= 0)
                answer(conn);
        }
    }

    void answer(int conn)
    {
        std::string request;
        char buf[1024];
        while (request.find("\r\n\r\n") == std::string::npos) {
            pollfd p{conn, POLLIN, 0};
            ssize_t n = poll(&p, 1, 2000) > 0 ? read(conn, buf, sizeof buf) : 0;
            if (n <= 0)
                break;
            request.append(buf, size_t(n));
        }
        std::string login;
        size_t at = request.find("Authorization: Basic ");
        if (at != std::string::npos) {
            size_t end = request.find("\r\n", at);
            login = base64_decoded(request.substr(at + 21, end - at - 21));
            std::lock_guard<std::mutex> lock(mutex_);
            received_.push_back(login);
        }
        bool head = request.rfind("HEAD", 0) == 0;
        std::string response = login == login_ ? "HTTP/1.0 200 OK\r\nContent-Length: 10\r\n\r\n" +
                                                     std::string(head ? "" : "0123456789")
                                               : "HTTP/1.0 401 Unauthorized\r\nContent-Length: 0\r\n\r\n";
        ssize_t written = write(conn, response.data(), response.size());
        (void)written;
        // axel may still be writing: the connection is closed once it has
        // read the answer, so that no reset ends it with SIGPIPE.
        shutdown(conn, SHUT_WR);
        for (pollfd p{conn, POLLIN, 0}; poll(&p, 1, 2000) > 0 && read(conn, buf, sizeof buf) > 0;) {
        }
        close(conn);
    }

    std::string login_;
    int fd_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::mutex mutex_;
    std::vector<std::string> received_;
};

struct DebianAxelCase : kit::NamedRow {
    tc::Login login;
};

const DebianAxelCase debian_axel_cases[] = {
    {"PlainLogin", {"anna", "sesam"}},
    {"AtInThePassword", {"anna", "se@sam"}},
    {"AtInTheUserName", {"anna@home", "sesam"}},
    {"ColonInThePassword", {"anna", "se:sam"}},
    {"PercentSequenceInThePassword", {"anna", "se%41sam"}},
    {"QueryAndFragmentCharacters", {"an?na", "se#sam"}},
    {"BlankInThePassword", {"anna", "se sam"}},
};

class DebianAxel : public Transfer, public testing::WithParamInterface<DebianAxelCase> {};

} // namespace

// Debian's axel, the program the board's download is built from, against a
// server that takes only the controller's login: the login of the URL
// reaches the server as the controller gave it.
TEST_P(DebianAxel, LoginReachesTheServerAsGiven)
{
    if (access("/usr/bin/axel", X_OK) != 0)
        GTEST_SKIP() << "Debian's axel is not installed (scripts/setup installs it)";
    const tc::Login& login = GetParam().login;
    LoginServer server(login.user + ":" + login.password);
    ASSERT_NE(server.port(), 0);
    standins.set("axel", "RUN", "debian");
    start();
    send(MSG_TEST_START,
         tc::download_start(tc::TYPE_HTTP_DOWNLOAD, "127.0.0.1:" + std::to_string(server.port()), "f", login).bytes,
         0, 1);
    auto shown = result(drv, 15000);
    ASSERT_TRUE(shown);
    EXPECT_EQ(tc::head6(*shown), (Bytes{1, 16, 1, 1, 1, 0}));
    std::vector<std::string> logins = server.logins();
    ASSERT_FALSE(logins.empty());
    for (const std::string& received : logins)
        EXPECT_EQ(received, login.user + ":" + login.password);
}

INSTANTIATE_TEST_SUITE_P(TestCtrl, DebianAxel, testing::ValuesIn(debian_axel_cases), kit::RowName());

// Three complete runs: the progress of each carries its number, and one
// result follows the third, with the last run's transfer value high byte
// first.
TEST_F(Transfer, RepetitionsNumberTheProgressAndGiveOneResult)
{
    standins.set("axel", "VALUE", "4660");
    start();
    Bytes start_body = tc::download_start(tc::TYPE_HTTP_DOWNLOAD, "192.0.2.7", "f", anna, 3, 2).bytes;
    send(MSG_TEST_START, start_body, 1, 2);
    auto copy = common.read();
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->body, start_body);

    for (uint16_t run = 1; run <= 3; ++run) {
        for (uint8_t percent : {50, 100}) {
            auto progress = drv.read();
            ASSERT_TRUE(progress);
            ASSERT_EQ(progress->type, MSG_TRANSFER_PROGRESS);
            EXPECT_EQ(Bytes(progress->ctrl, progress->ctrl + 3), (Bytes{2, 1, 2}));
            ASSERT_EQ(progress->body.size(), 21u);
            EXPECT_EQ(progress->body[0], 1);
            EXPECT_EQ(progress->body[1], 2);
            EXPECT_EQ(get_le16(progress->body.data() + 2), run);
            EXPECT_EQ(get_le32(progress->body.data() + 4), 1048576u * percent / 100);
            EXPECT_EQ(get_le32(progress->body.data() + 8), 1048576u);
            EXPECT_EQ(progress->body[12], percent);
            EXPECT_EQ(get_le32(progress->body.data() + 13), 262144u);
            EXPECT_EQ(get_le32(progress->body.data() + 17), percent == 50 ? 1u : 2u);
        }
    }
    auto shown = drv.read();
    ASSERT_TRUE(shown);
    ASSERT_EQ(shown->type, MSG_TEST_RESULT);
    EXPECT_EQ(shown->body, (Bytes{1, 16, 1, 1, 1, 0, 0x12, 0x34}));
    auto counted = common.read();
    ASSERT_TRUE(counted);
    EXPECT_EQ(counted->body, shown->body);
    EXPECT_TRUE(common.quiet(200)) << "one result for the three runs";
    EXPECT_EQ(standins.runs().size(), 3u);
}

namespace {

struct CountCase : kit::NamedRow {
    StartBody start;
    const char* program;
};

const CountCase once_cases[] = {
    {"DownloadCountZero", tc::download_start(tc::TYPE_FTP_DOWNLOAD, "h", "f", {}, 0), "axel"},
    {"UploadCountZero", tc::upload_start("h", "f", 10, {}, 0), "cmdftp"},
    {"Download4IgnoresTheCount", tc::download_start(tc::TYPE_DOWNLOAD_4, "h", "f", {}, 5), "axel"},
    {"Download8IgnoresTheCount", tc::download_start(tc::TYPE_DOWNLOAD_8, "h", "f", {}, 5), "axel"},
};

class RunsOnce : public Transfer, public testing::WithParamInterface<CountCase> {};

} // namespace

TEST_P(RunsOnce, OneRunOneResult)
{
    const CountCase& c = GetParam();
    start();
    send(MSG_TEST_START, c.start.bytes, 0, 1);
    auto shown = result(drv);
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->body[0], 1);
    EXPECT_EQ(standins.runs().size(), 1u);
    EXPECT_EQ(standins.runs()[0].argv[0], c.program);
}

INSTANTIATE_TEST_SUITE_P(TestCtrl, RunsOnce, testing::ValuesIn(once_cases), kit::RowName());

namespace {

struct ExitCase : kit::NamedRow {
    bool upload;
    const char* percent;
    const char* exit_code;
    Bytes head;
};

// Codes above 40 are the programs' own error numbers; a complete run's code
// is passed on as it is.
const ExitCase exit_cases[] = {
    {"Code45WithoutCompleteTransfer", false, "50", "45", {0, 16, 1, 1, 1, 5}},
    {"Code12WithoutCompleteTransfer", false, "50", "12", {0, 16, 1, 1, 0, 0}},
    {"Code40WithoutCompleteTransfer", false, "50", "40", {0, 16, 1, 1, 0, 0}},
    {"Code255WithoutCompleteTransfer", false, "50", "255", {0, 16, 1, 1, 1, 215}},
    {"CompleteRun", false, "50,100", "0", {1, 16, 1, 1, 1, 0}},
    {"UploadCode41", true, "10", "41", {0, 48, 1, 1, 1, 1}},
    {"CompleteUpload", true, "100", "0", {1, 48, 1, 1, 1, 0}},
};

class TransferExit : public Transfer, public testing::WithParamInterface<ExitCase> {};

} // namespace

TEST_P(TransferExit, CodeInTheResult)
{
    const ExitCase& c = GetParam();
    const char* program = c.upload ? "cmdftp" : "axel";
    standins.set(program, "PERCENT", c.percent);
    standins.set(program, "EXIT", c.exit_code);
    start();
    StartBody body = c.upload ? tc::upload_start("h", "f", 100) : tc::download_start(tc::TYPE_FTP_DOWNLOAD, "h", "f");
    send(MSG_TEST_START, body.bytes, 0, 3);
    auto shown = expect_result(c.head);
    ASSERT_TRUE(shown);
    EXPECT_EQ(result(common)->body, shown->body);
}

INSTANTIATE_TEST_SUITE_P(TestCtrl, TransferExit, testing::ValuesIn(exit_cases), kit::RowName());

// Each report starts the supervision again: a run that stalls after its
// first report is stopped when the supervision expires.
TEST_F(Transfer, StalledRunIsStoppedAfterItsFirstProgress)
{
    standins.set("axel", "PERCENT", "30");
    standins.set("axel", "WAIT", "signal");
    start();
    send(MSG_TEST_START, tc::download_start(tc::TYPE_HTTP_DOWNLOAD, "h", "f").bytes, 0, 1);
    auto first = slot0.next_start();
    ASSERT_TRUE(first);
    ASSERT_TRUE(drv.wait_for(MSG_TRANSFER_PROGRESS));
    auto after_progress = slot0.next_start();
    ASSERT_TRUE(after_progress);
    EXPECT_EQ(after_progress->user_id(), tc::timer_user_id(3, 0, 1));
    EXPECT_EQ(after_progress->delay_ms, 60000u);
    slot0.expire(*first);
    slot0.expire(*after_progress);
    auto watchdog = timer_of_kind(TIMER_KIND_KILL);
    ASSERT_TRUE(watchdog);
    EXPECT_EQ(watchdog->delay_ms, 10000u);
    expect_result({0, 15, 1, 1, 0, 0}, "axel ended by its SIGTERM");
}

TEST_F(Transfer, UploadWithoutProgressTimesOut)
{
    standins.set("cmdftp", "RUN", "none");
    standins.set("cmdftp", "WAIT", "signal");
    start();
    send(MSG_TEST_START, tc::upload_start("h", "f", 100).bytes, 0, 1);
    auto supervision = slot0.next_start();
    ASSERT_TRUE(supervision);
    EXPECT_EQ(supervision->user_id(), tc::timer_user_id(7, 0, 1));
    auto run = standins.wait_for_run("cmdftp");
    ASSERT_TRUE(run);
    slot0.expire(*supervision);
    expect_result({0, 49, 1, 1, 0, 0});
    EXPECT_EQ(parent_of(run->pid), -1) << "cmdftp had its SIGTERM";
}

namespace {

struct StopCase : kit::NamedRow {
    bool text_command;
};

const StopCase stop_cases[] = {{"Stop", false}, {"TextStop", true}};

class TransferStop : public Transfer, public testing::WithParamInterface<StopCase> {
protected:
    void stop(uint8_t line_mode_id, uint8_t test_id)
    {
        if (!GetParam().text_command) {
            send(MSG_TEST_STOP, {}, line_mode_id, test_id);
            return;
        }
        kit::send_to_slot(TEST_CTRL, MSG_TEXT_COMMAND,
                          tc::text_command({"TC-test-stop", std::to_string(line_mode_id), std::to_string(test_id)}));
    }
};

} // namespace

TEST_P(TransferStop, DuringARun)
{
    standins.set("axel", "PERCENT", "30");
    standins.set("axel", "WAIT", "signal");
    start();
    send(MSG_TEST_START, tc::download_start(tc::TYPE_FTP_DOWNLOAD, "h", "f", {}, 3).bytes, 0, 1);
    ASSERT_TRUE(drv.wait_for(MSG_TRANSFER_PROGRESS));
    stop(0, 1);
    expect_result({0, 6, 1, 1, 0, 0});
    EXPECT_EQ(standins.runs().size(), 1u);
}

// A stop while the program exits after a complete run, with runs left:
// the test ends with the stop's result, and no next run starts.
TEST_F(Transfer, StopWhileTheRunEnds)
{
    standins.set("axel", "WAIT", "signal");
    start();
    send(MSG_TEST_START, tc::download_start(tc::TYPE_FTP_DOWNLOAD, "h", "f", {}, 3).bytes, 0, 1);
    auto grace = timer_of_kind(TIMER_KIND_GRACE);
    ASSERT_TRUE(grace);
    EXPECT_EQ(grace->delay_ms, 3000u);
    send(MSG_TEST_STOP, {}, 0, 1);
    expect_result({0, 6, 1, 1, 0, 0});
    EXPECT_EQ(standins.runs().size(), 1u);
}

// The program outlives its stop signal and then ends normally after a
// complete run: the stop still ends the test.
TEST_F(Transfer, ProgramEndingNormallyAfterTheStop)
{
    standins.set("axel", "RUN", "none");
    standins.set("axel", "WAIT", "signal");
    standins.set("axel", "IGNORE", "TERM");
    start();
    send(MSG_TEST_START, tc::download_start(tc::TYPE_FTP_DOWNLOAD, "h", "f", {}, 3).bytes, 0, 1);
    auto run = standins.wait_for_run("axel");
    ASSERT_TRUE(run);
    ASSERT_TRUE(kit::eventually([&] { return kit::catches(run->pid, SIGUSR1); }, 5000));
    send_complete_run(0, 1);
    ASSERT_TRUE(timer_of_kind(TIMER_KIND_GRACE));
    send(MSG_TEST_STOP, {}, 0, 1);
    ASSERT_TRUE(timer_of_kind(TIMER_KIND_KILL));
    kill(run->pid, SIGUSR1);
    expect_result({0, 6, 1, 1, 1, 0}, "the result follows the run: no next run started");
    EXPECT_EQ(standins.runs().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(TestCtrl, TransferStop, testing::ValuesIn(stop_cases), kit::RowName());

// A program that outlives its watchdog: the first result says so, and its
// late end sends the second and frees the record and its test id.
TEST_F(Transfer, LateEndAfterCantKillFreesTheRecordAndItsId)
{
    standins.set("axel", "PERCENT", "30");
    standins.set("axel", "WAIT", "signal");
    standins.set("axel", "IGNORE", "TERM");
    start();
    Bytes request(5, 0);
    request[4] = DRV_COMM;
    kit::send_to_slot(TEST_CTRL, MSG_TEST_ID_REQ, request, 0, 1, 0);
    auto assigned = drv.wait_for(MSG_TEST_ID_ASSIGNED);
    ASSERT_TRUE(assigned);
    ASSERT_EQ(assigned->ctrl[2], 4);
    send(MSG_TEST_START, tc::download_start(tc::TYPE_FTP_DOWNLOAD, "h", "f").bytes, 1, 4);
    auto run = standins.wait_for_run("axel");
    ASSERT_TRUE(run);
    ASSERT_TRUE(drv.wait_for(MSG_TRANSFER_PROGRESS));
    send(MSG_TEST_STOP, {}, 1, 4);
    auto watchdog = timer_of_kind(TIMER_KIND_KILL);
    ASSERT_TRUE(watchdog);
    slot0.expire(*watchdog);
    expect_result({0, 6, 0, 0, 0, 0});

    kill(run->pid, SIGKILL);
    expect_result({0, 6, 1, 1, 0, 0});

    // Ids 5, 6 and 7 are next in the pool; 4 comes after them only when the
    // record gave it back.
    for (uint8_t expected : {5, 6, 7, 4}) {
        kit::send_to_slot(TEST_CTRL, MSG_TEST_ID_REQ, request, 0, 1, 0);
        auto next = drv.wait_for(MSG_TEST_ID_ASSIGNED);
        ASSERT_TRUE(next);
        EXPECT_EQ(next->ctrl[2], expected);
        EXPECT_EQ(next->body[4], 1);
    }
    send(MSG_TEST_START, StartBody(23).bytes, 1, 4);
    EXPECT_EQ(result(drv)->body[1], 3) << "a new test on the freed record";
}

// Between two runs the pid of the reaped program is not kept: a stop
// signals only the program of the run under way.
TEST_F(Transfer, StopInTheSecondRunSignalsItsOwnProgram)
{
    standins.set("axel", "RUN", "none");
    standins.set("axel", "WAIT", "signal");
    start();
    send(MSG_TEST_START, tc::download_start(tc::TYPE_FTP_DOWNLOAD, "h", "f", {}, 2).bytes, 0, 1);
    auto first_run = standins.wait_for_run("axel");
    ASSERT_TRUE(first_run);
    ASSERT_TRUE(kit::eventually([&] { return kit::catches(first_run->pid, SIGUSR1); }, 5000));
    send_complete_run(0, 1);
    ASSERT_TRUE(timer_of_kind(TIMER_KIND_GRACE));
    kill(first_run->pid, SIGUSR1);
    std::optional<kit::StandinRun> second_run;
    ASSERT_TRUE(kit::eventually(
        [&] {
            auto runs = standins.runs();
            if (runs.size() < 2)
                return false;
            second_run = runs[1];
            return true;
        },
        5000));
    ASSERT_TRUE(timer_of_kind(TIMER_KIND_DOWNLOAD)) << "the second run is supervised";
    send(MSG_TEST_STOP, {}, 0, 1);
    expect_result({0, 6, 1, 1, 0, 0});
    EXPECT_EQ(parent_of(second_run->pid), -1) << "the second run had its SIGTERM";
}

// The download program writes to the task's own output, the upload
// program to /dev/null.
TEST_F(Transfer, OnlyTheDownloadProgramKeepsTheTasksOutput)
{
    for (const char* program : {"axel", "cmdftp"}) {
        standins.set(program, "RUN", "none");
        standins.set(program, "WAIT", "signal");
    }
    start();
    send(MSG_TEST_START, tc::download_start(tc::TYPE_FTP_DOWNLOAD, "h", "f").bytes, 0, 1);
    send(MSG_TEST_START, tc::upload_start("h", "f", 1).bytes, 0, 2);
    auto axel = standins.wait_for_run("axel");
    auto cmdftp = standins.wait_for_run("cmdftp");
    ASSERT_TRUE(axel && cmdftp);
    EXPECT_EQ(fd_target(axel->pid, 1), fd_target(task->pid(), 1));
    EXPECT_EQ(fd_target(axel->pid, 2), fd_target(task->pid(), 2));
    EXPECT_EQ(fd_target(cmdftp->pid, 1), "/dev/null");
    EXPECT_EQ(fd_target(cmdftp->pid, 2), "/dev/null");
}
