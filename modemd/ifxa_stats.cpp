// The statistics record: 47 values with a valid bitmap, from the stored
// answers of one round of queries. A value once valid in a showtime stays
// reported (its saved value) until the next showtime entry; the since-reset
// counters are sent as the difference to their first valid reading.
#include "ifxa_query.h"

#include "byte_order.h"
#include "ifxa_pipe.h"
#include "ifxa_records.h"
#include "ifxa_report.h"
#include "qvdbg.h"

#include <cstdio>
#include <cstring>

namespace {

// Statistics indices.
enum : int {
    // The numbers are positions in the sent record and must not shift. Positions without a name
    // here, such as 16, 17, 19 and 30, are not set by any function below and so go out as zero
    // with their valid bit clear.
    ST_ACTPS_DS = 0,
    ST_ACTPS_US = 1,
    ST_RATE_DS = 2,
    ST_RATE_US = 3,
    ST_ATTNDR_DS = 4,
    ST_ATTNDR_US = 5,
    ST_INTLVDEPTH_DS = 6,
    ST_INTLVDEPTH_US = 7,
    ST_LATN_DS = 8,
    ST_LATN_US = 9,
    ST_SATN_DS = 10,
    ST_SATN_US = 11,
    ST_SNR_DS = 12,
    ST_SNR_US = 13,
    ST_ACTATP_DS = 14,
    ST_ACTATP_US = 15,
    ST_NE_LOF = 18,
    ST_NE_CRC = 22,
    ST_NE_RSCORR = 23,
    ST_NE_FECS = 24,
    ST_NE_ES = 25,
    ST_NE_SES = 26,
    ST_NE_LOSS = 27,
    ST_NE_UAS = 28,
    ST_NE_HEC = 29,
    ST_FE_LOF = 31,
    ST_FE_CRC = 35,
    ST_FE_RSCORR = 36,
    ST_FE_FECS = 37,
    ST_FE_ES = 38,
    ST_FE_SES = 39,
    ST_FE_LOSS = 40,
    ST_FE_UAS = 41,
    ST_FE_HEC = 42,
    ST_INP_DS = 43,
    ST_INP_US = 44,
    ST_DELAY_DS = 45,
    ST_DELAY_US = 46,
};

// The name is not read by the code below; only the index is used.
struct tStatBaselineRow {
    int index;
    const char* name;
};

// The values reported as a difference to their first reading. Rates, attenuations, noise margins,
// delays and the other measured values are not listed, so apply_baselines leaves them absolute.
const tStatBaselineRow ifxa_stat_baseline_table[] = {
    {ST_NE_ES, "adslneES"},          {ST_NE_SES, "adslneSES"},         {ST_NE_LOSS, "adslneLOSS"},
    {ST_NE_UAS, "adslneUAS"},        {ST_FE_LOF, "adslfeLOF"},         {ST_FE_ES, "adslfeES"},
    {ST_FE_SES, "adslfeSES"},        {ST_FE_LOSS, "adslfeLOSS"},       {ST_FE_UAS, "adslfeUAS"},
    {ST_NE_LOF, "adslneLOF"},        {ST_NE_CRC, "adslneCRC"},         {ST_NE_FECS, "adslneFECS"},
    {ST_FE_CRC, "adslfeCRC"},        {ST_FE_FECS, "adslfeFECS"},       {ST_NE_HEC, "adslneHECErrors"},
    {ST_FE_HEC, "adslfeHECErrors"},  {ST_FE_RSCORR, "adslfeRSCorr"},   {ST_NE_RSCORR, "adslneRSCorr"},
};

// The test against it is strict: 32768 is dropped and 32769 is taken.
constexpr uint32_t ATTNDR_US_MIN = 32768; // a value at or below it is not taken
constexpr uint32_t TRAINING_UNREADABLE = 0xFFFF8000; // -32768

// One round's values. The validity bits need a 64-bit word because the indices run to 46, and for
// the same reason the 1 must be widened before it is shifted.
struct tStatValues {
    uint32_t value[IFXA_STAT_VALUES];
    uint64_t valid;

    void set(int i, uint32_t v)
    {
        value[i] = v;
        valid |= uint64_t(1) << i;
    }
    bool is_valid(int i) const { return valid >> i & 1; }
};

// What survives from one report to the next: the last valid raw readings and the counters'
// starting points. The two halves are cleared by separate functions, so resetting the counters
// does not lose the saved readings.
struct tStatMemory {
    uint32_t saved[IFXA_STAT_VALUES];
    uint64_t saved_valid;
    uint32_t baseline[IFXA_STAT_VALUES];
    uint64_t baseline_set;
};

tStatMemory stat_memory;

// Sixteen-bit answer fields go into the record zero-extended.
uint32_t u16(int16_t v) { return uint16_t(v); }

// A failed command is only traced. Whether a value enters the record is decided later from the
// nReturn of the stored answer, so one failure does not stop the other queries.
void query(tIfxaParser parser, const char* w1, const char* w2 = nullptr, const char* w3 = nullptr,
           const char* w4 = nullptr)
{
    if (ifxa_dsl_cmd(parser, w1, w2, w3, w4, nullptr) != 0)
        ASSERT_HANDLER(__FILE__, __LINE__);
}

// Fills the line values of both directions, upstream from line_status[0] and downstream from
// line_status[1]. With q zero nothing is asked and the answers already stored are used.
void line_status_values(uint8_t q, tStatValues* s)
{
    const tIfxaStoredAnswers& a = ifxa_answers;
    if (q) {
        query(scan_g997lsg_1, "g997lsg", "1", "1");
        query(scan_g997lsg_0, "g997lsg", "0", "1");
    }
    const tIfxaLineStatus& us = a.line_status[0];
    if (boIfxaTrainingValues) {
        const tIfxaLineStatus& t = a.training;
        if (t.nReturn < 0) {
            // The unreadable marker is set as a valid value, so the receiver gets -32768 and
            // apply_saved_values does not put an older reading in its place.
            s->set(ST_LATN_US, TRAINING_UNREADABLE);
            s->set(ST_SATN_US, TRAINING_UNREADABLE);
            s->set(ST_SNR_US, TRAINING_UNREADABLE);
            s->set(ST_ATTNDR_US, 0);
        } else {
            // The sixteen bits are kept without extending the sign: an SNR of -71 is sent as
            // 0xFFB9, which is 65465.
            s->set(ST_LATN_US, u16(t.LATN));
            s->set(ST_SATN_US, u16(t.SATN));
            s->set(ST_SNR_US, u16(t.SNR));
            s->set(ST_ATTNDR_US, t.ATTNDR);
        }
        // These two come from the line status answer even in training mode, and its nReturn is not
        // consulted for them.
        s->set(ST_ACTPS_US, uint32_t(us.ACTPS));
        s->set(ST_ACTATP_US, uint32_t(us.ACTATP));
        TRACE(QV_PROGRESS, "g997lsg(training) LATN %d, SATN %d, SNR %d, ATTNDR %ld\n", int(s->value[ST_LATN_US]),
              int(s->value[ST_SATN_US]), int(s->value[ST_SNR_US]), long(s->value[ST_ATTNDR_US]));
    } else if (us.nReturn >= 0) {
        s->set(ST_LATN_US, u16(us.LATN));
        s->set(ST_SATN_US, u16(us.SATN));
        s->set(ST_SNR_US, u16(us.SNR));
        // A rejected rate leaves the index unset, so a rate saved from an earlier round is
        // reported instead, if there is one.
        if (us.ATTNDR > ATTNDR_US_MIN)
            s->set(ST_ATTNDR_US, us.ATTNDR);
        else
            printf("Readed value adslATTNDRus ignored. It's to low %ld\n", long(us.ATTNDR));
        s->set(ST_ACTPS_US, uint32_t(us.ACTPS));
        s->set(ST_ACTATP_US, uint32_t(us.ACTATP));
    }
    const tIfxaLineStatus& ds = a.line_status[1];
    if (ds.nReturn >= 0) {
        s->set(ST_LATN_DS, u16(ds.LATN));
        s->set(ST_SATN_DS, u16(ds.SATN));
        s->set(ST_SNR_DS, u16(ds.SNR));
        s->set(ST_ATTNDR_DS, ds.ATTNDR);
        s->set(ST_ACTPS_DS, uint32_t(ds.ACTPS));
        s->set(ST_ACTATP_DS, uint32_t(ds.ACTATP));
    }
}

// Fills raw counter totals, index 0 of each answer pair as near end and index 1 as far end. The
// subtraction of the starting values comes later, in apply_baselines.
void counter_values(uint8_t q, tStatValues* s)
{
    const tIfxaStoredAnswers& a = ifxa_answers;
    if (q) {
        query(scan_pmlscsg_1, "pmlscsg", "1", "0");
        query(scan_pmlscsg_0, "pmlscsg", "0", "0");
    }
    const tIfxaLineSecCounters& ne = a.line_sec_counters[0];
    if (ne.nReturn == 0) {
        s->set(ST_NE_ES, ne.nES);
        s->set(ST_NE_SES, ne.nSES);
        s->set(ST_NE_LOSS, ne.nLOSS);
        s->set(ST_NE_UAS, ne.nUAS);
        s->set(ST_NE_LOF, ne.nLOFS);
    }
    const tIfxaLineSecCounters& fe = a.line_sec_counters[1];
    if (fe.nReturn == 0) {
        s->set(ST_FE_ES, fe.nES);
        s->set(ST_FE_SES, fe.nSES);
        s->set(ST_FE_LOSS, fe.nLOSS);
        s->set(ST_FE_UAS, fe.nUAS);
        s->set(ST_FE_LOF, fe.nLOFS);
    }

    if (q) {
        query(scan_pmcctg_1, "pmcctg", "0", "1");
        query(scan_pmcctg_0, "pmcctg", "0", "0");
    }
    const tIfxaChannelCounters& cne = a.channel_counters[0];
    if (cne.nReturn == 0) {
        s->set(ST_NE_CRC, cne.nCodeViolations);
        s->set(ST_NE_FECS, cne.nFEC);
        // The record has two positions for this count, and both are filled from nFEC.
        s->set(ST_NE_RSCORR, cne.nFEC);
    }
    const tIfxaChannelCounters& cfe = a.channel_counters[1];
    if (cfe.nReturn == 0) {
        s->set(ST_FE_CRC, cfe.nCodeViolations);
        s->set(ST_FE_FECS, cfe.nFEC);
        s->set(ST_FE_RSCORR, cfe.nFEC);
    }
}

// Fills rates, delays, noise protection, interleave depth and HEC counts. Each answer is checked
// by itself, so a failed direction leaves only its own indices unset.
void channel_values(uint8_t q, tStatValues* s)
{
    const tIfxaStoredAnswers& a = ifxa_answers;
    if (q) {
        query(scan_g997csg_1, "g997csg", "0", "1");
        query(scan_g997csg_0, "g997csg", "0", "0");
    }
    const tIfxaChannelStatus& us = a.channel_status[0];
    if (us.nReturn == 0) {
        s->set(ST_RATE_US, us.ActualDataRate);
        s->set(ST_DELAY_US, us.ActualInterleaveDelay);
        s->set(ST_INP_US, us.ActualImpulseNoiseProtection);
    }
    const tIfxaChannelStatus& ds = a.channel_status[1];
    if (ds.nReturn == 0) {
        s->set(ST_RATE_DS, ds.ActualDataRate);
        s->set(ST_DELAY_DS, ds.ActualInterleaveDelay);
        s->set(ST_INP_DS, ds.ActualImpulseNoiseProtection);
    }
    // Framing as the last line info collection left it.
    if (a.framing[0].nReturn == 0)
        s->set(ST_INTLVDEPTH_US, a.framing[0].nINTLVDEPTH);
    if (a.framing[1].nReturn == 0)
        s->set(ST_INTLVDEPTH_DS, a.framing[1].nINTLVDEPTH);

    if (q) {
        query(scan_pmdpcsg_1, "pmdpcsg", "0", "1", "0");
        query(scan_pmdpcsg_0, "pmdpcsg", "0", "0", "0");
    }
    if (a.data_path_counters[0].nReturn == 0)
        s->set(ST_NE_HEC, a.data_path_counters[0].nHEC);
    if (a.data_path_counters[1].nReturn == 0)
        s->set(ST_FE_HEC, a.data_path_counters[1].nHEC);
}

// Valid values refresh the store, and missing ones are taken from it and become valid. An index
// that was not valid since the last clear stays out.
void apply_saved_values(tStatValues* s)
{
    tStatMemory& m = stat_memory;
    for (int i = 0; i < IFXA_STAT_VALUES; ++i) {
        uint64_t bit = uint64_t(1) << i;
        if (s->is_valid(i)) {
            m.saved[i] = s->value[i];
            m.saved_valid |= bit;
        } else if (m.saved_valid & bit) {
            TRACE(QV_PROGRESS, "%s Use saved value for idx:%d\n", "ifxa_send_show_time_stats", i);
            s->set(i, m.saved[i]);
        }
    }
}

// The first valid reading of a counter becomes its baseline and is reported as 0. With a baseline
// of 10, a reading of 15 gives 5, while 9 wraps to 0xFFFFFFFF because the subtraction is unsigned.
void apply_baselines(tStatValues* s)
{
    tStatMemory& m = stat_memory;
    for (const tStatBaselineRow& row : ifxa_stat_baseline_table) {
        int i = row.index;
        if (!s->is_valid(i))
            continue;
        uint64_t bit = uint64_t(1) << i;
        if (!(m.baseline_set & bit)) {
            m.baseline[i] = s->value[i];
            m.baseline_set |= bit;
        }
        s->value[i] -= m.baseline[i];
    }
}

} // namespace

uint8_t boIfxaTrainingValues = 0;

// The bitmap alone decides whether a saved value is used, so clearing it is what makes the old
// readings unavailable.
void ifxa_clear_saved_stats()
{
    memset(stat_memory.saved, 0, sizeof stat_memory.saved);
    stat_memory.saved_valid = 0;
}

// The next valid reading of each counter, which may be a saved one, becomes the new zero point.
void ifxa_clear_stat_baselines()
{
    memset(stat_memory.baseline, 0, sizeof stat_memory.baseline);
    stat_memory.baseline_set = 0;
}

void ifxa_send_show_time_stats(uint8_t query_flag)
{
    tStatValues s{};
    line_status_values(query_flag, &s);
    counter_values(query_flag, &s);
    channel_values(query_flag, &s);
    // Saving must come before the baselines so that the store keeps raw totals. With baseline 10
    // and a saved 15, a failed query still reports 5; had the difference 5 been saved, the second
    // subtraction would wrap.
    apply_saved_values(&s);
    apply_baselines(&s);

    // The values fill bytes 0 to 187 in little endian and the bitmap follows. Index 18 has its
    // value at byte 72 and its valid bit in byte 190, bit 2.
    uint8_t record[IFXA_STAT_RECORD_LEN] = {};
    for (int i = 0; i < IFXA_STAT_VALUES; ++i) {
        put_le32(record + 4 * i, s.value[i]);
        if (s.is_valid(i))
            record[4 * IFXA_STAT_VALUES + i / 8] |= uint8_t(1 << (i % 8));
    }
    ifxa_send_data(XDSL_IND_STATISTICS, record, sizeof record);
}
