// The capture task, slot 2: answers line_mode_ctrl's capture requests (227
// start, 228 stop) with one worker process per capture context, relays the
// workers' status (230) and runs the stream-search timer of an automatic
// MDI request.
#pragma once

#include "messages.h"

struct tCaptureContext;

int tcpdump_task();

// Every context idle, its requester line_mode_ctrl.
void init_capture_contexts();

// The checks of a capture request (227) as it comes in, before the state of
// its context is looked at: the context it selects, or nullptr when it is
// refused (reported; answered by 229 {0} where the requester is known and
// the fault is in the request).
tCaptureContext* capture_request_intake(const tMsg* msg);

// A stop (228): the context's worker is told to end; a context without one
// answers 231 at once.
void capture_stop_rcvd(tMsg** msg);
