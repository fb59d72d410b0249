// Error and debug reporting. Destination bits: 1 system log, 2 online debug
// text to the controller (message 237, only while boOnlineDebugInfo is set),
// 4 standard error. Severities below; anything above SEV_ABORT is a wrong
// call and ends the process with status 3.
#pragma once

#include <cstddef>
#include <cstdint>

enum : uint16_t {
    REPORT_SYSLOG = 1,
    REPORT_ONLINE = 2,
    REPORT_STDERR = 4,
};

// Severities: what error_report does after its output.
enum : unsigned {
    SEV_NOTE = 0,        // returns
    SEV_NOTE_ERRNO = 1,  // returns; the errno text appended
    SEV_FATAL = 2,       // ends the process with status 1
    SEV_FATAL_ERRNO = 3, // the same, the errno text appended
    SEV_ABORT = 4,       // aborts, the errno text appended
};

constexpr size_t REPORT_TEXT_MAX = 4096;
constexpr size_t ONLINE_DEBUG_BODY_MAX = 200;

extern uint8_t boOnlineDebugInfo;

void error_report(uint16_t dest, unsigned severity, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
void debug_report(uint16_t dest, const char* format, ...) __attribute__((format(printf, 2, 3)));
void error_log(const char* format, ...) __attribute__((format(printf, 1, 2)));
void set_online_debug_info(uint8_t on);
