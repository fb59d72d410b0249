// msginject's handling of its arguments: the words of its command line (the
// input split at zero bytes, as the kernel hands them over) built into
// message 41 and sent to the task that the first word's prefix names, then
// read back from that queue and decoded as its receiver does. Each word
// arrives cut to 24 characters, the words after the tenth left out.
#include "fuzz_kit.h"

#include "msg_types.h"
#include "processes.h"
#include "text_command.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

struct Queues {
    const kit::BoardRoot& root = fuzz::board_root();
    kit::SlotQueues queues{TIMER_TASK, COMMON_CTRL, LINE_MODE_CTRL, TEST_CTRL, XDSL_CTRL};
    Queues() { init_messages_np(); }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Queues queues;
    // argv[1] onwards; msginject itself stops when there is none.
    std::vector<std::string> words = fuzz::command_words(data, size);
    if (words.empty())
        return 0;
    std::vector<const char*> argv;
    for (const std::string& word : words)
        argv.push_back(word.c_str());

    uint32_t dest = text_command_dest(argv[0]);
    tMsg* msg = create_text_command(int(argv.size()), argv.data());
    snd_msg_np(dest, &msg, 1);

    std::optional<kit::RawMsg> got = queues.queues.at(dest).read(0);
    if (!got || got->type != MSG_TEXT_COMMAND || got->body.size() != TEXT_CMD_BODY_LEN)
        abort();
    tMsg* received = create_msg(got->type, uint16_t(got->body.size()));
    memcpy(msg_body(received), got->body.data(), got->body.size());
    size_t count = words.size() < size_t(TEXT_CMD_MAX_WORDS) ? words.size() : size_t(TEXT_CMD_MAX_WORDS);
    for (size_t k = 1; k <= count; ++k) {
        char buf[TEXT_CMD_WORD_SLOT];
        const char* word = text_command_word(received, int(k), buf);
        if (word == nullptr || words[k - 1].substr(0, TEXT_CMD_WORD_MAX) != word)
            abort();
    }
    release_msg(&received);
    return 0;
}
