/*
 * Turns one line of scenario text into a Step, and ties steps to frames. parse_scenario_line
 * splits the line into words, looks the first one up in step_syntax and hands the words to that
 * row's parser, which fills the Step or returns a reason; an empty string means success.
 * send_frame then builds the payload of a send step, and frame_meets compares a received frame
 * with an expect step. No state is kept between lines.
 */
#include "scenario.h"

#include "byte_order.h"
#include "decimal_text.h"
#include "hex_text.h"
#include "link_wire.h"
#include "standin_settings.h"
#include "standin_table.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

// One hour, 3600000 ms. It bounds the times of expect, sleep and stall before they are converted
// to int.
constexpr long MAX_MS = 3600 * 1000;

// The words of a line: blanks separate them, double quotes keep blanks and
// "#" within a word, and "#" outside quotes starts a comment. False when a
// quote is not closed.
bool split_words(const std::string& line, std::vector<std::string>* words)
{
    std::string word;
    bool in_word = false, quoted = false;
    for (char c : line) {
        if (quoted) {
            if (c == '"')
                quoted = false;
            else
                word += c;
        } else if (c == '"') {
            // Marking the word as begun here lets "" count as a word of its own, though it adds no
            // character. Quotes in the middle of a word join on: host="a b" gives the single word
            // host=a b.
            quoted = in_word = true;
        } else if (c == '#') {
            break;
        } else if (c == ' ' || c == '\t' || c == '\r') {
            if (in_word)
                words->push_back(word);
            word.clear();
            in_word = false;
        } else {
            word += c;
            in_word = true;
        }
    }
    // A word that runs to the end of the line, or up to a "#", has no blank after it to push it.
    if (in_word)
        words->push_back(word);
    return !quoted;
}

// A hex token, or one byte and a count ("00*46").
bool append_hex_token(const std::string& token, std::vector<uint8_t>* bytes)
{
    size_t star = token.find('*');
    if (star == std::string::npos)
        return append_hex_bytes(token, bytes);
    std::vector<uint8_t> byte;
    long count;
    // The star must stand at index 2, so that two digits precede it and byte holds one value. For
    // "00*46" the count is read from index 3 and 46 zero bytes are added; a count of 0 or beyond
    // the link's payload is refused before anything is inserted.
    if (star != 2 || !append_hex_bytes(token.substr(0, 2), &byte) ||
        !parse_decimal(token.substr(3), 1, long(LINK_MAX_PAYLOAD), &count))
        return false;
    bytes->insert(bytes->end(), size_t(count), byte[0]);
    return true;
}

bool parse_hex_bytes(const std::vector<std::string>& words, size_t first, std::vector<uint8_t>* bytes)
{
    // The size is tested after each token, so a line with many counts stops growing at the first
    // token that passes the payload limit.
    for (size_t w = first; w < words.size(); ++w)
        if (!append_hex_token(words[w], bytes) || bytes->size() > LINK_MAX_PAYLOAD)
            return false;
    return true;
}

// One word with "=" is enough to make the whole body a list of fields; a hex token beside it then
// goes to field_values too.
bool names_fields(const std::vector<std::string>& words, size_t first)
{
    for (size_t w = first; w < words.size(); ++w)
        if (words[w].find('=') != std::string::npos)
            return true;
    return false;
}

using StepParser = std::string (*)(const std::vector<std::string>& words, Step* step);

std::string parse_send(const std::vector<std::string>& words, Step* step)
{
    long type, ctrl[3];
    if (words.size() < 5)
        return "send needs TYPE T0 T1 T2";
    if (!parse_decimal(words[1], 0, UINT16_MAX, &type))
        return "TYPE is not a number from 0 to 65535";
    for (int i = 0; i < 3; ++i)
        if (!parse_decimal(words[2 + size_t(i)], 0, UINT8_MAX, &ctrl[i]))
            return "a tCtrl byte is not a number from 0 to 255";
    // A hex body of another length than its receiver reads is a slip,
    // unless the step says that it is the point (a refusal to be tested).
    size_t first = 5;
    bool any_length = words.size() > 5 && words[5] == ANY_LENGTH_WORD;
    if (any_length)
        first = 6;
    if (names_fields(words, first)) {
        if (any_length)
            return std::string(ANY_LENGTH_WORD) + " goes with a body in hex";
        std::vector<tFieldValue> values;
        size_t len;
        std::string fault = field_values(uint16_t(type), {words.begin() + long(first), words.end()}, &values, &len);
        if (!fault.empty())
            return fault;
        // The body gets its full length first, so that the copies below have room and the gaps
        // between the fields are 0.
        step->bytes.assign(len, 0);
        for (const tFieldValue& value : values)
            memcpy(step->bytes.data() + value.offset, value.bytes.data(), value.bytes.size());
    } else if (!parse_hex_bytes(words, first, &step->bytes)) {
        return "the body is neither NAME=VALUE fields nor hex bytes of two digits each (or 00*N)";
    } else if (size_t needed = body_length_needed(uint16_t(type)); !any_length && needed != 0 &&
                                                                  step->bytes.size() != needed) {
        return "message " + std::to_string(type) + " needs a body of " + std::to_string(needed) + " bytes, not " +
               std::to_string(step->bytes.size()) + " (write " + ANY_LENGTH_WORD +
               " before the body when that is the point)";
    }
    // Tested for both forms of body: the hex parser allows a full payload, which would leave no
    // room for the 7 bytes of the head.
    if (step->bytes.size() > LINK_MAX_PAYLOAD - FRAME_HEAD_LEN)
        return "the body is longer than a frame can carry";
    step->type = uint16_t(type);
    for (int i = 0; i < 3; ++i)
        step->ctrl[i] = uint8_t(ctrl[i]);
    return "";
}

std::string parse_raw(const std::vector<std::string>& words, Step* step)
{
    if (!parse_hex_bytes(words, 1, &step->bytes))
        return "the frame is not hex bytes of two digits each (or 00*N), at most a link's payload";
    return "";
}

std::string parse_expect(const std::vector<std::string>& words, Step* step)
{
    long type;
    if (words.size() < 2)
        return "expect needs TYPE";
    if (!parse_decimal(words[1], 0, UINT16_MAX, &type))
        return "TYPE is not a number from 0 to 65535";
    step->type = uint16_t(type);
    step->ms = DEFAULT_EXPECT_MS;
    size_t first_field = 2;
    // A third word without "=" is taken as the time; otherwise the fields begin there and the
    // default time stays.
    if (words.size() > 2 && words[2].find('=') == std::string::npos) {
        char* end;
        double seconds = strtod(words[2].c_str(), &end);
        // !(seconds > 0) also refuses a NaN, which strtod accepts as a word. The upper bound is
        // tested as a double, before the conversion to int could overflow.
        if (*end != '\0' || !(seconds > 0) || seconds * 1000 > double(MAX_MS) || words[2][0] == '+')
            return "SECONDS is not a time above 0 and up to an hour";
        step->ms = int(std::lround(seconds * 1000));
        first_field = 3;
    }
    if (words.size() > first_field) {
        std::vector<std::string> fields(words.begin() + long(first_field), words.end());
        size_t len;
        for (const std::string& field : fields)
            if (field.find('=') == std::string::npos)
                return "expect takes TYPE, SECONDS and NAME=VALUE fields only";
        std::string fault = field_values(step->type, fields, &step->fields, &len);
        if (!fault.empty())
            return fault;
    }
    return "";
}

std::string parse_ms(const std::vector<std::string>& words, Step* step)
{
    long ms;
    if (words.size() != 2 || !parse_decimal(words[1], 0, MAX_MS, &ms))
        return "MS is not a number of milliseconds up to an hour";
    step->ms = int(ms);
    return "";
}

std::string parse_standin(const std::vector<std::string>& words, Step* step)
{
    // The first "=" splits key from value, so a value may hold further ones; at index 0 the key
    // would be empty.
    size_t equals = words.size() == 3 ? words[2].find('=') : std::string::npos;
    if (equals == std::string::npos || equals == 0)
        return "standin needs PROGRAM KEY=VALUE";
    std::string key = words[2].substr(0, equals);
    for (char c : key)
        if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'))
            return "KEY is the setting's name in capitals (HOPS, EXIT, PACE_MS ...)";
    for (char c : words[1])
        if (c == '/' || c == '\0')
            return "PROGRAM is a program's name";
    // A slip in a name or a value would set what no stand-in reads, and
    // the run would fail (or pass) for a reason that its log does not show.
    std::string program = standin::standin_program(words[1]);
    if (program.empty() && (words[1] == "dslsim" || words[1].starts_with("dsl_cpe_control")))
        return "the DSL daemon's stand-in dslsim takes its settings from its environment only (DSLSIM_LINE ..., "
               "board/dslsim/dslsim_settings.h)";
    if (program.empty())
        return "no stand-in runs as " + words[1] + " (standin --list names them)";
    if (standin::find_standin_setting(program, key.c_str()) == nullptr)
        return "the stand-in " + program + " has no setting " + key + " (standin --list)";
    std::string value = words[2].substr(equals + 1);
    std::string fault = standin::standin_value_fault(program, key.c_str(), value);
    if (!fault.empty())
        return fault;
    step->variable = standin_variable(program, key);
    step->value = value;
    return "";
}

struct StepSyntax {
    const char* word;
    StepKind kind;
    StepParser parse;
};

const StepSyntax step_syntax[] = {
    {"send", StepKind::SEND, parse_send},       {"raw", StepKind::RAW, parse_raw},
    {"expect", StepKind::EXPECT, parse_expect}, {"sleep", StepKind::SLEEP, parse_ms},
    {"stall", StepKind::STALL, parse_ms},       {"standin", StepKind::STANDIN, parse_standin},
};

} // namespace

std::string parse_scenario_line(const std::string& line, std::optional<Step>* step)
{
    step->reset();
    std::vector<std::string> words;
    if (!split_words(line, &words))
        return "a quote is not closed";
    if (words.empty())
        return "";
    for (const StepSyntax& syntax : step_syntax) {
        if (words[0] != syntax.word)
            continue;
        // The step is parsed into a local and handed over after success, so a parser that fails
        // halfway leaves *step empty. Its line number stays 0 here.
        Step parsed;
        parsed.kind = syntax.kind;
        std::string fault = syntax.parse(words, &parsed);
        if (!fault.empty())
            return fault;
        *step = parsed;
        return "";
    }
    return "unknown step (send, raw, expect, sleep, stall, standin)";
}

std::vector<uint8_t> send_frame(const Step& step)
{
    std::vector<uint8_t> frame(FRAME_HEAD_LEN);
    put_le16(frame.data(), step.type);
    // The length field counts the 3 tCtrl bytes and the body, not itself or the type: two body
    // bytes give 5 in a frame of 9.
    put_le16(frame.data() + 2, uint16_t(3 + step.bytes.size()));
    memcpy(frame.data() + 4, step.ctrl, 3);
    frame.insert(frame.end(), step.bytes.begin(), step.bytes.end());
    return frame;
}

bool frame_meets(const Step& step, const std::vector<uint8_t>& frame)
{
    // Two bytes are needed to read the type at all. A frame that ends within its head has a body
    // of length 0 below, and a step without fields is met by the type alone.
    if (frame.size() < 2 || get_le16(frame.data()) != step.type)
        return false;
    const uint8_t* body = frame.data() + FRAME_HEAD_LEN;
    size_t len = frame.size() > FRAME_HEAD_LEN ? frame.size() - FRAME_HEAD_LEN : 0;
    for (const tFieldValue& value : step.fields)
        if (!body_holds(body, len, value))
            return false;
    return true;
}
