#pragma once

// Main function of a task slot whose task is not part of this build yet: it
// takes its messages and frees them, so the slot keeps its place in the
// start-up, the handshake and the teardown.
int idle_task();
