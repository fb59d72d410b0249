// korva_ethmon's command line: the words after the program's name (the
// input split at zero bytes, as the kernel hands them over) through its
// option parser, each run from a fresh parser and fresh settings. What is
// sound: a taken line leaves an address text that reads as IPv4 when it
// leaves one at all, and an interface name within its field.
#include "fuzz_kit.h"

#include "ethmon.h"

#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <getopt.h>
#include <string>
#include <vector>

// The program's record, which its state machine holds in the program.
tEthmonProgram ethmon;

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    // The parser's lines and its usage text would flood the run's output.
    if (freopen("/dev/null", "w", stdout) == nullptr)
        abort();
    return fuzz::default_flags(argc, argv, {fuzz::max_len(512)});
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<std::string> words = fuzz::command_words(data, size);
    words.insert(words.begin(), "korva_ethmon");
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);

    ethmon.params = tEthmonParams{};
    memset(ethmon.acIfName, 0, sizeof ethmon.acIfName);
    memset(ethmon.acAddrText, 0, sizeof ethmon.acAddrText);
    optind = 0; // the whole of getopt's state starts afresh
    if (ethmon_cmdline_eval_parameters(int(words.size()), argv.data()) != 0)
        return 0;
    in_addr addr;
    if (memchr(ethmon.acAddrText, 0, sizeof ethmon.acAddrText) == nullptr ||
        memchr(ethmon.acIfName, 0, sizeof ethmon.acIfName) == nullptr ||
        (ethmon.acAddrText[0] != 0 && inet_pton(AF_INET, ethmon.acAddrText, &addr) != 1))
        abort();
    return 0;
}
