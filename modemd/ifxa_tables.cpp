/*
 * Parses the daemon's text answers for bits, SNR, QLN and HLOG per tone into ifxa_tables and packs
 * them into the byte layouts that are sent. There are two text forms, a quoted run of hex pairs
 * and a quoted list of "(index,value)" pairs, each with a shared header check and walker. A parser
 * marks its record as failed before filling it and as good only at the end. The packers read
 * nothing but ifxa_tables, so parsing has to come first, and until then ifxa_clear_tables provides
 * the "no data" values.
 */
#include "ifxa_tables.h"

#include "byte_order.h"
#include "error_report.h"
#include "helpers.h"
#include "ifxa_pipe.h"
#include "ifxa_records.h"
#include "qvdbg.h"

#include <cctype>
#include <cstdio>
#include <cstring>

tIfxaTables ifxa_tables;

namespace {

constexpr uint16_t REPORT_ALL = REPORT_SYSLOG | REPORT_ONLINE | REPORT_STDERR;
constexpr size_t CLIP_REPORT = 64;
// Past this a decimal number cannot name a tone any more; reading on would
// only overflow.
constexpr int64_t DECIMAL_LIMIT = int64_t(1) << 30;

// Decimal digits from p; *p is left behind them.
int64_t read_decimal(const char** p)
{
    // Without a digit the result is 0 and *p stays where it is. Past the limit digits are still
    // skipped but no longer added: the value stays below ten times 2^30, which fits in 64 bits,
    // and is far too large for a tone.
    int64_t value = 0;
    while (isdigit(static_cast<unsigned char>(**p))) {
        if (value < DECIMAL_LIMIT)
            value = value * 10 + (**p - '0');
        ++*p;
    }
    return value;
}

// One list entry of two hex digits: the byte they spell, -1 when either is
// no hex digit.
int hex_pair(const char* p)
{
    // "2A" gives 42. The second character is not read when the first is no hex digit, so a list
    // that ends early is not read past its terminator.
    int high = hex_digit(p[0]);
    int low = high < 0 ? -1 : hex_digit(p[1]);
    return low < 0 ? -1 : high << 4 | low;
}

struct tHexList {
    int32_t status;
    uint32_t direction;
    int32_t count;
};

// The common part of "g997bansg" and "g997sansg": the header, the checks,
// and the record of the direction reset; the opening quote's position, or
// nullptr.
const char* hex_list_header(const char* name, const char* answer, int* direction, int* num_data)
{
    // This only checks and reads the header; the callers reset their record after it succeeds. A
    // rejected answer therefore leaves the stored table as it was.
    int ret = -1;
    int scanned = sscanf(answer, "nReturn=%d nDirection=%d  nNumData=%d", &ret, direction, num_data);
    if (scanned < 1) {
        error_report(REPORT_ALL, SEV_NOTE, "Failed %s(%s) result = %d\n", name, ifxa_clip_text(answer, CLIP_REPORT), scanned);
        return nullptr;
    }
    if (ret != 0) {
        error_report(REPORT_ALL, SEV_NOTE, "Failed %s(%s) nReturn = %d", name, ifxa_clip_text(answer, CLIP_REPORT), ret);
        return nullptr;
    }
    const char* quote = strchr(answer, '"');
    if (quote == nullptr) {
        TRACE(QV_ERR, "No required delimiter (\") found in %s(%s)\n", name, ifxa_clip_text(answer, CLIP_REPORT));
        return nullptr;
    }
    // The direction becomes an array index in the callers, so anything but 0 and 1 must stop here.
    if (scanned < 3 || *direction < 0 || *direction > 1)
        return nullptr;
    // The count is limited to the array size because walk_hex_list relies on it as the bound for
    // its writes.
    if (*num_data > IFXA_TONES) {
        ASSERT_HANDLER(__FILE__, __LINE__);
        *num_data = IFXA_TONES;
    }
    if (*num_data < 0)
        *num_data = 0;
    return quote + 1;
}

// Walks the hex list, handing each entry to store; the count stored.
template <typename Store>
int32_t walk_hex_list(const char* p, int num_data, Store store)
{
    // Stops at num_data, at the closing quote or at the end of the text, whichever comes first.
    // The count returned can thus be smaller than the one announced.
    int32_t count = 0;
    while (count < num_data && p[0] != '\0' && p[0] != '"') {
        store(count, hex_pair(p));
        ++count;
        // With a single character left the step is 1, because a step of 2 would jump over the
        // terminator.
        p += p[1] == '\0' ? 1 : 2;
        while (*p == ' ')
            ++p;
    }
    // Also traced when the list holds more entries than num_data. The entries stored so far are
    // kept.
    if (*p != '"')
        ASSERT_HANDLER(__FILE__, __LINE__);
    return count;
}

} // namespace

// Zero would mean success in status and nReturn, and real data in the tone arrays, so these are
// set to their "nothing" values after the memset. The 16-bit arrays need a loop, since memset can
// only repeat one byte.
void ifxa_clear_tables()
{
    memset(&ifxa_tables, 0, sizeof ifxa_tables);
    for (int d = 0; d < 2; ++d) {
        ifxa_tables.bit_allocation[d].status = -1;
        ifxa_tables.snr[d].status = -1;
        for (uint16_t& code : ifxa_tables.snr[d].code)
            code = IFXA_SNR_NONE;
        ifxa_tables.qln[d].nReturn = -1;
        ifxa_tables.qln[d].first = IFXA_FIRST_NONE;
        memset(ifxa_tables.qln[d].value, IFXA_QLN_NONE, IFXA_TONES);
        ifxa_tables.hlog[d].nReturn = -1;
        ifxa_tables.hlog[d].first = IFXA_FIRST_NONE;
        for (uint16_t& v : ifxa_tables.hlog[d].value)
            v = IFXA_HLOG_NONE;
    }
}

// Only the second digit counts: the daemon's bit counts are 0 to 15. The
// tones past the answer's count hold nothing any more, so an older, longer
// answer is not reported as current.
int scan_g997bansg(const char* answer)
{
    int direction = 0;
    int num_data = 0;
    const char* p = hex_list_header("scan_g997bansg", answer, &direction, &num_data);
    if (p == nullptr)
        return -__LINE__;
    tIfxaBitAllocation& r = ifxa_tables.bit_allocation[direction];
    // Marked as failed until the list has been walked; the 0 below is set last.
    r.status = -1;
    r.direction = uint32_t(direction);
    r.count = 0;
    memset(r.bits, 0, sizeof r.bits);
    // "2A" is stored as 10, and a pair that is not hex as 0, the same as a tone without bits.
    r.count = walk_hex_list(p, num_data, [&](int i, int byte) { r.bits[i] = uint8_t(byte < 0 ? 0 : byte & 0x0F); });
    r.status = 0;
    return 0;
}

// Works like scan_g997bansg but keeps the whole byte. Tones past the end of the list stay at
// IFXA_SNR_NONE, which ifxa_pack_snr sends as 0xFFFF.
int scan_g997sansg(const char* answer)
{
    int direction = 0;
    int num_data = 0;
    const char* p = hex_list_header("scan_g997sansg", answer, &direction, &num_data);
    if (p == nullptr)
        return -__LINE__;
    tIfxaSnr& r = ifxa_tables.snr[direction];
    r.status = -1;
    r.direction = uint32_t(direction);
    r.count = 0;
    for (uint16_t& code : r.code)
        code = IFXA_SNR_NONE;
    r.count = walk_hex_list(p, num_data, [&](int i, int byte) { r.code[i] = uint16_t(byte < 0 ? 0 : byte); });
    r.status = 0;
    return 0;
}

namespace {

// Points into the caller's record, so that one header reader serves two record types. sscanf
// writes straight into the record, and header fields can change even when the answer is then
// rejected.
struct tPairHeader {
    int32_t* nReturn;
    uint32_t* nDirection;
    uint32_t* nDeltDataType;
    uint16_t* nMeasurementTime;
    uint16_t* nGroupSize;
    uint16_t* nNumData;
};

// The header of "g997dqlng" and "g997dhlogg"; the opening quote's position,
// or nullptr after the report.
const char* pair_list_header(const char* name, const char* answer, uint32_t direction, const tPairHeader& h,
                             bool group_needed)
{
    // On return nReturn is -1 in every case, even for a good header. The caller sets it to 0 once
    // the whole list has been read.
    int scanned = sscanf(answer,
                         "nReturn=%d nDirection=%u nDeltDataType=%u nMeasurementTime=%hu nGroupSize=%hu "
                         "nNumData=%hu",
                         h.nReturn, h.nDirection, h.nDeltDataType, h.nMeasurementTime, h.nGroupSize, h.nNumData);
    const char* clipped = ifxa_clip_text(answer, CLIP_REPORT);
    if (scanned < 1) {
        *h.nReturn = -1;
        error_report(REPORT_ALL, SEV_NOTE, "Failed %s(%s) result = %d\n", name, clipped, scanned);
        return nullptr;
    }
    if (*h.nReturn != 0) {
        error_report(REPORT_ALL, SEV_NOTE, "Failed %s(%s) nReturn = %d", name, clipped, *h.nReturn);
        *h.nReturn = -1;
        return nullptr;
    }
    *h.nReturn = -1;
    if (scanned < 6) {
        error_report(REPORT_ALL, SEV_NOTE, "Failed %s(%s) result = %d\n", name, clipped, scanned);
        return nullptr;
    }
    // A group size of 0 would make every pair cover no tones at all.
    if (group_needed && *h.nGroupSize == 0) {
        error_report(REPORT_ALL, SEV_NOTE, "Failed %s(%s) GroupSize = %d", name, clipped, int(*h.nGroupSize));
        return nullptr;
    }
    // Another direction than the one asked for is only traced; the data still goes into the record
    // the caller chose.
    if (*h.nDirection != direction)
        ASSERT_HANDLER(__FILE__, __LINE__);
    const char* quote = strchr(answer, '"');
    if (quote == nullptr) {
        error_report(REPORT_ALL, SEV_NOTE_ERRNO, "No required delimiter (\") found in %s(%s)\n", name, clipped);
        return nullptr;
    }
    return quote + 1;
}

// One "(index,value)" pair from *p; false after an assertion trace.
bool next_pair(const char** p, int64_t* index, int64_t* value)
{
    // Searching for the bracket steps over whatever follows the previous value, its closing
    // bracket included. From "(12,345)" come index 12 and value 345, and *p is left at the ')'.
    const char* open = strchr(*p, '(');
    if (open == nullptr) {
        ASSERT_HANDLER(__FILE__, __LINE__);
        return false;
    }
    const char* q = open + 1;
    *index = read_decimal(&q);
    const char* comma = strchr(q, ',');
    if (comma == nullptr) {
        ASSERT_HANDLER(__FILE__, __LINE__);
        return false;
    }
    q = comma + 1;
    *value = read_decimal(&q);
    *p = q;
    return true;
}

// Checks that the list ends where its count said. A mismatch is traced, but the pairs already
// stored stay valid.
void closing_quote_expected(const char* p)
{
    const char* close = strchr(p, ')');
    p = close == nullptr ? p : close + 1;
    while (*p == ' ')
        ++p;
    if (*p != '"')
        ASSERT_HANDLER(__FILE__, __LINE__);
}

} // namespace

int scan_g997dqlng(const char* answer, uint32_t direction)
{
    // The direction selects the array element, so it is checked before the record is touched.
    if (direction > 1)
        return -__LINE__;
    tIfxaQln& r = ifxa_tables.qln[direction];
    // Unlike the hex parsers, this one resets the record before looking at the answer, so a
    // rejected answer also removes the older values.
    r.nReturn = -1;
    r.first = IFXA_FIRST_NONE;
    memset(r.value, IFXA_QLN_NONE, sizeof r.value);
    const char* p = pair_list_header(
        "scan_g997dqlng", answer, direction,
        {&r.nReturn, &r.nDirection, &r.nDeltDataType, &r.nMeasurementTime, &r.nGroupSize, &r.nNumData}, false);
    if (p == nullptr)
        return -__LINE__;
    for (int i = 0; i < r.nNumData; ++i) {
        int64_t index;
        int64_t value;
        if (!next_pair(&p, &index, &value))
            return -__LINE__;
        // Only the upper bound needs a test, because read_decimal cannot return a negative number.
        if (index >= IFXA_TONES) {
            ASSERT_HANDLER(__FILE__, __LINE__);
            return -__LINE__;
        }
        if (value == IFXA_QLN_NONE)
            continue;
        r.value[index] = uint8_t(value);
        // Keeps the index of the first pair that carries a value, in the order of the list.
        if (r.first == IFXA_FIRST_NONE)
            r.first = uint32_t(index);
    }
    closing_quote_expected(p);
    r.nReturn = 0;
    return 0;
}

// A value above 1023 downstream marks the whole list as unusable; upstream
// it is skipped.
int scan_g997dhlogg(const char* answer, uint32_t direction)
{
    if (direction > 1)
        return -__LINE__;
    tIfxaHlog& r = ifxa_tables.hlog[direction];
    r.nReturn = -1;
    r.first = IFXA_FIRST_NONE;
    for (uint16_t& v : r.value)
        v = IFXA_HLOG_NONE;
    const char* p = pair_list_header(
        "scan_g997dhlogg", answer, direction,
        {&r.nReturn, &r.nDirection, &r.nDeltDataType, &r.nMeasurementTime, &r.nGroupSize, &r.nNumData}, true);
    if (p == nullptr)
        return -__LINE__;
    // Held in 64 bits so that the product with a very large index cannot overflow before the range
    // check.
    const int64_t group = r.nGroupSize;
    for (int i = 0; i < r.nNumData; ++i) {
        int64_t index;
        int64_t value;
        if (!next_pair(&p, &index, &value))
            return -__LINE__;
        // Each pair covers a whole group, and its last tone must still fit. With a group size of
        // 2, index 5 fills tones 10 and 11.
        if (index * group + group - 1 >= IFXA_TONES) {
            ASSERT_HANDLER(__FILE__, __LINE__);
            return -__LINE__;
        }
        if (value == IFXA_HLOG_NONE)
            continue;
        if (value > IFXA_HLOG_NONE) {
            // For direction 0 one such value empties every tone and ends the parse with success.
            // For direction 1 the pair is traced and skipped, and the rest of the list is still
            // used.
            if (direction == 0) {
                for (uint16_t& v : r.value)
                    v = IFXA_HLOG_NONE;
                r.nReturn = 0;
                return 0;
            }
            ASSERT_HANDLER(__FILE__, __LINE__);
            continue;
        }
        for (int64_t t = index * group; t < index * group + group; ++t)
            r.value[t] = uint16_t(value);
        if (r.first == IFXA_FIRST_NONE)
            r.first = uint32_t(index);
    }
    closing_quote_expected(p);
    r.nReturn = 0;
    return 0;
}

// A parser handed to ifxa_dsl_cmd receives only the answer text, so these wrappers fix the
// direction.
int scan_g997dqlng_1(const char* answer) { return scan_g997dqlng(answer, 1); }
int scan_g997dhlogg_0(const char* answer) { return scan_g997dhlogg(answer, 0); }
int scan_g997dhlogg_1(const char* answer) { return scan_g997dhlogg(answer, 1); }

// Merges both directions into one table of four bits per tone. Byte 0 takes the number of the
// first tone that has bits downstream and none upstream.
void ifxa_pack_bit_allocation(uint8_t* out)
{
    memset(out, 0, IFXA_BIT_ALLOCATION_LEN);
    const uint8_t* up = ifxa_tables.bit_allocation[0].bits;
    const uint8_t* down = ifxa_tables.bit_allocation[1].bits;
    for (int t = 0; t < IFXA_TONES; ++t) {
        uint8_t value = 0;
        if (up[t] != 0) {
            value = up[t];
            // When both directions use a tone, the upstream bits are sent and the clash is traced.
            if (down[t] != 0)
                ASSERT_HANDLER(__FILE__, __LINE__);
        } else if (down[t] != 0) {
            value = down[t];
            if (out[0] == 0)
                out[0] = uint8_t(t);
        }
        // Two tones share a byte, the even one in the low half: tone 33 goes into the high half of
        // out[17]. The bits are or-ed in, so the memset above is needed.
        out[1 + t / 2] |= uint8_t((value & 0x0F) << (t % 2 ? 4 : 0));
    }
}

void ifxa_pack_snr(uint8_t* out)
{
    const uint16_t* code = ifxa_tables.snr[1].code;
    // Stays 0 when no tone has a code, which looks the same as a first tone of 0.
    uint16_t first = 0;
    for (int t = 0; t < IFXA_TONES; ++t) {
        if (code[t] != IFXA_SNR_NONE) {
            first = uint16_t(t);
            break;
        }
    }
    put_le16(out, first);
    for (int t = 0; t < IFXA_TONES; ++t) {
        // Code 120 becomes 2800, and code 40 becomes -1200, sent as 0xFB50.
        uint16_t value = code[t] == IFXA_SNR_NONE ? 0xFFFF : uint16_t(int16_t(code[t] * 50 - 3200));
        put_le16(out + 2 + 2 * t, value);
    }
}

// Only the downstream record is sent: the first tone in two bytes, then one byte per tone.
void ifxa_pack_qln(uint8_t* out)
{
    const tIfxaQln& r = ifxa_tables.qln[1];
    put_le16(out, uint16_t(r.first));
    memcpy(out + 2, r.value, IFXA_TONES);
}

int ifxa_pack_hlog(uint8_t* out)
{
    const tIfxaHlog& up = ifxa_tables.hlog[0];
    const tIfxaHlog& down = ifxa_tables.hlog[1];
    // With downstream data the table starts with its first index, and with upstream data alone it
    // gets the "none" marker. Without either, out is left unwritten and the negative result tells
    // the caller not to send it.
    if (down.nNumData != 0) {
        put_le16(out, uint16_t(down.first));
    } else if (up.nNumData == 0) {
        ASSERT_HANDLER(__FILE__, __LINE__);
        return -__LINE__;
    } else {
        put_le16(out, uint16_t(IFXA_FIRST_NONE));
    }
    // Below this tone the upstream values are sent, from it on the downstream ones. With 33, tone
    // 32 is taken from up and tone 33 from down.
    const uint32_t split = uint16_t(down.first);
    for (uint32_t t = 0; t < uint32_t(IFXA_TONES); ++t)
        put_le16(out + 2 + 2 * t, t < split ? up.value[t] : down.value[t]);
    return 0;
}
