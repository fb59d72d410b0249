// What sets each cause of a line mode's status report (message 8) in
// line_mode_ctrl, for `ctrlsim --list`: the code's own text, where it has
// one, says what the controller shows, not when it comes.
#pragma once

#include <string>

// One line a cause, "  4 no text; set when ...", under a heading.
std::string line_mode_causes_reference();
