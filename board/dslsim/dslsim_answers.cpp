/*
 * Makes up the reply text for each daemon command and delivers replies through a named pipe.
 * scripted_answer chooses by the first word and fills in numbers from the counters and line
 * position kept in tDslsimLine, which it moves on as it answers, so the same command can read
 * differently next time. The per-tone tables depend on direction and tone number alone and stay
 * the same between queries. The line's settings pointer must be set before commands are answered;
 * write_answer touches none of this state.
 */
#include "dslsim_answers.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr unsigned LINE_IDLE = 0x100;
constexpr int TONES = 512;

std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* fmt, ...)
{
    char text[1024];
    va_list args;
    va_start(args, fmt);
    // Text beyond 1023 characters is cut off here, so long tables are built entry by entry and
    // joined outside this function.
    vsnprintf(text, sizeof text, fmt, args);
    va_end(args);
    return text;
}

unsigned direction(const std::vector<std::string>& words, size_t i)
{
    // Only the exact word "1" selects 1; a missing word or other text gives 0.
    return words.size() > i && words[i] == "1" ? 1 : 0;
}

// Upstream on tones 6 to 31, downstream on 33 to 255.
bool tone_used(unsigned dir, int tone) { return dir == 0 ? tone >= 6 && tone <= 31 : tone >= 33 && tone <= 255; }

std::string hex_list(unsigned dir, int (*value)(unsigned dir, int tone))
{
    // 512 two-digit entries, 511 blanks and two quotes make 1537 characters, more than one format
    // call can return.
    std::string list = "\"";
    for (int t = 0; t < TONES; ++t)
        list += format(t == 0 ? "%02X" : " %02X", unsigned(value(dir, t)));
    return list + "\"";
}

// Used tones cycle through 2 to 13: tone 11 gives 2 + 11 = 13, and tone 12 starts again at 2.
int bits(unsigned dir, int tone) { return tone_used(dir, tone) ? 2 + tone % 12 : 0; }
// Used tones give 64 to 163 and unused ones 255, so every value fits the two digits that hex_list
// prints.
int snr_code(unsigned dir, int tone) { return tone_used(dir, tone) ? 64 + tone % 100 : 255; }

std::string pair_list(unsigned dir, int (*value)(unsigned dir, int tone))
{
    std::string list = "\"";
    for (int t = 0; t < TONES; ++t)
        list += format(t == 0 ? "(%d,%d)" : " (%d,%d)", t, value(dir, t));
    return list + "\"";
}

int qln(unsigned dir, int tone) { return tone_used(dir, tone) ? 100 + tone % 50 : 255; }
// Used tones give 206 to 455, so 1023 cannot be mistaken for one of them.
int hlog(unsigned dir, int tone) { return tone_used(dir, tone) ? 200 + tone : 1023; }

std::string vendor_id(unsigned dir)
{
    return dir == 0 ? "(B5,00,49,46,54,4E,B2,06)" : "(B5,00,49,46,54,4E,A0,01)";
}

std::string line_state(tDslsimLine* line)
{
    const std::vector<unsigned>& states = line->settings->line_states;
    // The index needs a non-empty list, which read_dslsim_settings ensures by refusing a blank
    // one.
    unsigned state = line->stopped ? LINE_IDLE : states[line->line_step];
    // The step moves after the state was picked and halts at the last entry: 300, 500, 801 is
    // answered as 0x300, 0x500, 0x801, 0x801 and so on.
    if (!line->stopped && line->line_step + 1 < states.size())
        ++line->line_step;
    return format("nReturn=0 nLineState=0x%X", state);
}

} // namespace

std::string training_text()
{
    return "nReturn=0 nDirection=0 nDeltDataType=1 LATN=118 SATN=116 SNR=71 ATTNDR=1203000 ACTPS=-90 ACTATP=124";
}

std::string scripted_answer(const std::vector<std::string>& words, tDslsimLine* line)
{
    std::string cmd = words.empty() ? "" : words[0];
    std::string key;
    for (const std::string& w : words)
        key += w + " ";
    // Runs are counted per full command line, so "pmcctg 0 0" and "pmcctg 0 1" grow apart; n is
    // the number of earlier runs, 0 at the first.
    unsigned n = line->queries[key]++;
    // Line commands carry the direction as first argument, channel commands as second, after the
    // channel; an answer that depends on it uses whichever fits.
    unsigned d1 = direction(words, 1);
    unsigned d2 = direction(words, 2);

    if (cmd == "lsg")
        return line_state(line);
    if (cmd == "asg") {
        // With boot_queries 1 the first query gives status 1 (0 < 1) and the second gives 2; with
        // 0 the firmware counts as booted at once. Unlike n, this counter is shared by asg lines
        // with different arguments.
        int status = line->asg_queries++ < line->settings->boot_queries ? 1 : 2;
        return format("nReturn=0 nStatus=%d nFirmwareRequestType=0", status);
    }
    if (cmd == "acs") {
        // Nothing here clears the flag again, so later lsg queries keep reading idle.
        line->stopped = true;
        return "nReturn=0";
    }
    if (cmd == "quit" || cmd == "esmcs")
        return "nReturn=0";
    if (cmd == "g997lig")
        return format("nReturn=0 nDirection=%u G994VendorID=%s SystemVendorID=%s VersionNumber=(31,2E,30) "
                      "SerialNumber=(4B,30,31) SelfTestResult=0 XTSECapabilities=(05,01,04,00,0C,01,00,00) ",
                      d1, vendor_id(d1).c_str(), vendor_id(d1).c_str());
    if (cmd == "g997lsg")
        return d1 == 0 ? "nReturn=0 nDirection=0 nDeltDataType=1 LATN=120 SATN=118 SNR=65 ATTNDR=1184000 "
                         "ACTPS=-90 ACTATP=125"
                       : "nReturn=0 nDirection=1 nDeltDataType=1 LATN=235 SATN=230 SNR=98 ATTNDR=12288000 "
                         "ACTPS=-400 ACTATP=190";
    if (cmd == "lfsg")
        return "nReturn=0 nDirection=0 bTrellisEnable=1 bBitswapEnable=1";
    if (cmd == "pmlictg")
        return format("nReturn=0 nElapsedTime=%u nFullInits=3 nFailedFullInits=1", 60 + n);
    if (cmd == "g997fpsg")
        return format("nReturn=0 nChannel=0 nDirection=%u nNFEC=255 nRFEC=16 nLSYMB=%u nINTLVDEPTH=%u "
                      "nINTLVBLOCK=255 nLPATH=%u",
                      d2, d2 ? 4000 : 500, d2 ? 64 : 8, d2);
    if (cmd == "g997xtusesg")
        return "nReturn=0 XTSE1=0x0 XTSE2=0x0 XTSE3=0x0 XTSE4=0x0 XTSE5=0x4 XTSE6=0x0 XTSE7=0x0 XTSE8=0x0";
    if (cmd == "g997csg")
        return format("nReturn=0 nChannel=0 nDirection=%u ActualDataRate=%u PreviousDataRate=0 "
                      "ActualInterleaveDelay=%u ActualImpulseNoiseProtection=%u",
                      d2, d2 ? 11264000 : 1024000, d2 ? 16 : 4, d2 ? 20 : 10);
    // The third run has n = 2 and so reports nElapsedTime 62, nCodeViolations 12 and nFEC 104.
    if (cmd == "pmcctg")
        return format("nReturn=0 nChannel=0 nDirection=%u nElapsedTime=%u nCodeViolations=%u nFEC=%u", d2, 60 + n,
                      10 + n, 100 + 2 * n);
    if (cmd == "pmdpcsg")
        return format("nReturn=0 nChannel=0 nDirection=%u nHistoryInterval=0 nElapsedTime=%u bValid=1 nHEC=%u "
                      "nTotalCells=%u nUserTotalCells=%u nIBE=0",
                      d2, 60 + n, 5 + n, 100000 + n, 90000 + n);
    if (cmd == "pmlscsg")
        return format("nReturn=0 nDirection=%u nHistoryInterval=0 nElapsedTime=%u bValid=1 nES=%u nSES=%u "
                      "nLOSS=%u nUAS=%u nLOFS=%u",
                      d1, 60 + n, 2 + n, 1 + n, n, 30 + n, n);
    if (cmd == "g997bansg")
        return format("nReturn=0 nDirection=%u  nNumData=%d ", d1, TONES) + hex_list(d1, bits);
    if (cmd == "g997sansg")
        return format("nReturn=0 nDirection=%u  nNumData=%d ", d1, TONES) + hex_list(d1, snr_code);
    if (cmd == "g997dqlng")
        return format("nReturn=0 nDirection=%u nDeltDataType=1 nMeasurementTime=256 nGroupSize=1 nNumData=%d ", d1,
                      TONES) +
               pair_list(d1, qln);
    if (cmd == "g997dhlogg")
        return format("nReturn=0 nDirection=%u nDeltDataType=1 nMeasurementTime=256 nGroupSize=1 nNumData=%d ", d1,
                      TONES) +
               pair_list(d1, hlog);
    if (cmd == "g997lisg")
        return "nReturn=0 nLineInitStatus=0 nLineInitSubStatus=0";
    if (cmd == "g997lfsg")
        return format("nReturn=0 nDirection=%u nLineFailures=0x0", d1);
    // Unknown commands and an empty word list end up here.
    return "nReturn=-1";
}

bool write_answer(const std::string& ack_pipe, const std::string& answer)
{
    int fd;
    // Opening blocks until the pipe has a reader; a signal can break that wait, so EINTR tries
    // again, while other errors go back to the caller.
    while ((fd = open(ack_pipe.c_str(), O_WRONLY | O_CLOEXEC)) < 0)
        if (errno != EINTR)
            return false;
    size_t done = 0;
    // A pipe may take only part of a long answer such as a tone table, so each round goes on from
    // the first unwritten byte.
    while (done < answer.size()) {
        ssize_t n = write(fd, answer.data() + done, answer.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += size_t(n);
    }
    close(fd);
    return true;
}
