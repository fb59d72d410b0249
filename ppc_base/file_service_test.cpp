// The file service through common_ctrl's FIFO, against files below the
// board root.
#include "common_ctrl_fixture.h"

#include "byte_order.h"
#include "named_rows.h"

#include <cstring>
#include <filesystem>
#include <fstream>

namespace {

using kit::Bytes;

// Builds a request 12 body with both numbers little-endian. The zero fill also terminates the
// path, so a path may have at most 99 characters; a longer one would leave the field unterminated
// or run into the line numbers.
Bytes text_file_req(uint8_t mode, const std::string& path, uint16_t first, uint16_t count)
{
    Bytes body(105, 0);
    body[0] = mode;
    memcpy(body.data() + 1, path.data(), path.size());
    put_le16(body.data() + 101, first);
    put_le16(body.data() + 103, count);
    return body;
}

// The path starts at byte 0 here, not at 1 as in the text request. A path of exactly 100
// characters fills its field and leaves no terminating zero, which the malformed-request test
// relies on.
Bytes file_chunk_req(const std::string& path, uint32_t index, uint8_t size)
{
    Bytes body(105, 0);
    memcpy(body.data(), path.data(), path.size());
    put_le32(body.data() + 100, index);
    body[104] = size;
    return body;
}

// The fields stand in message order, because decode_line() and the expected rows fill them by
// position.
struct Line {
    uint8_t found;
    uint8_t end_of_file;
    uint16_t number;
    std::string text;
};

// Splits a message 23 body into four header bytes, the text and its closing zero. The early return
// is needed because EXPECT_GE does not stop the function, and size() - 5 would wrap around on a
// shorter body.
Line decode_line(const kit::RawMsg& msg)
{
    EXPECT_EQ(msg.type, MSG_TEXT_FILE_LINE);
    EXPECT_GE(msg.body.size(), 5u);
    if (msg.body.size() < 5)
        return {};
    std::string text(reinterpret_cast<const char*>(msg.body.data() + 4), msg.body.size() - 5);
    EXPECT_EQ(msg.length, 3 + 5 + text.size()) << "length field of '" << text << "'";
    EXPECT_EQ(msg.body.back(), 0);
    return {msg.body[0], msg.body[1], get_le16(msg.body.data() + 2), text};
}

class FileService : public CommonCtrl {
protected:
    // Each stream is closed before the constructor ends, so the files are complete when a test
    // calls start(). The 250 characters in long.txt exceed the 199 that one read of the service
    // takes.
    FileService()
    {
        std::ofstream seven(root("/home/seven.txt"));
        for (int i = 0; i < 7; ++i)
            seven << "line " << i << "\n";
        std::ofstream(root("/home/empty.txt"));
        std::ofstream(root("/home/long.txt")) << std::string(250, 'x') << "\nend\n";
    }

    // Decodes everything sent to the controller up to the echo, so a surplus line shows up in the
    // count and a message of another type fails in decode_line().
    std::vector<Line> lines_until_echo()
    {
        std::vector<Line> lines;
        for (const kit::RawMsg& msg : to_controller_until_echo())
            lines.push_back(decode_line(msg));
        return lines;
    }
};

// The first string of a row initialises the NamedRow base; the other values follow in field order,
// with the expected messages last.
struct TextCase : kit::NamedRow {
    uint8_t mode;
    const char* path;
    uint16_t first;
    uint16_t count;
    std::vector<Line> answer;
};

class FileServiceText : public FileService, public testing::WithParamInterface<TextCase> {};

TEST_P(FileServiceText, LinesOfTheRangeAreAnswered)
{
    start();
    const TextCase& c = GetParam();
    kit::send_to_slot(COMMON_CTRL, MSG_TEXT_FILE_REQ, text_file_req(c.mode, c.path, c.first, c.count));
    std::vector<Line> lines = lines_until_echo();
    // Fatal on purpose: the loop below indexes both vectors with the same i.
    ASSERT_EQ(lines.size(), c.answer.size());
    for (size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i].found, c.answer[i].found) << i;
        EXPECT_EQ(lines[i].end_of_file, c.answer[i].end_of_file) << i;
        EXPECT_EQ(lines[i].number, c.answer[i].number) << i;
        EXPECT_EQ(lines[i].text, c.answer[i].text) << i;
    }
    // None of these rows may reach xdsl_ctrl: mode 1 is passed on only when the first line is 0,
    // and mode 2 is answered as not found.
    EXPECT_TRUE(xdsl.quiet(0));
}

const TextCase text_cases[] = {
    {"FirstLine", 0, "/home/seven.txt", 0, 1, {{1, 0, 0, "line 0"}}},
    {"RangePastTheEnd", 0, "/home/seven.txt", 5, 5, {{1, 0, 5, "line 5"}, {1, 0, 6, "line 6"}, {1, 1, 7, "line 6"}}},
    {"RangeEndingAtTheEnd", 0, "/home/seven.txt", 5, 2, {{1, 0, 5, "line 5"}, {1, 0, 6, "line 6"}}},
    {"MissingFile", 0, "/home/none.txt", 0, 1, {{0, 0, 0, ""}}},
    {"EmptyFile", 0, "/home/empty.txt", 0, 2, {{1, 1, 0, ""}}},
    {"LongLineCountsAsSeveral", 0, "/home/long.txt", 0, 3,
     {{1, 0, 0, std::string(199, 'x')}, {1, 0, 1, std::string(51, 'x')}, {1, 0, 2, "end"}}},
    {"XdslModeFromALaterLineReadsDirectly", 1, "/home/seven.txt", 3, 1, {{1, 0, 3, "line 3"}}},
    {"UnknownModeIsNotFound", 2, "/home/seven.txt", 0, 1, {{0, 0, 0, ""}}},
};

INSTANTIATE_TEST_SUITE_P(Requests, FileServiceText, testing::ValuesIn(text_cases), kit::RowName());

TEST_F(FileService, XdslCommandRunsFirstAndTheFileComesBackReadable)
{
    start();
    Bytes request = text_file_req(1, "/home/seven.txt", 0, 1);
    kit::send_to_slot(COMMON_CTRL, MSG_TEXT_FILE_REQ, request, 0, 0, 3);
    auto passed = xdsl.read();
    ASSERT_TRUE(passed);
    EXPECT_EQ(passed->type, MSG_TEXT_FILE_REQ);
    EXPECT_EQ(passed->body, request);
    // The controller gets nothing yet, not even a not-found line, while the request is with
    // xdsl_ctrl.
    EXPECT_TRUE(lines_until_echo().empty());

    request[0] = 0; // xdsl_ctrl's answer once modemd has written the file
    kit::send_to_slot(COMMON_CTRL, MSG_TEXT_FILE_REQ, request);
    std::vector<Line> lines = lines_until_echo();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text, "line 0");
}

// Here data holds just the bytes read, while size repeats the size asked for.
struct Chunk {
    uint8_t data_read = 0;
    uint32_t file_size = 0;
    uint32_t index = 0;
    uint8_t size = 0;
    Bytes data;
};

// The body is 266 bytes however little was read: 11 header bytes and a data area of 255. Byte 10
// is the count read and cannot exceed 255, so the copied range stays inside the body.
Chunk decode_chunk(const kit::RawMsg& msg)
{
    EXPECT_EQ(msg.type, MSG_FILE_CHUNK);
    EXPECT_EQ(msg.body.size(), 266u);
    if (msg.body.size() != 266)
        return {};
    const uint8_t* b = msg.body.data();
    return {b[0], get_le32(b + 1), get_le32(b + 5), b[9], Bytes(b + 11, b + 11 + b[10])};
}

// Steps of 7 modulo 256 repeat only after 256 bytes, so neighbouring 255-byte chunks differ and
// data read from the wrong chunk is noticed.
Bytes file_bytes(size_t size, uint8_t seed)
{
    Bytes bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = uint8_t(seed + i * 7);
    return bytes;
}

// The temporary stream is closed at the end of the statement, so the file can be read as soon as
// this returns.
void write_file(const std::string& path, const Bytes& bytes)
{
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

class FileServiceChunks : public FileService {
protected:
    // Takes the next message to the controller as the answer, so no earlier answer may still be
    // waiting when it is called.
    Chunk request(const std::string& path, uint32_t index, uint8_t size)
    {
        kit::send_to_slot(COMMON_CTRL, MSG_FILE_CHUNK_REQ, file_chunk_req(path, index, size));
        auto msg = drv.read();
        if (!msg) {
            ADD_FAILURE() << "no answer to chunk " << index << " of " << path;
            return {};
        }
        return decode_chunk(*msg);
    }
};

TEST_F(FileServiceChunks, ChunksCarryTheirSizesAndTheFileSizeComesWithChunk0)
{
    Bytes content = file_bytes(600, 3);
    write_file(root("/home/data.bin"), content);
    start();
    Chunk first = request("/home/data.bin", 0, 255);
    EXPECT_EQ(first.data_read, 1);
    EXPECT_EQ(first.file_size, 600u);
    EXPECT_EQ(first.index, 0u);
    EXPECT_EQ(first.size, 255);
    EXPECT_EQ(first.data, Bytes(content.begin(), content.begin() + 255));

    // Chunk 2 starts at 2 * 255 = 510, which leaves 90 of the 600 bytes. The file size is filled
    // in for index 0 only and stays 0 here.
    Chunk last = request("/home/data.bin", 2, 255);
    EXPECT_EQ(last.data_read, 1);
    EXPECT_EQ(last.file_size, 0u);
    EXPECT_EQ(last.index, 2u);
    EXPECT_EQ(last.data, Bytes(content.begin() + 510, content.end()));

    // Offset 3 * 255 = 765 lies past the end; the seek succeeds but the read returns 0 bytes, so
    // data_read stays 0.
    Chunk beyond = request("/home/data.bin", 3, 255);
    EXPECT_EQ(beyond.data_read, 0);
    EXPECT_TRUE(beyond.data.empty());

    Chunk missing = request("/home/none.bin", 0, 255);
    EXPECT_EQ(missing.data_read, 0);
}

// A malformed request must still be answered, since the controller waits for a reply. The files
// named by the two short requests exist, so only the length check can explain the missing data.
TEST_F(FileServiceChunks, MalformedRequestsGetNoData)
{
    write_file(root("/home/data.bin"), file_bytes(600, 3));
    start();
    Bytes unterminated = file_chunk_req(std::string(100, 'a'), 0, 255);
    kit::send_to_slot(COMMON_CTRL, MSG_FILE_CHUNK_REQ, unterminated);
    Bytes short_body = file_chunk_req("/home/data.bin", 0, 255);
    // One byte below the 105 a request needs; the byte lost is the chunk size.
    short_body.resize(104);
    kit::send_to_slot(COMMON_CTRL, MSG_FILE_CHUNK_REQ, short_body);
    Bytes short_text_req = text_file_req(0, "/home/seven.txt", 0, 1);
    short_text_req.resize(103);
    kit::send_to_slot(COMMON_CTRL, MSG_TEXT_FILE_REQ, short_text_req);
    std::vector<kit::RawMsg> answers = to_controller_until_echo();
    ASSERT_EQ(answers.size(), 3u);
    EXPECT_EQ(decode_chunk(answers[0]).data_read, 0);
    EXPECT_EQ(decode_chunk(answers[1]).data_read, 0);
    EXPECT_EQ(decode_line(answers[2]).found, 0);
}

struct ReachCase : kit::NamedRow {
    const char* path;
    bool served; // as /home/seven.txt; else answered as a missing file
};

// Besides the files of the fixture: /home/seven_link -> /home/seven.txt,
// /home/passwd_link -> the PC's /etc/passwd, /home/etc_link -> the PC's /etc,
// /home/spi0_link -> /dev/spi0, and /dev/spi0 a regular file, as the device
// host's devices look on the PC.
const ReachCase reach_cases[] = {
    {"PlainPath", "/home/seven.txt", true},
    {"DotsThatStayInside", "/etc/../home/./seven.txt", true},
    {"LinkInsideTheRoot", "/home/seven_link", true},
    {"DotsAboveTheRoot", "/home/../../../../etc/passwd", false},
    {"RelativeDotsAboveTheRoot", "../../etc/passwd", false},
    {"LinkToAFileOutside", "/home/passwd_link", false},
    {"PathThroughALinkOutside", "/home/etc_link/passwd", false},
    {"OwnQueue", "/home/fifo.common_ctrl", false},
    {"QueueOfTheControllerSide", "/home/fifo.drv_comm", false},
    {"Device", "/dev/spi0", false},
    {"DeviceThroughDots", "/home/../dev/spi0", false},
    {"LinkToADevice", "/home/spi0_link", false},
    {"Folder", "/home", false},
};

class FileServiceReach : public FileServiceChunks, public testing::WithParamInterface<ReachCase> {
protected:
    // The base constructor has already written seven.txt. Targets wrapped in root() stay inside
    // the board root, while the bare /etc targets lead to the PC's own files.
    FileServiceReach()
    {
        std::filesystem::create_symlink(root("/home/seven.txt"), root("/home/seven_link"));
        std::filesystem::create_symlink("/etc/passwd", root("/home/passwd_link"));
        std::filesystem::create_symlink("/etc", root("/home/etc_link"));
        // Being a regular file, it would pass the file type check, so these rows depend on the
        // service refusing paths below /dev.
        std::ofstream(root("/dev/spi0")) << "frames of the controller\n";
        std::filesystem::create_symlink(root("/dev/spi0"), root("/home/spi0_link"));
    }
};

// Only the regular files of the board are served: nothing outside the
// board root, no device, no queue (reading one would block common_ctrl or
// take a task's messages). A refusal is the answer to a missing file, and
// common_ctrl goes on serving its queue.
TEST_P(FileServiceReach, OnlyRegularFilesOfTheBoardAreServed)
{
    const ReachCase& c = GetParam();
    start();
    kit::send_to_slot(COMMON_CTRL, MSG_TEXT_FILE_REQ, text_file_req(0, c.path, 0, 1));
    // Both requests are queued before any answer is read, so a text request that blocked the task
    // would also cost the chunk answer.
    kit::send_to_slot(COMMON_CTRL, MSG_FILE_CHUNK_REQ, file_chunk_req(c.path, 0, 255));
    std::vector<kit::RawMsg> answers = to_controller_until_echo();
    ASSERT_EQ(answers.size(), 2u);
    Line line = decode_line(answers[0]);
    Chunk chunk = decode_chunk(answers[1]);
    if (c.served) {
        EXPECT_EQ(line.text, "line 0");
        EXPECT_EQ(chunk.data_read, 1);
        // Seven lines of 7 bytes make 49, so a single chunk holds the whole file.
        std::string seven = kit::read_file(root("/home/seven.txt"));
        EXPECT_EQ(chunk.data, Bytes(seven.begin(), seven.end()));
        return;
    }
    EXPECT_EQ(line.found, 0);
    EXPECT_EQ(line.text, "");
    EXPECT_EQ(chunk.data_read, 0);
    EXPECT_TRUE(chunk.data.empty());
}

INSTANTIATE_TEST_SUITE_P(Paths, FileServiceReach, testing::ValuesIn(reach_cases), kit::RowName());

// The parameter is the interface part of the log name. copy_path() is the board name put into
// requests; copy() is the same file as the test sees it on disk.
class FileServiceCaptureLog : public FileServiceChunks, public testing::WithParamInterface<const char*> {
protected:
    std::string log() { return root(std::string("/home/line_mode_0/tcpdump") + GetParam() + ".log"); }
    std::string copy_path() { return std::string("/home/line_mode_0/tcpdump") + GetParam() + "last.log"; }
    std::string copy() { return root(copy_path()); }
};

TEST_P(FileServiceCaptureLog, LastCopyIsMadeOnDemandAndRemovedAfterItsLastChunk)
{
    std::filesystem::create_directories(root("/home/line_mode_0"));
    Bytes content = file_bytes(600, 9);
    write_file(log(), content);
    start();
    Chunk first = request(copy_path(), 0, 255);
    EXPECT_EQ(first.file_size, 600u);
    EXPECT_EQ(first.data, Bytes(content.begin(), content.begin() + 255));
    EXPECT_TRUE(std::filesystem::exists(copy()));
    // After this chunk 510 of the 600 bytes have been counted, so the copy has to stay.
    EXPECT_EQ(request(copy_path(), 1, 255).data.size(), 255u);
    EXPECT_TRUE(std::filesystem::exists(copy()));
    EXPECT_EQ(request(copy_path(), 2, 255).data, Bytes(content.begin() + 510, content.end()));
    // The service removes the copy before it sends the answer, so this check needs no waiting.
    EXPECT_FALSE(std::filesystem::exists(copy()));
    EXPECT_TRUE(std::filesystem::exists(log()));
}

// The old rule counted the bytes of every file read after the copy was
// made and removed whichever file was being read when the count reached the
// copy's size.
TEST_P(FileServiceCaptureLog, OnlyTheCopyItselfIsEverRemoved)
{
    std::filesystem::create_directories(root("/home/line_mode_0"));
    write_file(log(), file_bytes(600, 9));
    // The size is chosen to fit: 255 bytes of the copy plus 345 of this file make 600, the copy's
    // size, so a count over both files would be complete while other.bin is being read.
    write_file(root("/home/other.bin"), file_bytes(345, 1));
    start();
    EXPECT_EQ(request(copy_path(), 0, 255).data_read, 1);
    EXPECT_EQ(request("/home/other.bin", 0, 255).data.size(), 255u);
    EXPECT_EQ(request("/home/other.bin", 1, 255).data.size(), 90u);
    EXPECT_TRUE(std::filesystem::exists(root("/home/other.bin")));
    EXPECT_TRUE(std::filesystem::exists(copy()));
    // The copy's own count goes on from 255 to 510 and then 600, unaffected by the reads in
    // between.
    EXPECT_EQ(request(copy_path(), 1, 255).data_read, 1);
    EXPECT_EQ(request(copy_path(), 2, 255).data_read, 1);
    EXPECT_FALSE(std::filesystem::exists(copy()));
}

// With no log to copy, cp produces nothing, the second attempt to open the copy fails too, and the
// chunk goes out empty.
TEST_P(FileServiceCaptureLog, MissingLogIsAnsweredWithoutData)
{
    start();
    EXPECT_EQ(request(copy_path(), 0, 255).data_read, 0);
    EXPECT_FALSE(std::filesystem::exists(copy()));
}

// The parameter also serves as the test name suffix, so it has to be a valid identifier part.
INSTANTIATE_TEST_SUITE_P(Logs, FileServiceCaptureLog, testing::Values("LAN", "WAN"),
                         [](const testing::TestParamInfo<const char*>& item) { return std::string(item.param); });

} // namespace
