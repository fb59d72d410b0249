/*
 * Decodes digit pairs, high digit first; an odd length appends nothing, but bytes ahead of a bad
 * digit stay appended.
 */
#include "hex_text.h"

#include "helpers.h"

bool append_hex_bytes(const std::string& hex, std::vector<uint8_t>* bytes)
{
    if (hex.size() % 2 != 0)
        return false;
    for (size_t i = 0; i < hex.size(); i += 2) {
        int high = hex_digit(hex[i]);
        int low = hex_digit(hex[i + 1]);
        if (high < 0 || low < 0)
            return false;
        bytes->push_back(uint8_t(high << 4 | low));
    }
    return true;
}
