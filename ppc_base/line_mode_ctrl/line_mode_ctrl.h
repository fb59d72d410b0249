// line_mode_ctrl, process slot 5: brings the line modes up and down on the
// controller's request, with their network programs and files.
#pragma once

int line_mode_ctrl();
