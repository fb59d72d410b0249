/*
 * Turns the end of a process into the end of one input, and gives targets helpers for flags,
 * queues and command words. The first run_input installs the end hook and the allocator hooks; a
 * hooked end then throws through the running work back to run_input. Meanwhile the allocator hooks
 * keep the table of live blocks in file-wide state, so runs must not nest.
 */
#include "fuzz_kit.h"

#include "messages.h"
#include "processes.h"

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sanitizer/allocator_interface.h>
#include <sanitizer/lsan_interface.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace fuzz {

namespace {

struct ProcessEnded {};

pid_t target_pid = 0;

// A child that a task forked (a poll process) ends for good: only the
// target's own process goes on with the next input.
[[noreturn]] void end_input(int status)
{
    if (getpid() != target_pid)
        _exit(status);
    throw ProcessEnded{};
}

// The blocks that the running input allocated and has not freed, recorded by
// the allocator's hooks (which must not allocate themselves).
constexpr size_t LIVE_MAX = 1 << 14;
const volatile void* live[LIVE_MAX];
size_t live_count = 0;
bool recording = false;

void on_malloc(const volatile void* ptr, size_t)
{
    // Once the table is full, further blocks go unrecorded, and an ended run's leak exemption
    // misses them.
    if (recording && live_count < LIVE_MAX)
        live[live_count++] = ptr;
}

void on_free(const volatile void* ptr)
{
    if (!recording)
        return;
    for (size_t i = live_count; i-- > 0;)
        if (live[i] == ptr) {
            // The last entry fills the gap: freeing a in [a, b, c] leaves [c, b]. A block from
            // before the run is simply not found.
            live[i] = live[--live_count];
            return;
        }
}

} // namespace

const kit::BoardRoot& board_root()
{
    static const kit::BoardRoot root;
    return root;
}

bool run_input(const std::function<void()>& work)
{
    if (end_process_hook == nullptr) {
        target_pid = getpid();
        end_process_hook = end_input;
        __sanitizer_install_malloc_and_free_hooks(on_malloc, on_free);
    }
    live_count = 0;
    recording = true;
    bool ended = false;
    try {
        work();
    } catch (const ProcessEnded&) {
        ended = true;
    }
    recording = false;
    // A run that returned normally gets no exemption, so its leaks stay reportable.
    if (ended)
        for (size_t i = 0; i < live_count; ++i)
            __lsan_ignore_object(const_cast<const void*>(live[i]));
    return ended;
}

std::string max_len(size_t len) { return "-max_len=" + std::to_string(len); }

int default_flags(int* argc, char*** argv, std::initializer_list<std::string> flags)
{
    static std::vector<std::string> added;
    static std::vector<char*> args;
    args.assign(*argv, *argv + *argc);
    for (const std::string& flag : flags) {
        // The length includes the '=', so "-max_len=2073" compares nine characters and a given
        // "-max_len=64" wins.
        size_t name_len = flag.find('=') + 1;
        bool given = false;
        for (int i = 1; i < *argc; ++i)
            given = given || strncmp((*argv)[i], flag.c_str(), name_len) == 0;
        if (!given)
            added.emplace_back(flag);
    }
    // Pointers are taken only after the last addition, as growth of the vector can move the
    // strings. Both vectors are static because argv points into them after the return.
    for (std::string& flag : added)
        args.push_back(flag.data());
    *argc = int(args.size());
    args.push_back(nullptr);
    *argv = args.data();
    return 0;
}

int become_slot(uint32_t slot)
{
    init_messages_np();
    OwnProcessId = slot;
    create_rcv_msg_queue_np(slot);
    int reader = open(msg_queue_path(slot).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (reader < 0)
        abort();
    return reader;
}

void discard(int fd)
{
    uint8_t scratch[MAX_MSG_SIZE];
    while (read(fd, scratch, sizeof scratch) > 0) {
    }
}

void discard_own_queue(int reader)
{
    discard(reader);
    forget_read_ahead_msgs();
}

size_t drain(kit::SlotQueue& queue)
{
    size_t n = 0;
    while (queue.read(0))
        ++n;
    return n;
}

std::vector<std::string> command_words(const uint8_t* data, size_t size)
{
    std::vector<std::string> words;
    const char* text = reinterpret_cast<const char*>(data);
    for (size_t at = 0; at < size;) {
        size_t len = strnlen(text + at, size - at);
        words.emplace_back(text + at, len);
        // Steps over the zero byte too: "a\0\0b" gives "a", "" and "b", while a final zero adds no
        // empty word.
        at += len + 1;
    }
    return words;
}

} // namespace fuzz
