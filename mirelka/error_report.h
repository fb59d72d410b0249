// Error and debug reporting. Destination bits: 1 system log, 2 online debug
// text to the controller (message 237, only while boOnlineDebugInfo is set),
// 4 standard error. Severity: 0 returns, 1 returns with the errno text,
// 2 ends the process (status 1), 3 the same with the errno text, 4 aborts;
// anything above 4 is a wrong call and ends the process with status 3.
#pragma once

#include <cstddef>
#include <cstdint>

enum : uint16_t {
    REPORT_SYSLOG = 1,
    REPORT_ONLINE = 2,
    REPORT_STDERR = 4,
};

constexpr size_t REPORT_TEXT_MAX = 4096;
constexpr size_t ONLINE_DEBUG_BODY_MAX = 200;

extern uint8_t boOnlineDebugInfo;

void error_report(uint16_t dest, unsigned severity, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
void debug_report(uint16_t dest, const char* format, ...) __attribute__((format(printf, 2, 3)));
void error_log(const char* format, ...) __attribute__((format(printf, 1, 2)));
void set_online_debug_info(uint8_t on);
