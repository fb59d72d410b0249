/*
 * Turns message bodies into readable text and NAME=VALUE words back into body bytes, both driven
 * by one table of layouts and fields. For the log, a layout is picked from the type and body, and
 * each field that fits is printed through value_text. For a scenario, the layout is picked from
 * the words first, then each word becomes bytes at an offset, tagged with the word it came from.
 * Those tagged values are later compared with a received body, and a mismatch is reported per
 * word. The reference functions print the same tables. Parsing functions that return a string
 * return "" on success and otherwise the fault.
 */
#include "body_layouts.h"

#include "body_layout_table.h"
#include "byte_order.h"
#include "helpers.h"
#include "ifxa_state.h"
#include "line_mode_causes.h"
#include "msg_types.h"
#include "result_codes.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <vector>

using namespace body_table;

namespace {

// The bytes a field takes in a body of len bytes. Only a TEXT field without a table width depends
// on len: it runs to the body's end. Callers without a body pass 0, which gives the true width for
// the other kinds and 0 for such a text.
uint16_t width_of(const tBodyField& field, size_t len)
{
    switch (field.kind) {
    case Kind::BYTE:
    case Kind::RESULT:
    case Kind::TEST_TYPE:
    case Kind::YEAR:
        return 1;
    case Kind::LE16:
    case Kind::HIGH_FIRST16:
        return 2;
    case Kind::LE32:
    case Kind::HIGH_FIRST32:
    case Kind::IPV4:
    case Kind::LINE_STATE:
        return 4;
    case Kind::MAC:
    case Kind::MAC_REVERSED:
        return 6;
    case Kind::TEXT:
        // An open text at offset 4 in a body of 10 bytes is 6 wide. The comparison comes before
        // the subtraction because a body shorter than the offset would wrap to a huge size; it
        // gives 0 instead, which callers take as absent.
        return field.width ? field.width : uint16_t(len > field.offset ? len - field.offset : 0);
    case Kind::SECRET:
    case Kind::HOST:
    case Kind::IF_COUNTERS:
        return field.width;
    }
    return 0;
}

// A text bounded by its field: printable characters as they stand, the
// rest as \xNN, quoted.
std::string quoted(const uint8_t* text, size_t width)
{
    std::string out = "\"";
    for (size_t i = 0; i < width && text[i] != 0; ++i) {
        // Quote and backslash are escaped too, so the closing quote and the \x marks stay
        // unambiguous: a quote in the text comes out as \x22. A NUL ends the text early, but a
        // text that fills its field needs none.
        if (text[i] >= 0x20 && text[i] < 0x7f && text[i] != '"' && text[i] != '\\') {
            out += char(text[i]);
        } else {
            char escaped[8];
            snprintf(escaped, sizeof escaped, "\\x%02x", text[i]);
            out += escaped;
        }
    }
    return out + "\"";
}

std::string ipv4_text(const uint8_t* addr)
{
    // Room for the longest dotted address, 15 characters, and its NUL.
    char text[16];
    ip_addr_numb_to_str(text, addr);
    return text;
}

std::string mac_text(const uint8_t* mac, bool reversed)
{
    char text[18];
    // With reversed set, the octet printed first is the one stored last, mac[5]; parse_mac mirrors
    // this when writing.
    auto octet = [&](int i) { return mac[reversed ? 5 - i : i]; };
    snprintf(text, sizeof text, "%02X:%02X:%02X:%02X:%02X:%02X", octet(0), octet(1), octet(2), octet(3), octet(4),
             octet(5));
    return text;
}

// Formats one field from its first byte. Nothing is bounds-checked here: the caller must have made
// sure that width bytes from at lie inside the body, and the table's width must cover what the
// kind reads.
std::string value_text(const tBodyField& field, const uint8_t* at, uint16_t width)
{
    switch (field.kind) {
    case Kind::BYTE: {
        // A value the table does not name, or names with an empty text, is printed as the bare
        // number.
        const char* name = field.values ? str_of_id(field.values, at[0]) : nullptr;
        return std::to_string(at[0]) + (name && *name ? std::string(" ") + name : "");
    }
    case Kind::LE16:
        return std::to_string(get_le16(at));
    case Kind::LE32:
        return std::to_string(get_le32(at));
    case Kind::HIGH_FIRST16:
        return std::to_string(get_be16(at));
    case Kind::HIGH_FIRST32:
        return std::to_string(get_be32(at));
    case Kind::IPV4:
        return ipv4_text(at);
    case Kind::MAC:
        return mac_text(at, false);
    case Kind::MAC_REVERSED:
        return mac_text(at, true);
    case Kind::TEXT:
        return quoted(at, width);
    case Kind::SECRET:
        return "(not shown)";
    case Kind::RESULT: {
        const char* text = str_of_id(a1tTestResultText, at[0]);
        return std::to_string(at[0]) + (text && *text ? std::string(" ") + quoted((const uint8_t*)text, 64) : "");
    }
    case Kind::HOST:
        // The byte just before the field tells its form: 0 is a binary address, anything else a
        // name. So a HOST field can never stand at offset 0, and its width must be at least the 4
        // bytes of an address.
        return at[-1] == 0 ? ipv4_text(at) : quoted(at, width);
    case Kind::TEST_TYPE:
        return std::to_string(at[0]) + (at[0] < TEST_TYPE_COUNT ? std::string(" ") + test_type_names[at[0]] : "");
    case Kind::LINE_STATE: {
        char text[48];
        snprintf(text, sizeof text, "0x%X %s", get_le32(at), ifxa_line_state_name(get_le32(at)));
        return text;
    }
    case Kind::YEAR:
        return std::to_string(2000 + at[0]);
    case Kind::IF_COUNTERS: {
        if (at[0] == 0)
            return "empty";
        std::string text = "interface " + std::to_string(at[0]);
        // After the interface number in byte 0 come 4-byte counters in the order of counter_names,
        // so the third one starts at byte 9. A name added to that array makes this read further,
        // and the field's width must grow with it.
        for (size_t i = 0; i < sizeof counter_names / sizeof counter_names[0]; ++i)
            text += std::string(" ") + counter_names[i] + " " + std::to_string(get_le32(at + 1 + 4 * i));
        return text;
    }
    }
    return "";
}

} // namespace

// Lists the fields of a logged body as "name value" joined by commas, or "" when the type has no
// layout. Entries of hidden are only ever set to true, never cleared, so the caller must pass at
// least len of them, already initialised.
std::string body_fields_text(uint16_t type, const uint8_t* body, size_t len, bool* hidden)
{
    const tBodyLayout* layout = layout_of(type, body, len);
    if (!layout)
        return "";
    std::string text;
    for (const tBodyField& field : layout->fields) {
        uint16_t width = width_of(field, len);
        // A field that the body holds only in part is left out, which is what makes the unchecked
        // reads in value_text valid. The sum is done in size_t so that it cannot wrap at 16 bits.
        if (width == 0 || field.offset + size_t(width) > len)
            continue;
        if (field.kind == Kind::SECRET)
            for (uint16_t i = 0; i < width; ++i)
                hidden[field.offset + i] = true;
        if (!text.empty())
            text += ", ";
        text += std::string(field.name) + " " + value_text(field, body + field.offset, width);
    }
    return text;
}

namespace {

// A field's name in a scenario: its name in the log with blanks as "-".
std::string key_of(const tBodyField& field)
{
    std::string key = field.name;
    for (char& c : key)
        if (c == ' ')
            c = '-';
    return key;
}

// Reads a whole text as a number up to max, leaving *value alone on failure. Base 0 lets the
// prefix choose the base: 0x1F is 31, and 010 is octal, thus 8.
bool parse_number(const std::string& text, unsigned long max, unsigned long* value)
{
    // strtoul would take an empty text as 0 and turn "-1" into a huge number, so both are refused
    // before it is called.
    if (text.empty() || text[0] == '-' || text[0] == '+' || text[0] == ' ')
        return false;
    char* end;
    errno = 0;
    unsigned long v = strtoul(text.c_str(), &end, 0);
    // Anything left after the digits, as in "12ab", fails the text, and so does a number too large
    // for unsigned long, which strtoul reports only through errno.
    if (errno != 0 || *end != '\0' || v > max)
        return false;
    *value = v;
    return true;
}

bool parse_ipv4(const std::string& text, uint8_t* addr)
{
    in_addr a;
    if (inet_pton(AF_INET, text.c_str(), &a) != 1)
        return false;
    const uint8_t* octets = reinterpret_cast<const uint8_t*>(&a.s_addr);
    for (int i = 0; i < 4; ++i)
        addr[i] = octets[3 - i]; // last octet first, as the controller writes it
    return true;
}

bool parse_mac(const std::string& text, bool reversed, uint8_t* mac)
{
    unsigned o[6];
    char tail;
    // The seventh conversion is there to catch trailing text: a clean address converts six items,
    // while one more character makes it seven and is refused. Nothing is written to mac until all
    // six octets are read.
    if (sscanf(text.c_str(), "%2x:%2x:%2x:%2x:%2x:%2x%c", &o[0], &o[1], &o[2], &o[3], &o[4], &o[5], &tail) != 6)
        return false;
    for (int i = 0; i < 6; ++i)
        mac[reversed ? 5 - i : i] = uint8_t(o[i]);
    return true;
}

// Takes a test type by name in any letter case, its value being its index in test_type_names, or
// else by number. Numbers up to 255 pass even when no name belongs to them.
bool parse_test_type(const std::string& text, unsigned long* value)
{
    for (size_t t = 0; t < TEST_TYPE_COUNT; ++t) {
        if (strcasecmp(text.c_str(), test_type_names[t]) == 0) {
            *value = t;
            return true;
        }
    }
    return parse_number(text, UINT8_MAX, value);
}

// The bytes of a text field: the text and, where the field has room, its NUL.
std::string text_bytes(const tBodyField& field, const std::string& text, std::vector<tFieldValue>* values)
{
    if (field.width != 0 && text.size() > field.width)
        return "the text is longer than the field's " + std::to_string(field.width) + " bytes";
    std::vector<uint8_t> bytes(text.begin(), text.end());
    // With a width of 4, "abc" becomes four bytes with its NUL, while "abcd" fills the field and
    // gets none. A field without a width has no upper limit here and is closed by a NUL each time.
    // Bytes beyond the NUL are not part of the value.
    if (field.width == 0 || text.size() < field.width)
        bytes.push_back(0);
    values->push_back({field.offset, bytes});
    return "";
}

// A value by its name: "" when the table names it once, else what is wrong.
std::string named_value(const tIdText* names, const std::string& text, unsigned long* value)
{
    // All matches are gathered rather than the first taken, so that a name shared by several
    // values is refused with its numbers listed.
    std::string ids;
    for (const tIdText* n = names; n->text != nullptr; ++n) {
        if (strcasecmp(n->text, text.c_str()) != 0)
            continue;
        ids += (ids.empty() ? "" : ", ") + std::to_string(n->id);
        *value = n->id;
    }
    if (ids.empty())
        return "not a number from 0 to 255 nor one of its names (ctrlsim --list)";
    // A comma can only come from joining a second id, so it marks an ambiguous name. *value has
    // been written by then, and the caller must not use it.
    if (ids.find(',') != std::string::npos)
        return text + " names several values (" + ids + "): write the number";
    return "";
}

// Looks at the first character only, to choose between number and name; "1x" counts as a number
// here and is then refused by parse_number.
bool looks_like_number(const std::string& text) { return !text.empty() && text[0] >= '0' && text[0] <= '9'; }

// Encodes the numeric kinds. Nothing is added to values unless the text was accepted, and the word
// of the new entry stays empty until field_values fills it in.
std::string number_bytes(const tBodyField& field, const std::string& text, std::vector<tFieldValue>* values)
{
    unsigned long v = 0;
    // A length of 0 is enough because the width of each numeric kind is fixed.
    std::vector<uint8_t> bytes(width_of(field, 0));
    switch (field.kind) {
    case Kind::BYTE:
    case Kind::RESULT:
        // Names are tried only if the field has a table of them and the text does not start with a
        // digit; otherwise the text has to be a number.
        if (field.values != nullptr && !looks_like_number(text)) {
            std::string bad = named_value(field.values, text, &v);
            if (!bad.empty())
                return bad;
        } else if (!parse_number(text, UINT8_MAX, &v)) {
            return "not a number from 0 to 255";
        }
        bytes[0] = uint8_t(v);
        break;
    case Kind::TEST_TYPE:
        if (!parse_test_type(text, &v))
            return looks_like_number(text) ? "not a test type (a number from 0 to 255)"
                                           : "unknown test type " + text + " (ctrlsim --list shows the test types)";
        bytes[0] = uint8_t(v);
        break;
    case Kind::YEAR:
        // The byte holds the years since 2000, so 2024 is stored as 24 and 2255 is the last year
        // that fits. The lower bound keeps the subtraction below from wrapping.
        if (!parse_number(text, 2255, &v) || v < 2000)
            return "not a year from 2000 to 2255";
        bytes[0] = uint8_t(v - 2000);
        break;
    case Kind::LE16:
    case Kind::HIGH_FIRST16:
        if (!parse_number(text, UINT16_MAX, &v))
            return "not a number from 0 to 65535";
        // The same number differs only in byte order: 258 is stored as 02 01 for LE16 and as 01 02
        // for HIGH_FIRST16.
        if (field.kind == Kind::LE16)
            put_le16(bytes.data(), uint16_t(v));
        else
            put_be16(bytes.data(), uint16_t(v));
        break;
    case Kind::LE32:
    case Kind::HIGH_FIRST32:
    case Kind::LINE_STATE:
        if (!parse_number(text, UINT32_MAX, &v))
            return "not a number from 0 to 4294967295";
        if (field.kind == Kind::HIGH_FIRST32)
            put_be32(bytes.data(), uint32_t(v));
        else
            put_le32(bytes.data(), uint32_t(v));
        break;
    default:
        return "not a number field";
    }
    values->push_back({field.offset, bytes});
    return "";
}

// One field's value as the bytes at their offsets (a host also sets its
// host form byte); "" or what is wrong with it.
std::string field_bytes(const tBodyField& field, const std::string& text, std::vector<tFieldValue>* values)
{
    switch (field.kind) {
    case Kind::IPV4: {
        std::vector<uint8_t> addr(4);
        if (!parse_ipv4(text, addr.data()))
            return "not an IPv4 address";
        values->push_back({field.offset, addr});
        return "";
    }
    case Kind::MAC:
    case Kind::MAC_REVERSED: {
        std::vector<uint8_t> mac(6);
        if (!parse_mac(text, field.kind == Kind::MAC_REVERSED, mac.data()))
            return "not a MAC address (00:11:22:33:44:55)";
        values->push_back({field.offset, mac});
        return "";
    }
    case Kind::TEXT:
    case Kind::SECRET:
        return text_bytes(field, text, values);
    case Kind::HOST: {
        std::vector<uint8_t> addr(4);
        if (parse_ipv4(text, addr.data())) {
            values->push_back({uint16_t(field.offset - 1), {0}});
            values->push_back({field.offset, addr});
            return "";
        }
        values->push_back({uint16_t(field.offset - 1), {1}});
        return text_bytes(field, text, values);
    }
    case Kind::IF_COUNTERS:
        return "a counter record is not written by field; write the body in hex";
    default:
        return number_bytes(field, text, values);
    }
}

// Finds a field by its scenario name in any letter case. The first match wins, so two fields of
// one layout must not share a name.
const tBodyField* field_named(const tBodyLayout& layout, const std::string& key)
{
    for (const tBodyField& field : layout.fields)
        if (strcasecmp(key_of(field).c_str(), key.c_str()) == 0)
            return &field;
    return nullptr;
}

// The layout that the words ask for: a type whose layouts depend on the
// body's first byte (a test start's test type, an xDSL report's sub-id)
// takes that field's value from the words.
const tBodyLayout* layout_for_words(uint16_t type, const std::vector<std::string>& words, std::string* fault)
{
    // The first layout of the type decides how the rest is handled: if it holds for any value, no
    // selector is looked for. A type with selector layouts must therefore list a specific one
    // first.
    const tBodyLayout* first = nullptr;
    for (const tBodyLayout& layout : a1tBodyLayout) {
        if (layout.type == type) {
            first = &layout;
            break;
        }
    }
    if (first == nullptr) {
        *fault = "message " + std::to_string(type) + " has no fields by name; write its body in hex";
        return nullptr;
    }
    if (first->test_type == ANY_TEST_TYPE)
        return first;
    // The selector has to be the first field in the table's entry, since its name and kind are
    // taken from there.
    const tBodyField& selector = first->fields[0];
    // Stays like this when no word sets the selector; the search below then finds only the layout
    // for any value, if there is one. If the selector is given twice, the last word counts.
    int selected = ANY_TEST_TYPE;
    for (const std::string& word : words) {
        size_t equals = word.find('=');
        if (strcasecmp(word.substr(0, equals).c_str(), key_of(selector).c_str()) != 0)
            continue;
        unsigned long v;
        std::string value = word.substr(equals + 1);
        if (!parse_test_type(value, &v)) {
            *fault = key_of(selector) + ": " +
                     (selector.kind == Kind::TEST_TYPE && !looks_like_number(value)
                          ? "unknown test type " + value + " (ctrlsim --list shows the test types)"
                          : std::string("not a number from 0 to 255"));
            return nullptr;
        }
        selected = int(v);
    }
    // Table order matters: the first layout that fits is returned, so the one for any value must
    // come after the specific ones or it would hide them.
    for (const tBodyLayout& layout : a1tBodyLayout)
        if (layout.type == type && (layout.test_type == selected || layout.test_type == ANY_TEST_TYPE))
            return &layout;
    // Reached when the selected value has no layout and the type has none for any value; the first
    // layout then names the fields.
    return first;
}

// The kind as the reference shows it to someone writing a scenario.
const char* kind_text(Kind kind)
{
    switch (kind) {
    case Kind::BYTE:
        return "byte";
    case Kind::LE16:
        return "u16";
    case Kind::LE32:
        return "u32";
    case Kind::HIGH_FIRST16:
        return "u16, high byte first";
    case Kind::HIGH_FIRST32:
        return "u32, high byte first";
    case Kind::IPV4:
    case Kind::MAC:
    case Kind::MAC_REVERSED:
        return kind == Kind::IPV4 ? "IPv4 address" : "MAC address";
    case Kind::TEXT:
        return "text";
    case Kind::SECRET:
        return "text, not shown in the log";
    case Kind::RESULT:
        return "byte, a result code";
    case Kind::HOST:
        return "IPv4 address or host name (sets host-form)";
    case Kind::IF_COUNTERS:
        return "counter record";
    case Kind::TEST_TYPE:
        return "byte, a test type or its name";
    case Kind::LINE_STATE:
        return "u32, a line state";
    case Kind::YEAR:
        return "byte, the year after 2000 (written as the year)";
    }
    return "";
}

} // namespace

// Turns the words into values and the length of the body that holds them. On a fault it returns
// the text at once: *body_len is then not set, and values may hold the entries of earlier words,
// so neither is to be used.
std::string field_values(uint16_t type, const std::vector<std::string>& words, std::vector<tFieldValue>* values,
                         size_t* body_len)
{
    std::string fault;
    const tBodyLayout* layout = layout_for_words(type, words, &fault);
    if (layout == nullptr)
        return fault;
    // The length starts from the larger of the layout's size and the length the type needs, and
    // only grows from there. The loop extends it to the end of each field, leaving out open texts,
    // whose end depends on their value.
    size_t len = std::max(size_t(layout->size), body_length_needed(type));
    for (const tBodyField& field : layout->fields)
        if (field.kind != Kind::TEXT || field.width != 0)
            len = std::max(len, size_t(field.offset) + width_of(field, 0));
    values->clear();
    for (const std::string& word : words) {
        size_t equals = word.find('=');
        if (equals == std::string::npos || equals == 0)
            return "\"" + word + "\" is not NAME=VALUE";
        std::string key = word.substr(0, equals);
        const tBodyField* field = field_named(*layout, key);
        if (field == nullptr)
            return "message " + std::to_string(type) + " has no field " + key + " (ctrlsim --list)";
        // One word can add several values, as a host does, so all entries from this index on are
        // tagged with it. differing_fields_text relies on the tags to group them again.
        size_t first = values->size();
        std::string bad = field_bytes(*field, word.substr(equals + 1), values);
        if (!bad.empty())
            return key + ": " + bad;
        for (size_t v = first; v < values->size(); ++v)
            (*values)[v].word = word;
    }
    // This is where an open text counts: "abc" at offset 4 takes four bytes with its NUL, so the
    // body needs at least 8.
    for (const tFieldValue& value : *values)
        len = std::max(len, value.offset + value.bytes.size());
    *body_len = len;
    return "";
}

// Whether the body has exactly the value's bytes at its offset. The length is tested first, so a
// body too short for the value is a mismatch and is not read past its end.
bool body_holds(const uint8_t* body, size_t len, const tFieldValue& value)
{
    return value.offset + value.bytes.size() <= len &&
           memcmp(body + value.offset, value.bytes.data(), value.bytes.size()) == 0;
}

// Describes each word whose bytes the body does not hold as "key wanted X, came Y", joined by
// semicolons; "" means that everything held.
std::string differing_fields_text(uint16_t type, const uint8_t* body, size_t len,
                                  const std::vector<tFieldValue>& values)
{
    // The fields are read as the expect's words name them, also where the
    // body's first byte picks another layout (another sub-id).
    std::vector<std::string> words;
    // Rebuilds the words from the tags. Entries of one word are neighbours, so comparing with the
    // last word is enough to list a host's two values once.
    for (const tFieldValue& value : values)
        if (words.empty() || words.back() != value.word)
            words.push_back(value.word);
    std::string fault;
    const tBodyLayout* layout = layout_for_words(type, words, &fault);
    std::string text;
    size_t v = 0;
    while (v < values.size()) {
        // The values of one word stand together; the word differs when one
        // of them does.
        const std::string& word = values[v].word;
        bool held = true;
        // body_holds stands before held so that it is called for each value, and the loop runs on
        // after a mismatch: v must end up past the whole word, or its remaining values would be
        // reported as another one.
        for (; v < values.size() && values[v].word == word; ++v)
            held = body_holds(body, len, values[v]) && held;
        if (held)
            continue;
        size_t equals = word.find('=');
        std::string key = word.substr(0, equals);
        const tBodyField* field = layout ? field_named(*layout, key) : nullptr;
        uint16_t width = field ? width_of(*field, len) : 0;
        // Kept when the field is unknown or the body ends before it does, so the report gives the
        // body's length instead of reading beyond it.
        std::string came = "nothing (a body of " + std::to_string(len) + " bytes)";
        if (width != 0 && field->offset + size_t(width) <= len)
            came = value_text(*field, body + field->offset, width);
        // The wanted text of a secret is withheld here, and value_text withholds the one that
        // came, so the report shows neither.
        bool secret = field != nullptr && field->kind == Kind::SECRET;
        text += (text.empty() ? "" : "; ") + key + " wanted " + (secret ? "(not shown)" : word.substr(equals + 1)) +
                ", came " + came;
    }
    return text;
}

// Reads a message type from a number or a name. A word that starts with a digit is never looked up
// as a name, and *type is left alone on failure.
bool message_type_of(const std::string& word, uint16_t* type)
{
    if (!word.empty() && word[0] >= '0' && word[0] <= '9') {
        unsigned long v;
        if (!parse_number(word, UINT16_MAX, &v))
            return false;
        *type = uint16_t(v);
        return true;
    }
    // The counter is wider than 16 bits on purpose: a uint16_t would wrap from 65535 to 0 and the
    // loop would not end for an unknown name.
    for (unsigned t = 0; t <= UINT16_MAX; ++t) {
        const char* name = msg_type_name(uint16_t(t));
        if (name != nullptr && strcasecmp(name, word.c_str()) == 0) {
            *type = uint16_t(t);
            return true;
        }
    }
    return false;
}

namespace {

// Lists a value table as "id text" pairs. An entry with an empty text is skipped, while a null
// text ends the table.
std::string values_text(const tIdText* names)
{
    std::string text;
    for (const tIdText* n = names; n->text != nullptr; ++n) {
        if (*n->text == '\0')
            continue;
        text += (text.empty() ? "" : ", ") + std::to_string(n->id) + " " + n->text;
    }
    return text;
}

// Describes one message type: its name, the body length it needs, then each of its layouts with
// the fields' offsets, scenario names and kinds.
std::string message_reference(unsigned type)
{
    std::string text;
    // snprintf cuts a longer line to this size. The lists of values can be much longer, so they
    // are appended to text directly.
    char line[160];
    const char* name = msg_type_name(uint16_t(type));
    snprintf(line, sizeof line, "%u %s\n", type, name ? name : "(no name)");
    text += line;
    size_t needed = body_length_needed(uint16_t(type));
    if (needed != 0) {
        snprintf(line, sizeof line, "  body of %zu bytes (a hex body of another length is refused)\n", needed);
        text += line;
    }
    for (const tBodyLayout& layout : a1tBodyLayout) {
        if (layout.type != type)
            continue;
        if (layout.test_type != ANY_TEST_TYPE) {
            const tBodyField& selector = layout.fields[0];
            // The count is checked before test_type_names is indexed, since a layout may be for a
            // sub-id or a test type without a name; then the number stands alone.
            bool named = selector.kind == Kind::TEST_TYPE && size_t(layout.test_type) < TEST_TYPE_COUNT;
            snprintf(line, sizeof line, "  with %s=%d%s%s\n", key_of(selector).c_str(), layout.test_type,
                     named ? " " : "", named ? test_type_names[layout.test_type] : "");
            text += line;
        } else if (&layout != layout_of(uint16_t(type), nullptr, 0)) {
            // The condition compares addresses, so it needs layout_of to return a pointer to the
            // table's own entry. The layout it gives for an empty body gets no such line.
            text += "  with any other value\n";
        }
        for (const tBodyField& field : layout.fields) {
            std::string kind = kind_text(field.kind);
            if (field.width != 0)
                kind += ", " + std::to_string(field.width) + " bytes";
            snprintf(line, sizeof line, "    %-4u %-32s %s\n", field.offset, key_of(field).c_str(), kind.c_str());
            text += line;
            if (field.values != nullptr)
                text += "         values: " + values_text(field.values) + "\n";
        }
    }
    return text;
}

// Lists the test types, the result and cause codes that have a text, and the line mode causes.
std::string codes_reference()
{
    std::string text = "test types (the test-type field, by number or name):\n";
    char line[160];
    for (size_t t = 0; t < TEST_TYPE_COUNT; ++t) {
        snprintf(line, sizeof line, "  %zu %s\n", t, test_type_names[t]);
        text += line;
    }
    text += "result and cause codes (the result of 11, the cause of 8), with their texts:\n";
    for (const tIdText* code = a1tTestResultText; code->text != nullptr; ++code) {
        if (*code->text == '\0')
            continue;
        snprintf(line, sizeof line, "  %u %s\n", code->id, code->text);
        text += line;
    }
    text += "  0 is success; a code without a text is shown as its number\n";
    return text + line_mode_causes_reference();
}

} // namespace

// Walks all 65536 type numbers but describes only those with a name; the codes follow once at the
// end.
std::string body_layouts_reference()
{
    std::string text;
    for (unsigned type = 0; type <= UINT16_MAX; ++type)
        if (msg_type_name(uint16_t(type)) != nullptr)
            text += message_reference(type);
    return text + codes_reference();
}

// The reference of a single type, which also works for a type without a name. The return inside
// the loops stops at the first field that holds a code, so the code lists are added only once.
std::string message_layout_reference(uint16_t type)
{
    // The codes follow where a field of the type holds one.
    for (const tBodyLayout& layout : a1tBodyLayout)
        if (layout.type == type)
            for (const tBodyField& field : layout.fields)
                if (field.kind == Kind::TEST_TYPE || field.kind == Kind::RESULT)
                    return message_reference(type) + codes_reference();
    return message_reference(type);
}
