// The controller simulator's scenario: one step a line.
//   send TYPE T0 T1 T2 [HEX-BYTES...]  a message to the Linux side: type
//                                      decimal, the three tCtrl bytes decimal,
//                                      the body as hex bytes exactly as on the
//                                      wire (little-endian fields included);
//                                      the head (u16 LE type, u16 LE length =
//                                      3 + body) is built from them
//   raw [HEX-BYTES...]                 one frame payload exactly as given, head
//                                      included (for frames that break the rules)
//   expect TYPE [SECONDS]              wait for that message from the Linux
//                                      side (default 5 s, fractions allowed)
//   sleep MS                           go on reading for that long
//   stall MS                           read nothing for that long, so that the
//                                      device's queue towards the controller fills
// A hex token is one or more bytes of two digits each ("01 02" or "0102").
// "#" starts a comment; blank lines are skipped.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

enum class StepKind { SEND, RAW, EXPECT, SLEEP, STALL };

struct Step {
    StepKind kind = StepKind::SEND;
    int line = 0;
    uint16_t type = 0;          // send, expect
    uint8_t ctrl[3] = {0, 0, 0}; // send
    std::vector<uint8_t> bytes; // send: the body; raw: the frame payload
    int ms = 0;                 // expect: the time limit; sleep, stall
};

constexpr size_t FRAME_HEAD_LEN = 7;
constexpr int DEFAULT_EXPECT_MS = 5000;

// One line: nullptr with *step set (or left empty for a blank or comment
// line), or what is wrong with the line.
const char* parse_scenario_line(const std::string& line, std::optional<Step>* step);

// The frame payload of a send step: head and body.
std::vector<uint8_t> send_frame(const Step& step);
