// What a hostile controller sends, and what the Linux side makes of it.
//
// The stream: every catalogue type with every routing class (0 to 8, 9 and
// one above) and bodies empty, short, long and random; frames whose length
// field lies; frames shorter than a head, above the receivers' limit and
// above drv_comm's read buffer; plain random bytes; and the requests known
// to have hurt the system (a beep to common_ctrl itself, file requests for
// a FIFO and a device, an extended test start, a DPRAM control and a beep
// too long to be passed back, a test id answer to a program that does not
// run).
//
// The model follows the frames as drv_comm and the tasks take them, far
// enough to tell which frames the system ends on by design in its present
// state, how many echo requests common_ctrl answers and what keeps
// a shutdown waiting.
#pragma once

#include "board_kit.h"
#include "processes.h"

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace hostile {

using kit::Bytes;

struct Frame {
    Bytes bytes;
    std::string what; // how the frame was made, for a failure report
};

// The whole stream in a random order; frames that only mean something
// together stay together.
std::vector<Frame> make_stream(std::mt19937& rng, size_t random_frames);

class LinuxSideModel {
public:
    // Why the system, as designed, ends on the frame now; nullptr when it
    // goes on.
    const char* ends_system(const Bytes& frame) const;
    // The frame goes to the system.
    void take(const Bytes& frame);
    // The echo requests that common_ctrl answers, counted since the last call.
    int take_echoes();
    // The frames that bring common_ctrl's counts of line modes and tests
    // that the controller started directly back to 0, and the
    // deactivations that end line_mode_ctrl's records, so that a shutdown
    // is acknowledged once the tests that test_ctrl runs and the line
    // modes have ended.
    std::vector<Bytes> balancing_frames() const;

private:
    uint8_t line_modes_ = 0;
    uint8_t tests_ = 0;
    int echoes_ = 0;
};

} // namespace hostile
