// read_msgs, the receiver's reading of one read's bytes, against the rule
// listed out plainly (kit::reference_reading): reads that matter, each with
// the reading it must get, and many random short reads made of what a queue
// holds when a program writes amiss.
#include "msg_reading.h"

#include "board_build.h"
#include "board_kit.h"
#include "messages.h"
#include "msg_types.h"
#include "named_rows.h"
#include "reading_reference.h"

#include <gtest/gtest.h>
#include <initializer_list>
#include <random>

namespace {

using kit::Bytes;
using kit::Reading;

Bytes join(std::initializer_list<Bytes> parts)
{
    Bytes bytes;
    for (const Bytes& p : parts)
        bytes.insert(bytes.end(), p.begin(), p.end());
    return bytes;
}

Bytes cut(const Bytes& msg, size_t len) { return Bytes(msg.begin(), msg.begin() + long(len)); }

Bytes stray(size_t len) { return Bytes(len, 0x41); }

// A head of type 11 with its length field and nothing behind it.
Bytes bare_head(uint16_t length) { return {0x00, 0x0B, uint8_t(length >> 8), uint8_t(length)}; }

constexpr uint16_t UNKNOWN_TYPE = 0x0400;

const Bytes result = kit::encode(MSG_TEST_RESULT, {0x5A, 0xA5}, 3, 4, 5); // 9 bytes
const Bytes ready = kit::encode(MSG_PROCESS_READY, {});                   // 7 bytes
const Bytes unknown = kit::encode(UNKNOWN_TYPE, {1, 2, 3, 4});            // 11 bytes
const Bytes type_zero = kit::encode(0, {1, 2, 3, 4});                     // 11 bytes
const Bytes over_long = kit::encode(MSG_TEST_RESULT, Bytes(MAX_RCV_BODY_LEN + 1, 0x5A)); // 406 bytes
// The controller's shutdown request (104) with tCtrl 0 3 7: its tCtrl
// begins with 00 and its own length field.
const Bytes shutdown = kit::encode(MSG_SHUTDOWN_REQ, {}, 0, 3, 7);
const Bytes echo = kit::encode(MSG_ECHO_REQ, {1, 2, 3, 4}, 2, 1, 5); // 11 bytes
// An echo with tCtrl 0 5 1: two bytes in, its length field, tCtrl and body
// read as a whole message of type 7 that ends where the echo ends.
const Bytes echo_with_a_tail = kit::encode(MSG_ECHO_REQ, {1, 2, 3, 4}, 0, 5, 1);

// The MDI test's result as test_ctrl writes it (ok 0, result 6, tCtrl 2 0
// 1): from its sixth byte on it reads as a whole message of type 1,
// `00 01 00 06` and six zeros, that ends where the result ends.
const Bytes mdi_result = kit::encode(MSG_TEST_RESULT, {0, 6, 0, 0, 0, 0, 0, 0}, 2, 0, 1);
// An echo with tCtrl 0 6 1: two bytes in, a message of type 7 that ends one
// byte behind the echo.
const Bytes echo_with_a_tail_behind = kit::encode(MSG_ECHO_REQ, {1, 2, 3, 4}, 0, 6, 1);
// A message of an unknown type whose body is two whole messages.
const Bytes unknown_around_two = kit::encode(UNKNOWN_TYPE, join({ready, ready}));

// A 27-byte result whose body holds, three bytes in, a head of type 11
// with length 416.
const Bytes result_holding_a_long_head =
    kit::encode(MSG_TEST_RESULT, {1, 2, 3, 0x00, 0x0B, 0x01, 0xA0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});

Bytes run_of(size_t len, uint8_t value) { return Bytes(len, value); }

Bytes repeated(const Bytes& msg, size_t times)
{
    Bytes bytes;
    for (size_t i = 0; i < times; ++i)
        bytes.insert(bytes.end(), msg.begin(), msg.end());
    return bytes;
}

// A message of `size` bytes in all whose body ends in a whole message.
Bytes ending_in(uint16_t type, size_t size, const Bytes& inner)
{
    Bytes body(size - MSG_HEAD_LEN - inner.size(), 0);
    body.insert(body.end(), inner.begin(), inner.end());
    return kit::encode(type, body, 2, 0, 0);
}

struct ReadingRow : kit::NamedRow {
    Bytes bytes;
    Reading want; // size and offset of each message taken
};

const ReadingRow reading_rows[] = {
    {"Empty", {}, {}},
    {"SoundWalk", join({result, ready}), {{0, 9}, {9, 7}}},
    {"StrayByteAhead", join({stray(1), result}), {{1, 9}}},
    {"StrayBytesBehind", join({result, stray(2)}), {{0, 9}}},
    {"StrayBytesBetween", join({result, stray(2), ready}), {{0, 9}, {11, 7}}},
    // A lone message between two stray runs scores as much as dropping
    // all: the tie drops.
    {"LoneMessageBetweenTwoStrayRunsGoes", join({stray(1), result, stray(1)}), {}},
    {"TwoMessagesBetweenTwoStrayRunsStay", join({stray(1), result, ready, stray(1)}), {{1, 9}, {10, 7}}},
    // The cut head and the message's own head read as one message of type
    // 11, leaving the rest dropped: as good as dropping the cut head.
    {"CutHeadAheadIsDropped", join({cut(result, 5), result}), {{5, 9}}},
    {"CutHeadBehindIsDropped", join({result, cut(result, 5)}), {{0, 9}}},
    {"CutHeadBetweenIsDropped", join({result, cut(ready, 4), ready}), {{0, 9}, {13, 7}}},
    {"ShutdownWithTwoStrayBytesReadsAsDropAndCloseQueue", join({shutdown, stray(2)}), {{2, 7}}},
    // A stray byte ahead makes the echo and its tail tie: the tail is read.
    {"EchoWithATailBehindAStrayByteReadsAsTheTail", join({stray(1), echo_with_a_tail}), {{3, 9}}},
    {"EchoWithATailAloneIsWalked", echo_with_a_tail, {{0, 11}}},
    {"UnknownTypeInSoundWalkIsKept", join({unknown, result}), {{0, 11}, {11, 9}}},
    {"UnknownTypeBesideStrayBytesGoes", join({stray(1), unknown}), {}},
    {"UnknownTypeBesideStrayBytesGoesTheKnownStays", join({stray(1), unknown, result}), {{12, 9}}},
    {"TypeZeroAloneIsKept", type_zero, {{0, 11}}},
    {"TypeZeroBeforeAMessageIsKept", join({type_zero, result}), {{0, 11}, {11, 9}}},
    // Type 0 is not walked: its body's two messages score more.
    {"TypeZeroAroundTwoMessagesIsRead", kit::encode(0, join({ready, ready})), {{7, 7}, {14, 7}}},
    // A sound walk is taken even where its body's messages would score more.
    {"UnknownTypeAroundTwoMessagesIsWalked", kit::encode(UNKNOWN_TYPE, join({ready, ready})), {{0, 21}}},
    {"LengthFieldBelowThreeIsDropped", join({bare_head(2), result}), {{4, 9}}},
    {"LengthFieldBeyondTheReadIsDropped", join({bare_head(4000), result}), {{4, 9}}},
    {"OverLongMessageAloneIsKept", over_long, {{0, 406}}},
    {"OverLongMessageBeforeAMessageIsKept", join({over_long, result}), {{0, 406}, {406, 9}}},
    {"OverLongMessageBesideStrayBytesGoes", join({stray(1), over_long, result}), {{407, 9}}},
    // What a read must be to be taken as it walks, each condition broken
    // once: whole messages end to end, none of type 0, and one longer than
    // a receiver stores only of a catalogue type. A walked message too long
    // to store is drained whole, the echo that ends its body with it.
    {"WalkEndingShortOfTheReadIsJudged", join({result, echo, cut(result, 8)}), {{0, 9}, {9, 11}}},
    {"TypeZeroEndingInAnEchoIsJudged", ending_in(0, 30, echo), {{19, 11}}},
    {"OverLongOfACatalogueTypeEndingInAnEchoIsWalked", ending_in(MSG_TEXT_COMMAND, 500, echo), {{0, 500}}},
    {"Length399EndingInAnEchoIsWalked", join({result, ending_in(MSG_TEXT_COMMAND, 403, echo)}), {{0, 9}, {9, 403}}},
    {"LongestMessageEndingInAnEchoIsWalked", ending_in(MSG_TEXT_COMMAND, 4096, echo), {{0, 4096}}},
    {"OverLongOfAnUnknownTypeEndingInAnEchoIsJudged", ending_in(UNKNOWN_TYPE, 500, echo), {{489, 11}}},
    {"OverLongEndingInAnEchoBehindAStrayByteIsJudged", join({stray(1), ending_in(MSG_TEXT_COMMAND, 500, echo)}),
     {{490, 11}}},
    {"LengthField4092IsTheLongestMessage", join({bare_head(4092), Bytes(4092, 0), result}), {{0, 4096}, {4096, 9}}},
    {"LengthField4093IsNoMessage", join({bare_head(4093), Bytes(4093, 0), result}), {{4097, 9}}},
    // What the rule reads wrongly. A message whose own tail is a whole
    // counting message ending at its end ties with that tail behind any
    // stray write directly ahead of it, and the tie drops: the tail is read.
    {"TestResultBehindAStrayByteReadsAsAType1Tail", join({stray(1), mdi_result}), {{6, 10}}},
    {"TestResultBehindAZeroByteReadsAsAType1Tail", join({Bytes{0x00}, mdi_result}), {{6, 10}}},
    {"TestResultBehindThreeFfBytesReadsAsAType1Tail", join({run_of(3, 0xFF), mdi_result}), {{8, 10}}},
    {"TestResultAloneIsWalked", mdi_result, {{0, 15}}},
    // The same behind it: a message that begins inside it and ends at the
    // stray write's end ties with it, and the tie drops its head.
    {"EchoWithATailAheadOfAStrayByteReadsAsTheTail", join({echo_with_a_tail_behind, stray(1)}), {{2, 10}}},
    // A stray head whose length field reaches exactly to a later message's
    // end makes the read walk sound: it is taken as walked, and the
    // messages it covers with it.
    {"StrayShutdownHeadReachingAMessagesEndSwallowsIt", join({Bytes{0x00, 0x68, 0x00, 0x09}, result}), {{0, 13}}},
    {"StrayHeadReachingFarPastStoringIsWalkedAndDrained",
     join({bare_head(9 * 100), repeated(result, 100), ready}), {{0, 904}, {904, 7}}},
    // A run of 0x01 bytes of 261 or more is made of messages of type 257
    // with length 257.
    // Or it lands in a message's body on a head of a catalogue type whose
    // length, above what a receiver stores, reaches a later message's end:
    // the read walks sound through it, and the messages under it are
    // drained with it.
    {"StrayHeadLandingOnAnOverLongHeadIsWalkedAndDrains",
     join({bare_head(10), result_holding_a_long_head, repeated(result, 44), ready, result}),
     {{0, 14}, {14, 420}, {434, 9}}},
    {"RunOf261OneBytesIsAType257Message", run_of(261, 0x01), {{0, 261}}},
    {"RunOf300OneBytesIsADropAndAType257Message", join({result, run_of(300, 0x01)}), {{0, 9}, {48, 261}}},
    // In a judged read an unknown type is rewritten wherever it stands, not
    // only next to the stray bytes.
    {"UnknownTypeFarFromTheStrayByteIsRewritten", join({stray(1), result, ready, result, unknown_around_two}),
     {{1, 9}, {10, 7}, {17, 9}, {33, 7}, {40, 7}}},
    // An over-long message in a read with stray bytes anywhere is judged:
    // the echo that ends its body is read.
    {"OverLongEndingInAnEchoInAReadWithAStrayByteIsJudged",
     join({stray(1), result, ready, ending_in(MSG_TEXT_COMMAND, 500, echo)}), {{1, 9}, {10, 7}, {506, 11}}},
};

class ReadMsgsRows : public testing::TestWithParam<ReadingRow> {};

TEST_P(ReadMsgsRows, TakeTheRulesReading)
{
    const ReadingRow& row = GetParam();
    const Bytes& bytes = row.bytes;
    EXPECT_EQ(kit::reading_text(kit::receiver_reading(bytes.data(), bytes.size())), kit::reading_text(row.want));
    if (bytes.size() <= kit::REFERENCE_READ_MAX) {
        EXPECT_EQ(kit::reading_text(kit::reference_reading(bytes.data(), bytes.size())), kit::reading_text(row.want));
    }
}

INSTANTIATE_TEST_SUITE_P(Reads, ReadMsgsRows, testing::ValuesIn(reading_rows), kit::RowName());

// Short reads of what a queue holds when programs write amiss: messages of
// the catalogue's types, of type 0 and of unknown types with length fields
// of 3 to 12, messages cut short, stray bytes; their bytes mostly 00 and
// small numbers, so that heads hide in bodies and tCtrl bytes.
class ShortReads {
public:
    explicit ShortReads(uint32_t seed) : random_(seed)
    {
        for (uint32_t type = 0; type <= UINT16_MAX; ++type)
            if (msg_type_known(uint16_t(type)))
                known_.push_back(uint16_t(type));
    }

    Bytes next()
    {
        Bytes read;
        size_t len = pick(kit::REFERENCE_READ_MAX + 1);
        while (read.size() < len) {
            size_t kind = pick(4);
            Bytes piece = kind < 2 ? message() : kind == 2 ? cut(message(), 1 + pick(6)) : Bytes(1 + pick(3), byte());
            read.insert(read.end(), piece.begin(), piece.end());
        }
        read.resize(len);
        return read;
    }

private:
    size_t pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(random_); }

    uint8_t byte()
    {
        static const uint8_t common[] = {0x00, 0x00, 0x00, 0x03, 0x07, 0x0B, 0x41, 0xFF};
        return pick(4) == 0 ? uint8_t(pick(256)) : common[pick(std::size(common))];
    }

    uint16_t type()
    {
        size_t kind = pick(5);
        if (kind == 0)
            return 0;
        if (kind == 1)
            return uint16_t(UNKNOWN_TYPE + pick(64));
        return known_[pick(known_.size())];
    }

    Bytes message()
    {
        Bytes body(pick(10));
        for (uint8_t& b : body)
            b = byte();
        return kit::encode(type(), body, byte(), byte(), byte());
    }

    std::mt19937 random_;
    std::vector<uint16_t> known_;
};

TEST(ReadMsgs, TakeTheRulesReadingOfRandomShortReads)
{
    // Under qemu-user a tenth of them.
    const int reads = kit::board_emulated() ? 10000 : 100000;
    ShortReads source(54);
    for (int n = 0; n < reads; ++n) {
        Bytes read = source.next();
        Reading got = kit::receiver_reading(read.data(), read.size());
        Reading want = kit::reference_reading(read.data(), read.size());
        ASSERT_EQ(kit::reading_text(got), kit::reading_text(want)) << "read " << n << ": " << kit::hex_text(read);
    }
}

} // namespace
