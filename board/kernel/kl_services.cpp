// The kernel's small services for the modules: virtual clock, memory and
// user copies, register access, the log, the loader, character devices and
// /proc read entries. All of it runs with the CPU held.
#include "kernel_host.h"
#include "kl_bug.h"
#include "kl_cpu.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <utility>
#include <vector>

namespace {

constexpr uint64_t CLOCK_START_US = 1245369600ull * 1000000; // an arbitrary boot time
constexpr unsigned FIRST_DYNAMIC_MAJOR = 254;
constexpr int PROC_PAGE = 4096;

// Virtual time: it moves by kl_clock_set, kl_clock_advance and udelay, not by itself, so tests get
// the same times on each run.
uint64_t clock_us = CLOCK_START_US;

// Half open: end is the first address past the range.
struct Range {
    uintptr_t begin;
    uintptr_t end;
};
// Per thread, so a window opened on one thread does not let another thread's copies through.
thread_local std::vector<Range> user_windows;

std::vector<IoRegion> regions;

std::mutex log_lock; // taken also by threads that do not hold the CPU
std::string log_text;
bool log_echo = false;

struct Chrdev {
    std::string name;
    const struct file_operations* fops;
};
std::map<unsigned, Chrdev> chrdevs;

std::map<std::string, struct proc_dir_entry> proc_entries; // a node's place never moves

// The whole span must lie in one window; two adjoining windows do not add up. For a window from
// 1000 to 1100, address 1090 with n = 10 passes and n = 11 fails. A span that wraps round the
// address space is refused before the windows are looked at.
bool in_user_window(const void* p, unsigned long n)
{
    uintptr_t begin = reinterpret_cast<uintptr_t>(p);
    if (p == nullptr || begin + n < begin)
        return false;
    for (const Range& r : user_windows)
        if (begin >= r.begin && begin + n <= r.end)
            return true;
    return false;
}

const IoRegion& region_of(unsigned long addr)
{
    for (const IoRegion& r : regions)
        if (addr >= r.base && addr - r.base < r.size)
            return r;
    kl_bug("register access where no device answers", reinterpret_cast<const void*>(addr));
}

} // namespace

// Windows form a stack on the thread: the destructor drops the newest one, so they must end in
// reverse order and on the thread that opened them.
UserWindow::UserWindow(const void* base, size_t len)
{
    uintptr_t begin = reinterpret_cast<uintptr_t>(base);
    user_windows.push_back({begin, begin + len});
}

UserWindow::~UserWindow() { user_windows.pop_back(); }

void kl_iomem_claim(const IoRegion& region) { regions.push_back(region); }

void kl_iomem_release(unsigned long base)
{
    std::erase_if(regions, [base](const IoRegion& r) { return r.base == base; });
}

std::string kl_log_take()
{
    std::lock_guard<std::mutex> guard(log_lock);
    // Takes the text and empties the log in one step under the lock, so a line printed meanwhile
    // is neither lost nor returned twice.
    return std::exchange(log_text, std::string());
}

void kl_log_echo(bool on) { log_echo = on; }

void kl_clock_set(uint64_t usecs) { clock_us = usecs; }
void kl_clock_advance(uint64_t usecs) { clock_us += usecs; }

// Applies the "name=value" parameters and then runs init, so the module sees its settings from the
// start. An unknown name is logged and skipped; a bad number fails the load before init, though
// parameters before it are already written. A name given twice keeps its last value.
int kl_module_load(struct module* m, const std::vector<std::string>& params)
{
    for (const std::string& param : params) {
        size_t eq = param.find('=');
        const struct kernel_param* p = m->params;
        while (p && p->name && param.compare(0, eq, p->name) != 0)
            ++p;
        // A parameter without '=' counts as unknown even if its name matches, as there is no value
        // to read.
        if (eq == std::string::npos || p == nullptr || p->name == nullptr) {
            printk("%s: unknown parameter '%s' ignored\n", m->name, param.c_str());
            continue;
        }
        char* end = nullptr;
        // Base 0 takes the C prefixes: "0x10" gives 16 and "010" gives 8.
        long value = strtol(param.c_str() + eq + 1, &end, 0);
        // Refuses a value without digits, as in "n=", and one with text behind the number, as in
        // "n=12k".
        if (end == param.c_str() + eq + 1 || *end != '\0') {
            printk("%s: `%s' invalid for parameter `%s'\n", m->name, param.c_str() + eq + 1, p->name);
            return -EINVAL;
        }
        *p->value = int(value);
    }
    m->refs = 0;
    int err = m->init();
    kl_preempt_point();
    return err;
}

// Refuses with -EBUSY while references are held, and exit is not called then.
int kl_module_unload(struct module* m)
{
    if (m->refs > 0)
        return -EBUSY;
    m->exit();
    // Gives tasklets left by exit their chance to run. What is still queued afterwards would later
    // call into the unloaded module.
    kl_preempt_point();
    if (kl_tasklets_pending())
        kl_bug("a tasklet is still scheduled after unload", m);
    return 0;
}

// Goes through the majors in ascending order, so a name registered twice gives the lowest one.
// major may be null when the caller wants just the operations.
const struct file_operations* kl_chrdev_find(const std::string& name, unsigned* major)
{
    for (const auto& [number, dev] : chrdevs) {
        if (dev.name == name) {
            if (major)
                *major = number;
            return dev.fops;
        }
    }
    return nullptr;
}

// The old read_proc loop: the handler fills a page from the offset on and
// says where its text starts; null start means the page holds the whole
// file and the text from the offset is taken.
bool kl_proc_read(const std::string& path, std::string* text)
{
    auto it = proc_entries.find(path);
    if (it == proc_entries.end())
        return false;
    std::vector<char> page(PROC_PAGE);
    text->clear();
    off_t offset = 0;
    // A handler that leaves start null and never sets eof still ends the loop. With 100 bytes of
    // text the first call appends 100, the second returns 100 again, and 100 - 100 leaves nothing
    // new.
    for (int eof = 0; !eof;) {
        char* start = nullptr;
        int n = it->second.read_proc(page.data(), &start, offset, PROC_PAGE, &eof, it->second.data);
        if (n <= 0)
            break;
        if (start == nullptr) {
            if (n > PROC_PAGE)
                kl_bug("read_proc wrote past its page", &it->second);
            n -= int(offset);
            if (n <= 0)
                break;
            start = page.data() + offset;
        }
        text->append(start, size_t(n));
        // n is by now the count of new bytes, also in the null-start case, so offset is the length
        // of the text so far.
        offset += n;
    }
    return true;
}

extern "C" {

void do_gettimeofday(struct timeval* tv)
{
    tv->tv_sec = time_t(clock_us / 1000000);
    tv->tv_usec = suseconds_t(clock_us % 1000000);
}

// Moves the virtual clock on and returns at once, without waiting.
void udelay(unsigned long usecs) { clock_us += usecs; }

void* kmalloc(size_t size, int)
{
    // An allocation is also a delivery point, so interrupt handlers may run before the memory is
    // returned.
    kl_preempt_point();
    return malloc(size);
}

void kfree(const void* p) { free(const_cast<void*>(p)); }

int access_ok(const void* addr, unsigned long n) { return in_user_window(addr, n); }

// Returns the number of bytes not copied: 0, or the full n when the target is not in a window.
// Nothing is copied in part.
unsigned long copy_to_user(void* to, const void* from, unsigned long n)
{
    kl_preempt_point();
    // A copy of nothing succeeds before the window check, so it does so even for a null address.
    if (n == 0)
        return 0;
    if (!in_user_window(to, n))
        return n;
    memcpy(to, from, n);
    return 0;
}

unsigned long copy_from_user(void* to, const void* from, unsigned long n)
{
    kl_preempt_point();
    if (n == 0)
        return 0;
    if (!in_user_window(from, n))
        return n;
    memcpy(to, from, n);
    return 0;
}

u32 kl_readl(unsigned long addr)
{
    // The device gets the offset from its base and not the full address; an address outside the
    // claimed regions ends the process.
    const IoRegion& r = region_of(addr);
    return r.read(r.ctx, addr - r.base);
}

void kl_writel(u32 value, unsigned long addr)
{
    const IoRegion& r = region_of(addr);
    r.write(r.ctx, addr - r.base, value);
}

// Text beyond 1023 characters is cut from the log, while the result is the full formatted length.
int printk(const char* fmt, ...)
{
    char line[1024];
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(line, sizeof line, fmt, ap);
    va_end(ap);
    {
        std::lock_guard<std::mutex> guard(log_lock);
        log_text += line;
        if (log_echo) {
            fputs(line, stderr);
            fflush(stderr);
        }
    }
    // Comes after the log lock is released: a handler run here may call printk itself, and the
    // mutex cannot be locked twice by one thread.
    kl_preempt_point();
    return n;
}

int try_module_get(struct module* m)
{
    ++m->refs;
    return 1;
}

void module_put(struct module* m)
{
    if (m->refs <= 0)
        kl_bug("module_put without a reference", m);
    --m->refs;
}

// Major 0 asks for a free number, searched from 254 down, and returns it: with 254 taken the
// result is 253. A fixed major returns 0 instead, or -EBUSY when it is in use.
int register_chrdev(unsigned int major, const char* name, const struct file_operations* fops)
{
    if (major == 0) {
        for (major = FIRST_DYNAMIC_MAJOR; major > 0 && chrdevs.count(major); --major) {
        }
        if (major == 0)
            return -EBUSY;
        chrdevs[major] = {name, fops};
        return int(major);
    }
    if (chrdevs.count(major))
        return -EBUSY;
    chrdevs[major] = {name, fops};
    return 0;
}

int unregister_chrdev(unsigned int major, const char* name)
{
    auto it = chrdevs.find(major);
    // The name must match too, so a caller cannot remove another driver's device by its number
    // alone.
    if (it == chrdevs.end() || it->second.name != name)
        return -EINVAL;
    chrdevs.erase(it);
    return 0;
}

// Entries live in one flat table, so a parent is refused, as is a name in use. The returned
// pointer holds until remove_proc_entry.
struct proc_dir_entry* create_proc_read_entry(const char* name, int, struct proc_dir_entry* parent,
                                              read_proc_t* read_proc, void* data)
{
    if (parent != nullptr || proc_entries.count(name))
        return nullptr;
    auto [it, added] = proc_entries.emplace(name, proc_dir_entry{nullptr, read_proc, data});
    // Points at the map's own key, which lasts as long as the entry; the caller's string may not.
    it->second.name = it->first.c_str();
    return &it->second;
}

void remove_proc_entry(const char* name, struct proc_dir_entry*)
{
    proc_entries.erase(name);
}

const char* kl_kernel_release(void) { return "2.6.20-korva-pc"; }

} // extern "C"
