/*
 * Packs command words into a fixed-size message body, reads them back by number and picks the
 * destination slot from a word's first three characters.
 */
#include "text_command.h"

#include "msg_types.h"
#include "processes.h"

#include <cstring>

tMsg* create_text_command(int nwords, const char* const* words)
{
    int count = nwords < TEXT_CMD_MAX_WORDS ? nwords : TEXT_CMD_MAX_WORDS;
    tMsg* msg = create_msg(MSG_TEXT_COMMAND, TEXT_CMD_BODY_LEN);
    uint8_t* body = msg_body(msg);
    body[0] = uint8_t(count);
    // A word of 24 characters or more fills its part without a terminator, which is why
    // text_command_word sets one itself.
    for (int k = 0; k < count; ++k)
        strncpy(reinterpret_cast<char*>(body + 1 + k * TEXT_CMD_WORD_SLOT), words[k], TEXT_CMD_WORD_MAX);
    return msg;
}

uint32_t text_command_dest(const char* word)
{
    static const struct {
        const char* prefix;
        uint32_t slot;
    } routes[] = {
        {"TC-", TEST_CTRL},
        {"LC-", LINE_MODE_CTRL},
        {"CC-", COMMON_CTRL},
        {"XC-", XDSL_CTRL},
    };
    for (const auto& route : routes)
        if (strncmp(word, route.prefix, 3) == 0)
            return route.slot;
    return TIMER_TASK;
}

const char* text_command_word(const tMsg* msg, int k, char (&buf)[TEXT_CMD_WORD_SLOT])
{
    // The count byte comes from the message, so a count of 200 must not let k = 11 read past the
    // tenth word.
    if (msg_body_len(msg) < TEXT_CMD_BODY_LEN || k < 1 || k > msg_body(msg)[0] || k > TEXT_CMD_MAX_WORDS)
        return nullptr;
    memcpy(buf, msg_body(msg) + 1 + (k - 1) * TEXT_CMD_WORD_SLOT, TEXT_CMD_WORD_SLOT);
    buf[TEXT_CMD_WORD_MAX] = '\0';
    return buf;
}
