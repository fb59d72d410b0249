// test_ctrl, process slot 6: runs the instrument's tests on the controller's
// request and reports their progress and results.
#pragma once

void init_test_ctrl();
int test_ctrl();
// One turn of test_ctrl's loop: the next message of its queue, dispatched,
// when one comes within the time (-1: no limit); false when none did.
bool serve_test_ctrl(int timeout_ms);
