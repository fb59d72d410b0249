// The values that a stand-in's setting takes (a column of the table in
// standin_table.cpp): ctrlsim refuses a scenario whose setting names
// another, so that a slip ("FAIL=autth") does not quietly leave the
// stand-in at its default.
#pragma once

#include <string>

enum class tValueItem {
    TEXT,         // anything
    WORD,         // one of words
    LETTERS,      // one or more letters, each one of words
    NUMBER,       // a whole number from min to max, or one of words
    ADDRESS,      // an IPv4 address, or one of words
    ADDRESS_PORT, // ADDRESS:PORT
};

struct tStandinValues {
    tValueItem item = tValueItem::TEXT;
    const char* words = ""; // blank-separated
    long min = 0, max = 0;  // NUMBER
    char separator = 0;     // a list of items so separated (' ': blanks); 0: one item
    int count = 0;          // a list's items: exactly this many; 0: one or more
    bool may_be_empty = false;
};

constexpr tStandinValues any_text() { return {}; }
constexpr tStandinValues one_of(const char* words) { return {tValueItem::WORD, words}; }
constexpr tStandinValues letters_of(const char* letters) { return {tValueItem::LETTERS, letters}; }
constexpr tStandinValues number(long min, long max, const char* words = "")
{
    return {tValueItem::NUMBER, words, min, max};
}
constexpr long MAX_SETTING_MS = 3600L * 1000;
constexpr tStandinValues milliseconds() { return number(0, MAX_SETTING_MS); }
constexpr tStandinValues address(const char* words = "") { return {tValueItem::ADDRESS, words}; }
constexpr tStandinValues address_and_port() { return {tValueItem::ADDRESS_PORT}; }
constexpr tStandinValues list_of(tStandinValues item, char separator, int count = 0)
{
    item.separator = separator;
    item.count = count;
    return item;
}
constexpr tStandinValues or_empty(tStandinValues values)
{
    values.may_be_empty = true;
    return values;
}

// Whether the value is one that the setting takes; empty only where the
// values say so.
bool takes_value(const tStandinValues& values, const std::string& value);

// The values in words, the empty one left out: "auth, pads, end or drop",
// "a whole number from 0 to 255", "a comma-separated list, each ...".
std::string values_text(const tStandinValues& values);
