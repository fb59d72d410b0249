// The VoIP module fed from a capture file instead of a live capture: the
// interval swap follows the frames' capture times (one interval per second
// from the first frame), and each closed interval is measured at once on the
// caller's thread, so that a given file always gives the same messages 198.
#pragma once

#include "ethmon_params.h"

#include <cstdint>
#include <sys/time.h>

int voip_offline_start(tEthmonParams* params, int link_type);
// Closes every interval that ends before the frame's capture time, then
// takes the frame as the capture thread would.
int voip_offline_frame(const timeval* capture_time, uint32_t caplen, const uint8_t* frame);
// Closes the interval in progress.
void voip_offline_finish();
void voip_offline_stop();
