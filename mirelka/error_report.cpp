/*
 * Formats a report into one fixed buffer on the stack, ends it with a newline and hands it to the
 * destinations whose bits are set. error_report and debug_report share output() for this, while
 * error_log goes straight to the system log. Only error_report then acts on a severity, which may
 * end the process. The online path also needs the process-wide flag that set_online_debug_info
 * changes.
 */
#include "error_report.h"

#include "messages.h"
#include "msg_types.h"
#include "processes.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <syslog.h>

uint8_t boOnlineDebugInfo = 0;

namespace {

// Appends to a fixed buffer, cutting what does not fit (the newline is kept).
struct tReportText {
    char text[REPORT_TEXT_MAX];
    size_t len = 0;

    void vappend(const char* format, va_list args)
    {
        // Two bytes stay reserved for end_line: len stops at 4094 of 4096, so the newline lands at
        // index 4094 and the NUL at 4095.
        if (len >= sizeof text - 2)
            return;
        int n = vsnprintf(text + len, sizeof text - 1 - len, format, args);
        if (n > 0)
            len += size_t(n) < sizeof text - 1 - len ? size_t(n) : sizeof text - 2 - len;
    }
    void append(const char* format, ...) __attribute__((format(printf, 2, 3)))
    {
        va_list args;
        va_start(args, format);
        vappend(format, args);
        va_end(args);
    }
    void end_line()
    {
        text[len++] = '\n';
        text[len] = '\0';
    }
};

void send_online_debug_text(const tReportText& report)
{
    // Cut to 199 characters so that the NUL still fits the 200-byte body; a text that is cut loses
    // its newline.
    size_t text_len = report.len < ONLINE_DEBUG_BODY_MAX - 1 ? report.len : ONLINE_DEBUG_BODY_MAX - 1;
    tMsg* msg = create_msg(MSG_ONLINE_DEBUG_TEXT, uint16_t(text_len + 1));
    set_msg_tctrl(msg, 0, 0, 0);
    memcpy(msg_body(msg), report.text, text_len);
    msg_body(msg)[text_len] = '\0';
    snd_msg_np(DRV_COMM, &msg, 1);
}

void output(uint16_t dest, int priority, const tReportText& report)
{
    if ((dest & REPORT_ONLINE) && boOnlineDebugInfo)
        send_online_debug_text(report);
    if (dest & REPORT_STDERR) {
        fflush(stdout);
        fputs(report.text, stderr);
        fflush(nullptr);
    }
    // The fixed "%s" keeps percent signs in the finished text from being read as conversions.
    if (dest & REPORT_SYSLOG)
        syslog(priority, "%s", report.text);
}

} // namespace

void error_report(uint16_t dest, unsigned severity, const char* format, ...)
{
    // Saved before formatting and output can change it; it supplies the errno text and is restored
    // for callers that get control back.
    int kept_errno = errno;
    tReportText report;
    if (severity > SEV_ABORT) {
        report.append("Wrong call to error_report...");
    } else {
        va_list args;
        va_start(args, format);
        report.vappend(format, args);
        va_end(args);
    }
    if (severity != SEV_NOTE && severity != SEV_FATAL)
        report.append(": %s ", strerror(kept_errno));
    report.end_line();
    output(dest, LOG_ERR, report);

    switch (severity) {
    case SEV_NOTE:
    case SEV_NOTE_ERRNO:
        errno = kept_errno;
        return;
    case SEV_FATAL:
    case SEV_FATAL_ERRNO:
        // If end_process returned, control would fall through into abort().
        end_process(1);
    case SEV_ABORT:
        abort();
    default:
        end_process(3);
    }
}

void debug_report(uint16_t dest, const char* format, ...)
{
    tReportText report;
    va_list args;
    va_start(args, format);
    report.vappend(format, args);
    va_end(args);
    report.end_line();
    output(dest, LOG_INFO, report);
}

void error_log(const char* format, ...)
{
    tReportText report;
    va_list args;
    va_start(args, format);
    report.vappend(format, args);
    va_end(args);
    report.end_line();
    syslog(LOG_ERR, "%s", report.text);
}

void set_online_debug_info(uint8_t on) { boOnlineDebugInfo = on; }
