#include "board_script_check.h"

#include "board_path.h"
#include "msg_types.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

namespace {

std::string word(const kit::RawMsg& msg, size_t k)
{
    const char* slot = reinterpret_cast<const char*>(msg.body.data() + 1 + (k - 1) * 25);
    return std::string(slot, strnlen(slot, 25));
}

} // namespace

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
    std::vector<std::string> got;
    for (size_t k = 1; k <= msg->body[0]; ++k)
        got.push_back(word(*msg, k));
    EXPECT_EQ(got, words);
}
