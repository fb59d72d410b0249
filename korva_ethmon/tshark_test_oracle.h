// tshark as the oracle of the interval statistics: a capture file is cut
// into one-second chunks (editcap -i 1) and each chunk's RTP stream is
// measured by `tshark -z rtp,streams`, beside the same file replayed through
// the VoIP module with the interval swap driven by capture time.
//
// The module's rules differ from tshark's in known ways, and the comparison
// allows for exactly these:
// - duplicates: tshark counts them as packets (and so as negative loss);
//   the module leaves them out of the packet count and the loss count;
// - loss counts from the previous interval's highest sequence number, so a
//   packet missing between two chunks counts in the later one; tshark sees
//   each chunk alone;
// - a negative loss (reordering across a boundary) is reported as 0;
// - jitter: message 198 carries the value at the interval's end, restarted
//   every interval, from arrival times cut to whole milliseconds and the
//   timestamp step divided by 8; tshark gives the minimum, mean and maximum
//   from exact times. The value lies within a millisecond of tshark's range.
#pragma once

#include "ethmon_params.h"
#include "jbe_interval_test_msg.h"

#include <string>
#include <vector>

namespace oracle {

// The tool's path through PATH, or empty.
std::string find_tool(const std::string& name);

// The capture file through the module; its messages 198 in order. Needs a
// kit::BoardRoot.
std::vector<kit::RawMsg> replay_pcap_messages(const std::string& path, tEthmonParams params);
std::vector<JbeInterval> replay_pcap(const std::string& path, tEthmonParams params);

struct TsharkChunk {
    int packets = 0;
    int lost = 0;
    double min_jitter = 0;
    double max_jitter = 0;
    std::vector<uint16_t> seqs; // in arrival order
};

// The chunks of the file as tshark measures the stream to the port; empty
// with the reason when a tool failed.
std::vector<TsharkChunk> tshark_chunks(const std::string& path, uint16_t port, std::string* failure);

// Compares what is comparable; with `converging` the jitter rises
// steadily through each chunk, so its end value is tshark's maximum.
void expect_like_tshark(const std::vector<JbeInterval>& ours, const std::vector<TsharkChunk>& chunks,
                        bool converging);

} // namespace oracle
