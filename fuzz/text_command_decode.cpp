// Message 41 as its receivers decode it: any body (up to what a receiver
// stores) through text_command_word for every word number around the word
// count, each word then read as test_ctrl reads it (its number, its command
// name) and routed by its prefix. A word is at most 24 characters and ends
// inside its slot; a word number the message does not hold gives none.
#include "fuzz_kit.h"

#include "msg_types.h"
#include "text_command.h"

#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    return fuzz::default_flags(argc, argv, {fuzz::max_len(MAX_RCV_BODY_LEN)});
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > MAX_RCV_BODY_LEN)
        return 0;
    tMsg* msg = create_msg(MSG_TEXT_COMMAND, uint16_t(size));
    if (size > 0)
        memcpy(msg_body(msg), data, size);
    int held = size >= TEXT_CMD_BODY_LEN ? data[0] : 0;
    for (int k = -1; k <= TEXT_CMD_MAX_WORDS + 1; ++k) {
        char buf[TEXT_CMD_WORD_SLOT];
        const char* word = text_command_word(msg, k, buf);
        bool expected = k >= 1 && k <= held && k <= TEXT_CMD_MAX_WORDS;
        if ((word != nullptr) != expected || (word != nullptr && strlen(word) > size_t(TEXT_CMD_WORD_MAX)))
            abort();
        if (word != nullptr) {
            (void)strtol(word, nullptr, 10);
            (void)text_command_dest(word);
        }
    }
    release_msg(&msg);
    return 0;
}
