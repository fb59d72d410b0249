// The text commands (41) of test_ctrl.
#pragma once

bool is_text_command(const char* command);
// Text command "TC-test-start" in an idle record: a canned MDI test.
void msg_text_test_start_rcvd();
