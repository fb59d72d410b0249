/*
 * Decides whether a setting's text fits a tStandinValues description, and puts that same
 * description into words. takes_value() splits a list with items_of() and asks item_taken() about
 * each item; values_text() goes through list_text() and item_text() instead. The two switches over
 * tValueItem have to agree, so a new kind needs a case in both. Nothing is kept between calls.
 */
#include "standin_values.h"

#include "decimal_text.h"

#include <arpa/inet.h>
#include <sstream>
#include <vector>

namespace {

std::vector<std::string> words_of(const std::string& text)
{
    std::istringstream in(text);
    std::vector<std::string> words;
    std::string word;
    while (in >> word)
        words.push_back(word);
    return words;
}

// A list's items; blanks separate as runs of blanks do in the shell
// scripts that take such a list ($router, $dns).
std::vector<std::string> items_of(const std::string& value, char separator)
{
    if (separator == ' ')
        return words_of(value);
    std::vector<std::string> items;
    std::istringstream in(value);
    std::string item;
    while (std::getline(in, item, separator))
        items.push_back(item);
    // getline() yields no empty item after a final separator, so it is added here: "1,2," makes
    // three items, the last one empty, and a list of exactly two refuses it.
    if (!value.empty() && value.back() == separator)
        items.push_back("");
    return items;
}

// The words are split at blanks, so an empty item, or one with a blank in it, matches none of
// them.
bool is_one_of(const char* words, const std::string& item)
{
    for (const std::string& word : words_of(words))
        if (word == item)
            return true;
    return false;
}

bool is_address(const std::string& text)
{
    in_addr ignored;
    return inet_pton(AF_INET, text.c_str(), &ignored) == 1;
}

bool item_taken(const tStandinValues& v, const std::string& item)
{
    long ignored;
    switch (v.item) {
    case tValueItem::TEXT:
        return true;
    case tValueItem::WORD:
        return is_one_of(v.words, item);
    case tValueItem::LETTERS:
        for (char c : item)
            if (!is_one_of(v.words, std::string(1, c)))
                return false;
        return !item.empty();
    case tValueItem::NUMBER:
        return is_one_of(v.words, item) || parse_decimal(item, v.min, v.max, &ignored);
    case tValueItem::ADDRESS:
        return is_one_of(v.words, item) || is_address(item);
    case tValueItem::ADDRESS_PORT: {
        size_t colon = item.rfind(':');
        return colon != std::string::npos && is_address(item.substr(0, colon)) &&
               parse_decimal(item.substr(colon + 1), 0, 65535, &ignored);
    }
    }
    return false;
}

// "a, b or c"
std::string choice_text(const std::vector<std::string>& words)
{
    std::string text;
    for (size_t i = 0; i < words.size(); ++i)
        text += (i == 0 ? "" : i + 1 == words.size() ? " or " : ", ") + words[i];
    return text;
}

std::string item_text(const tStandinValues& v)
{
    // Used by the number and address kinds, where the words are alternatives to the value itself;
    // with no words it adds nothing.
    std::string others = *v.words ? " or " + choice_text(words_of(v.words)) : "";
    switch (v.item) {
    case tValueItem::TEXT:
        return "any text";
    case tValueItem::WORD:
        return choice_text(words_of(v.words));
    case tValueItem::LETTERS:
        return "letters, each " + choice_text(words_of(v.words));
    case tValueItem::NUMBER:
        return "a whole number from " + std::to_string(v.min) + " to " + std::to_string(v.max) + others;
    case tValueItem::ADDRESS:
        return "an IPv4 address" + others;
    case tValueItem::ADDRESS_PORT:
        return "an IPv4 address and a port, ADDRESS:PORT";
    }
    return "";
}

std::string list_text(const tStandinValues& v)
{
    std::string separated = v.separator == ' '   ? "blank-separated"
                            : v.separator == ',' ? "comma-separated"
                                                 : std::string("\"") + v.separator + "\"-separated";
    std::string list = v.count > 0 ? std::to_string(v.count) + " " + separated + " items" : "a " + separated + " list";
    return list + ", each " + item_text(v);
}

} // namespace

bool takes_value(const tStandinValues& values, const std::string& value)
{
    // An empty value is settled here for lists too, so neither the count nor the separator has a
    // say in it.
    if (value.empty())
        return values.may_be_empty || values.item == tValueItem::TEXT;
    if (values.separator == 0)
        return item_taken(values, value);
    std::vector<std::string> items = items_of(value, values.separator);
    // A blank-separated value made of blanks alone has no items; it is refused even where a count
    // of 0 leaves the length open.
    if (items.empty() || (values.count > 0 && items.size() != size_t(values.count)))
        return false;
    for (const std::string& item : items)
        if (!item_taken(values, item))
            return false;
    return true;
}

std::string values_text(const tStandinValues& values)
{
    return values.separator == 0 ? item_text(values) : list_text(values);
}
