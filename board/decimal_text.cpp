/*
 * Parses a whole word with strtol, first refusing the leading blanks and plus sign that strtol
 * itself would let through.
 */
#include "decimal_text.h"

#include <cerrno>
#include <cstdlib>

bool parse_decimal(const std::string& word, long min, long max, long* value)
{
    if (word.empty() || (word[0] != '-' && (word[0] < '0' || word[0] > '9')))
        return false;
    char* end;
    // strtol reports overflow through errno but never clears it, so an old error would refuse a
    // good word.
    errno = 0;
    long v = strtol(word.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || v < min || v > max)
        return false;
    *value = v;
    return true;
}
