// Parsers of the daemon's answers. Every answer is outside text: it is only
// ever an argument of a format, every %s scanned from it has a width, and a
// report clips it where a line could grow long.
#include "ifxa_records.h"

#include "error_report.h"
#include "ifxa_state.h"
#include "qvdbg.h"

#include <cstdio>
#include <cstring>

tIfxaStoredAnswers ifxa_answers;

namespace {

constexpr uint16_t REPORT_ALL = REPORT_SYSLOG | REPORT_ONLINE | REPORT_STDERR;
constexpr size_t CLIP_MAX = 255;
constexpr size_t CLIP_REPORT = 64;
// One more than the width in %255s, which leaves room for the terminating zero. The two must
// change together.
constexpr size_t ID_TEXT_LEN = 256;

struct tScanTexts {
    const char* scan_failed;  // %s: the answer
    const char* query_failed; // %d: nReturn, %s: the answer
};

// Steps 3 to 6 of every table parser.
int scan_result(int scanned, int fields, int32_t nReturn, const char* answer, const tScanTexts& texts)
{
    // sscanf gives 0 when the first field does not match and EOF, a negative value, when the
    // answer is empty; both count as unreadable.
    if (scanned <= 0) {
        TRACE(QV_ERR, texts.scan_failed, answer);
        return -__LINE__;
    }
    // Tested before the field count, because a refusal may carry nothing but its code:
    // "nReturn=-3" scans one field and is reported as a failed query with -3, not dropped as a
    // short answer.
    if (nReturn != 0) {
        TRACE(QV_ERR, texts.query_failed, int(nReturn), answer);
        return -__LINE__;
    }
    // A successful but short answer fails without a trace. The fields it did hold are already in
    // the caller's record, so the result has to be checked before the values are used.
    if (scanned < fields)
        return -__LINE__;
    return 0;
}

// Two passes: the first splits the answer into fields, the second turns the vendor id text into
// bytes. System vendor, version, serial, self test and capabilities go to locals and are dropped;
// they are scanned so that the count of 8 proves the answer complete.
int scan_g997lig(const char* answer, tIfxaInventory* rec)
{
    char g994[ID_TEXT_LEN], system[ID_TEXT_LEN], version[ID_TEXT_LEN], serial[ID_TEXT_LEN], xtse[ID_TEXT_LEN];
    uint32_t self_test;
    rec->nReturn = -1;
    int scanned = sscanf(answer,
                         "nReturn=%d nDirection=%u G994VendorID=%255s SystemVendorID=%255s VersionNumber=%255s "
                         "SerialNumber=%255s SelfTestResult=%u XTSECapabilities=%255s ",
                         &rec->nReturn, &rec->nDirection, g994, system, version, serial, &self_test, xtse);
    if (scanned <= 0) {
        error_report(REPORT_ALL, SEV_NOTE, "Failed %s(%s)\n", "sscan_g997lig", ifxa_clip_text(answer, CLIP_REPORT));
        return -__LINE__;
    }
    // Only a negative code is reported, yet the next test refuses a positive one too, unlike
    // scan_g997lsg, which accepts it as a warning.
    if (rec->nReturn < 0)
        error_report(REPORT_ALL, SEV_NOTE, "Failed %s(%s)", "sscan_g997lig", ifxa_clip_text(answer, CLIP_REPORT));
    if (rec->nReturn != 0 || scanned < 8)
        return -__LINE__;
    // The near end (direction 0) is end 1 in the inventory message.
    rec->end = rec->nDirection == 0 ? 1 : 0;
    // The id arrives as eight hex bytes in parentheses with commas between and no blanks, since
    // %255s stops at the first blank. Fewer than eight converted bytes fail, though those read
    // before the stop are already in the record.
    uint8_t* id = rec->vendor_id;
    if (sscanf(g994, "(%02hhX,%02hhX,%02hhX,%02hhX,%02hhX,%02hhX,%02hhX,%02hhX)", &id[0], &id[1], &id[2], &id[3],
               &id[4], &id[5], &id[6], &id[7]) != IFXA_VENDOR_ID_LEN)
        return -__LINE__;
    // An id of eight zero bytes is treated as no vendor at all, so the query fails even though
    // every field was scanned.
    static const uint8_t no_id[IFXA_VENDOR_ID_LEN] = {};
    if (memcmp(id, no_id, sizeof no_id) == 0)
        return -__LINE__;
    return 0;
}

int scan_g997lsg(const char* answer, tIfxaLineStatus* rec)
{
    rec->nReturn = -1;
    // These three come last in the answer, so a scan that breaks off would leave them from an
    // earlier one. An answer ending after SNR counts 6, fails, and leaves them at 0; LATN, SATN
    // and SNR are not reset.
    rec->ATTNDR = 0;
    rec->ACTPS = 0;
    rec->ACTATP = 0;
    int scanned = sscanf(answer,
                         "nReturn=%d nDirection=%u nDeltDataType=%u LATN=%hd SATN=%hd SNR=%hd ATTNDR=%u ACTPS=%d "
                         "ACTATP=%d",
                         &rec->nReturn, &rec->nDirection, &rec->nDeltDataType, &rec->LATN, &rec->SATN, &rec->SNR,
                         &rec->ATTNDR, &rec->ACTPS, &rec->ACTATP);
    // The count is tested before the return code, the reverse of scan_result, so an answer with
    // only a negative nReturn is reported here as a wrong field count.
    if (scanned < 9) {
        TRACE(QV_ERR, "The g997lsg-result string can't be scanned \"%s\" cause: count of paramether", answer);
        return -__LINE__;
    }
    // A positive return code is a warning: the values are good.
    if (rec->nReturn < 0) {
        TRACE(QV_ERR, "-Query of g997lsg failed (%d: %s) cause: return value", int(rec->nReturn), answer);
        return -__LINE__;
    }
    return 0;
}

int scan_g997fpsg(const char* answer, tIfxaFraming* rec)
{
    rec->nReturn = -1;
    int scanned = sscanf(answer,
                         "nReturn=%d nChannel=%hu nDirection=%u nNFEC=%hu nRFEC=%hu nLSYMB=%hu nINTLVDEPTH=%hu "
                         "nINTLVBLOCK=%hu nLPATH=%hu",
                         &rec->nReturn, &rec->nChannel, &rec->nDirection, &rec->nNFEC, &rec->nRFEC, &rec->nLSYMB,
                         &rec->nINTLVDEPTH, &rec->nINTLVBLOCK, &rec->nLPATH);
    // The 9 is the number of conversions in the format above. A field added there needs its
    // pointer and a new count here, or short answers would pass.
    return scan_result(scanned, 9, rec->nReturn, answer,
                       {"The g997fpsg-result string can't be scanned \"%s\"", "Query of g997fpsg failed (%d: %s) "});
}

int scan_g997csg(const char* answer, tIfxaChannelStatus* rec)
{
    rec->nReturn = -1;
    int scanned = sscanf(answer,
                         "nReturn=%d nChannel=%hu nDirection=%u ActualDataRate=%u PreviousDataRate=%u "
                         "ActualInterleaveDelay=%u ActualImpulseNoiseProtection=%hu",
                         &rec->nReturn, &rec->nChannel, &rec->nDirection, &rec->ActualDataRate,
                         &rec->PreviousDataRate, &rec->ActualInterleaveDelay, &rec->ActualImpulseNoiseProtection);
    return scan_result(scanned, 7, rec->nReturn, answer,
                       {"The g997csg-result string can't be scanned \"%s\"", "Query of g997csg failed (%d: %s) "});
}

int scan_pmcctg(const char* answer, tIfxaChannelCounters* rec)
{
    rec->nReturn = -1;
    int scanned = sscanf(answer, "nReturn=%d nChannel=%hu nDirection=%u nElapsedTime=%u nCodeViolations=%u nFEC=%u",
                         &rec->nReturn, &rec->nChannel, &rec->nDirection, &rec->nElapsedTime, &rec->nCodeViolations,
                         &rec->nFEC);
    return scan_result(scanned, 6, rec->nReturn, answer,
                       {"The pmcctg-result string can't be scanned \"%s\"", "Query of pmcctg failed (%d: %s) "});
}

// bValid is stored and not judged: an answer with bValid=0 still returns 0, and the reader of the
// record has to look at it.
int scan_pmdpcsg(const char* answer, tIfxaDataPathCounters* rec)
{
    rec->nReturn = -1;
    int scanned = sscanf(answer,
                         "nReturn=%d nChannel=%hu nDirection=%u nHistoryInterval=%u nElapsedTime=%u bValid=%u "
                         "nHEC=%u nTotalCells=%u nUserTotalCells=%u nIBE=%u",
                         &rec->nReturn, &rec->nChannel, &rec->nDirection, &rec->nHistoryInterval, &rec->nElapsedTime,
                         &rec->bValid, &rec->nHEC, &rec->nTotalCells, &rec->nUserTotalCells, &rec->nIBE);
    return scan_result(scanned, 10, rec->nReturn, answer,
                       {"The pmdpcsg-result string can't be scanned \"%s\"", "Query of pmdpcsg failed (%d: %s) "});
}

int scan_pmlscsg(const char* answer, tIfxaLineSecCounters* rec)
{
    rec->nReturn = -1;
    int scanned = sscanf(answer,
                         "nReturn=%d nDirection=%u nHistoryInterval=%u nElapsedTime=%u bValid=%u nES=%u nSES=%u "
                         "nLOSS=%u nUAS=%u nLOFS=%u",
                         &rec->nReturn, &rec->nDirection, &rec->nHistoryInterval, &rec->nElapsedTime, &rec->bValid,
                         &rec->nES, &rec->nSES, &rec->nLOSS, &rec->nUAS, &rec->nLOFS);
    return scan_result(scanned, 10, rec->nReturn, answer,
                       {"The pmlscsg-result string can't be scanned \"%s\"", "Query of pmlscsg failed (%d: %s) "});
}

} // namespace

// Marks every stored answer as not read by its return code alone; the other values stay as they
// are. It matters at start-up, because a zeroed record would show nReturn 0, which is success.
void ifxa_invalidate_answers()
{
    tIfxaStoredAnswers& a = ifxa_answers;
    a.acs_return = -1;
    a.boot.nReturn = -1;
    a.training.nReturn = -1;
    a.line_feature.nReturn = -1;
    a.line_inits.nReturn = -1;
    a.xtse.nReturn = -1;
    for (int d = 0; d < IFXA_DIRECTIONS; ++d) {
        a.inventory[d].nReturn = -1;
        a.line_status[d].nReturn = -1;
        a.framing[d].nReturn = -1;
        a.channel_status[d].nReturn = -1;
        a.channel_counters[d].nReturn = -1;
        a.data_path_counters[d].nReturn = -1;
        a.line_sec_counters[d].nReturn = -1;
    }
}

// Returns the text itself when it is shorter than n, otherwise its first n characters in a static
// buffer. With n = 64, 63 characters come back uncopied and 200 come back as 64. The next clipping
// overwrites the buffer, so two clipped texts cannot share one call.
const char* ifxa_clip_text(const char* text, size_t n)
{
    static char clipped[CLIP_MAX + 1];
    // The limit keeps the copy and its terminating zero inside the buffer of CLIP_MAX + 1 bytes.
    if (n > CLIP_MAX) {
        ASSERT_HANDLER(__FILE__, __LINE__);
        n = CLIP_MAX;
    }
    if (strlen(text) < n)
        return text;
    memcpy(clipped, text, n);
    clipped[n] = '\0';
    return clipped;
}

int scan_lsg(const char* answer)
{
    int32_t nReturn = -1;
    uint32_t line_state = 0;
    int scanned = sscanf(answer, "nReturn=%d nLineState=%X", &nReturn, &line_state);
    if (scanned <= 0) {
        error_report(REPORT_ALL, SEV_NOTE, "The result string can't be scanned \"%s\"", answer);
        return -__LINE__;
    }
    // A refused or short answer leaves ifxa.line_state as it was; the error return alone tells the
    // caller that the state is not fresh.
    if (nReturn != 0 || scanned < 2)
        return -__LINE__;
    // Repeated states are silent. The changed flag is only ever set here, so an unchanged state
    // read later does not take back a change still waiting to be handled.
    if (line_state != ifxa.line_state) {
        ifxa.line_state = line_state;
        TRACE(QV_PROGRESS, "*** MODEMSTATUS %X :: %s\n", line_state, ifxa_line_state_name(line_state));
        if (line_state == IFXA_LINE_SHOWTIME_TC_SYNC)
            TRACE(QV_PROGRESS, "SHOWTIME\n");
        ifxa.line_state_changed = 1;
    }
    return 0;
}

// The record is invalid until an answer has been scanned, so that an answer
// that never came is not taken for the booted status of an earlier run.
int scan_asg(const char* answer)
{
    tIfxaBootStatus& rec = ifxa_answers.boot;
    rec.nReturn = -1;
    sscanf(answer, "nReturn=%d nStatus=%d nFirmwareRequestType=%d", &rec.nReturn, &rec.nStatus,
           &rec.nFirmwareRequestType);
    // Returns 0 even for an unreadable answer; whether the boot status was read shows only in the
    // record's nReturn.
    return 0;
}

int scan_acs(const char* answer)
{
    int32_t nReturn = -1;
    int scanned = sscanf(answer, "nReturn=%d", &nReturn);
    // Kept as well as returned, so the outcome of the last acs can be looked up later. An
    // unreadable answer is stored as -1, like a failure.
    ifxa_answers.acs_return = scanned == 1 ? nReturn : -1;
    if (scanned == 1 && nReturn == 0)
        return 0;
    TRACE(QV_ERR, "<!> Last 'acs' failed\n");
    return -__LINE__;
}

// A parser is handed to the pipe client as a function taking only the answer, so each direction
// has its own wrapper. The wrapper's index picks the record; the nDirection in the answer is
// stored but not compared with it.
int sscan_g997lig_0(const char* answer) { return scan_g997lig(answer, &ifxa_answers.inventory[0]); }
int sscan_g997lig_1(const char* answer) { return scan_g997lig(answer, &ifxa_answers.inventory[1]); }
int scan_g997lsg_0(const char* answer) { return scan_g997lsg(answer, &ifxa_answers.line_status[0]); }
int scan_g997lsg_1(const char* answer) { return scan_g997lsg(answer, &ifxa_answers.line_status[1]); }
// The same answer format as the two above, but kept in a record of its own, so that reading it
// leaves line_status untouched.
int scan_g997lsg_training(const char* answer) { return scan_g997lsg(answer, &ifxa_answers.training); }

int scan_lfsg(const char* answer)
{
    tIfxaLineFeature& rec = ifxa_answers.line_feature;
    int scanned = sscanf(answer, "nReturn=%d nDirection=%u bTrellisEnable=%u bBitswapEnable=%u", &rec.nReturn,
                         &rec.nDirection, &rec.bTrellisEnable, &rec.bBitswapEnable);
    // Below two scanned fields nDirection still holds an earlier value, so it is tested only when
    // this answer supplied it.
    if (scanned >= 2 && rec.nDirection != 0)
        ASSERT_HANDLER(__FILE__, __LINE__);
    return scan_result(scanned, 4, rec.nReturn, answer,
                       {"The lfsg-result string can't be scanned \"%s\"", "Query of lfsg failed (%d: %s) "});
}

int scan_pmlictg(const char* answer)
{
    tIfxaLineInitCounters& rec = ifxa_answers.line_inits;
    rec.nReturn = -1;
    int scanned = sscanf(answer, "nReturn=%d nElapsedTime=%u nFullInits=%u nFailedFullInits=%u", &rec.nReturn,
                         &rec.nElapsedTime, &rec.nFullInits, &rec.nFailedFullInits);
    return scan_result(scanned, 4, rec.nReturn, answer,
                       {"The pmlictg-result string can't be scanned \"%s\"", "Query of pmlictg failed (%d: %s) "});
}

int scan_g997fpsg_0(const char* answer) { return scan_g997fpsg(answer, &ifxa_answers.framing[0]); }
int scan_g997fpsg_1(const char* answer) { return scan_g997fpsg(answer, &ifxa_answers.framing[1]); }

int scan_g997xtusesg(const char* answer)
{
    printf("ADSL open mode : '%s'\n", answer);
    tIfxaXtseInUse& rec = ifxa_answers.xtse;
    uint32_t* x = rec.XTSE;
    rec.nReturn = -1;
    int scanned = sscanf(answer,
                         "nReturn=%d XTSE1=0x%x XTSE2=0x%x XTSE3=0x%x XTSE4=0x%x XTSE5=0x%x XTSE6=0x%x XTSE7=0x%x "
                         "XTSE8=0x%x",
                         &rec.nReturn, &x[0], &x[1], &x[2], &x[3], &x[4], &x[5], &x[6], &x[7]);
    // Nine fields: nReturn and the eight XTSE values. The 0x is literal text in the format, so a
    // value sent without it ends the scan there and the answer fails as short.
    return scan_result(
        scanned, 9, rec.nReturn, answer,
        {"The g997xtusesg-result string can't be scanned \"%s\"", "Query of g997xtusesg failed (%d: %s) "});
}

int scan_g997csg_0(const char* answer) { return scan_g997csg(answer, &ifxa_answers.channel_status[0]); }
int scan_g997csg_1(const char* answer) { return scan_g997csg(answer, &ifxa_answers.channel_status[1]); }
int scan_pmcctg_0(const char* answer) { return scan_pmcctg(answer, &ifxa_answers.channel_counters[0]); }
int scan_pmcctg_1(const char* answer) { return scan_pmcctg(answer, &ifxa_answers.channel_counters[1]); }
int scan_pmdpcsg_0(const char* answer) { return scan_pmdpcsg(answer, &ifxa_answers.data_path_counters[0]); }
int scan_pmdpcsg_1(const char* answer) { return scan_pmdpcsg(answer, &ifxa_answers.data_path_counters[1]); }
int scan_pmlscsg_0(const char* answer) { return scan_pmlscsg(answer, &ifxa_answers.line_sec_counters[0]); }
int scan_pmlscsg_1(const char* answer) { return scan_pmlscsg(answer, &ifxa_answers.line_sec_counters[1]); }
