// xdsl_ctrl, process slot 8: starts, supervises and stops the xDSL modem
// controller program modemd on the controller's request and relays the
// messages between modemd, the controller, line_mode_ctrl, oam_task and
// common_ctrl while modemd runs.
#pragma once

int xdsl_ctrl();
// One turn of xdsl_ctrl's loop: the next message of its queue, or the end of
// a child (SIGCHLD), whichever comes within the time (-1: no limit); false
// when neither did.
bool serve_xdsl_ctrl(int timeout_ms);
