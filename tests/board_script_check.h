// Runs one of the board's scripts (board/rootfs) as its program runs it and
// checks what it reports to line_mode_ctrl: the text command's words, or
// nothing. It runs from a folder of the board root, so that a command it ran
// by mistake would leave its file ("pwned") there, and a glob it expanded
// would find a name.
#pragma once

#include "board_build.h"
#include "board_kit.h"
#include "processes.h"

#include <string>
#include <vector>

// The words of a text command (message 41) as msginject wrote them.
std::vector<std::string> text_command_words(const kit::RawMsg& msg);

// words empty: nothing may be sent.
void check_board_script_report(kit::SlotQueue& line_mode, const std::string& board_script,
                               const std::vector<std::string>& args, const std::vector<std::string>& env,
                               const std::vector<std::string>& words);

// What a script's test needs: a board root, the board's programs (msginject)
// in PATH, and line_mode_ctrl's queue played by the test.
class BoardScriptFixture {
protected:
    kit::BoardRoot root;
    kit::BoardProgramsInPath board_programs;
    kit::SlotQueue line_mode{LINE_MODE_CTRL};
};
