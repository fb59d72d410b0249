/*
 * Runs a script of the board in a prepared folder and compares the text command it queues with the
 * expected words. The message body is unpacked by text_command_words, so a mismatch shows as words
 * and not as raw bytes.
 */
#include "board_script_check.h"

#include "board_path.h"
#include "msg_types.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

std::vector<std::string> text_command_words(const kit::RawMsg& msg)
{
    std::vector<std::string> words;
    // Byte 0 holds the word count, and 25-byte slots follow. The size test admits whole slots
    // only: a body of 251 bytes gives at most 10 words, whatever the count says. An empty body
    // makes at(0) throw.
    for (size_t k = 0; k < msg.body.at(0) && 1 + (k + 1) * 25 <= msg.body.size(); ++k) {
        const char* slot = reinterpret_cast<const char*>(msg.body.data() + 1 + k * 25);
        words.emplace_back(slot, strnlen(slot, 25));
    }
    return words;
}

void check_board_script_report(kit::SlotQueue& line_mode, const std::string& board_script,
                               const std::vector<std::string>& args, const std::vector<std::string>& env,
                               const std::vector<std::string>& words)
{
    kit::install_board_file(board_script);
    std::string work = board_path("/var/script-work");
    std::filesystem::create_directories(work);
    std::ofstream(work + "/x") << "a name that a glob would find";
    std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::current_path(work);
    kit::Program script(board_path(board_script), args, env);
    auto status = script.wait(5000);
    // Restored ahead of the ASSERT, which returns on failure and would leave later tests in this
    // folder.
    std::filesystem::current_path(previous);
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, 0) << script.err();
    EXPECT_FALSE(std::filesystem::exists(work + "/pwned"));

    if (words.empty()) {
        EXPECT_TRUE(line_mode.quiet(100));
        return;
    }
    auto msg = line_mode.read(2000);
    ASSERT_TRUE(msg);
    EXPECT_EQ(msg->type, MSG_TEXT_COMMAND);
    ASSERT_EQ(msg->body.size(), 251u);
    EXPECT_EQ(text_command_words(*msg), words);
}
