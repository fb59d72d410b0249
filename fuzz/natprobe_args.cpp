// natprobe's command line: the words after the program's name (the input
// split at zero bytes, as the kernel hands them over) through its parser,
// each run with getopt's state afresh. What is sound: a refused line ends
// with the usage status or the status of an id that is no number; a taken
// one leaves the hostname, and the username when it has one, pointing into
// the words of the line (an option's value may follow it in its own word,
// as "-uNAME"), and each change flag 0 or 1.
#include "fuzz_kit.h"
#include "natprobe_args.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

bool in_line(const std::vector<std::string>& words, const char* text)
{
    for (const std::string& word : words)
        if (text >= word.data() && text <= word.data() + word.size())
            return true;
    return false;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    return fuzz::default_flags(argc, argv, {fuzz::max_len(512)});
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<std::string> words = fuzz::command_words(data, size);
    words.insert(words.begin(), "natprobe");
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);

    optind = 0; // the whole of getopt's state starts afresh
    tProbeArgs args;
    int status = natprobe_parse_args(int(words.size()), argv.data(), &args);
    if (status == NATPROBE_USAGE || status == NATPROBE_NO_ANSWER)
        return 0;
    if (status != NATPROBE_OK || !in_line(words, args.hostname) ||
        (args.username != nullptr && !in_line(words, args.username)) || args.change_ip > 1 || args.change_port > 1)
        abort();
    return 0;
}
