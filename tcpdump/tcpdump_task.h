// The capture task, slot 2: answers line_mode_ctrl's capture requests (227
// start, 228 stop) with one worker process per capture context, relays the
// workers' status (230) and runs the stream-search timer of an automatic
// MDI request.
#pragma once

int tcpdump_task();
