// The controller simulator's scenario: one step a line.
//   send TYPE T0 T1 T2 [BODY]          a message to the Linux side: type and
//                                      the three tCtrl bytes decimal; the head
//                                      (u16 LE type, u16 LE length = 3 + body)
//                                      is built from them. BODY is either
//                                        NAME=VALUE ...  the body by field
//                                                        name (ctrlsim --list);
//                                                        bytes that no field
//                                                        names are 0
//                                      or
//                                        HEX-BYTES ...   the body exactly as
//                                                        on the wire
//                                                        (little-endian fields
//                                                        included); its length
//                                                        must be the one that
//                                                        the type's receiver
//                                                        reads (ctrlsim --list)
//                                      or
//                                        any-length HEX-BYTES ...
//                                                        a hex body of another
//                                                        length on purpose
//   raw [HEX-BYTES...]                 one frame payload exactly as given, head
//                                      included (for frames that break the rules)
//   expect TYPE [SECONDS] [NAME=VALUE ...]
//                                      wait for that message from the Linux
//                                      side (default 5 s, fractions allowed)
//                                      whose named fields hold those values.
//                                      A message is taken by one expect only,
//                                      and only one that came after the
//                                      previous expect of the same type was
//                                      met (or after the scenario began): once
//                                      an expect is met, the messages of its
//                                      type that came before are dropped, so
//                                      a stale message cannot meet a later one
//   sleep MS                           go on reading for that long
//   stall MS                           read nothing for that long, so that the
//                                      device's queue towards the controller fills
//   standin PROGRAM KEY=VALUE          a stand-in's setting for the rest of the
//                                      run (as STANDIN_<PROGRAM>_<KEY> in its
//                                      environment, board/standins/standin.h):
//                                      it holds for the programs started after
//                                      this step and ends with the scenario.
//                                      A program or key that the stand-ins'
//                                      table does not know (standin --list)
//                                      is refused, and so is a value that the
//                                      table's setting does not take (a word
//                                      of another, not a number, not an
//                                      address); the DSL daemon's stand-in
//                                      dslsim is set through its environment
//                                      only (board/dslsim/dslsim_settings.h)
// A hex token is one or more bytes of two digits each ("01 02" or "0102"),
// or one byte and a count ("00*46": 46 bytes 0). A field's NAME is its name
// in the log with blanks written "-" ("test-type=TEST_PING"); a VALUE is a
// number (decimal or 0x hex), an IPv4 address, a MAC address, a text (in
// double quotes when it holds blanks) or a name that the field knows, as
// `ctrlsim --list` shows. "#" starts a comment outside quotes; blank lines
// are skipped.
#pragma once

#include "body_layouts.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

enum class StepKind { SEND, RAW, EXPECT, SLEEP, STALL, STANDIN };

struct Step {
    StepKind kind = StepKind::SEND;
    int line = 0;
    uint16_t type = 0;           // send, expect
    uint8_t ctrl[3] = {0, 0, 0}; // send
    std::vector<uint8_t> bytes;  // send: the body; raw: the frame payload
    std::vector<tFieldValue> fields; // expect: what the message must hold
    int ms = 0;                  // expect: the time limit; sleep, stall
    std::string variable, value; // standin: STANDIN_<PROGRAM>_<KEY> and its value
};

constexpr size_t FRAME_HEAD_LEN = 7;
// The word before a hex body whose length differs on purpose.
constexpr const char* ANY_LENGTH_WORD = "any-length";
constexpr int DEFAULT_EXPECT_MS = 5000;

// One line: "" with *step set (or left empty for a blank or comment line),
// or what is wrong with the line.
std::string parse_scenario_line(const std::string& line, std::optional<Step>* step);

// The frame payload of a send step: head and body.
std::vector<uint8_t> send_frame(const Step& step);

// Whether a frame from the Linux side meets an expect step.
bool frame_meets(const Step& step, const std::vector<uint8_t>& frame);
