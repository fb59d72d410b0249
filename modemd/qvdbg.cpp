/*
 * Prints debug lines to standard output when their mask passes qvdebug_level, and builds level
 * changes, hex dumps and assertion reports on that. TRACE formats into one static buffer, which
 * the next printed line overwrites. A failed assertion returns to its caller; if
 * boAssertStartsDebugger is set and no debugger was started yet, it first tries to fork a debugger
 * server. The time helpers at the end stand apart from the tracing.
 */
#include "qvdbg.h"

#include "processes.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

#ifndef QVDBG_DEBUGGER
#define QVDBG_DEBUGGER 0
#endif
#ifndef QVDBG_DEBUG_ENDPOINT
#define QVDBG_DEBUG_ENDPOINT "127.0.0.1:2345"
#endif

uint32_t qvdebug_level = QV_ERR;
uint32_t debuger_started = 0;
uint8_t boAssertStartsDebugger = 0;
const char* const qvdbg_debug_endpoint = QVDBG_DEBUG_ENDPOINT;

namespace {

char trace_buf[QV_TRACE_BUF_LEN];

constexpr size_t TRACEMEM_TEXT_LEN = 81;

bool traced(uint32_t mask) { return (mask & qvdebug_level) == mask; }

void print_trace_buf()
{
    fputs(trace_buf, stdout);
    fflush(stdout);
}

} // namespace

void TRACE(uint32_t mask, const char* format, ...)
{
    if (!traced(mask))
        return;
    va_list args;
    va_start(args, format);
    vsnprintf(trace_buf, sizeof trace_buf, format, args);
    va_end(args);
    print_trace_buf();
}

uint32_t GET_DEBUG_LEVEL() { return qvdebug_level; }

uint32_t SET_DEBUG_LEVEL(uint32_t mask)
{
    uint32_t old = qvdebug_level;
    qvdebug_level = mask;
    // Filtered by the new mask, so the change is printed only if the new level includes
    // QV_PROGRESS.
    TRACE(QV_PROGRESS, "Debug level changed from %X to %X\n", old, mask);
    return old;
}

// Each byte takes three characters and the terminator one more, so three bytes need 10. 0 means
// that the text was cut or that a byte filled the room to its last character. With no room at all,
// text is left untouched.
int BytesToSz(const uint8_t* bytes, size_t count, char* text, size_t room)
{
    if (room == 0)
        return 0;
    text[0] = '\0';
    for (size_t i = 0; i < count; ++i) {
        if (3 * (i + 1) + 1 > room)
            return 0;
        snprintf(text + 3 * i, 4, "%.2X ", bytes[i]);
        if (3 * (i + 1) + 1 == room)
            return 0;
    }
    return 1;
}

void TRACEMEM(const char* label, const uint8_t* bytes, size_t count)
{
    char text[TRACEMEM_TEXT_LEN] = {};
    size_t label_len = strlen(label);
    // Label and hex text share the 81 characters; a label that long or longer leaves no room for
    // bytes.
    size_t room = label_len < TRACEMEM_TEXT_LEN ? TRACEMEM_TEXT_LEN - label_len : 0;
    int whole = BytesToSz(bytes, count, text, room);
    TRACE(QV_ERR, "%s L:%d[%s%s]\n", label, int(count), text, whole ? "" : "...");
}

void ASSERT_HANDLER(const char* file, int line)
{
    TRACE(QV_ERR, "Assertion failed (%s: %d)\n", file, line);
    // Does not depend on the mask: the debugger is tried even when the report above was filtered
    // out.
    if (boAssertStartsDebugger && !debuger_started)
        start_debugger(qvdbg_debug_endpoint);
}

// The debugger server runs beside the process for as long as it lives; it is
// started by name with an argument vector, never through a shell.
int start_debugger(const char* endpoint)
{
    if (debuger_started)
        return int(debuger_started);
    if (!QVDBG_DEBUGGER) {
        TRACE(QV_ERR, "start_debugger: no debugger in this build\n");
        return -1;
    }
    printf("*** DEBUGEE PREPARED\n");
    // Taken before the fork, since in the child getpid() would give the child's own number.
    std::string own_pid = std::to_string(getpid());
    const char* const argv[] = {"gdbserver", endpoint, "--attach", own_pid.c_str(), nullptr};
    pid_t pid = fork_process();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        execvp(argv[0], const_cast<char* const*>(argv));
        // Reached only when execvp fails; without it the child would go on running the caller's
        // code.
        end_process(127);
    }
    debuger_started = 1;
    return 0;
}

// Shifts whole seconds between the fields of *y before subtracting, so *y is changed while *x is
// only read. The result is 1 when *x is the earlier time by seconds.
int timeval_subtract(timeval* result, const timeval* x, timeval* y)
{
    if (x->tv_usec < y->tv_usec) {
        long nsec = (y->tv_usec - x->tv_usec) / 1000000 + 1;
        y->tv_usec -= 1000000 * nsec;
        y->tv_sec += nsec;
    }
    if (x->tv_usec - y->tv_usec > 1000000) {
        long nsec = (x->tv_usec - y->tv_usec) / 1000000;
        y->tv_usec += 1000000 * nsec;
        y->tv_sec -= nsec;
    }
    result->tv_sec = x->tv_sec - y->tv_sec;
    result->tv_usec = x->tv_usec - y->tv_usec;
    return x->tv_sec < y->tv_sec;
}

long timeval_elapsed_ms(const timeval* start)
{
    // from is a copy because the subtraction writes to its third argument, and *start must survive
    // for later calls.
    timeval now, from = *start, diff;
    gettimeofday(&now, nullptr);
    timeval_subtract(&diff, &now, &from);
    return timeval_to_ms(&diff);
}

long timeval_to_ms(const timeval* t) { return long(t->tv_sec) * 1000 + long(t->tv_usec) / 1000; }
