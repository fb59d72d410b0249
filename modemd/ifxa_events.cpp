// Commands the pipe client offers beside the poll cycle: the daemon's event
// masks, the line init status and the line failures, each traced when it
// changes.
#include "ifxa_query.h"

#include "ifxa_pipe.h"
#include "qvdbg.h"

#include <cstdint>
#include <cstdio>

namespace {

constexpr int FIRST_EVENT = 7;
constexpr int LAST_EVENT = 16;
// Lies outside both name tables, so a first answer of status 0 and sub status 0 still differs from
// the kept pair and is traced.
constexpr int32_t NOT_READ = -1;

// Indexed by the daemon's nLineInitStatus, so the order is the meaning: 3 reads
// LINIT_COMMUNICATION_PROBLEM. A name put in the middle would shift all that follow.
const char* const ifxa_linit_names[] = {"LINIT_SUCCESSFUL",           "LINIT_CONFIG_ERROR",
                                        "LINIT_CONFIG_NOT_FEASIBLE", "LINIT_COMMUNICATION_PROBLEM",
                                        "LINIT_NO_PEER_XTU",          "LINIT_UNKNOWN"};
const char* const ifxa_linit_sub_names[] = {"LINIT_SUB_NONE", "LINIT_SUB_UNKNOWN", "LINIT_SUB_NO_COMMON_MODE"};

struct tLineFailureName {
    uint32_t value;
    const char* name;
};

const tLineFailureName line_failure_names[] = {{0, "CLEANED"}, {1, "LPR"},  {2, "LOF"}, {4, "LOS"},
                                               {8, "LOM"},     {16, "LOL"}, {32, "ESE"}};

int32_t line_init_status = NOT_READ;
int32_t line_init_sub_status = NOT_READ;
// The failures last traced, indexed by the answer's nDirection: 0 near end, 1 far end.
uint32_t line_failures[2] = {UINT32_MAX, UINT32_MAX};

// The bound is deduced from the table passed, so a new name needs no change here. With the six
// init names, 5 is known while 6 and -1 are not.
template <size_t N>
bool known(const char* const (&)[N], int32_t value)
{
    return value >= 0 && size_t(value) < N;
}

// Each failing exit returns minus its own line number, so the value is nonzero and tells the exits
// apart, but it moves with every edit above it; test it against 0 only.
int scan_esmcs(const char* answer)
{
    int32_t nReturn = -1;
    if (sscanf(answer, "nReturn=%d", &nReturn) <= 0) {
        TRACE(QV_ERR, "The esmcs-result string can't be scanned \"%s\"\n", answer);
        return -__LINE__;
    }
    if (nReturn != 0) {
        TRACE(QV_ERR, "The esmcs failed \"%s\"\n", answer);
        return -__LINE__;
    }
    return 0;
}

int scan_g997lisg(const char* answer)
{
    int32_t nReturn = -1, status = 0, sub_status = 0;
    int scanned = sscanf(answer, "nReturn=%d nLineInitStatus=%d nLineInitSubStatus=%d", &nReturn, &status,
                         &sub_status);
    if (scanned <= 0) {
        TRACE(QV_ERR, "The g997lisg-result string can't be scanned %s", answer);
        return -__LINE__;
    }
    if (nReturn != 0) {
        TRACE(QV_ERR, "The g997lisg  failed %s", answer);
        return -__LINE__;
    }
    // nReturn=0 without a sub status counts 2 and leaves the kept pair untouched.
    if (scanned < 3)
        return -__LINE__;
    if (status == line_init_status && sub_status == line_init_sub_status)
        return 0;
    // Kept before the names are looked up, so that an unknown code that stays the same warns once
    // and not at every query.
    line_init_status = status;
    line_init_sub_status = sub_status;
    if (!known(ifxa_linit_names, status))
        TRACE(QV_ERR, "g997lisg :(WARNING! Unknown nLineInitStatus)  %s", answer);
    else if (!known(ifxa_linit_sub_names, sub_status))
        TRACE(QV_ERR, "g997lisg : (WARNING! Unknown nLineInitSubStatus) %s", answer);
    else
        TRACE(QV_PROGRESS, ">> g997lisg : Line Init: %s,  Line Sub Init: %s\n", ifxa_linit_names[status],
              ifxa_linit_sub_names[sub_status]);
    return 0;
}

const char* line_failure_name(uint32_t value)
{
    for (const tLineFailureName& row : line_failure_names)
        if (row.value == value)
            return row.name;
    static char text[16];
    snprintf(text, sizeof text, "??? %X", value);
    return text;
}

int scan_g997lfsg(const char* answer)
{
    int32_t nReturn = -1;
    uint32_t direction = 0, failures = 0;
    int scanned = sscanf(answer, "nReturn=%d nDirection=%u nLineFailures=0x%x", &nReturn, &direction, &failures);
    if (scanned <= 0) {
        TRACE(QV_ERR, "The g997lfsg-result string can't be scanned %s", answer);
        return -__LINE__;
    }
    if (nReturn != 0) {
        TRACE(QV_ERR, "The g997lfsg  failed %s", answer);
        return -__LINE__;
    }
    if (scanned < 3)
        return -__LINE__;
    // The direction is read from the answer and indexes line_failures, so anything above 1 must be
    // turned away before the access below.
    if (direction > 1) {
        ASSERT_HANDLER(__FILE__, __LINE__);
        return -__LINE__;
    }
    if (failures != line_failures[direction]) {
        line_failures[direction] = failures;
        TRACE(QV_PROGRESS, ">> g997lfsg %s end : %s\n", direction == 0 ? "near" : "far", line_failure_name(failures));
    }
    return 0;
}

} // namespace

int ifxa_set_event_masks(uint8_t on)
{
    int result = 0;
    for (int event = FIRST_EVENT; event <= LAST_EVENT; ++event) {
        char number[4];
        snprintf(number, sizeof number, "%d", event);
        // One command per event, its number and the mask as text; nullptr ends the argument list.
        result = ifxa_dsl_cmd(scan_esmcs, "esmcs", number, on ? "1" : "0", nullptr);
    }
    return result;
}

int ifxa_query_line_init_status() { return ifxa_dsl_cmd(scan_g997lisg, "g997lisg", nullptr); }

int ifxa_query_line_failures(uint8_t direction)
{
    return ifxa_dsl_cmd(scan_g997lfsg, "g997lfsg", direction ? "1" : "0", nullptr);
}
