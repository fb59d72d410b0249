// The stored answers of the DSL daemon: one record per command and
// direction, with the answer's fields in the order of its format, and the
// parsers that fill them. A record's nReturn is -1 while it holds no valid
// answer; its data fields keep the last values scanned.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int IFXA_DIRECTIONS = 2; // 0 upstream / near end, 1 downstream / far end
constexpr int IFXA_VENDOR_ID_LEN = 8;
constexpr int IFXA_XTSE_OCTETS = 8;

struct tIfxaBootStatus { // "asg"
    int32_t nReturn;
    int32_t nStatus;
    int32_t nFirmwareRequestType;
};

struct tIfxaInventory { // "g997lig 0|1"
    int32_t nReturn;
    uint32_t nDirection;
    uint8_t end; // 1 near end, 0 far end
    uint8_t vendor_id[IFXA_VENDOR_ID_LEN];
};

struct tIfxaLineStatus { // "g997lsg 0|1 1" and the training file
    int32_t nReturn;
    uint32_t nDirection;
    uint32_t nDeltDataType;
    int16_t LATN;
    int16_t SATN;
    int16_t SNR;
    uint32_t ATTNDR;
    int32_t ACTPS;
    int32_t ACTATP;
};

struct tIfxaLineFeature { // "lfsg 0"
    int32_t nReturn;
    uint32_t nDirection;
    uint32_t bTrellisEnable;
    uint32_t bBitswapEnable;
};

struct tIfxaLineInitCounters { // "pmlictg"
    int32_t nReturn;
    uint32_t nElapsedTime;
    uint32_t nFullInits;
    uint32_t nFailedFullInits;
};

struct tIfxaFraming { // "g997fpsg 0 0|1"
    int32_t nReturn;
    uint16_t nChannel;
    uint32_t nDirection;
    uint16_t nNFEC;
    uint16_t nRFEC;
    uint16_t nLSYMB;
    uint16_t nINTLVDEPTH;
    uint16_t nINTLVBLOCK;
    uint16_t nLPATH;
};

struct tIfxaXtseInUse { // "g997xtusesg"
    int32_t nReturn;
    uint32_t XTSE[IFXA_XTSE_OCTETS];
};

struct tIfxaChannelStatus { // "g997csg 0 0|1"
    int32_t nReturn;
    uint16_t nChannel;
    uint32_t nDirection;
    uint32_t ActualDataRate;
    uint32_t PreviousDataRate;
    uint32_t ActualInterleaveDelay;
    uint16_t ActualImpulseNoiseProtection;
};

struct tIfxaChannelCounters { // "pmcctg 0 0|1"
    int32_t nReturn;
    uint16_t nChannel;
    uint32_t nDirection;
    uint32_t nElapsedTime;
    uint32_t nCodeViolations;
    uint32_t nFEC;
};

struct tIfxaDataPathCounters { // "pmdpcsg 0 0|1 0"
    int32_t nReturn;
    uint16_t nChannel;
    uint32_t nDirection;
    uint32_t nHistoryInterval;
    uint32_t nElapsedTime;
    uint32_t bValid;
    uint32_t nHEC;
    uint32_t nTotalCells;
    uint32_t nUserTotalCells;
    uint32_t nIBE;
};

struct tIfxaLineSecCounters { // "pmlscsg 0|1 0"
    int32_t nReturn;
    uint32_t nDirection;
    uint32_t nHistoryInterval;
    uint32_t nElapsedTime;
    uint32_t bValid;
    uint32_t nES;
    uint32_t nSES;
    uint32_t nLOSS;
    uint32_t nUAS;
    uint32_t nLOFS;
};

struct tIfxaStoredAnswers {
    int32_t acs_return; // result of the last "acs"
    tIfxaBootStatus boot;
    tIfxaInventory inventory[IFXA_DIRECTIONS];
    tIfxaLineStatus line_status[IFXA_DIRECTIONS];
    tIfxaLineStatus training;
    tIfxaLineFeature line_feature;
    tIfxaLineInitCounters line_inits;
    tIfxaFraming framing[IFXA_DIRECTIONS];
    tIfxaXtseInUse xtse;
    tIfxaChannelStatus channel_status[IFXA_DIRECTIONS];
    tIfxaChannelCounters channel_counters[IFXA_DIRECTIONS];
    tIfxaDataPathCounters data_path_counters[IFXA_DIRECTIONS];
    tIfxaLineSecCounters line_sec_counters[IFXA_DIRECTIONS];
};

extern tIfxaStoredAnswers ifxa_answers;

// Every stored answer invalid (nReturn -1).
void ifxa_invalidate_answers();

// The text itself when shorter than n, else its first n characters (n at
// most 255), in a static buffer; for answers in log lines.
const char* ifxa_clip_text(const char* text, size_t n);

// The parsers: 0 or negative. Those of a command with a direction word have
// one entry per direction (the record they fill).
int scan_lsg(const char* answer);
int scan_asg(const char* answer);
int scan_acs(const char* answer);
int sscan_g997lig_0(const char* answer);
int sscan_g997lig_1(const char* answer);
int scan_g997lsg_0(const char* answer);
int scan_g997lsg_1(const char* answer);
int scan_g997lsg_training(const char* answer);
int scan_lfsg(const char* answer);
int scan_pmlictg(const char* answer);
int scan_g997fpsg_0(const char* answer);
int scan_g997fpsg_1(const char* answer);
int scan_g997xtusesg(const char* answer);
int scan_g997csg_0(const char* answer);
int scan_g997csg_1(const char* answer);
int scan_pmcctg_0(const char* answer);
int scan_pmcctg_1(const char* answer);
int scan_pmdpcsg_0(const char* answer);
int scan_pmdpcsg_1(const char* answer);
int scan_pmlscsg_0(const char* answer);
int scan_pmlscsg_1(const char* answer);
