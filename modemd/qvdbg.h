// The user-space debug utilities of modemd, fec_tool and jumperd: a trace
// line filtered by the process's mask, a hex dump into the trace, a
// non-fatal assertion report, an optional debugger attach and time helpers.
// Everything is printed to standard output, one whole line per call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/time.h>

// Bit 1: errors, warnings and assertion reports (on by default); bit 2:
// progress traces (states, commands, protocol steps).
enum : uint32_t {
    QV_ERR = 1,
    QV_PROGRESS = 2,
};

constexpr size_t QV_TRACE_BUF_LEN = 524;

extern uint32_t qvdebug_level;
extern uint32_t debuger_started;

// When set (fec_tool), a failed assertion also starts the debugger once.
extern uint8_t boAssertStartsDebugger;

// Prints the line when every bit of mask is set in qvdebug_level (a mask of
// 0 always prints); cut to 523 characters. The formatted text is printed as
// it stands, never read as a format again.
void TRACE(uint32_t mask, const char* format, ...) __attribute__((format(printf, 2, 3)));
uint32_t GET_DEBUG_LEVEL();
uint32_t SET_DEBUG_LEVEL(uint32_t mask); // the old mask
int BytesToSz(const uint8_t* bytes, size_t count, char* text, size_t room);
void TRACEMEM(const char* label, const uint8_t* bytes, size_t count);
void ASSERT_HANDLER(const char* file, int line);

// Attaches the debugger server to this process once; only a build with
// KORVA_DEBUGGER has one, since it opens an unauthenticated debug port.
// 0 when it was started, 1 when it runs already, -1 when it could not be
// started or the build has none.
int start_debugger(const char* endpoint);
// The debugger endpoint of the build (address:port).
extern const char* const qvdbg_debug_endpoint;

int timeval_subtract(timeval* result, const timeval* x, timeval* y);
long timeval_elapsed_ms(const timeval* start);
long timeval_to_ms(const timeval* t);
