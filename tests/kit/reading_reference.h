// The rule by which a receiver reads the bytes of one read from its queue
// (mirelka/msg_reading.h), written out the plain way for short reads: every
// reading of the bytes as whole messages and dropped bytes is listed, each
// scored, and the best one picked. It shares no code with the receiver's
// pass, so the two can be checked against each other.
#pragma once

#include "msg_reading.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kit {

// The messages of a reading, in order; the bytes between them are dropped.
using Reading = std::vector<tMsgSpan>;

// The longest read the listing takes: the number of readings grows with the
// length of the read.
constexpr size_t REFERENCE_READ_MAX = 24;

// The reading that the rule takes, found by listing every reading. A read
// whose plain walk from its start ends exactly at its end, with no message
// of type 0 and no length field above 398 but of a catalogue type, is taken
// as walked. Otherwise a
// message whose type is in the catalogue and whose length field is at most
// 398 scores 1, any other message 0, each run of dropped bytes -1; the
// highest score wins, and of two readings that score as much, the one that
// drops the byte at the first offset where they differ.
Reading reference_reading(const uint8_t* buf, size_t len);

// The receiver's own reading (read_msgs) in the same form.
Reading receiver_reading(const uint8_t* buf, size_t len);

// "7@0 11@9" for a failure's text: each message's size and offset.
std::string reading_text(const Reading& reading);

} // namespace kit
