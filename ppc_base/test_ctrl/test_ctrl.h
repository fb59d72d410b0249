// test_ctrl, process slot 6: runs the instrument's tests on the controller's
// request and reports their progress and results.
#pragma once

void init_test_ctrl();
int test_ctrl();
