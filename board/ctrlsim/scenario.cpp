#include "scenario.h"

#include "byte_order.h"
#include "hex_text.h"
#include "link_wire.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace {

constexpr long MAX_MS = 3600 * 1000;

bool parse_long(const std::string& word, long min, long max, long* value)
{
    if (word.empty() || (word[0] != '-' && (word[0] < '0' || word[0] > '9')))
        return false;
    char* end;
    errno = 0;
    long v = strtol(word.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || v < min || v > max)
        return false;
    *value = v;
    return true;
}

bool parse_hex_bytes(const std::vector<std::string>& words, size_t first, std::vector<uint8_t>* bytes)
{
    for (size_t w = first; w < words.size(); ++w)
        if (!append_hex_bytes(words[w], bytes))
            return false;
    return true;
}

using StepParser = const char* (*)(const std::vector<std::string>& words, Step* step);

const char* parse_send(const std::vector<std::string>& words, Step* step)
{
    long type, ctrl[3];
    if (words.size() < 5)
        return "send needs TYPE T0 T1 T2";
    if (!parse_long(words[1], 0, UINT16_MAX, &type))
        return "TYPE is not a number from 0 to 65535";
    for (int i = 0; i < 3; ++i)
        if (!parse_long(words[2 + size_t(i)], 0, UINT8_MAX, &ctrl[i]))
            return "a tCtrl byte is not a number from 0 to 255";
    if (!parse_hex_bytes(words, 5, &step->bytes))
        return "the body is not hex bytes of two digits each";
    if (step->bytes.size() > LINK_MAX_PAYLOAD - FRAME_HEAD_LEN)
        return "the body is longer than a frame can carry";
    step->type = uint16_t(type);
    for (int i = 0; i < 3; ++i)
        step->ctrl[i] = uint8_t(ctrl[i]);
    return nullptr;
}

const char* parse_raw(const std::vector<std::string>& words, Step* step)
{
    if (!parse_hex_bytes(words, 1, &step->bytes))
        return "the frame is not hex bytes of two digits each";
    if (step->bytes.size() > LINK_MAX_PAYLOAD)
        return "the frame is longer than the link carries";
    return nullptr;
}

const char* parse_expect(const std::vector<std::string>& words, Step* step)
{
    long type;
    if (words.size() < 2 || words.size() > 3)
        return "expect needs TYPE and at most SECONDS";
    if (!parse_long(words[1], 0, UINT16_MAX, &type))
        return "TYPE is not a number from 0 to 65535";
    step->type = uint16_t(type);
    step->ms = DEFAULT_EXPECT_MS;
    if (words.size() == 3) {
        char* end;
        double seconds = strtod(words[2].c_str(), &end);
        if (*end != '\0' || !(seconds > 0) || seconds * 1000 > double(MAX_MS) || words[2][0] == '+')
            return "SECONDS is not a time above 0 and up to an hour";
        step->ms = int(std::lround(seconds * 1000));
    }
    return nullptr;
}

const char* parse_ms(const std::vector<std::string>& words, Step* step)
{
    long ms;
    if (words.size() != 2 || !parse_long(words[1], 0, MAX_MS, &ms))
        return "MS is not a number of milliseconds up to an hour";
    step->ms = int(ms);
    return nullptr;
}

struct StepSyntax {
    const char* word;
    StepKind kind;
    StepParser parse;
};

const StepSyntax step_syntax[] = {
    {"send", StepKind::SEND, parse_send},     {"raw", StepKind::RAW, parse_raw},
    {"expect", StepKind::EXPECT, parse_expect}, {"sleep", StepKind::SLEEP, parse_ms},
    {"stall", StepKind::STALL, parse_ms},
};

} // namespace

const char* parse_scenario_line(const std::string& line, std::optional<Step>* step)
{
    step->reset();
    std::istringstream stream(line.substr(0, line.find('#')));
    std::vector<std::string> words;
    for (std::string word; stream >> word;)
        words.push_back(word);
    if (words.empty())
        return nullptr;
    for (const StepSyntax& syntax : step_syntax) {
        if (words[0] != syntax.word)
            continue;
        Step parsed;
        parsed.kind = syntax.kind;
        if (const char* fault = syntax.parse(words, &parsed))
            return fault;
        *step = parsed;
        return nullptr;
    }
    return "unknown step (send, raw, expect, sleep, stall)";
}

std::vector<uint8_t> send_frame(const Step& step)
{
    std::vector<uint8_t> frame(FRAME_HEAD_LEN);
    put_le16(frame.data(), step.type);
    put_le16(frame.data() + 2, uint16_t(3 + step.bytes.size()));
    memcpy(frame.data() + 4, step.ctrl, 3);
    frame.insert(frame.end(), step.bytes.begin(), step.bytes.end());
    return frame;
}
