// The host argument of ping and traceroute, from the start parameters, and
// the reading of a dotted address that the transfers' server text shares.
#include "test_ctrl_records.h"
#include "test_ctrl_states.h"

#include "error_report.h"

#include <cctype>
#include <cstdio>
#include <cstring>

size_t dotted_numbers(const char* text, unsigned long (&parts)[4])
{
    const char* p = text;
    for (int i = 0; i < 4; ++i) {
        if (!isdigit(static_cast<unsigned char>(*p)))
            return 0;
        unsigned long value = 0;
        for (; isdigit(static_cast<unsigned char>(*p)); ++p)
            value = value > 0xFFFFFFFFul ? value : value * 10 + unsigned(*p - '0');
        parts[i] = value;
        if (i < 3) {
            if (*p != '.')
                return 0;
            ++p;
        }
    }
    return size_t(p - text);
}

bool host_argument(std::string* host)
{
    uint8_t* field = pTestCtrlData->parameters + PAR_HOST;
    if (pTestCtrlData->parameters[PAR_HOST_FORM] == 0) {
        char text[16];
        ip_addr_numb_to_str(text, field);
        *host = text;
        return true;
    }
    // The field holds at most 50 characters, terminated or not.
    std::string text(reinterpret_cast<const char*>(field), strnlen(reinterpret_cast<const char*>(field), PAR_HOST_LEN));
    unsigned long parts[4];
    // Four dot-separated decimal numbers, digits only: the form that the
    // programs would otherwise read with octal or hex rules (010 is 8).
    size_t taken = dotted_numbers(text.c_str(), parts);
    if (taken != 0 && taken == text.size()) {
        char rewritten[PAR_HOST_LEN + 1];
        snprintf(rewritten, sizeof rewritten, "%lu.%lu.%lu.%lu", parts[0], parts[1], parts[2], parts[3]);
        memset(field, 0, PAR_HOST_LEN);
        memcpy(field, rewritten, strlen(rewritten));
        text = rewritten;
    }
    // The host is a program argument: an empty one names no host, and a
    // leading "-" would make it an option.
    if (text.empty() || text[0] == '-') {
        error_report(REPORT_SYSLOG | REPORT_STDERR, SEV_NOTE, TEST_CTRL_SRC " %s(): host \"%s\" refused", __func__,
                     text.c_str());
        return false;
    }
    *host = text;
    return true;
}
