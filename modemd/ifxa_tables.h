// The line tables of showtime: bit allocation, SNR, HLOG and QLN per tone,
// read from the daemon's list answers into one record per direction and
// packed into the bodies of message 252 (sub-ids 3, 8, 9 and 13).
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int IFXA_TONES = 512;
constexpr size_t IFXA_BIT_ALLOCATION_LEN = 257;
constexpr size_t IFXA_SNR_TABLE_LEN = 1026;
constexpr size_t IFXA_HLOG_TABLE_LEN = 1026;
constexpr size_t IFXA_QLN_TABLE_LEN = 514;
constexpr uint8_t IFXA_SNR_NONE = 255;
constexpr uint8_t IFXA_QLN_NONE = 255;
constexpr uint16_t IFXA_HLOG_NONE = 1023;
constexpr uint32_t IFXA_FIRST_NONE = 512;

struct tIfxaBitAllocation { // "g997bansg 0|1"
    int32_t status;  // -1 while parsing or invalid, 0 after a complete parse
    uint32_t direction;
    int32_t count;
    uint8_t bits[IFXA_TONES];
};

struct tIfxaSnr { // "g997sansg 0|1"
    int32_t status;
    uint32_t direction;
    int32_t count;
    uint16_t code[IFXA_TONES];
};

struct tIfxaQln { // "g997dqlng 0|1 1"
    int32_t nReturn;
    uint32_t nDirection;
    uint32_t nDeltDataType;
    uint16_t nMeasurementTime;
    uint16_t nGroupSize;
    uint16_t nNumData;
    uint32_t first; // first tone with a value, IFXA_FIRST_NONE when none
    uint8_t value[IFXA_TONES];
};

struct tIfxaHlog { // "g997dhlogg 0|1 1"
    int32_t nReturn;
    uint32_t nDirection;
    uint32_t nDeltDataType;
    uint16_t nMeasurementTime;
    uint16_t nGroupSize;
    uint16_t nNumData;
    uint32_t first; // first group with a value, IFXA_FIRST_NONE when none
    uint16_t value[IFXA_TONES];
};

struct tIfxaTables {
    tIfxaBitAllocation bit_allocation[2];
    tIfxaSnr snr[2];
    tIfxaQln qln[2];
    tIfxaHlog hlog[2];
};

extern tIfxaTables ifxa_tables;

// Every table record empty and invalid.
void ifxa_clear_tables();

// The parsers: 0 or negative.
int scan_g997bansg(const char* answer);
int scan_g997sansg(const char* answer);
int scan_g997dqlng(const char* answer, uint32_t direction);
int scan_g997dhlogg(const char* answer, uint32_t direction);
int scan_g997dqlng_1(const char* answer);
int scan_g997dhlogg_0(const char* answer);
int scan_g997dhlogg_1(const char* answer);

// The bodies, from the records as they stand.
void ifxa_pack_bit_allocation(uint8_t* out);
void ifxa_pack_snr(uint8_t* out);
void ifxa_pack_qln(uint8_t* out);
// 0, or negative when neither direction holds data (nothing to send).
int ifxa_pack_hlog(uint8_t* out);

// The table commands and their reports, as the poll cycle runs them.
void ifxa_send_bit_allocation(uint8_t flag);
void ifxa_send_snr();
void ifxa_send_qln(uint8_t flag);
void ifxa_send_hlog(uint8_t flag);
