// The capture requests of a line mode to the capture task, and test_ctrl's
// MDI requests while the line is up.
#pragma once

// Capture requests (capture.cpp) and the step after the capture and the MDI
// requests (after_capture.cpp).
void lmc_start_capture();
void lmc_stop_capture();
void lmc_send_capture_start();
void lmc_send_mdi_capture_start();
void lmc_send_capture_stop();
void state_capture_starting();
void state_capture_stopping();
void lmc_capture_started_while_up();
void lmc_capture_ended_while_up();
void lmc_next_step_after_capture();
void lmc_mdi_capture_start();
void lmc_mdi_capture_stop();
